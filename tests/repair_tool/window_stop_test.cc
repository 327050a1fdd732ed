// The window's Stop (the real window under the offscreen platform, the real
// database connection module, a sample installation): a run stopped from the
// window says in its summary that it did not finish.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "repair_tool/source/forms/admin_check_n_repair.h"
#include "repair_tool/source/forms/run_details_pane.h"
#include "repair_tool/source/forms/round_button.h"
#include "repair_tool/source/units/message_boxes.h"
#include "tests/repair_tool/installation_fixture.h"

namespace quan::runtest {
namespace {

// Answers Yes to every question and records every box.
class TYesBoxes : public IMessageBoxes {
 public:
  std::vector<std::pair<TMessageKind, std::string>> Shown;
  std::vector<std::string> Questions;
  void Show(TMessageKind kind, const std::string& text, const std::string&) override { Shown.emplace_back(kind, text); }
  bool Confirm(const std::string& text) override {
    Questions.push_back(text);
    return true;
  }
};

TEST(WindowStop, StopClickedDuringTheRunGivesTheStoppedSummary) {
  static int argc = 1;
  static char name[] = "repair_window_tests";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  TInstallation install;
  RegisterDatabaseModule({});
  TYesBoxes boxes;
  TMessageBoxesScope scope(boxes);
  TfmAdminCheckNRepair w;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  ASSERT_EQ(w.StartupError(), "");
  // The click on Stop waits in the event queue until the run lets window
  // events through, at its first step (the first table).
  bool clicked = false;
  QTimer::singleShot(0, &w, [&] {
    clicked = w.Checking();
    QTest::mouseClick(w.btnStartStop, Qt::LeftButton);
  });
  QTest::mouseClick(w.btnStartStop, Qt::LeftButton);
  ASSERT_TRUE(clicked) << "the Stop click did not come during the run";
  ASSERT_EQ(boxes.Questions.size(), 2u);
  EXPECT_EQ(boxes.Questions[1], "Abort the check currently in progress?");
  ASSERT_EQ(boxes.Shown.size(), 1u);
  EXPECT_EQ(boxes.Shown[0].first, TMessageKind::Warning);
  EXPECT_EQ(boxes.Shown[0].second,
            "The run was stopped before it finished: Jobs database, table <Jobs> was the last one checked.");
  bool aborted = false;
  for (int i = 0; i < w.Log()->Count(); ++i) aborted = aborted || w.Log()->Line(i).Text.starts_with("Check of Jobs Database Aborted ");
  EXPECT_TRUE(aborted);
  EXPECT_FALSE(w.Checking());
  // The window keeps the stopped run's summary in its details pane.
  EXPECT_TRUE(w.pnDetails->isVisible());
  EXPECT_EQ(w.pnDetails->lbRunSummary->text().toStdString(), boxes.Shown[0].second);
  EXPECT_EQ(w.btnStartStop->text(), "&Start");
  QTest::mouseClick(w.buClose, Qt::LeftButton);
}

}  // namespace
}  // namespace quan::runtest
