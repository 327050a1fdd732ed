#include "repair_tool/source/forms/window_run_view.h"

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>

#include "repair_tool/source/forms/admin_check_n_repair.h"
#include "repair_tool/source/forms/led_progress_bar.h"
#include "repair_tool/source/forms/log_model.h"
#include "repair_tool/source/forms/round_button.h"
#include "repair_tool/source/forms/run_details_pane.h"
#include "repair_tool/source/units/check_run.h"

namespace quan {
namespace {

constexpr int kProgressRepaintMs = 100;
constexpr int kLedSteps = 1000;

}  // namespace

TRunChoices TWindowRunView::Choices() {
  TRunChoices c;
  c.CheckJobs = !W.rbLibraryOnly->isChecked();
  c.CheckLibrary = !W.rbJobsOnly->isChecked();
  c.Mode = W.rbRepairNOptimize->isChecked()  ? TRunMode::RepairNOptimize
           : W.rbCheckNOptimize->isChecked() ? TRunMode::CheckNOptimize
                                             : TRunMode::CheckOnly;
  c.ReconstructIndexes = c.Mode == TRunMode::RepairNOptimize && W.cbReconstructIndexes->isChecked();
  return c;
}

void TWindowRunView::AddLogLine(uint16_t indent, uint16_t kind, const std::string& text) {
  W.AddLogLine(indent, kind, text);
}

void TWindowRunView::ClearLog() {
  W.ClearLog();
  W.FFindings.Clear();
  W.pnDetails->Clear();
  FLastMessage.clear();
}

void TWindowRunView::AutoSaveLog() { W.AutoSaveLog(); }

void TWindowRunView::BeginBusy(const std::string& text, int steps) {
  if (W.Busy().Level() == 0) {
    FBusyText = text;
    FBusySteps = steps;
  }
  W.BeginBusy(text, steps);
}

void TWindowRunView::StepBusy() {
  RestoreBusy();
  W.StepBusy();
}

void TWindowRunView::EndBusy() {
  RestoreBusy();
  W.EndBusy();
}

void TWindowRunView::StartStep(int units) { W.StartStep(QString(), units); }
void TWindowRunView::StepDone() { W.StepDone(); }
void TWindowRunView::EndStep() { W.EndStep(); }

void TWindowRunView::ShowMessage(TMessageKind kind, const std::string& text) {
  W.FlushLog();
  // The closing message (the last one of a run) stays in the details pane.
  if (W.Checking()) FLastMessage = text;
  MessageBoxes().Show(kind, text);
}

void TWindowRunView::RunStarted() {
  W.SetStartStopButton(TfmAdminCheckNRepair::tr("&Stop"), TfmAdminCheckNRepair::kStopColour, 1);
  W.SetRunControlsEnabled(false);
  W.btnOpenBackups->hide();
}

void TWindowRunView::RunEnded() {
  W.FlushLog();
  RestoreBusy();
  W.SetRunControlsEnabled(true);
  W.SetStartStopButton(TfmAdminCheckNRepair::tr("&Start"), TfmAdminCheckNRepair::kStartColour, 0);
  std::vector<std::string> folders, sides;
  if (W.FRun) {
    folders = W.FRun->Backups().KeptFolders();
    sides = W.FRun->Backups().SideFilePaths();
  }
  W.pnDetails->SetSummary(FLastMessage, folders, sides);
  W.btnOpenBackups->setVisible(!folders.empty());
  W.btnOpenRepairLogs->setEnabled(!W.RepairLogsPath().empty());
}

void TWindowRunView::EngineLogLine(const std::string& table, const std::string& line) {
  W.FFindings.EngineLine(table, line);
}

void TWindowRunView::TableStarted(const std::string& database, const std::string& table, int index, int count) {
  W.FFindings.TableStarted(database, table, W.Log() != nullptr ? W.Log()->Count() : 0);
  FProgress.TableStarted(database, table, index, count);
  // The lines so far show as each table begins (a few dozen times a run).
  W.FlushLog();
  ShowProgress(true);
}

void TWindowRunView::OperationProgress(const std::string&, const std::string& step, uint16_t percent) {
  FProgress.Operation(step, percent);
  ShowProgress(false);
}

void TWindowRunView::TableEnded(const std::string& table, bool passed) {
  if (const TTableFindings* failed = W.FFindings.TableEnded(table, passed)) {
    W.LogModel()->MarkFailed(failed->Row, FindingsText(*failed));
    W.pnDetails->SetFailedTables(&W.FFindings.Failed());
  }
  if (FProgress.Active() && FProgress.Index() + 1 >= FProgress.Count()) RestoreBusy();
}

// Panel 0: "Processing Jobs Database... table 3 of 12 <Items>: Verifying
// records 47%"; the LED bar: the share of the database's tables done; panel
// 2: "About 0:12 left".
void TWindowRunView::ShowProgress(bool force) {
  if (!force && FPaintClock.isValid() && FPaintClock.elapsed() < kProgressRepaintMs) return;
  FPaintClock.restart();
  QString text = QString::fromStdString(FBusyText);
  if (!text.isEmpty()) text += QLatin1Char(' ');
  text += QStringLiteral("table %1 of %2 <%3>")
              .arg(FProgress.Index() + 1)
              .arg(FProgress.Count())
              .arg(QString::fromStdString(FProgress.Table()));
  if (!FProgress.Step().empty())
    text += QStringLiteral(": %1 %2%").arg(QString::fromStdString(FProgress.Step())).arg(FProgress.Percent());
  W.StatusPanel0->setText(W.StatusPanel0->fontMetrics().elidedText(text, Qt::ElideRight, W.StatusPanel0->width() - 8));
  W.StatusPanel0->setToolTip(text);
  const long left = FProgress.SecondsLeft();
  W.StatusPanel2->setText(left >= 0 ? QStringLiteral("About ") + QString::fromStdString(TimeLeftText(left)) : QString());
  W.ProgressBar->SetMax(kLedSteps);
  W.ProgressBar->SetPosition(static_cast<int>(FProgress.Fraction() * kLedSteps));
  FProgressShown = true;
  // No event loop runs during the engine's work: the panels are drawn now,
  // and the grid shows the lines that waited.
  W.StatusPanel0->repaint();
  W.StatusPanel2->repaint();
  W.ProgressBar->repaint();
  W.FlushLogIfDue();
  if (W.OnRunProgress) W.OnRunProgress();
}

void TWindowRunView::RestoreBusy() {
  if (!FProgressShown) return;
  FProgressShown = false;
  W.ProgressBar->SetMax(FBusySteps > 0 ? FBusySteps : 100);
  W.ProgressBar->SetPosition(1);
  W.StatusPanel0->setText(W.Busy().Level() > 0 ? QString::fromStdString(FBusyText) : QString());
  W.StatusPanel0->setToolTip({});
  W.StatusPanel2->clear();
}

}  // namespace quan
