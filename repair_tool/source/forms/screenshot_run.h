// The picture run behind scripts/screenshot: with QUAN_DBREPAIR_SCREENSHOTS set to
// a folder, the program fills its log with a line of every kind, writes PNGs of
// the main window (idle and as during a run) and of the export dialog, and quits.
// Message boxes go to standard error meanwhile.
#pragma once

#include <QString>

namespace quan {

class TfmAdminCheckNRepair;

// Writes main-window.png, main-window-running.png, export-logs-dialog.png and,
// after a failed start-up, startup-error.png to `folder`; returns false when a
// picture could not be written.
bool RunScreenshots(TfmAdminCheckNRepair& window, const QString& folder);

}  // namespace quan
