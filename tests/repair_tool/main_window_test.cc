// The real main window under the offscreen platform: start-up (full and failed),
// initial state, the What-To-Do rule, the log grid's rows and drawing, the busy
// indicator and the log's automatic save.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>

#include "repair_tool/source/forms/admin_check_n_repair.h"
#include "repair_tool/source/forms/led_progress_bar.h"
#include "repair_tool/source/forms/log_grid.h"
#include "repair_tool/source/forms/log_model.h"
#include "repair_tool/source/forms/round_button.h"
#include "repair_tool/source/units/message_boxes.h"
#include "repair_tool/source/units/startup.h"

// The font library keeps a few allocations of its own for the process's lifetime;
// the leak checker of sanitizer builds overlooks them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace quan {
namespace {

namespace fs = std::filesystem;

// The application object refers to argc and argv as long as it lives, hence the statics. It is
// shared by the tests of the process and never deleted, and an instance that already exists is
// kept.
void EnsureApplication() {
  static int argc = 1;
  static char name[] = "repair_window_tests";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
}

struct RecordedBox {
  TMessageKind kind;
  std::string text;
  std::string title;
};

// Records the boxes in the order they come up, so tests can check both their number and their
// position. Confirm returns the preset answer, Yes unless a test changes it before the click, and
// stores no title because it is given none.
class RecordingBoxes : public IMessageBoxes {
 public:
  void Show(TMessageKind kind, const std::string& text, const std::string& title) override {
    boxes.push_back({kind, text, title});
  }
  bool Confirm(const std::string& text) override {
    boxes.push_back({TMessageKind::Confirmation, text, {}});
    return answer;
  }
  std::vector<RecordedBox> boxes;
  bool answer = true;
};

// A Solo Edition installation in a scratch folder, and the window started on it.
class MainWindowTest : public ::testing::Test {
 protected:
  // Prepares the paths but neither makes the database folders nor opens the window. A test decides
  // on both, and must create folders and register any other module before it calls Open, since
  // start-up depends on them.
  void SetUp() override {
    EnsureApplication();
    ASSERT_TRUE(FScratch.isValid());
    FRoot = FScratch.path().toStdString();
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(FRoot + "/user"));
    qputenv("QUANTIVA_COMMON_APPDATA", QByteArray::fromStdString(FRoot + "/common"));
    // The product folder that follows from XDG_DATA_HOME above. Tests use it to predict paths and
    // message texts, so the two must change together.
    FProduct = FRoot + "/user/Quantiva/Quantiva SO";
    // The registration outlives a single test, so setting the empty actions here each time also
    // replaces whatever the test before had registered.
    RegisterDatabaseModule({[] {}, [] {}});
  }

  void MakeDatabaseFolders() {
    fs::create_directories(FProduct + "/Jobs");
    fs::create_directories(FProduct + "/Library");
  }

  // Uses EXPECT because the fatal ASSERT macros need a function returning void; a window that is
  // never exposed is recorded as a failure and the test goes on. The last round of events lets
  // work queued by showing the window finish before the state is inspected.
  TfmAdminCheckNRepair& Open() {
    FWindow = std::make_unique<TfmAdminCheckNRepair>();
    FWindow->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
    QApplication::processEvents();
    return *FWindow;
  }

  // Destruction runs from the bottom up: the window goes while the message boxes it may call are
  // still installed, and the scratch folder is removed last.
  QTemporaryDir FScratch;
  std::string FRoot;
  std::string FProduct;
  RecordingBoxes FBoxes;
  TMessageBoxesScope FScope{FBoxes};
  std::unique_ptr<TfmAdminCheckNRepair> FWindow;
};

TEST_F(MainWindowTest, InitialStateAfterAFullStartup) {
  MakeDatabaseFolders();
  TfmAdminCheckNRepair& w = Open();
  EXPECT_TRUE(FBoxes.boxes.empty());
  EXPECT_EQ(w.StartupError(), "");
  EXPECT_EQ(w.windowTitle(), "Quantiva Database Check and Repair");
  EXPECT_EQ(w.size(), QSize(886, 539));
  EXPECT_EQ(w.HelpContext(), 40200);
  EXPECT_EQ(JobsFolder(), FProduct + "/Jobs");

  EXPECT_TRUE(w.rbJobsAndLibrary->isChecked());
  EXPECT_TRUE(w.rbCheckOnly->isChecked());
  EXPECT_EQ(w.rbJobsAndLibrary->text(), "&1 Both Jobs and Library Databases");
  EXPECT_EQ(w.rbRepairNOptimize->text(), "&6 Check, Repair and Optimize");
  EXPECT_EQ(w.cbReconstructIndexes->text(), "Reconstruct &Index Files");
  // These follow from the default choice: check-only is ticked, and the repair options are open to
  // the repair choice alone.
  EXPECT_FALSE(w.lbOptions->isEnabled());
  EXPECT_FALSE(w.cbReconstructIndexes->isEnabled());

  EXPECT_EQ(w.btnStartStop->text(), "&Start");
  EXPECT_EQ(w.btnStartStop->Colour(), QColor(0xA0, 0xFF, 0xA0));
  EXPECT_FALSE(w.btnStartStop->Picture().isNull());
  EXPECT_EQ(w.btnStartStop->size(), QSize(154, 91));
  EXPECT_FALSE(w.btnSaveLog->isEnabled());
  EXPECT_EQ(w.btnSaveLog->text(), "&9 Save Log...");
  EXPECT_EQ(w.btnExportLogs->text(), "&8 Export Logs...");
  EXPECT_FALSE(w.btnExportLogs->isEnabled());  // the new repair-log folder holds no logs
  EXPECT_TRUE(fs::is_directory(FProduct + "/Settings/Repair Logs"));
  EXPECT_EQ(w.buClose->text(), "Close");
  // isHidden asks about the widget's own state, whereas isVisible also depends on its parents, so
  // this holds only if the step indicator itself was hidden.
  EXPECT_TRUE(w.lbProgressStep->isHidden());
  EXPECT_TRUE(w.StepProgressBar->isHidden());
  // The main bar is on view from the start, at 0. It disappears when the outermost busy level
  // ends, as the busy indicator test below shows.
  EXPECT_TRUE(w.ProgressBar->isVisible());
  EXPECT_EQ(w.ProgressBar->Position(), 0);
  EXPECT_EQ(w.LogModel()->rowCount(), 0);
}

TEST_F(MainWindowTest, AcceleratorsPickTheChoices) {
  MakeDatabaseFolders();
  TfmAdminCheckNRepair& w = Open();
  // Qt delivers window shortcuts to the active window, so the key presses below would go nowhere
  // without this step and the wait after it.
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  // A mnemonic clicks its button after a short press animation.
  QTest::keyClick(&w, Qt::Key_6, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.rbRepairNOptimize->isChecked(); }));
  QTest::keyClick(&w, Qt::Key_3, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.rbLibraryOnly->isChecked(); }));
  // Depends on the Alt+6 step above: the box is disabled until the repair choice is made, and a
  // disabled button does not answer its shortcut.
  QTest::keyClick(&w, Qt::Key_I, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.cbReconstructIndexes->isChecked(); }));
}

TEST_F(MainWindowTest, WhatToDoRuleEnablesRepairOptionsOnlyForRepair) {
  MakeDatabaseFolders();
  TfmAdminCheckNRepair& w = Open();
  QTest::mouseClick(w.rbRepairNOptimize, Qt::LeftButton);
  EXPECT_TRUE(w.lbOptions->isEnabled());
  EXPECT_TRUE(w.cbReconstructIndexes->isEnabled());
  QTest::mouseClick(w.cbReconstructIndexes, Qt::LeftButton);
  EXPECT_TRUE(w.cbReconstructIndexes->isChecked());

  // Leaving the repair choice unticks the box as well as disabling it. The tick is not remembered,
  // so choosing repair again finds an enabled but empty box.
  QTest::mouseClick(w.rbCheckNOptimize, Qt::LeftButton);
  EXPECT_FALSE(w.cbReconstructIndexes->isChecked());
  EXPECT_FALSE(w.cbReconstructIndexes->isEnabled());
  EXPECT_FALSE(w.lbOptions->isEnabled());

  QTest::mouseClick(w.rbRepairNOptimize, Qt::LeftButton);
  EXPECT_TRUE(w.cbReconstructIndexes->isEnabled());
  EXPECT_FALSE(w.cbReconstructIndexes->isChecked());  // stays unticked
}

TEST_F(MainWindowTest, FailedStartupStillOpensAndReportsWhatDidNotOpen) {
  TfmAdminCheckNRepair& w = Open();  // no database folders
  const std::string message = "Solo Edition: Jobs database folder <" + FProduct + "/Jobs> does not exist.";
  EXPECT_EQ(w.StartupError(), message);
  ASSERT_EQ(FBoxes.boxes.size(), 1u);
  EXPECT_EQ(FBoxes.boxes[0].kind, TMessageKind::Error);
  EXPECT_EQ(FBoxes.boxes[0].text, message);
  EXPECT_TRUE(w.isVisible());

  w.AddLogLine(0, 1, "ignored");  // the log was never made
  EXPECT_EQ(w.LogModel()->rowCount(), 0);
  // The window shows that it cannot run: Start is off, the status bar says why.
  EXPECT_FALSE(w.btnStartStop->isEnabled());
  EXPECT_TRUE(w.StatusPanel0->text().startsWith("Cannot run: Solo Edition: Jobs database folder")) << w.StatusPanel0->text().toStdString();
  EXPECT_EQ(w.StatusPanel0->toolTip().toStdString(), message);
  QTest::mouseClick(w.btnStartStop, Qt::LeftButton);
  EXPECT_EQ(FBoxes.boxes.size(), 1u);
  // The repair-log folder is still prepared: the settings paths never fail.
  EXPECT_TRUE(fs::is_directory(FProduct + "/Settings/Repair Logs"));
}

// The real database connection module on empty database folders: the Jobs
// table is missing, which is the module's "cannot be opened" message.
TEST_F(MainWindowTest, WithTheRealDatabaseModuleEmptyFoldersStopStartupAtOpening) {
  MakeDatabaseFolders();
  // An empty registration replaces the do-nothing actions from SetUp, so the real opening code
  // runs against the empty folders.
  RegisterDatabaseModule({});
  TfmAdminCheckNRepair& w = Open();
  const std::string head = "Fatal Error: The Jobs database in folder " + FProduct + "/Jobs/ cannot be opened.";
  // Compares just the opening part of the message; whatever follows it is left open.
  EXPECT_EQ(w.StartupError().substr(0, head.size()), head);
  ASSERT_EQ(FBoxes.boxes.size(), 1u);
  EXPECT_EQ(FBoxes.boxes[0].kind, TMessageKind::Error);
  // The window is not closed through its button here, so the databases are closed explicitly
  // before the next test.
  CloseDatabases();
}

TEST_F(MainWindowTest, StartAsksFirstAndNoStartsNothing) {
  MakeDatabaseFolders();
  TfmAdminCheckNRepair& w = Open();
  FBoxes.answer = false;
  QTest::mouseClick(w.btnStartStop, Qt::LeftButton);
  ASSERT_EQ(FBoxes.boxes.size(), 1u);
  EXPECT_EQ(FBoxes.boxes[0].kind, TMessageKind::Confirmation);
  EXPECT_EQ(FBoxes.boxes[0].text,
            "Start check?\r\n\r\nIMPORTANT: The check requires that the program has exclusive access to the "
            "database files.\r\nAll other copies of the Quantiva program must be closed.\r\n\r\nClick Yes when "
            "ready.");
  EXPECT_FALSE(w.Checking());
  EXPECT_EQ(w.btnStartStop->text(), "&Start");
}

TEST_F(MainWindowTest, BusyIndicatorNestsAndOnlyTheOuterLevelSteps) {
  MakeDatabaseFolders();
  TfmAdminCheckNRepair& w = Open();
  w.BeginBusy("Processing Jobs Database...", 16);
  EXPECT_EQ(w.StatusPanel0->text(), "Processing Jobs Database...");
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  EXPECT_TRUE(w.ProgressBar->isVisible());
  EXPECT_EQ(w.ProgressBar->Max(), 16);
  // Beginning the outer level already counts as the first step, so the bar stands at 1 of 16
  // rather than at 0.
  EXPECT_EQ(w.ProgressBar->Position(), 1);
  {
    // The inner scope raises the level to 2 and changes nothing on screen: its caption and its
    // maximum of 3 are ignored in favour of the outer ones.
    TBusyScope inner(w.Busy(), "inner", 3);
    EXPECT_EQ(w.Busy().Level(), 2);
    EXPECT_EQ(w.StatusPanel0->text(), "Processing Jobs Database...");
    EXPECT_EQ(w.ProgressBar->Max(), 16);
    // A step at level 2 does not move the bar. Once the scope has ended and the level is back at
    // 1, the next step takes it from 1 to 2.
    w.StepBusy();
    EXPECT_EQ(w.ProgressBar->Position(), 1);
  }
  w.StepBusy();
  EXPECT_EQ(w.ProgressBar->Position(), 2);
  w.EndBusy();
  EXPECT_EQ(w.Busy().Level(), 0);
  EXPECT_EQ(w.StatusPanel0->text(), "");
  EXPECT_FALSE(w.ProgressBar->isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  w.EndBusy();  // never below zero
  EXPECT_EQ(w.Busy().Level(), 0);
  // With no busy level open a step is ignored, so the position stays at the 2 reached earlier.
  w.StepBusy();
  EXPECT_EQ(w.ProgressBar->Position(), 2);
}

TEST_F(MainWindowTest, BusyScopeEndsOnAnError) {
  MakeDatabaseFolders();
  TfmAdminCheckNRepair& w = Open();
  try {
    TBusyScope busy(w.Busy(), "Processing Library Database...", 4);
    // Leaving the block by an exception runs the scope's destructor, which has to end the busy
    // level. The wait cursor belongs to the whole application, so one left behind would outlast
    // this window.
    throw std::runtime_error("check failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(w.Busy().Level(), 0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainWindowTest, StepIndicatorLetsPendingEventsRun) {
  MakeDatabaseFolders();
  TfmAdminCheckNRepair& w = Open();
  bool ran = false;
  // A zero timer fires when events are next processed, not at once, so the flag shows whether
  // StartStep gave the event loop a turn. A step with a maximum of 0 does not; one with 5 does.
  QTimer::singleShot(0, [&] { ran = true; });
  w.StartStep("nothing", 0);
  EXPECT_FALSE(ran);
  w.StartStep("Verifying", 5);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(w.lbProgressStep->isHidden());
  EXPECT_TRUE(w.StepProgressBar->isHidden());
  // Disabling the run controls leaves the Start/Stop button enabled, since that same button is
  // what stops a run.
  w.SetRunControlsEnabled(false);
  EXPECT_FALSE(w.rbLibraryOnly->isEnabled());
  EXPECT_FALSE(w.buClose->isEnabled());
  EXPECT_TRUE(w.btnStartStop->isEnabled());
  EXPECT_EQ(w.lbProgressStep->text(), "");
}

TEST_F(MainWindowTest, StartStopButtonLooks) {
  MakeDatabaseFolders();
  TfmAdminCheckNRepair& w = Open();
  // The last argument is an index into StartStopButtonImages; -1, used further down, leaves the
  // button without a picture.
  w.SetStartStopButton("&Stop", TfmAdminCheckNRepair::kStopColour, 1);
  EXPECT_EQ(w.btnStartStop->text(), "&Stop");
  EXPECT_EQ(w.btnStartStop->Colour(), QColor(0xFF, 0xC0, 0xC0));
  EXPECT_EQ(w.btnStartStop->Picture().toImage(), w.StartStopButtonImages[1].toImage());
  // Taken before the colour changes, to show that the light shade is worked out again from the new
  // colour and not kept from the old one.
  const QColor oldLight = w.btnStartStop->ShadeLight();
  w.SetStartStopButton("Stopping...", TfmAdminCheckNRepair::kStoppingColour, -1);
  EXPECT_TRUE(w.btnStartStop->Picture().isNull());
  EXPECT_NE(w.btnStartStop->ShadeLight(), oldLight);
}

TEST_F(MainWindowTest, AutoSaveWritesTheLogAndEnablesExport) {
  MakeDatabaseFolders();
  TfmAdminCheckNRepair& w = Open();
  ASSERT_FALSE(w.btnExportLogs->isEnabled());
  w.AddLogLine(0, 1, "Check of Jobs Database Started");
  w.AddLogLine(1, 2, "Physical Data Integrity Check");
  // A fixed time keeps the call independent of the clock. The file name is not checked, just that
  // exactly one file appears in the folder.
  w.AutoSaveLog(std::time_t(1700000000));
  EXPECT_TRUE(w.btnExportLogs->isEnabled());
  const fs::path folder = FProduct + "/Settings/Repair Logs";
  ASSERT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  const fs::path file = fs::directory_iterator(folder)->path();
  // Binary mode keeps the line ends as written, so the comparison below can check for \r\n on
  // every platform.
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A saved line is the four-digit number, a space, two spaces for each indent level, then the
  // text. The second line has indent 1, which gives three spaces after "0002".
  EXPECT_EQ(text, "0001 Check of Jobs Database Started\r\n0002   Physical Data Integrity Check\r\n");

  // A regular file stands where the path needs a folder, so the save fails whatever rights the
  // user running the tests has. The failure must bring up an error box and leave the log's rows as
  // they were.
  std::ofstream(FRoot + "/file") << "x";
  EXPECT_FALSE(w.SaveLogToFile(FRoot + "/file/saved.log", false));
  ASSERT_EQ(FBoxes.boxes.size(), 1u);
  EXPECT_EQ(FBoxes.boxes[0].kind, TMessageKind::Error);
  EXPECT_EQ(w.LogModel()->rowCount(), 2);
}

TEST_F(MainWindowTest, ExistingLogsEnableExportAtActivation) {
  MakeDatabaseFolders();
  fs::create_directories(FProduct + "/Settings/Repair Logs");
  // Has to be written before Open, because the export button takes its state from the folder when
  // the window is activated.
  std::ofstream(FProduct + "/Settings/Repair Logs/Repair Log 20261201 120000.log") << "x";
  TfmAdminCheckNRepair& w = Open();
  EXPECT_TRUE(w.btnExportLogs->isEnabled());
}

TEST_F(MainWindowTest, CloseShutsDownTheLogAndTheDatabases) {
  MakeDatabaseFolders();
  bool closed = false;
  // The closing action writes to a local variable by reference, so it must run before the test
  // body returns; the click on Close below sees to that.
  RegisterDatabaseModule({[] {}, [&] { closed = true; }});
  TfmAdminCheckNRepair& w = Open();
  EXPECT_TRUE(DatabasesOpen());
  QTest::mouseClick(w.buClose, Qt::LeftButton);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(DatabasesOpen());
  // Closing also lets go of the log, which puts AddLogLine in the same position as after a failed
  // start-up: the line is dropped.
  EXPECT_EQ(w.Log(), nullptr);
  EXPECT_FALSE(w.isVisible());
  w.AddLogLine(0, 0, "after close");  // harmless
}

}  // namespace
}  // namespace quan
