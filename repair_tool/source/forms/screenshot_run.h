// The picture run behind scripts/screenshot: with QUAN_DBREPAIR_SCREENSHOTS set to
// a folder, the program runs a real check of its (damaged) installation and a
// real repair, fills its log with a line of every kind, writes PNGs of the
// main window (the failed tables with their findings, a repair in progress,
// the repair's summary with its backups and the folder buttons, idle and as
// during a run) and of the export dialog, and quits. Message boxes are
// answered Yes and their texts go to standard error meanwhile.
#pragma once

#include <QString>

namespace quan {

class TfmAdminCheckNRepair;

// Writes failed-tables.png, repair-in-progress.png and repair-summary.png
// (after a start-up that opened the databases), main-window.png,
// main-window-running.png, export-logs-dialog.png and, after a failed
// start-up, startup-error.png to `folder`; returns false when a picture could
// not be written or a run did not give what its picture shows.
bool RunScreenshots(TfmAdminCheckNRepair& window, const QString& folder);

}  // namespace quan
