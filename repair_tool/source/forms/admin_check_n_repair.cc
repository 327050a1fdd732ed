#include "repair_tool/source/forms/admin_check_n_repair.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/qvant_exception.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/checks/check_sequences.h"
#include "repair_tool/source/forms/admin_export_logs_dlg.h"
#include "repair_tool/source/forms/led_progress_bar.h"
#include "repair_tool/source/forms/log_grid.h"
#include "repair_tool/source/forms/log_model.h"
#include "repair_tool/source/forms/log_save_dialog.h"
#include "repair_tool/source/forms/round_button.h"
#include "repair_tool/source/forms/round_panel.h"
#include "repair_tool/source/forms/run_choices.h"
#include "repair_tool/source/forms/run_details_pane.h"
#include "repair_tool/source/forms/window_run_view.h"
#include "repair_tool/source/units/message_boxes.h"
#include "repair_tool/source/units/startup.h"

namespace quan {

const QColor TfmAdminCheckNRepair::kStartColour(0xA0, 0xFF, 0xA0);
const QColor TfmAdminCheckNRepair::kStopColour(0xFF, 0xC0, 0xC0);
const QColor TfmAdminCheckNRepair::kStoppingColour(0xFF, 0xD0, 0xA0);

namespace {

constexpr int kClientWidth = 886;
// The grid shows a run's new lines at most this often.
constexpr int kGridRefreshMs = 250;

TfmAdminCheckNRepair::TUrlOpener& UrlOpener() {
  static TfmAdminCheckNRepair::TUrlOpener opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  return opener;
}
constexpr int kClientHeight = 539;

// Tahoma 8 point where it is installed, else the nearest narrow sans face the
// desktop has, else the desktop's own face at that size.
QFont WindowFont() {
  QFont f = QApplication::font();
  const QStringList families = QFontDatabase::families();
  for (const char* name : {"Tahoma", "Liberation Sans", "DejaVu Sans Condensed"}) {
    if (families.contains(QLatin1String(name), Qt::CaseInsensitive)) {
      f = QFont(QLatin1String(name));
      break;
    }
  }
  f.setPointSize(8);
  return f;
}

QLabel* UnderlinedLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont f = label->font();
  f.setUnderline(true);
  label->setFont(f);
  return label;
}

// A choice panel: a rounded panel with a heading and three radio buttons.
TRoundPanel* ChoicePanel(QWidget* parent, const QString& heading, QRadioButton*& a,
                         const QString& ta, QRadioButton*& b, const QString& tb, QRadioButton*& c,
                         const QString& tc) {
  auto* panel = new TRoundPanel(parent);
  panel->setFixedSize(217, 91);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(10, 6, 8, 6);
  layout->setSpacing(1);
  layout->addWidget(UnderlinedLabel(heading, panel));
  // Qt makes radio buttons with the same parent exclusive. Parenting them to their own panel keeps
  // the two choices independent of each other.
  a = new QRadioButton(ta, panel);
  b = new QRadioButton(tb, panel);
  c = new QRadioButton(tc, panel);
  for (QRadioButton* rb : {a, b, c}) layout->addWidget(rb);
  layout->addStretch(1);
  return panel;
}

// A status-bar panel: a thin sunken-looking frame.
const char* const kStatusPanelStyle =
    "border: 1px solid; border-color: #A8A8A8 #FFFFFF #FFFFFF #A8A8A8; background: transparent;";

QLabel* StatusPanel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setStyleSheet(QString::fromLatin1("QLabel { %1 padding-left: 3px; }").arg(kStatusPanelStyle));
  return label;
}

// Draws the 32 x 32 pictures of the Start (0) and Stop (1) states.
QList<QPixmap> MakeStartStopImages() {
  QList<QPixmap> images;
  for (int picture = 0; picture < 2; ++picture) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ring = picture == 0 ? QColor(0x1E, 0x7A, 0x2E) : QColor(0xB0, 0x20, 0x20);
    QRadialGradient disc(QPointF(12, 10), 22);
    disc.setColorAt(0, ring.lighter(170));
    disc.setColorAt(1, ring);
    p.setPen(QPen(ring.darker(140), 1.2));
    p.setBrush(disc);
    p.drawEllipse(QRectF(2, 2, 28, 28));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    if (picture == 0) {
      QPainterPath play;
      play.moveTo(12.5, 9);
      play.lineTo(23.5, 16);
      play.lineTo(12.5, 23);
      play.closeSubpath();
      p.drawPath(play);
    } else {
      // Centred on the disc: 10.5 + 11 / 2 = 16 both ways.
      p.drawRoundedRect(QRectF(10.5, 10.5, 11, 11), 1.5, 1.5);
    }
    images.append(pixmap);
  }
  return images;
}

}  // namespace

TfmAdminCheckNRepair::TfmAdminCheckNRepair(QWidget* parent)
    : QWidget(parent), FLogModel(new TRepairLogModel(this)) {
  BuildControls();
  // 1. The status bar's text panel and progress bar serve the busy indicator.
  FBusy.Register(this);
  try {
    // 2.-4. Folders and databases; an error abandons the rest of the start-up.
    ResolveSettingsPaths();
    ResolveDatabaseFolders();
    OpenDatabasesAtStartup();
    // 5.-6. Texts, look and the window's own start-up.
    SetWindowTextsAndLook();
    Startup();
  } catch (const std::exception& e) {
    FStartupError = qdb::MessageToUtf8(e.what());
    if (const auto* qvant = dynamic_cast<const EQvantException*>(&e))
      FStartupErrorTitle = qdb::MessageToUtf8(qvant->Title());
    // The window cannot run: Start is off and the status bar says why.
    btnStartStop->setEnabled(false);
    const QString reason = QStringLiteral("Cannot run: ") + QString::fromStdString(FStartupError).simplified();
    StatusPanel0->setText(StatusPanel0->fontMetrics().elidedText(reason, Qt::ElideRight, StatusPanel0->width() - 8));
    StatusPanel0->setToolTip(QString::fromStdString(FStartupError));
    // Shown by the top-level handler once the window is up.
    QTimer::singleShot(0, this, [this] {
      MessageBoxes().Show(TMessageKind::Error, FStartupError, FStartupErrorTitle);
    });
  }
  // 7. The activation step runs when the window is first activated.
}

TfmAdminCheckNRepair::~TfmAdminCheckNRepair() {
  // The override cursor belongs to the application, not to this window, and would stay on after
  // it.
  if (FWaitCursor) QApplication::restoreOverrideCursor();
  // The grid and its model outlive FLog (children go with the QWidget base).
  FLogModel->SetLog(nullptr);
}

void TfmAdminCheckNRepair::BuildControls() {
  setFont(WindowFont());
  StartStopButtonImages = MakeStartStopImages();

  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);

  // Top strip: what to check, what to do, repair options, Start/Stop.
  auto* top = new QWidget(this);
  top->setFixedHeight(97);
  auto* topLayout = new QHBoxLayout(top);
  topLayout->setContentsMargins(8, 4, 8, 2);
  topLayout->setSpacing(8);
  TRoundPanel* pnWhatToCheck = ChoicePanel(top, tr("What To Check:"), rbJobsAndLibrary,
                              tr("&1 Both Jobs and Library Databases"), rbJobsOnly,
                              tr("&2 Jobs Database Only"), rbLibraryOnly, tr("&3 Library Database Only"));
  TRoundPanel* pnWhatToDo = ChoicePanel(top, tr("What To Do:"), rbCheckOnly, tr("&4 Check Only"), rbCheckNOptimize,
                           tr("&5 Check and Optimize"), rbRepairNOptimize,
                           tr("&6 Check, Repair and Optimize"));
  rbJobsAndLibrary->setChecked(true);
  rbCheckOnly->setChecked(true);
  for (QRadioButton* rb : {rbCheckOnly, rbCheckNOptimize, rbRepairNOptimize})
    connect(rb, &QRadioButton::toggled, this, [this](bool on) {
      if (on) WhatToDoChanged();
    });

  auto* pnOptions = new TRoundPanel(top);
  pnOptions->setFixedSize(168, 91);
  auto* options = new QVBoxLayout(pnOptions);
  options->setContentsMargins(10, 6, 8, 6);
  options->setSpacing(4);
  lbOptions = UnderlinedLabel(tr("Repair Options:"), pnOptions);
  cbReconstructIndexes = new QCheckBox(tr("Reconstruct &Index Files"), pnOptions);
  lbOptions->setEnabled(false);
  cbReconstructIndexes->setEnabled(false);
  options->addWidget(lbOptions);
  options->addWidget(cbReconstructIndexes);
  options->addStretch(1);

  btnStartStop = new TRoundButton(tr("&Start"), top);
  btnStartStop->setFixedSize(154, 91);
  QFont startFont(QStringLiteral("Arial"));
  startFont.setPixelSize(24);
  startFont.setBold(true);
  btnStartStop->setFont(startFont);
  btnStartStop->SetPictureSpacing(18);
  btnStartStop->SetColour(kStartColour);
  btnStartStop->SetPicture(StartStopButtonImages.value(0));
  connect(btnStartStop, &QAbstractButton::clicked, this, &TfmAdminCheckNRepair::StartStopClick);

  topLayout->addWidget(pnWhatToCheck);
  topLayout->addWidget(pnWhatToDo);
  topLayout->addWidget(pnOptions);
  topLayout->addStretch(1);
  topLayout->addWidget(btnStartStop);
  main->addWidget(top);

  // Middle: the log grid.
  auto* middle = new QWidget(this);
  auto* middleLayout = new QVBoxLayout(middle);
  middleLayout->setContentsMargins(8, 4, 8, 0);
  Grid = new TLogGrid(middle);
  Grid->SetLogModel(FLogModel);
  middleLayout->addWidget(Grid, 1);
  pnDetails = new TRunDetailsPane(middle);
  middleLayout->addWidget(pnDetails);
  connect(Grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { pnDetails->ShowRow(current.row()); });
  main->addWidget(middle, 1);

  // Bottom strip: Export Logs, the hidden step indicator, Save Log, Close.
  auto* bottom = new QWidget(this);
  bottom->setFixedHeight(53);
  auto* bottomLayout = new QHBoxLayout(bottom);
  bottomLayout->setContentsMargins(8, 6, 8, 6);
  bottomLayout->setSpacing(10);
  btnExportLogs = new TRoundButton(tr("&8 Export Logs..."), bottom);
  btnSaveLog = new TRoundButton(tr("&9 Save Log..."), bottom);
  for (TRoundButton* b : {btnExportLogs, btnSaveLog}) b->setFixedSize(145, 41);
  btnSaveLog->setEnabled(false);
  lbProgressStep = new QLabel(bottom);
  StepProgressBar = new QProgressBar(bottom);
  StepProgressBar->setRange(0, 0);
  lbProgressStep->hide();
  StepProgressBar->hide();
  btnOpenBackups = new TRoundButton(tr("Open &Backups Folder"), bottom);
  btnOpenRepairLogs = new TRoundButton(tr("Open &Repair Logs Folder"), bottom);
  for (TRoundButton* b : {btnOpenBackups, btnOpenRepairLogs}) b->setFixedSize(165, 41);
  btnOpenBackups->hide();
  btnOpenRepairLogs->setEnabled(false);
  buClose = new QPushButton(tr("Close"), bottom);
  buClose->setFixedSize(75, 25);
  bottomLayout->addWidget(btnExportLogs);
  bottomLayout->addWidget(btnSaveLog);
  bottomLayout->addWidget(btnOpenRepairLogs);
  bottomLayout->addWidget(btnOpenBackups);
  bottomLayout->addWidget(lbProgressStep);
  bottomLayout->addWidget(StepProgressBar);
  bottomLayout->addStretch(1);
  bottomLayout->addWidget(buClose);
  connect(btnExportLogs, &QAbstractButton::clicked, this, &TfmAdminCheckNRepair::ExportLogsClick);
  connect(btnSaveLog, &QAbstractButton::clicked, this, &TfmAdminCheckNRepair::SaveLogClick);
  connect(buClose, &QPushButton::clicked, this, &TfmAdminCheckNRepair::CloseClick);
  connect(btnOpenBackups, &QAbstractButton::clicked, this, &TfmAdminCheckNRepair::OpenBackupsClick);
  connect(btnOpenRepairLogs, &QAbstractButton::clicked, this, &TfmAdminCheckNRepair::OpenRepairLogsClick);
  main->addWidget(bottom);

  // Status bar: text (400 px), the LED progress bar (200 px), text (the rest).
  auto* status = new QFrame(this);
  status->setObjectName(QStringLiteral("StatusBar"));
  status->setFixedHeight(20);
  status->setStyleSheet(QStringLiteral("#StatusBar { border-top: 1px solid #C8C8C8; }"));
  auto* statusLayout = new QHBoxLayout(status);
  statusLayout->setContentsMargins(2, 2, 2, 1);
  statusLayout->setSpacing(2);
  StatusPanel0 = StatusPanel(status);
  StatusPanel0->setFixedWidth(400);
  auto* panel1 = new QFrame(status);
  panel1->setObjectName(QStringLiteral("ProgressPanel"));
  panel1->setStyleSheet(QString::fromLatin1("#ProgressPanel { %1 }").arg(kStatusPanelStyle));
  panel1->setFixedWidth(200);
  auto* panel1Layout = new QHBoxLayout(panel1);
  panel1Layout->setContentsMargins(2, 1, 2, 1);
  ProgressBar = new TLedProgressBar(panel1);
  ProgressBar->SetMax(100);
  ProgressBar->SetPosition(0);
  panel1Layout->addWidget(ProgressBar);
  StatusPanel2 = StatusPanel(status);
  statusLayout->addWidget(StatusPanel0);
  statusLayout->addWidget(panel1);
  statusLayout->addWidget(StatusPanel2, 1);
  main->addWidget(status);
  // The designed texts and look; start-up sets them again once the folders and
  // databases are open.
  SetWindowTextsAndLook();
}

void TfmAdminCheckNRepair::SetWindowTextsAndLook() {
  setWindowTitle(tr("Quantiva Database Check and Repair"));
  buClose->setText(tr("Close"));
  // There is no maximise button because the size is fixed. Qt hides a visible window when its
  // flags change, so this belongs before the window is shown; both calls are made during
  // construction.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);
  // The integer halves are 443 and 269: on a free area of 1920 by 1040 at the origin the centre is
  // (959, 519) and the window goes to (516, 250). Without a primary screen the position is not set
  // here.
  if (QScreen* s = QApplication::primaryScreen())
    move(s->availableGeometry().center() - QPoint(kClientWidth / 2, kClientHeight / 2));
}

bool TfmAdminCheckNRepair::Checking() const { return FRun && FRun->Checking(); }

void TfmAdminCheckNRepair::Startup() {
  FRunView = std::make_unique<TWindowRunView>(*this);
  FRun = std::make_unique<TCheckRun>(*FRunView, ResolvedRunDatabases(), LogicalChecks());
  FHelpContext = kHelpContext;
  FLog = std::make_unique<TRepairLog>();
  FLogModel->SetLog(FLog.get());
  SetStartStopButton(tr("&Start"), kStartColour, 0);
  Grid->FitColumns();
  btnSaveLog->setEnabled(false);
  lbProgressStep->hide();
  StepProgressBar->hide();
}

// Drops the run first, since its view writes to the log. The model's plain pointer is cleared
// before the log is freed, because the model lives on until the window is destroyed.
void TfmAdminCheckNRepair::Shutdown() {
  FRun.reset();
  FLogModel->SetLog(nullptr);
  FLog.reset();
}

void TfmAdminCheckNRepair::SetStartStopButton(const QString& caption, const QColor& colour,
                                              int picture) {
  btnStartStop->setText(caption);
  btnStartStop->SetColour(colour);
  btnStartStop->ClearPicture();
  // -1 leaves the button without a picture, as while stopping. An index without an image gives an
  // empty pixmap, not a failure.
  if (picture != -1) btnStartStop->SetPicture(StartStopButtonImages.value(picture));
}

void TfmAdminCheckNRepair::SetRunControlsEnabled(bool enabled) {
  // btnStartStop is not in the list because it must stay usable to stop the run. The list needs
  // its type spelled out, as the pointers are of different classes.
  for (QWidget* w : std::initializer_list<QWidget*>{rbJobsAndLibrary, rbJobsOnly, rbLibraryOnly,
                                                    rbCheckOnly, rbCheckNOptimize, rbRepairNOptimize,
                                                    btnSaveLog, buClose})
    w->setEnabled(enabled);
  lbProgressStep->hide();
  lbProgressStep->clear();
  StepProgressBar->hide();
  StepProgressBar->setRange(0, 0);
  StepProgressBar->reset();
}

void TfmAdminCheckNRepair::WhatToDoChanged() {
  const TRepairOptionsState s =
      ApplyWhatToDoRule(rbRepairNOptimize->isChecked(), cbReconstructIndexes->isChecked());
  cbReconstructIndexes->setChecked(s.CheckBoxChecked);
  lbOptions->setEnabled(s.LabelEnabled);
  cbReconstructIndexes->setEnabled(s.CheckBoxEnabled);
}

void TfmAdminCheckNRepair::StartStep(const QString& caption, int units) {
  if (units == 0) return;
  lbProgressStep->setText(caption);
  StepProgressBar->setValue(0);
  StepProgressBar->setMaximum(StepProgressBar->maximum() + units);
  // The run occupies the window's thread, so events wait until a call like this. It is also what
  // lets a click on Stop get through, so handlers can run in the middle of a check.
  QCoreApplication::processEvents();
}

void TfmAdminCheckNRepair::StepDone() {
  StepProgressBar->setMaximum(StepProgressBar->maximum() + 1);
  QCoreApplication::processEvents();
}

void TfmAdminCheckNRepair::EndStep() {
  lbProgressStep->clear();
  StepProgressBar->setValue(0);
  QCoreApplication::processEvents();
}

// 1. Append the line (the model adds the grid row; during a run the row
//    waits for the next flush, a few times a second).
// 2. Select the new last row.
// 3. Switch the lines between cells on.
// 4. Scroll so that the last row is visible at the bottom.
// 5. Repaint the grid at once: during a run no event loop paints it.
// Steps 2 and 4 are taken only while the view is at the end: a user who
// scrolled back to read is not snapped to the bottom.
void TfmAdminCheckNRepair::AddLogLine(uint16_t indent, uint16_t kind, const std::string& text) {
  if (!FLog) return;
  FLogModel->AppendPending(indent, kind, text);
  if (!Checking() || !FGridClock.isValid() || FGridClock.elapsed() >= kGridRefreshMs) FlushLog();
}

void TfmAdminCheckNRepair::FlushLog() {
  if (!FLog) return;
  const bool follow = Grid->AtEnd();
  if (!FLogModel->Flush()) return;
  FGridClock.restart();
  const int last = FLog->Count() - 1;
  if (follow) {
    Grid->selectRow(last);
    Grid->scrollTo(FLogModel->index(last, 0), QAbstractItemView::EnsureVisible);
  }
  Grid->setShowGrid(true);
  Grid->viewport()->repaint();
}

void TfmAdminCheckNRepair::FlushLogIfDue() {
  if (!FGridClock.isValid() || FGridClock.elapsed() >= kGridRefreshMs) FlushLog();
}

void TfmAdminCheckNRepair::ClearLog() {
  FLogModel->ClearLog();
  Grid->setShowGrid(false);
  FGridClock.invalidate();
}

bool TfmAdminCheckNRepair::SaveLogToFile(const std::string& path, bool automatic) {
  static const TRepairLog empty;
  if (!FRepairLogFiles.SaveLogToFile(FLog ? *FLog : empty, path, automatic)) return false;
  return SaveFindingsBeside(path, automatic);
}

void TfmAdminCheckNRepair::AutoSaveLog(std::time_t when) {
  if (!FLog) return;
  if (!FRepairLogFiles.AutoSaveLog(*FLog, when)) return;
  btnExportLogs->setEnabled(true);
  SaveFindingsBeside(FRepairLogFiles.LastSavedPath(), true);
}

// The log itself is saved: a findings file that cannot be written is
// reported as the log's save would be, with its own path.
bool TfmAdminCheckNRepair::SaveFindingsBeside(const std::string& logPath, bool automatic) {
  try {
    WriteFindingsFile(FFindings.Failed(), logPath);
    return true;
  } catch (const std::exception& e) {
    const std::string what = automatic ? "An error occurred while auto-saving log file <"
                                       : "An error occurred while saving log file <";
    MessageBoxes().Show(automatic ? TMessageKind::Warning : TMessageKind::Error,
                        what + FindingsPathFor(logPath) + ">.\r\nThe error message was: " + qdb::MessageToUtf8(e.what()));
    return false;
  }
}

TfmAdminCheckNRepair::TUrlOpener TfmAdminCheckNRepair::SetUrlOpener(TUrlOpener opener) {
  TUrlOpener previous = UrlOpener();
  UrlOpener() = std::move(opener);
  return previous;
}

void TfmAdminCheckNRepair::OpenBackupsClick() {
  if (!FRun) return;
  for (const std::string& folder : FRun->Backups().KeptFolders())
    UrlOpener()(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

void TfmAdminCheckNRepair::OpenRepairLogsClick() {
  if (!RepairLogsPath().empty()) UrlOpener()(QUrl::fromLocalFile(QString::fromStdString(RepairLogsPath())));
}

void TfmAdminCheckNRepair::ActivationStep() {
  if (!FRepairLogFiles.RepairLogsPath().empty() || SettingsFolder().empty()) return;
  if (!FRepairLogFiles.ActivationStep(SettingsFolder())) btnExportLogs->setEnabled(false);
  btnOpenRepairLogs->setEnabled(QDir(QString::fromStdString(RepairLogsPath())).exists());
}

void TfmAdminCheckNRepair::StartStopClick() {
  // What did not open at start-up is reported again.
  if (!FStartupError.empty() || !FRun) {
    MessageBoxes().Show(TMessageKind::Error, FStartupError, FStartupErrorTitle);
    return;
  }
  if (!Checking()) {
    if (MessageBoxes().Confirm(
            "Start check?\r\n\r\nIMPORTANT: The check requires that the program has exclusive access to the "
            "database files.\r\nAll other copies of the Quantiva program must be closed.\r\n\r\nClick Yes when "
            "ready."))
      StartCheck();
  } else if (MessageBoxes().Confirm("Abort the check currently in progress?")) {
    RequestStop();
  }
}

// A failed lock leaves the window idle with the previous log; an error that
// escapes the run reaches the top-level handler after the controls came back.
void TfmAdminCheckNRepair::StartCheck() {
  try {
    FRun->StartCheck();
  } catch (const std::exception& e) {
    HandleException(e);
  }
  if (Grid->isEnabled() && Grid->focusPolicy() != Qt::NoFocus) Grid->setFocus();
}

void TfmAdminCheckNRepair::RequestStop() {
  if (FRun) FRun->RequestStop();
  SetStartStopButton(tr("Stopping..."), kStoppingColour, -1);
}

void TfmAdminCheckNRepair::SaveLogClick() {
  TLogSaveDialog dialog(this);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SaveLogToFile(dialog.selectedFiles().first().toStdString(), false);
}

void TfmAdminCheckNRepair::ExportLogsClick() { ExecuteExportLogs(this, RepairLogsPath()); }

void TfmAdminCheckNRepair::CloseClick() { close(); }

void TfmAdminCheckNRepair::changeEvent(QEvent* event) {
  // Qt sends this event both when the window gains and when it loses activation; the second test
  // keeps the gains.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) ActivationStep();
  QWidget::changeEvent(event);
}

void TfmAdminCheckNRepair::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Not every desktop activates a new window; the step runs on first show too.
  ActivationStep();
}

void TfmAdminCheckNRepair::closeEvent(QCloseEvent* event) {
  if (Checking()) {
    event->ignore();
    MessageBoxes().Show(TMessageKind::Information, kCloseRefusedText);
    return;
  }
  if (!FShutDown) {
    FShutDown = true;
    CloseDatabases();
    Shutdown();
  }
  event->accept();
}

void TfmAdminCheckNRepair::SetWaitCursor(bool on) {
  // Qt keeps override cursors on a stack. Skipping repeated calls gives one push and one pop, so
  // two calls with true need a single call with false.
  if (on == FWaitCursor) return;
  FWaitCursor = on;
  if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
  else QApplication::restoreOverrideCursor();
}

void TfmAdminCheckNRepair::SetStatusText(const std::string& text) {
  StatusPanel0->setText(QString::fromStdString(text));
}

void TfmAdminCheckNRepair::SetProgressPosition(int position) { ProgressBar->SetPosition(position); }
int TfmAdminCheckNRepair::ProgressPosition() const { return ProgressBar->Position(); }
void TfmAdminCheckNRepair::SetProgressMax(int max) { ProgressBar->SetMax(max); }
void TfmAdminCheckNRepair::SetProgressVisible(bool visible) { ProgressBar->setVisible(visible); }
// isHidden tells the bar's own setting; isVisible would also be false while the window itself is
// not shown.
bool TfmAdminCheckNRepair::ProgressVisible() const { return !ProgressBar->isHidden(); }
// Paints at once, while update() would wait for the event loop, which a run holds up.
void TfmAdminCheckNRepair::RepaintProgress() { ProgressBar->repaint(); }

}  // namespace quan
