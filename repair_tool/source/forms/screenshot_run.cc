#include "repair_tool/source/forms/screenshot_run.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QMessageBox>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QThread>
#include <cstdio>

#include "repair_tool/source/forms/admin_check_n_repair.h"
#include "repair_tool/source/forms/admin_export_logs_dlg.h"
#include "repair_tool/source/forms/log_grid.h"
#include "repair_tool/source/forms/log_model.h"
#include "repair_tool/source/forms/qt_message_boxes.h"
#include "repair_tool/source/forms/round_button.h"
#include "repair_tool/source/forms/run_details_pane.h"
#include "repair_tool/source/units/message_boxes.h"
#include "repair_tool/source/units/startup.h"

namespace quan {
namespace {

// Five rounds of events and 30 ms sleeps, 150 ms plus the event work, because handling one event
// can queue further ones such as layout and repaint.
void Settle() {
  for (int i = 0; i < 5; ++i) {
    QApplication::processEvents();
    QThread::msleep(30);
  }
}

bool Save(QWidget& widget, const QString& folder, const QString& name) {
  Settle();
  return widget.grab().save(QDir(folder).filePath(name), "PNG");
}

// The arguments are indent, kind and text; the lines use kinds 0 to 6, so the picture shows each
// of them. A fixed path stands in when JobsFolder() is empty.
void FillDemoLog(TfmAdminCheckNRepair& w) {
  const std::string jobs = JobsFolder().empty() ? "/srv/quantiva/Jobs/" : JobsFolder() + "/";
  w.AddLogLine(0, 1, "Check of Jobs Database (" + jobs + ") Started 16/12/2026 09:41:07");
  w.AddLogLine(1, 2, "Physical Data Integrity Check");
  w.AddLogLine(2, 0, "Verifying table <Jobs>");
  w.AddLogLine(2, 0, "Verifying table <JobItems>");
  w.AddLogLine(3, 3, "QDB Engine Error # 8965 Index is corrupt: JobItems.idx");
  w.AddLogLine(2, 0, "Verifying table <Resources & Rates>");
  w.AddLogLine(2, 0, "Cleaning up");
  w.AddLogLine(1, 2, "Checking Job Folders");
  w.AddLogLine(2, 4, "Folder <Estimates 2026> has a parent folder that does not exist");
  w.AddLogLine(2, 6, "Folder moved to the user's root folder");
  w.AddLogLine(1, 2, "Checking Jobs");
  w.AddLogLine(2, 5, "Job <Kitchen refit, 14 Harbour Road> has no labour rate; the default rate is used");
  w.AddLogLine(2, 4, "Item <Supply and fit 600 mm base units, including plinths, end panels, worktop "
                     "joints, cornice, pelmet, light rail and all fixings as drawing K-114 revision C, "
                     "delivered to site and checked against the client's amended layout> has no job");
  w.AddLogLine(0, 4, "The Jobs database contains errors");
  w.AddLogLine(0, 1, "Check of Jobs Database Finished 16/12/2026 09:41:19");
  w.AddLogLine(0, 0, "");
  w.AddLogLine(0, 1, "Check of Library Database (/srv/quantiva/Library/) Started 16/12/2026 09:41:19");
  w.AddLogLine(1, 2, "Physical Data Integrity Check");
  w.AddLogLine(2, 0, "Verifying table <Sections>");
}


// The window as it opens after a failed start-up, with the error box over it.
bool SaveStartupError(TfmAdminCheckNRepair& w, const QString& folder) {
  QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle),
                  QString::fromStdString(w.StartupError()), QMessageBox::Ok, &w);
  box.show();
  Settle();
  QPixmap picture = w.grab();
  const QPixmap boxPicture = box.grab();
  QPainter p(&picture);
  const QPoint at((picture.width() - boxPicture.width()) / 2, (picture.height() - boxPicture.height()) / 2);
  p.fillRect(QRect(at, boxPicture.size()).adjusted(-1, -1, 1, 1), QColor(0x70, 0x70, 0x70));
  p.drawPixmap(at, boxPicture);
  p.end();
  box.close();
  return picture.save(QDir(folder).filePath(QStringLiteral("startup-error.png")), "PNG");
}

// Answers Yes; the texts go to standard error.
class TYesBoxes : public IMessageBoxes {
 public:
  void Show(TMessageKind, const std::string& text, const std::string&) override {
    std::fprintf(stderr, "quan_dbrepair: %s\n", text.c_str());
  }
  bool Confirm(const std::string&) override { return true; }
};

// 1. A check-only run: the first failed table's row selected, its findings
//    in the details pane.
// 2. A repair run, pictured once it reaches the Jobs database's third table.
// 3. The repair's summary with its backup set and the folder buttons.
bool SaveRealRuns(TfmAdminCheckNRepair& w, const QString& folder) {
  TYesBoxes boxes;
  TMessageBoxesScope scope(boxes);
  bool ok = true;
  w.rbCheckOnly->setChecked(true);
  w.btnStartStop->click();
  if (w.Findings().Failed().empty()) {
    std::fprintf(stderr, "quan_dbrepair: the check found no damaged table to show\n");
    ok = false;
  } else {
    const int row = w.Findings().Failed().front().Row;
    w.Grid->selectRow(row);
    w.Grid->scrollTo(w.LogModel()->index(row, 0), QAbstractItemView::PositionAtCenter);
    ok = Save(w, folder, QStringLiteral("failed-tables.png")) && ok;
  }
  bool pictured = false;
  w.OnRunProgress = [&] {
    if (pictured || !w.StatusPanel0->toolTip().contains(QStringLiteral("table 3 of"))) return;
    pictured = true;
    ok = w.grab().save(QDir(folder).filePath(QStringLiteral("repair-in-progress.png")), "PNG") && ok;
  };
  w.rbRepairNOptimize->setChecked(true);
  w.btnStartStop->click();
  w.OnRunProgress = nullptr;
  if (!pictured) std::fprintf(stderr, "quan_dbrepair: the repair gave no picture of its progress\n");
  ok = pictured && ok;
  w.Grid->scrollToBottom();
  ok = Save(w, folder, QStringLiteral("repair-summary.png")) && ok;
  w.rbCheckOnly->setChecked(true);
  return ok;
}

}  // namespace

bool RunScreenshots(TfmAdminCheckNRepair& w, const QString& folder) {
  QDir().mkpath(folder);
  bool ok = true;
  if (!w.StartupError().empty()) ok = SaveStartupError(w, folder);
  else ok = SaveRealRuns(w, folder);
  if (w.Log() == nullptr) w.Startup();  // the pictures want the log even without databases
  w.ClearLog();
  w.pnDetails->Clear();
  FillDemoLog(w);
  w.Grid->clearSelection();
  w.Grid->selectRow(w.Log()->Count() - 1);
  ok = Save(w, folder, QStringLiteral("main-window.png")) && ok;

  w.SetStartStopButton(QObject::tr("&Stop"), TfmAdminCheckNRepair::kStopColour, 1);
  w.SetRunControlsEnabled(false);
  w.BeginBusy("Processing Library Database...", 4);
  w.StepBusy();
  w.StepBusy();
  ok = Save(w, folder, QStringLiteral("main-window-running.png")) && ok;
  w.EndBusy();
  w.SetRunControlsEnabled(true);
  w.SetStartStopButton(QObject::tr("&Start"), TfmAdminCheckNRepair::kStartColour, 0);

  TAdminExportLogsDlg dialog(w.RepairLogsPath(), &w);
  dialog.show();
  Settle();
  for (int i = 0; i < dialog.ListBox()->count() && i < 2; ++i)
    dialog.ListBox()->item(dialog.ListBox()->count() - 1 - i)->setCheckState(Qt::Checked);
  ok = Save(dialog, folder, QStringLiteral("export-logs-dialog.png")) && ok;
  dialog.close();
  return ok;
}

}  // namespace quan
