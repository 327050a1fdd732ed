// What the window tells the administrator about a run, on real damaged and
// sound installations under the offscreen platform: the failed tables' rows
// marked with their findings (pane, tooltip, the findings file beside the
// automatic log), the progress in the status bar, a scroll-back during a run
// that is not snapped back, a refused close, and after a repair the summary
// with the backup set and the buttons that open it and the Repair Logs
// folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "repair_tool/source/forms/admin_check_n_repair.h"
#include "repair_tool/source/forms/admin_export_logs_dlg.h"
#include "repair_tool/source/forms/led_progress_bar.h"
#include "repair_tool/source/forms/log_grid.h"
#include "repair_tool/source/forms/log_model.h"
#include "repair_tool/source/forms/round_button.h"
#include "repair_tool/source/forms/run_details_pane.h"
#include "repair_tool/source/units/message_boxes.h"
#include "tests/repair_tool/installation_fixture.h"

namespace quan::runtest {
namespace {

class TAnsweringBoxes : public IMessageBoxes {
 public:
  std::vector<std::pair<TMessageKind, std::string>> Shown;
  void Show(TMessageKind kind, const std::string& text, const std::string&) override { Shown.emplace_back(kind, text); }
  bool Confirm(const std::string&) override { return true; }
  bool Has(const std::string& text) const {
    for (const auto& [kind, shown] : Shown)
      if (shown == text) return true;
    return false;
  }
};

class WindowFindings : public ::testing::Test {
 protected:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "repair_window_tests";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  }
  // Opens the window on the installation (damaged first by the test).
  TfmAdminCheckNRepair& Open() {
    RegisterDatabaseModule({});
    FWindow = std::make_unique<TfmAdminCheckNRepair>();
    FWindow->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
    EXPECT_EQ(FWindow->StartupError(), "");
    return *FWindow;
  }
  void TearDown() override {
    if (FWindow) FWindow->close();
    FWindow.reset();
  }
  int RowOf(const std::string& text) const {
    for (int i = 0; i < FWindow->Log()->Count(); ++i)
      if (FWindow->Log()->Line(i).Text == text) return i;
    return -1;
  }
  std::vector<fs::path> RepairLogsFolder() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(FInstall.RepairLogs())) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  TInstallation FInstall;
  TAnsweringBoxes FBoxes;
  TMessageBoxesScope FScope{FBoxes};
  std::unique_ptr<TfmAdminCheckNRepair> FWindow;
};

// A check-only run of a Jobs database with a damaged index and a bad record
// checksum: the two tables' rows are marked (light red, in the grid's
// drawing too), their findings are in the row's tooltip and, once the row is
// selected, in the details pane; the automatic log gets the findings file
// beside it, which the export list does not offer as a log.
TEST_F(WindowFindings, FailedTablesAreMarkedAndTheirFindingsShownAndSaved) {
  ASSERT_EQ(FInstall.Damage(FInstall.JobsFolder(), {"bad-record-checksum", "damaged-index-page"}), 0);
  TfmAdminCheckNRepair& w = Open();
  w.rbJobsOnly->setChecked(true);
  QTest::mouseClick(w.btnStartStop, Qt::LeftButton);
  ASSERT_TRUE(FBoxes.Has("Errors were detected.")) << FBoxes.Shown.size();

  struct TCase {
    std::string Table;
    bool Failed;
    std::string Finding;
  };
  const std::vector<TCase> cases = {
      {"Items", true, "Indexes do not match record data and are invalid"},
      {"Material", true, "Checksum for physical record # 1 (logical record ID of 1) is invalid"},
      {"Jobs", false, ""},
      {"Labour", false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Table);
    const int row = RowOf("Verifying table <" + c.Table + ">");
    ASSERT_GE(row, 0);
    EXPECT_EQ(w.LogModel()->IsFailed(row), c.Failed);
    EXPECT_EQ(w.LogModel()->index(row, 1).data(TRepairLogModel::FailedRole).toBool(), c.Failed);
    const QString tip = w.Grid->ToolTipFor(row);
    if (!c.Failed) {
      EXPECT_TRUE(tip.isEmpty()) << tip.toStdString();
      continue;
    }
    EXPECT_TRUE(tip.contains(QString::fromStdString(c.Finding))) << tip.toStdString();
    // Selected, its findings fill the details pane.
    w.Grid->selectRow(row);
    EXPECT_TRUE(w.pnDetails->isVisible());
    EXPECT_TRUE(w.pnDetails->FindingsText().startsWith(
        QString::fromStdString("Table <" + c.Table + "> of the Jobs database did not pass:")))
        << w.pnDetails->FindingsText().toStdString();
    EXPECT_TRUE(w.pnDetails->FindingsText().contains(QString::fromStdString(c.Finding)));
    // Drawn marked: light red beside the selected row's aqua.
    w.Grid->selectRow(RowOf("Verifying table <Jobs>"));
    w.Grid->scrollTo(w.LogModel()->index(row, 1));
    QApplication::processEvents();
    const QImage image = w.Grid->viewport()->grab().toImage();
    const QRect cell = w.Grid->visualRect(w.LogModel()->index(row, 1));
    EXPECT_EQ(image.pixelColor(cell.right() - 1, cell.top() + 1), FailedRowColour());
  }
  // Off a marked row the pane lists the failed tables.
  w.Grid->selectRow(RowOf("Verifying table <Jobs>"));
  EXPECT_TRUE(w.pnDetails->FindingsText().contains("Items (Jobs database)"));
  EXPECT_TRUE(w.pnDetails->FindingsText().contains("Material (Jobs database)"));
  EXPECT_TRUE(w.pnDetails->lbRunSummary->text().startsWith("Errors were detected."));

  // The automatic log and its findings file, and only the log in the export list.
  const std::vector<fs::path> files = RepairLogsFolder();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].extension(), ".txt");
  EXPECT_EQ(files[0].string(), FindingsPathFor(files[1].string()));
  std::stringstream findings;
  findings << std::ifstream(files[0], std::ios::binary).rdbuf();
  char number[16];
  std::snprintf(number, sizeof number, "%4.4d", RowOf("Verifying table <Material>") + 1);
  EXPECT_NE(findings.str().find(std::string("Table <Material> of the Jobs database did not pass (log line ") + number +
                                "):\r\n  "),
            std::string::npos)
      << findings.str();
  EXPECT_NE(findings.str().find("Indexes do not match record data and are invalid\r\n"), std::string::npos);
  TAdminExportLogsDlg exportDialog(w.RepairLogsPath());
  ASSERT_EQ(exportDialog.ListBox()->count(), 1);
  EXPECT_EQ(exportDialog.ListBox()->item(0)->text().toStdString(), files[1].filename().string());
  // A saved log under a chosen name gets its findings file beside it too.
  TScratchDir scratch;
  ASSERT_TRUE(w.SaveLogToFile(scratch / "kept.log", false));
  EXPECT_TRUE(fs::exists(scratch / "kept.findings.txt"));
}

// During a run: the status bar names the table, its place and the operation,
// the LED bar moves over the database's tables, a close attempt is refused
// with the reason, and a user who scrolled back is left where they are.
TEST_F(WindowFindings, DuringARunProgressShowsCloseIsRefusedAndAScrollBackStays) {
  TfmAdminCheckNRepair& w = Open();
  std::vector<std::string> texts;
  std::vector<std::pair<int, int>> bars;  // position, maximum
  w.OnRunProgress = [&] {
    texts.push_back(w.StatusPanel0->toolTip().toStdString());
    bars.emplace_back(w.ProgressBar->Position(), w.ProgressBar->Max());
  };
  bool scrolledBack = false;
  bool closeTried = false;
  int linesAtScroll = 0;
  QTimer poll;
  poll.setInterval(0);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!w.Checking()) return;
    if (!closeTried) {
      closeTried = true;
      EXPECT_FALSE(w.close());
    }
    if (!scrolledBack && w.Log()->Count() >= 30) {
      w.FlushLog();
      w.Grid->scrollToTop();
      scrolledBack = true;
      linesAtScroll = w.Log()->Count();
    }
  });
  poll.start();
  QTest::mouseClick(w.btnStartStop, Qt::LeftButton);
  poll.stop();
  ASSERT_TRUE(FBoxes.Has("No errors were detected."));
  EXPECT_TRUE(closeTried);
  EXPECT_TRUE(FBoxes.Has(TfmAdminCheckNRepair::kCloseRefusedText));
  EXPECT_TRUE(w.isVisible());

  ASSERT_TRUE(scrolledBack);
  EXPECT_GT(w.Log()->Count(), linesAtScroll + 10) << "the run went on after the scroll-back";
  EXPECT_EQ(w.LogModel()->rowCount(), w.Log()->Count()) << "every line reached the grid";
  EXPECT_EQ(w.Grid->rowAt(0), 0) << "the view stayed at the top";

  const std::regex place("Processing (Jobs|Library) Database\\.\\.\\. table ([0-9]+) of (12|16) <[A-Za-z_]+>.*");
  std::set<std::string> named;
  for (const std::string& text : texts) {
    std::smatch m;
    if (std::regex_match(text, m, place)) named.insert(m[1].str() + " " + m[2].str());
  }
  EXPECT_EQ(named.size(), 28u) << "each of the 12 + 16 tables named in its place";
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Processing Jobs Database... table 2 of 12 <Items>"), texts.end());
  // Within a database the bar only moves on, from near nothing to near full.
  ASSERT_FALSE(bars.empty());
  int max = 0;
  for (size_t i = 1; i < bars.size() && i < 40; ++i)
    if (texts[i].starts_with("Processing Jobs")) {
      EXPECT_GE(bars[i].first, bars[i - 1].first) << i;
    }
  for (const auto& [position, maximum] : bars) max = std::max(max, position * 100 / std::max(maximum, 1));
  EXPECT_GE(max, 90);
  // Once the run has ended the status bar is the busy indicator's again.
  EXPECT_EQ(w.StatusPanel0->text(), "");
}

// After a repair that kept a backup set: the summary names it and its side
// file, and the buttons open that folder and the Repair Logs folder in the
// desktop's file manager (the URL handed to the desktop is recorded here).
TEST_F(WindowFindings, AfterARepairTheSummaryNamesTheBackupsAndTheFoldersOpen) {
  ASSERT_EQ(FInstall.Damage(FInstall.JobsFolder(), {"bad-record-checksum"}), 0);
  TfmAdminCheckNRepair& w = Open();
  EXPECT_TRUE(w.btnOpenBackups->isHidden());
  EXPECT_TRUE(w.btnOpenRepairLogs->isEnabled());
  std::vector<QUrl> opened;
  const TfmAdminCheckNRepair::TUrlOpener previous = TfmAdminCheckNRepair::SetUrlOpener([&](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  w.rbJobsOnly->setChecked(true);
  w.rbRepairNOptimize->setChecked(true);
  QTest::mouseClick(w.btnStartStop, Qt::LeftButton);
  ASSERT_TRUE(FBoxes.Has("Any errors were repaired, none remain."));
  const QString summary = w.pnDetails->lbRunSummary->text();
  const fs::path backups = fs::path(FInstall.JobsFolder()) / "Repair Backups";
  ASSERT_TRUE(fs::is_directory(backups));
  const fs::path set = fs::directory_iterator(backups)->path();
  EXPECT_TRUE(summary.startsWith("Any errors were repaired, none remain.\nBackup set: <" +
                                 QString::fromStdString(set.string()) + ">"))
      << summary.toStdString();
  EXPECT_TRUE(summary.contains("Material.changes.qsf")) << summary.toStdString();
  EXPECT_TRUE(w.pnDetails->lbRunSummary->toolTip().contains(QString::fromStdString((set / "Material.changes.qsf").string())));
  EXPECT_FALSE(w.btnOpenBackups->isHidden());
  QTest::mouseClick(w.btnOpenBackups, Qt::LeftButton);
  QTest::mouseClick(w.btnOpenRepairLogs, Qt::LeftButton);
  TfmAdminCheckNRepair::SetUrlOpener(previous);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(set.string())));
  EXPECT_EQ(opened[1], QUrl::fromLocalFile(QString::fromStdString(FInstall.RepairLogs())));
}

}  // namespace
}  // namespace quan::runtest
