// The window drives the same check run: Start is clicked, the confirmation is
// answered, the log fills while the controls are held, and everything comes
// back when the run ends (the real window under the offscreen platform, the
// real database connection module, a sample installation).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "repair_tool/source/forms/admin_check_n_repair.h"
#include "repair_tool/source/forms/log_model.h"
#include "repair_tool/source/forms/round_button.h"
#include "repair_tool/source/units/message_boxes.h"
#include "tests/repair_tool/installation_fixture.h"
#include "tests/repair_tool/schema_consistency.h"

namespace quan::runtest {
namespace {

// Answers Yes and notes the window's state when each box shows.
class TWatchingBoxes : public IMessageBoxes {
 public:
  TfmAdminCheckNRepair* Window = nullptr;
  std::vector<std::string> Texts;
  std::vector<std::string> ButtonWhenShown;
  std::vector<bool> ChoicesEnabledWhenShown;
  std::vector<int> RowsWhenShown;

  void Show(TMessageKind, const std::string& text, const std::string&) override { Note(text); }
  bool Confirm(const std::string& text) override {
    Note(text);
    return true;
  }

 private:
  void Note(const std::string& text) {
    Texts.push_back(text);
    ButtonWhenShown.push_back(Window->btnStartStop->text().toStdString());
    ChoicesEnabledWhenShown.push_back(Window->rbCheckOnly->isEnabled());
    RowsWhenShown.push_back(Window->LogModel()->rowCount());
  }
};

TEST(WindowRun, StartRunsACheckAndTheControlsComeBack) {
  static int argc = 1;
  static char name[] = "repair_window_tests";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  TInstallation install;
  ASSERT_EQ(install.Damage(install.LibraryFolder(), {"wrong-record-count"}), 0);
  RegisterDatabaseModule({});
  TWatchingBoxes boxes;
  TMessageBoxesScope scope(boxes);
  {
    TfmAdminCheckNRepair w;
    boxes.Window = &w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_EQ(w.StartupError(), "");
    QTest::mouseClick(w.btnStartStop, Qt::LeftButton);
    ASSERT_EQ(boxes.Texts.size(), 2u);
    EXPECT_TRUE(boxes.Texts[0].starts_with("Start check?"));
    EXPECT_EQ(boxes.Texts[1], "Errors were detected.");
    // While the run held the window: Stop shown, choices disabled, log filled.
    EXPECT_EQ(boxes.ButtonWhenShown[1], "&Stop");
    EXPECT_FALSE(boxes.ChoicesEnabledWhenShown[1]);
    EXPECT_GT(boxes.RowsWhenShown[1], 28);
    // Afterwards the window is idle again.
    EXPECT_FALSE(w.Checking());
    EXPECT_EQ(w.btnStartStop->text(), "&Start");
    EXPECT_EQ(w.btnStartStop->Colour(), TfmAdminCheckNRepair::kStartColour);
    EXPECT_TRUE(w.rbCheckOnly->isEnabled());
    EXPECT_TRUE(w.buClose->isEnabled());
    EXPECT_TRUE(w.btnExportLogs->isEnabled());
    EXPECT_EQ(w.Log()->Line(0).Text.substr(0, 23), "Check of Jobs Database ");
    bool found = false;
    for (int i = 0; i < w.Log()->Count(); ++i)
      found = found || w.Log()->Line(i).Text == "Errors were detected during Physical Integrity Check - Cannot proceed further";
    EXPECT_TRUE(found);
    EXPECT_FALSE(fs::is_empty(install.RepairLogs()));
    QTest::mouseClick(w.buClose, Qt::LeftButton);
  }
  // The held tables were released and the module closed: another program may hold Jobs.
  TTableHolder holder(install.JobsFolder(), "Jobs", kJobsPassword);
  EXPECT_EQ(holder.Answer(), "ok");
}

// Whether any file below `folder` holds `text`.
bool AnyFileHolds(const fs::path& folder, const std::string& text) {
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(text) != std::string::npos) return true;
  }
  return false;
}

// The window's repair keeps the controller's backup and side file, and its
// log says where they went; the side file of the encrypted table keeps its
// plaintext enciphered.
TEST(WindowRun, ARepairInTheWindowLeavesItsBackupAndSideFileAndSaysWhere) {
  static int argc = 1;
  static char name[] = "repair_window_tests";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  TInstallation install;
  // A value of the record the damage hits (the first of Material).
  std::string description;
  {
    qdb::TDataEngine engine;
    description = schematest::ReadRows(engine, install.JobsFolder(), "Material", kJobsPassword).at(0).GetText("Description");
  }
  ASSERT_GE(description.size(), 6u);
  ASSERT_FALSE(AnyFileHolds(install.JobsFolder(), description));
  ASSERT_EQ(install.Damage(install.JobsFolder(), {"bad-record-checksum"}), 0);
  RegisterDatabaseModule({});
  TWatchingBoxes boxes;
  TMessageBoxesScope scope(boxes);
  std::vector<std::string> log;
  {
    TfmAdminCheckNRepair w;
    boxes.Window = &w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_EQ(w.StartupError(), "");
    QTest::mouseClick(w.rbJobsOnly, Qt::LeftButton);
    QTest::mouseClick(w.rbRepairNOptimize, Qt::LeftButton);
    ASSERT_TRUE(w.rbRepairNOptimize->isChecked());
    QTest::mouseClick(w.btnStartStop, Qt::LeftButton);
    ASSERT_EQ(boxes.Texts.size(), 2u);
    EXPECT_EQ(boxes.Texts[1], "Any errors were repaired, none remain.");
    for (int i = 0; i < w.Log()->Count(); ++i) log.push_back(w.Log()->Line(i).Text);
    QTest::mouseClick(w.buClose, Qt::LeftButton);
  }
  const fs::path backups = fs::path(install.JobsFolder()) / "Repair Backups";
  std::vector<fs::path> runs;
  for (const auto& e : fs::directory_iterator(backups)) runs.push_back(e.path());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(fs::exists(runs[0] / "Material.manifest"));
  EXPECT_TRUE(fs::exists(runs[0] / "Material.dat"));
  const fs::path side = runs[0] / "Material.changes.qsf";
  EXPECT_TRUE(fs::exists(side));
  const auto has = [&log](const std::string& text) { return std::find(log.begin(), log.end(), text) != log.end(); };
  EXPECT_TRUE(has("Repair backup of table Material kept in <" + runs[0].string() + ">"));
  EXPECT_TRUE(has("Records changed or deleted by the repair of table <Material>, as read: <" + side.string() +
                  "> (1, enciphered with the table's key)"));
  EXPECT_EQ(log.back(), "Repair backups and side files were kept in <" + runs[0].string() + ">.");
  EXPECT_FALSE(AnyFileHolds(install.JobsFolder(), description)) << "no plaintext of the table on disk";
  EXPECT_EQ(fs::status(runs[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(side).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace quan::runtest
