// The kel base forms, the size grip and the export dialog, under the offscreen
// platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>

#include "repair_tool/source/forms/admin_export_logs_dlg.h"
#include "repair_tool/source/forms/kel_basic_form.h"
#include "repair_tool/source/forms/kel_round_rect_form.h"
#include "repair_tool/source/forms/kel_shell_browser.h"
#include "repair_tool/source/forms/kel_size_grip.h"
#include "repair_tool/source/forms/log_save_dialog.h"
#include "repair_tool/source/forms/qt_message_boxes.h"
#include "repair_tool/source/units/message_boxes.h"
#include "app/qvant_exception.h"

namespace quan {
namespace {

namespace fs = std::filesystem;

// Makes the one QApplication the widgets need before any of them is constructed; later calls find
// the instance and do nothing. argc and argv are static because QApplication keeps referring to
// them for as long as it lives, and the object is deliberately never deleted here.
void EnsureApplication() {
  static int argc = 1;
  static char name[] = "repair_window_tests";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
}

// Records the boxes shown.
class TRecordedBoxes : public IMessageBoxes {
 public:
  std::vector<std::pair<TMessageKind, std::string>> Shown;
  void Show(TMessageKind kind, const std::string& text, const std::string&) override { Shown.emplace_back(kind, text); }
  bool Confirm(const std::string&) override { return false; }
};

// Gives each test a scratch folder with three logs created out of date order, plus two entries
// that the dialog must leave out. The folder goes away with FScratch when the fixture is
// destroyed.
class ExportLogsDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ASSERT_TRUE(FScratch.isValid());
    FFolder = FScratch.path().toStdString();
    for (const char* name : {"Repair Log 20261215 101010.log", "Repair Log 20261201 080000.log",
                             "Repair Log 20261210 120000.log", "notes.txt"})
      std::ofstream(fs::path(FFolder) / name) << "x";
    // A folder whose name looks like a log, so matching on the name alone would list four entries
    // instead of three.
    fs::create_directories(fs::path(FFolder) / "Repair Log folder.log");
  }
  QTemporaryDir FScratch;
  std::string FFolder;
};

// Of the five entries in the folder three are listed. The date stands year first in the name, so
// sorting by name is also sorting by time: 20261201, 20261210, 20261215.
TEST_F(ExportLogsDlgTest, ListsLogsSortedAndUnticked) {
  TAdminExportLogsDlg dialog(FFolder);
  EXPECT_EQ(dialog.windowTitle(), "Choose Logs to Export");
  QListWidget* list = dialog.ListBox();
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(0)->text(), "Repair Log 20261201 080000.log");
  EXPECT_EQ(list->item(2)->text(), "Repair Log 20261215 101010.log");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list->item(i)->checkState(), Qt::Unchecked);
}

// The list sorts as the clean-up does, without regard to letter case, and
// never shows a log's findings file.
TEST_F(ExportLogsDlgTest, TheListSortsWithoutRegardToCaseAndLeavesFindingsFilesOut) {
  for (const char* name : {"REPAIR LOG 20261205 000000.log", "repair log 20261211 000000.log",
                           "Repair Log 20261201 080000.findings.txt"})
    std::ofstream(fs::path(FFolder) / name) << "x";
  TAdminExportLogsDlg dialog(FFolder);
  QStringList shown;
  for (int i = 0; i < dialog.ListBox()->count(); ++i) shown << dialog.ListBox()->item(i)->text();
  EXPECT_EQ(shown, QStringList({"Repair Log 20261201 080000.log", "REPAIR LOG 20261205 000000.log",
                                "Repair Log 20261210 120000.log", "repair log 20261211 000000.log",
                                "Repair Log 20261215 101010.log"}));
}

TEST_F(ExportLogsDlgTest, OKIsEnabledExactlyWhileALogIsTicked) {
  TAdminExportLogsDlg dialog(FFolder);
  // Enabled by hand before the dialog shows, so the check below passes only if showing the dialog
  // works out the button's state again from the ticks.
  dialog.btnOK()->setEnabled(true);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.HelpContext(), 40500);
  EXPECT_FALSE(dialog.btnOK()->isEnabled());

  QListWidget* list = dialog.ListBox();
  // Clicks the box itself and not the row's text: 8 pixels in from the left edge, halfway down.
  // visualItemRect answers in viewport coordinates, so the click has to go to the viewport and not
  // to the list.
  auto clickBox = [&](int row) {
    const QRect r = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 8, r.center().y()));
  };
  clickBox(2);
  EXPECT_EQ(list->item(2)->checkState(), Qt::Checked);
  EXPECT_TRUE(dialog.btnOK()->isEnabled());
  EXPECT_TRUE(dialog.btnOK()->isDefault());
  clickBox(0);
  // Row 2 was ticked before row 0, yet the names come back in list order, not in the order of the
  // clicks.
  EXPECT_EQ(dialog.CheckedNames(),
            (std::vector<std::string>{"Repair Log 20261201 080000.log", "Repair Log 20261215 101010.log"}));
  // With row 2 cleared row 0 is still ticked; only the second click removes the last tick and must
  // disable OK.
  clickBox(2);
  clickBox(0);
  EXPECT_FALSE(dialog.btnOK()->isEnabled());
  EXPECT_TRUE(dialog.CheckedNames().empty());
}

// The whole Export Logs path: tick two logs, OK, pick a folder that already holds
// one of them; both are copied and the old file is replaced.
TEST_F(ExportLogsDlgTest, ExportCopiesTheTickedLogsToTheChosenFolder) {
  QTemporaryDir destination;
  const fs::path to = destination.path().toStdString();
  std::ofstream(to / "Repair Log 20261201 080000.log") << "old";
  std::ofstream(fs::path(FFolder) / "Repair Log 20261201 080000.log") << "new";
  int stage = 0;
  std::function<void()> answer = [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<TAdminExportLogsDlg*>(modal); dialog != nullptr && stage == 0) {
      dialog->ListBox()->item(0)->setCheckState(Qt::Checked);
      dialog->ListBox()->item(2)->setCheckState(Qt::Checked);
      dialog->btnOK()->click();
      stage = 1;
    } else if (QFileDialog* files = modal != nullptr ? modal->findChild<QFileDialog*>() : nullptr;
               files != nullptr && stage == 1) {
      EXPECT_EQ(modal->windowTitle(), "Choose Folder");
      files->setDirectory(destination.path());
      files->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
      stage = 2;
      return;
    }
    QTimer::singleShot(20, answer);
  };
  QTimer::singleShot(0, answer);
  std::ofstream(fs::path(FFolder) / "Repair Log 20261215 101010.findings.txt") << "findings";
  TRecordedBoxes boxes;
  TMessageBoxesScope scope(boxes);
  ExecuteExportLogs(nullptr, FFolder);
  EXPECT_EQ(stage, 2);
  // The export says what it copied where; a log's findings go with it.
  ASSERT_EQ(boxes.Shown.size(), 1u);
  EXPECT_EQ(boxes.Shown[0].first, TMessageKind::Information);
  EXPECT_EQ(boxes.Shown[0].second, "3 files were copied to <" + destination.path().toStdString() +
                                       ">:\r\nRepair Log 20261201 080000.log\r\nRepair Log 20261215 101010.log\r\n"
                                       "Repair Log 20261215 101010.findings.txt");
  EXPECT_TRUE(fs::exists(to / "Repair Log 20261215 101010.findings.txt"));
  EXPECT_EQ(LastExportFolder(), destination.path());
  std::ifstream copied(to / "Repair Log 20261201 080000.log");
  std::string text;
  copied >> text;
  EXPECT_EQ(text, "new");
  EXPECT_TRUE(fs::exists(to / "Repair Log 20261215 101010.log"));
  EXPECT_FALSE(fs::exists(to / "Repair Log 20261210 120000.log"));
}

// A click on a folder runs the selection handler, whose answer enables or
// disables OK; OK returns the folder.
TEST(ShellBrowserTest, SelectionHandlerDecidesWhetherOKIsEnabled) {
  EnsureApplication();
  QTemporaryDir start;
  QDir(start.path()).mkdir(QStringLiteral("refused"));
  QDir(start.path()).mkdir(QStringLiteral("chosen"));
  TkelShellBrowser browser;
  browser.StartDirectory = start.path();
  browser.OKInitiallyDisabled = true;
  QStringList seen;
  // The handler gets the folder and answers through accept. Recording just the last part of each
  // path lets the test compare the clicks without the scratch folder's name.
  browser.OnSelectionChanged = [&](QObject* sender, QString& folder, bool& accept) {
    EXPECT_EQ(sender, &browser);
    seen << QFileInfo(folder).fileName();
    accept = !folder.endsWith(QStringLiteral("refused"));
  };
  // Each flag starts as the opposite of what is expected below, so the test fails if the timer
  // function never gets as far as setting it.
  bool okAtStart = true, okOnRefused = true, okOnChosen = false;
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    auto* files = modal->findChild<QFileDialog*>();
    auto* model = files->findChild<QFileSystemModel*>();
    auto* view = files->findChild<QListView*>(QStringLiteral("listView"));
    QPushButton* ok = files->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
    okAtStart = ok->isEnabled();
    // The file model fills in the background, so a row may have no place in the view yet. Waiting
    // for a valid rectangle keeps the click from landing on nothing.
    auto pick = [&](const char* name) {
      const QModelIndex index = model->index(start.path() + "/" + name);
      EXPECT_TRUE(QTest::qWaitFor([&] { return view->visualRect(index).isValid(); }));
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    };
    pick("refused");
    okOnRefused = ok->isEnabled();
    pick("chosen");
    okOnChosen = ok->isEnabled();
    ok->click();
    // With modal as the context object, Qt drops this call if the dialog is destroyed within the
    // two seconds, so the pointer is not used after that.
    QTimer::singleShot(2000, modal, [modal] { modal->close(); });  // never hang the suite
  });
  EXPECT_TRUE(browser.Execute());
  EXPECT_FALSE(okAtStart);
  EXPECT_FALSE(okOnRefused);
  EXPECT_TRUE(okOnChosen);
  // Exactly two entries: one handler call for each click, and none for the start folder when the
  // dialog opens.
  EXPECT_EQ(seen, QStringList({"refused", "chosen"}));
  EXPECT_EQ(browser.FolderPath(), start.path() + "/chosen");
}

TEST(ShellBrowserTest, ExportPickerSettings) {
  EnsureApplication();
  TkelShellBrowser browser;
  EXPECT_EQ(browser.Domain, TShellDomain::sdDesktop);
  EXPECT_EQ(browser.Options, TBrowseOptions(FileSystemDirsOnly));
  EXPECT_TRUE(browser.Centred);
  EXPECT_FALSE(browser.OKInitiallyDisabled);
  SetUpExportFolderBrowser(browser);
  EXPECT_EQ(browser.WindowTitle, "Choose Folder");
  EXPECT_EQ(browser.Title, "Choose where you want the log files exported to:");
  EXPECT_EQ(browser.Options, TBrowseOptions(FileSystemDirsOnly | NewDialogStyle));
  EXPECT_EQ(DomainFolder(TShellDomain::sdDesktop), "/");
  // It starts at the user's home, later at the folder of the last export.
  LastExportFolder().clear();
  SetUpExportFolderBrowser(browser);
  EXPECT_EQ(browser.StartDirectory, QDir::homePath());
  LastExportFolder() = QStringLiteral("/srv/exports");
  SetUpExportFolderBrowser(browser);
  EXPECT_EQ(browser.StartDirectory, "/srv/exports");
  LastExportFolder().clear();
}

// Each dialog shows exactly its caption (the program sets no display name
// that the desktop would append) and is wide enough for it in the title bar.
TEST(DialogCaptionsTest, CaptionsAreTheirOwnAndShowWhole) {
  EnsureApplication();
  const QString name = QApplication::applicationName();
  SetUpApplication();
  EXPECT_EQ(QApplication::applicationName(), "quan_dbrepair");
  EXPECT_EQ(QApplication::applicationDisplayName(), QApplication::applicationName()) << "no display name is set";
  QTemporaryDir scratch;
  TAdminExportLogsDlg exportDialog(scratch.path().toStdString());
  TLogSaveDialog saveDialog;
  QMessageBox question(QMessageBox::Question, kApplicationTitle, "Abort the check currently in progress?",
                       QMessageBox::Yes | QMessageBox::No);
  FitToCaption(&question);
  const std::vector<std::pair<QWidget*, QString>> dialogs = {
      {&exportDialog, "Choose Logs to Export"},
      {&saveDialog, "Save Log To..."},
      {&question, "Quantiva Database Check and Repair"}};
  for (const auto& [dialog, caption] : dialogs) {
    SCOPED_TRACE(caption.toStdString());
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(dialog->windowTitle(), caption);
    EXPECT_GE(dialog->width(), CaptionWidth(caption));
    dialog->hide();
  }
  QApplication::setApplicationName(name);
}

// The save dialog refuses a name in a folder that does not exist, and a
// read-only file, there and then: it stays open and says why.
TEST(LogSaveDialogTest, RefusesAMissingFolderThere) {
  EnsureApplication();
  QTemporaryDir scratch;
  const QString readOnly = scratch.filePath("kept.log");
  std::ofstream(readOnly.toStdString()) << "x";
  fs::permissions(readOnly.toStdString(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const bool rootWritesAnyway = QFileInfo(readOnly).isWritable();  // root may write a read-only file
  struct TCase {
    QString Path;
    QString Refusal;  // the start of the box's text; empty: accepted
  };
  std::vector<TCase> cases = {
      {scratch.filePath("missing/run.log"), "The folder <" + scratch.filePath("missing") + "> does not exist."},
      {scratch.filePath("run.log"), ""},
  };
  if (!rootWritesAnyway) cases.push_back({readOnly, "The file <" + readOnly + "> is read-only."});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path.toStdString());
    TRecordedBoxes boxes;
    TMessageBoxesScope scope(boxes);
    TLogSaveDialog dialog;
    dialog.show();
    // As the user types it into the name box.
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(c.Path);
    dialog.accept();
    if (c.Refusal.isEmpty()) {
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_TRUE(boxes.Shown.empty());
    } else {
      EXPECT_NE(dialog.result(), QDialog::Accepted);
      EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
      ASSERT_EQ(boxes.Shown.size(), 1u);
      EXPECT_TRUE(QString::fromStdString(boxes.Shown[0].second).startsWith(c.Refusal)) << boxes.Shown[0].second;
    }
  }
  EXPECT_FALSE(TLogSaveDialog::Refusal(scratch.filePath("missing/run.log")).isEmpty());
}

TEST(SizeGripTest, OnlyAFormMayOwnIt) {
  EnsureApplication();
  TkelBasicForm form;
  QWidget child(&form);
  // With one argument the child would be the owner, and the constructor must throw. FAIL is
  // reached only if it does not.
  try {
    TkelSizeGrip grip(&child);
    FAIL() << "a control accepted the grip";
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "TkelSizeGrip can only be placed onto a TForm");
  }
  // The same child is accepted as the second argument, because the rule applies to the owner alone
  // and that is now the form.
  TkelSizeGrip grip(&form, &child);
  EXPECT_TRUE(grip.OwnerSizing());
  EXPECT_FALSE(grip.DblClickToPosition());
}

TEST(SizeGripTest, SetUpKeepsItInTheBottomRightCornerAndChainsMouseDown) {
  EnsureApplication();
  TkelBasicForm form;
  form.resize(300, 200);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  TkelSizeGrip grip(&form);
  int previousCalls = 0;
  grip.SetOnMouseDown([&](QMouseEvent*) { ++previousCalls; });
  // Setting the property to true has no effect on this grip, whose OwnerSizing was left as
  // constructed; it still reads false.
  grip.SetDblClickToPosition(true);
  EXPECT_FALSE(grip.DblClickToPosition());
  EXPECT_FALSE(grip.Picture().isNull());
  EXPECT_EQ(grip.size(), grip.Picture().size());
  EXPECT_EQ(grip.cursor().shape(), Qt::SizeFDiagCursor);
  EXPECT_EQ(grip.geometry().bottomRight(), form.rect().bottomRight());
  form.resize(420, 260);
  QApplication::processEvents();
  // QRect counts its last pixel as inside, so the shared corner moves from (299, 199) at 300 by
  // 200 to (419, 259) at 420 by 260. A grip placed only once would stay at the old corner.
  EXPECT_EQ(grip.geometry().bottomRight(), form.rect().bottomRight());

  QTest::mousePress(&grip, Qt::LeftButton, {}, QPoint(4, 4));
  // The grip has its own use for a mouse press, but must still pass it on to the handler set
  // earlier, once per press.
  EXPECT_EQ(previousCalls, 1);
  QTest::mouseRelease(&grip, Qt::LeftButton, {}, QPoint(4, 4));
}

// Three labels cover the cases: a Tahoma font of its own is replaced, an inherited font is left
// alone, and another face is kept. The family compared is the one asked for, so neither Arial nor
// Courier has to be installed.
TEST(BasicFormTest, TahomaControlsFallBackToArialWithoutSegoeUI) {
  EnsureApplication();
  if (TkelBasicForm::SegoeUIInstalled()) GTEST_SKIP() << "Segoe UI is installed here";
  TkelBasicDlg dialog;
  auto* own = new QLabel("own font", &dialog);
  QFont tahoma(QStringLiteral("Tahoma"));
  tahoma.setPointSize(11);
  tahoma.setBold(true);
  own->setFont(tahoma);
  auto* inherited = new QLabel("parent font", &dialog);
  auto* other = new QLabel("other face", &dialog);
  other->setFont(QFont(QStringLiteral("Courier")));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(own->font().family(), "Arial");
  // Only the family changes; size and weight must survive the replacement.
  EXPECT_EQ(own->font().pointSize(), 11);
  EXPECT_TRUE(own->font().bold());
  // Qt sets WA_SetFont once a widget is given its own font. It must stay clear here, or the label
  // would stop following its parent's font.
  EXPECT_FALSE(inherited->testAttribute(Qt::WA_SetFont));
  EXPECT_EQ(other->font().family(), "Courier");
}

TEST(BasicFormTest, SizeableOKDialogHasItsBottomPanel) {
  EnsureApplication();
  TkelSizeableOKDlg dialog;
  dialog.resize(267, 243);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.BottomPanel()->height(), 42);
  EXPECT_EQ(dialog.btnOK()->text(), "OK");
  EXPECT_EQ(dialog.btnCancel()->text(), "Cancel");
  // At a width of 267 the right edge of Cancel must lie beyond 237, so the button keeps to the
  // right side of the panel.
  EXPECT_GT(dialog.btnCancel()->geometry().right(), dialog.width() - 30);
  EXPECT_GT(dialog.btnCancel()->x(), dialog.btnOK()->x());
  // A widget's geometry is relative to its parent, so this equality holds for a grip sitting in
  // the bottom panel, not directly on the dialog.
  EXPECT_EQ(dialog.SizeGrip()->geometry().bottomRight(), dialog.BottomPanel()->rect().bottomRight());
  QTest::mouseClick(dialog.btnCancel(), Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(RoundRectFormTest, RoundedCornersAreOutsideTheWindow) {
  EnsureApplication();
  TkelRoundRectForm form;
  form.resize(200, 120);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::FramelessWindowHint));
  // On a 200 by 120 form the point (1, 1) lies in the cut-off corner. The point (100, 1) below is
  // just as close to the top edge but must be inside, which shows that corners are removed and not
  // a whole border.
  EXPECT_FALSE(form.mask().contains(QPoint(1, 1)));
  EXPECT_TRUE(form.mask().contains(QPoint(100, 60)));
  EXPECT_TRUE(form.mask().contains(QPoint(100, 1)));
}

}  // namespace
}  // namespace quan
