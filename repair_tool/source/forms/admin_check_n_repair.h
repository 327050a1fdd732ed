// TfmAdminCheckNRepair, the program's main window.
//
// Creation runs the start-up: register the status bar with the busy indicator,
// resolve the settings paths and the database folders, open the databases, set the
// window's texts, `Startup`, and (on each activation, effectively once) prepare the
// repair-log folder. An error in those steps abandons the rest; the window still
// opens and shows the error, Start stays disabled and status panel 0 says why.
//
// A run is TCheckRun's (check_run.h): Start/Stop asks its confirmation, starts
// the run or asks it to stop; the window shows the run through IRunView
// (window_run_view.h: its log, busy and step indicators, message boxes, the
// failed tables' findings and the tables' progress) and keeps the controls'
// states. During a run the grid shows new lines a few times a second
// (FlushLog) and follows the end only while the view is at the end; a close
// attempt is refused with the reason.
//
// After a run the details pane (run_details_pane.h) holds the closing message,
// the backup sets and side files of a repair and the failed tables' findings;
// "Open Backups Folder" and "Open Repair Logs Folder" show those folders in
// the desktop's file manager. A saved log whose run had failed tables gets its
// findings file beside it (repair_log_findings.h).
#pragma once

#include <QList>
#include <QPixmap>
#include <QElapsedTimer>
#include <QWidget>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "repair_tool/source/units/busy_indicator.h"
#include "repair_tool/source/units/repair_log.h"
#include "repair_tool/source/units/repair_log_files.h"
#include "repair_tool/source/units/repair_log_findings.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QUrl;

namespace quan {

class TCheckRun;
class TLedProgressBar;
class TLogGrid;
class TRepairLogModel;
class TRoundButton;
class TRunDetailsPane;
class TWindowRunView;

class TfmAdminCheckNRepair : public QWidget, private IBusyView {
  Q_OBJECT
 public:
  static const QColor kStartColour;     // #A0FFA0
  static const QColor kStopColour;      // #FFC0C0
  static const QColor kStoppingColour;  // #FFD0A0
  // Why the window does not close during a run.
  static constexpr const char* kCloseRefusedText =
      "A check is in progress: the window cannot be closed until it has ended.\r\n"
      "Click Stop and wait for the check to wind down (the table in progress is finished first), then close "
      "the window.";

  explicit TfmAdminCheckNRepair(QWidget* parent = nullptr);
  ~TfmAdminCheckNRepair() override;

  // Controls (the panels that only hold them, pnWhatToCheck, pnWhatToDo and
  // pnOptions, and the empty status panel 2 are the window's own).
  QRadioButton* rbJobsAndLibrary;
  QRadioButton* rbJobsOnly;
  QRadioButton* rbLibraryOnly;
  QRadioButton* rbCheckOnly;
  QRadioButton* rbCheckNOptimize;
  QRadioButton* rbRepairNOptimize;
  QLabel* lbOptions;
  QCheckBox* cbReconstructIndexes;
  TRoundButton* btnStartStop;
  TLogGrid* Grid;
  TRoundButton* btnExportLogs;
  QLabel* lbProgressStep;
  QProgressBar* StepProgressBar;
  TRoundButton* btnSaveLog;
  QPushButton* buClose;
  QLabel* StatusPanel0;
  TLedProgressBar* ProgressBar;
  QLabel* StatusPanel2;
  TRunDetailsPane* pnDetails;
  TRoundButton* btnOpenBackups;     // shown after a repair that kept a backup set
  TRoundButton* btnOpenRepairLogs;
  QList<QPixmap> StartStopButtonImages;  // 0 Start, 1 Stop

  // A run is in progress (the controller's state: the stop request, the
  // repair mode and the log's level are the run's, check_context.h).
  bool Checking() const;

  int HelpContext() const { return FHelpContext; }
  // The message of the start-up step that failed; empty after a full start-up.
  const std::string& StartupError() const { return FStartupError; }
  TRepairLog* Log() const { return FLog.get(); }
  TRepairLogModel* LogModel() const { return FLogModel; }
  const std::string& RepairLogsPath() const { return FRepairLogFiles.RepairLogsPath(); }
  TBusyIndicator& Busy() { return FBusy; }

  void Startup();
  // Caption, face colour (shades follow), and picture `picture` of
  // StartStopButtonImages (-1 for none).
  void SetStartStopButton(const QString& caption, const QColor& colour, int picture);
  // The six choices, Save Log and Close; the step indicator is hidden and cleared.
  void SetRunControlsEnabled(bool enabled);
  void BeginBusy(const std::string& text, int steps) { FBusy.BeginBusy(text, steps); }
  void StepBusy() { FBusy.StepBusy(); }
  void EndBusy() { FBusy.EndBusy(); }

  // The step indicator: hidden, but each call (StartStep, StepDone, EndStep)
  // lets pending window events run.
  void StartStep(const QString& caption, int units);

  // Appends a line to the log and the grid, selects it and keeps it in view. Does
  // nothing when the log does not exist (start-up did not complete). During a
  // run the grid shows the line at the next FlushLog, at most 250 ms later.
  void AddLogLine(uint16_t indent, uint16_t kind, const std::string& text);
  // Shows the lines that wait; selects the last one and scrolls to it only
  // when the view was at the end.
  void FlushLog();
  // FlushLog when the last one is 250 ms old.
  void FlushLogIfDue();
  // The failed tables of the last run (their findings).
  const TRunFindings& Findings() const { return FFindings; }

  // How the window opens a folder in the desktop's file manager (by default
  // QDesktopServices::openUrl); returns the previous opener.
  using TUrlOpener = std::function<bool(const QUrl&)>;
  static TUrlOpener SetUrlOpener(TUrlOpener opener);
  // Called at each progress report of a run (the screenshots take their
  // picture of a run in progress from it).
  std::function<void()> OnRunProgress;
  // Empties the log and the grid (a run starts).
  void ClearLog();
  bool SaveLogToFile(const std::string& path, bool automatic);
  // The automatic save after a run at local time `when`; enables Export Logs.
  void AutoSaveLog(std::time_t when = std::time(nullptr));

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  static constexpr int kHelpContext = 40200;

  void BuildControls();
  void Shutdown();
  // The What-To-Do rule, run whenever that choice changes.
  void WhatToDoChanged();
  void StepDone();
  void EndStep();
  // The window activation step: prepares the repair-log folder once.
  void ActivationStep();
  void StartStopClick();
  // The run (Start confirmed) and the Stop request (abort confirmed).
  void StartCheck();
  void RequestStop();
  void SaveLogClick();
  void ExportLogsClick();
  void OpenBackupsClick();
  void OpenRepairLogsClick();
  // A findings file beside the log just saved at `logPath`; false (after the
  // warning or error box) when it could not be written.
  bool SaveFindingsBeside(const std::string& logPath, bool automatic);
  void CloseClick();
  void SetWindowTextsAndLook();
  // IBusyView: status panel 0 and ProgressBar.
  void SetWaitCursor(bool on) override;
  void SetStatusText(const std::string& text) override;
  void SetProgressPosition(int position) override;
  int ProgressPosition() const override;
  void SetProgressMax(int max) override;
  void SetProgressVisible(bool visible) override;
  bool ProgressVisible() const override;
  void RepaintProgress() override;

  friend class TWindowRunView;
  std::unique_ptr<TWindowRunView> FRunView;
  TRunFindings FFindings;
  QElapsedTimer FGridClock;
  std::unique_ptr<TCheckRun> FRun;
  std::unique_ptr<TRepairLog> FLog;
  TRepairLogModel* FLogModel;
  TRepairLogFiles FRepairLogFiles;
  TBusyIndicator FBusy;
  std::string FStartupError;
  std::string FStartupErrorTitle;
  int FHelpContext = 0;
  bool FWaitCursor = false;
  bool FShutDown = false;
};

}  // namespace quan
