// The window drives the same check run: Start is clicked, the confirmation is
// answered, the log fills while the controls are held, and everything comes
// back when the run ends (the real window under the offscreen platform, the
// real database connection module, a sample installation).
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "repair_tool/source/forms/admin_check_n_repair.h"
#include "repair_tool/source/forms/log_model.h"
#include "repair_tool/source/forms/round_button.h"
#include "repair_tool/source/units/message_boxes.h"
#include "tests/repair_tool/installation_fixture.h"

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
    EXPECT_FALSE(w.FChecking);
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

}  // namespace
}  // namespace quan::runtest
