// The window's side of a check run (IRunView): the user's choices from the
// radio buttons, the log into the grid, the busy and step indicators, the
// message boxes, and beside them what the window adds for the administrator:
//   * each table's engine findings are collected between TableStarted and
//     TableEnded; the line of a table that did not pass is marked in the grid
//     and its findings are shown in the details pane and the row's tooltip;
//   * while the physical phase runs, status panel 0 names the table, its
//     place and the operation with its percentage, the LED bar moves per table
//     and per record over the database's tables, and status panel 2 gives the
//     time left once it can be estimated (repainted at most ten times a
//     second, the engine's work holding the event loop);
//   * the closing message goes into the details pane with the backup sets and
//     side files of a repair.
#pragma once

#include <QElapsedTimer>
#include <string>

#include "app/progress_bar.h"
#include "repair_tool/source/units/run_view.h"

namespace quan {

class TfmAdminCheckNRepair;

class TWindowRunView final : public IRunView {
 public:
  explicit TWindowRunView(TfmAdminCheckNRepair& w) : W(w) {}

  TRunChoices Choices() override;
  void AddLogLine(uint16_t indent, uint16_t kind, const std::string& text) override;
  void ClearLog() override;
  void AutoSaveLog() override;
  void BeginBusy(const std::string& text, int steps) override;
  void StepBusy() override;
  void EndBusy() override;
  void StartStep(int units) override;
  void StepDone() override;
  void EndStep() override;
  void ShowMessage(TMessageKind kind, const std::string& text) override;
  void RunStarted() override;
  void RunEnded() override;
  void EngineLogLine(const std::string& table, const std::string& line) override;
  void TableStarted(const std::string& database, const std::string& table, int index, int count) override;
  void OperationProgress(const std::string& table, const std::string& step, uint16_t percent) override;
  void TableEnded(const std::string& table, bool passed) override;

  const TTablesProgress& Progress() const { return FProgress; }

 private:
  // The status bar and LED bar for the table in progress; `force` repaints
  // at once, else at most every 100 ms.
  void ShowProgress(bool force);
  // The busy indicator's own text and bar again (the phase's tables are done).
  void RestoreBusy();

  TfmAdminCheckNRepair& W;
  std::string FBusyText;
  int FBusySteps = 0;
  TTablesProgress FProgress;
  bool FProgressShown = false;
  QElapsedTimer FPaintClock;
  std::string FLastMessage;
};

}  // namespace quan
