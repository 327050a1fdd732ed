// TfmAdminCheckNRepair, the program's main window.
//
// Creation runs the start-up: register the status bar with the busy indicator,
// resolve the settings paths and the database folders, open the databases, set the
// window's texts, `Startup`, and (on each activation, effectively once) prepare the
// repair-log folder. An error in those steps abandons the rest; the window still
// opens, shows the error, and Start reports it again.
//
// A run is TCheckRun's (check_run.h): Start/Stop asks its confirmation, starts
// the run or asks it to stop; the window shows the run through IRunView (its log,
// busy and step indicators, message boxes) and keeps the controls' states.
#pragma once

#include <QList>
#include <QPixmap>
#include <QWidget>
#include <ctime>
#include <memory>
#include <string>

#include "repair_tool/source/units/busy_indicator.h"
#include "repair_tool/source/units/repair_log.h"
#include "repair_tool/source/units/repair_log_files.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace quan {

class TCheckRun;
class TLedProgressBar;
class TLogGrid;
class TRepairLogModel;
class TRoundButton;

class TfmAdminCheckNRepair : public QWidget, private IBusyView {
  Q_OBJECT
 public:
  static const QColor kStartColour;     // #A0FFA0
  static const QColor kStopColour;      // #FFC0C0
  static const QColor kStoppingColour;  // #FFD0A0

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
  // nothing when the log does not exist (start-up did not complete).
  void AddLogLine(uint16_t indent, uint16_t kind, const std::string& text);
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

  class TRunView;
  std::unique_ptr<TRunView> FRunView;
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
