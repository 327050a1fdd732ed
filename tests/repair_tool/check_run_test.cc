// The check run on real sample databases: the controller's sequence and its
// lock messages (with a real second process), the physical phase in each mode,
// index reconstruction from the blank archive, Stop, and the held main table.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>

#include "app/qvant_exception.h"
#include "repair_tool/source/units/databases_dm.h"
#include "tests/repair_tool/installation_fixture.h"

namespace quan::runtest {
namespace {

// The log line that closes a physical phase with errors; tests below look for it to tell that a
// block went no further.
const std::string kPhysicalFailed = "Errors were detected during Physical Integrity Check - Cannot proceed further";

class CheckRunTest : public ::testing::Test {
 protected:
  void SetUp() override { FInstall.StartUp(); }

  bool Run(TRunMode mode, bool jobs = true, bool library = true, bool reconstruct = false) {
    View.Run = {jobs, library, mode, reconstruct};
    View.Run.Jobs = Jobs;
    TCheckRun run(View, ResolvedRunDatabases(), LogicalChecks());
    return run.StartCheck();
  }

  TInstallation FInstall;
  TRecordingView View;
  int Jobs = 0;  // TRunChoices::Jobs of the runs
};

TEST_F(CheckRunTest, CheckOnlyOfASoundSampleVerifiesEveryTableAndCleansNothing) {
  std::ofstream(FInstall.JobsFolder() + "/Jobs.DBK") << "left over";
  EXPECT_TRUE(Run(TRunMode::CheckOnly));
  // The Jobs database has 12 tables and the Library 16, the numbers behind the other counts in
  // these tests.
  EXPECT_EQ(View.Count("Verifying table <"), 12 + 16);
  EXPECT_EQ(View.Count("Optimizing"), 0);
  EXPECT_EQ(View.Count("Cleaning up"), 0);
  EXPECT_TRUE(fs::exists(FInstall.JobsFolder() + "/Jobs.DBK"));  // check-only deletes no backup
  EXPECT_EQ(View.Messages, std::vector<std::string>{"No errors were detected."});
  EXPECT_EQ(View.Saves, 1);
  // The log's shape: titles at 0, the phase title at 1, tables at 2.
  EXPECT_EQ(View.Lines[1], (TRecordedLine{1, 2, "Physical Data Integrity Check"}));
  EXPECT_EQ(View.Lines[2], (TRecordedLine{2, 0, "Verifying table <Jobs>"}));
  EXPECT_TRUE(View.Lines[0].Text.starts_with("Check of Jobs Database (" + FInstall.JobsFolder() + "/) Started "));
  // After the 12 tables, the 15 titles of the logical checks.
  EXPECT_EQ(View.Lines[14], (TRecordedLine{1, 2, "Checking Job Folders structure"}));
  // The first 32 characters are exactly the fixed text with its closing space; whatever follows is
  // not compared.
  EXPECT_EQ(View.Lines[29].Text.substr(0, 32), "Check of Jobs Database Finished ");
  EXPECT_EQ(View.Lines[30], (TRecordedLine{0, 0, ""}));
}

TEST_F(CheckRunTest, CheckOnlyWithADamagedJobsTableStopsTheJobsBlockAndStillRunsTheLibrary) {
  ASSERT_EQ(FInstall.Damage(FInstall.JobsFolder(), {"bad-record-checksum"}), 0);
  EXPECT_FALSE(Run(TRunMode::CheckOnly));
  EXPECT_TRUE(View.Has(kPhysicalFailed));
  // All 28 tables are still verified, so a damaged table does not cut the physical phase short;
  // the block ends only after its 12 tables.
  EXPECT_EQ(View.Count("Verifying table <"), 12 + 16);  // the Library block ran in full
  EXPECT_EQ(View.Messages, std::vector<std::string>{"Errors were detected."});
  bool found = false;
  for (const std::string& l : View.EngineLines) found = found || l.starts_with("Checksum for physical record # 1");
  EXPECT_TRUE(found) << "the engine's findings reach the view, not the log";
  EXPECT_EQ(View.Count("Checksum"), 0);
}

TEST_F(CheckRunTest, CheckAndOptimizeSkipsTheOptimizeOfATableThatFailsAndCleansUp) {
  ASSERT_EQ(FInstall.Damage(FInstall.LibraryFolder(), {"wrong-record-count"}), 0);
  EXPECT_FALSE(Run(TRunMode::CheckNOptimize, false, true));
  EXPECT_TRUE(View.Has("Verifying table <Supplier>"));
  EXPECT_FALSE(View.Has("Optimizing table <Supplier>"));
  // 16 Library tables less the failed Supplier.
  EXPECT_EQ(View.Count("Optimizing table <"), 15);
  EXPECT_TRUE(View.Has("Cleaning up"));
  // The optimize step can leave engine backups with extensions ending in bk; after the clean-up
  // the folder must hold none.
  for (const auto& e : fs::directory_iterator(FInstall.LibraryFolder()))
    EXPECT_FALSE(e.path().extension().string().ends_with("bk")) << e.path();
}

TEST_F(CheckRunTest, RepairMendsEngineFaultsAndALaterCheckIsClean) {
  // Two faults go into each database, so the repair has to deal with record, index, blob and
  // header damage in one run.
  ASSERT_EQ(FInstall.Damage(FInstall.JobsFolder(), {"bad-record-checksum", "damaged-index-page"}), 0);
  ASSERT_EQ(FInstall.Damage(FInstall.LibraryFolder(), {"blob-outside-file", "wrong-record-count"}), 0);
  EXPECT_TRUE(Run(TRunMode::RepairNOptimize));
  EXPECT_EQ(View.Messages.back(), "Any errors were repaired, none remain.");
  EXPECT_EQ(View.Count("Repairing table <"), 28);
  // One clean-up for each database.
  EXPECT_EQ(View.Count("Cleaning up"), 2);
  // The repair's own verdict is not relied on: a separate check-only run has to read the mended
  // files without finding an error.
  EXPECT_TRUE(Run(TRunMode::CheckOnly));
  EXPECT_EQ(View.Messages.back(), "No errors were detected.");
}

TEST_F(CheckRunTest, ReconstructingIndexesReplacesEveryIndexFromTheBlankArchive) {
  ASSERT_EQ(FInstall.Damage(FInstall.JobsFolder(), {"damaged-index-page"}), 0);
  // Only the Jobs block runs, so 12 lines are expected, each with the wording for reconstruction
  // in place of plain "Repairing table".
  EXPECT_TRUE(Run(TRunMode::RepairNOptimize, true, false, true));
  EXPECT_EQ(View.Count("Repairing and Reconstructing Index of table <"), 12);
  EXPECT_EQ(View.Lines[2], (TRecordedLine{2, 0, "Repairing and Reconstructing Index of table <Jobs>"}));
  EXPECT_TRUE(Run(TRunMode::CheckOnly, true, false));
}

TEST_F(CheckRunTest, ReconstructingWithoutTheArchiveProcessesNoTable) {
  fs::remove(FInstall.BlankJobsZip());
  EXPECT_FALSE(Run(TRunMode::RepairNOptimize, true, true, true));
  const TRecordedLine missing{2, 4,
                              "The ZIP file containing blank database files <" + FInstall.BlankJobsZip() +
                                  "> does not exist"};
  // The error stands where the first table's line would be, directly followed by the closing line
  // of the failed phase, so no Jobs table was touched.
  EXPECT_EQ(View.Lines[2], missing);
  EXPECT_EQ(View.Lines[3], (TRecordedLine{0, 4, kPhysicalFailed}));
  EXPECT_EQ(View.Count("Repairing and Reconstructing Index of table <"), 16);  // the Library's archive is there
  // A full repair of both databases logs two clean-ups; here there is one, as the block that
  // processed no table has none.
  EXPECT_EQ(View.Count("Cleaning up"), 1);
  EXPECT_EQ(View.Messages.back(), "Errors remain unrepaired.");
}

// An archive without the Users index: that table is not repaired, the others are.
TEST_F(CheckRunTest, ReconstructingWithAnEntryMissingFailsThatTableOnly) {
  int error = 0;
  // Flags of 0 open the existing archive without creating or emptying it, so the other entries
  // stay.
  zip_t* zip = zip_open(FInstall.BlankJobsZip().c_str(), 0, &error);
  ASSERT_NE(zip, nullptr);
  // zip_name_locate gives -1 for a missing name. The cast turns that into an index far out of
  // range, zip_delete then fails and the assertion stops the test.
  ASSERT_EQ(zip_delete(zip, static_cast<zip_uint64_t>(zip_name_locate(zip, "Users.IDX", 0))), 0);
  // The deletion reaches the file only here; without a successful close the run would still find
  // the entry.
  ASSERT_EQ(zip_close(zip), 0);
  // Taken before the run to show later that the repair never wrote to the table's data file.
  const auto before = fs::last_write_time(FInstall.JobsFolder() + "/Users.dat");
  EXPECT_FALSE(Run(TRunMode::RepairNOptimize, true, false, true));
  const TRecordedLine expected{3, 3,
                               "Index file Users.IDX is not present in blank DB ZIP <" + FInstall.BlankJobsZip() + ">"};
  ASSERT_GE(View.Lines.size(), 3u);
  bool found = false;
  // Starts at 1 because a match also reads the line before it: the error, at level 3, must come
  // directly under the line of its own table at level 2.
  for (size_t i = 1; i < View.Lines.size(); ++i)
    if (View.Lines[i] == expected) {
      found = true;
      EXPECT_EQ(View.Lines[i - 1].Text, "Repairing and Reconstructing Index of table <Users>");
    }
  EXPECT_TRUE(found);
  EXPECT_FALSE(View.Has("Optimizing table <Users>"));
  EXPECT_TRUE(View.Has("Optimizing table <JobLocks>"));
  EXPECT_EQ(fs::last_write_time(FInstall.JobsFolder() + "/Users.dat"), before);
  // One failed table is enough to fail the phase, even though the others were repaired and
  // optimized.
  EXPECT_TRUE(View.Has(kPhysicalFailed));
}

// One table after another (--jobs 1).
TEST_F(CheckRunTest, StopDuringTheJobsPhaseAbortsBothBlocks) {
  TCheckRun* running = nullptr;
  View.OnStartStep = [&](int step) {
    if (step == 3) running->RequestStop();
  };
  View.Run = {true, true, TRunMode::CheckNOptimize, false, 1};
  TCheckRun run(View, ResolvedRunDatabases(), LogicalChecks());
  running = &run;
  EXPECT_TRUE(run.StartCheck());
  // Stop comes in before the third table's work: its verify runs, its optimize
  // does not, and no further table starts.
  EXPECT_EQ(View.Count("Verifying table <"), 3);
  EXPECT_TRUE(View.Has("Optimizing table <Items>"));
  EXPECT_FALSE(View.Has("Optimizing table <Material>"));
  EXPECT_EQ(View.Count("Check of Jobs Database Aborted "), 1);
  EXPECT_EQ(View.Count("Check of Library Database ("), 1);
  EXPECT_EQ(View.Count("Check of Library Database Aborted "), 1);
  EXPECT_EQ(View.Count("Cleaning up"), 2);  // the clean-up runs after a stop too
  // A stopped run never reads as a clean one: its summary names where it stopped.
  EXPECT_EQ(View.Messages, std::vector<std::string>{"The run was stopped before it finished: Jobs database, table "
                                                    "<Material> was the last one checked."});
  EXPECT_TRUE(run.Stopped());
  EXPECT_FALSE(run.StopChecking());
}

// The held table is released for its own row's engine operations only: its
// lines are logged while it is held (a line may wait on the window or on a
// slow reader), the engine's repair lines come while it is released.
TEST_F(CheckRunTest, TheHeldJobsTableIsReleasedForItsOwnRowAndHeldAgainAfterwards) {
  View.Run = {true, false, TRunMode::RepairNOptimize, false};
  TCheckRun run(View, ResolvedRunDatabases(), LogicalChecks());
  std::vector<std::pair<std::string, bool>> held;
  View.OnLine = [&](const TRecordedLine& l) { held.emplace_back(l.Text, run.Context().tblJobs.Active()); };
  std::vector<std::pair<std::string, bool>> heldForEngine;
  View.OnEngineLine = [&](const std::string& table) {
    heldForEngine.emplace_back(table, run.Context().tblJobs.Active());
  };
  EXPECT_TRUE(run.StartCheck());
  const std::vector<std::pair<std::string, bool>> expected = {
      {"Repairing table <Jobs>", true}, {"Optimizing table <Jobs>", true}, {"Repairing table <Items>", true}};
  ASSERT_GT(held.size(), 5u);
  EXPECT_EQ(std::vector(held.begin() + 2, held.begin() + 5), expected);
  ASSERT_FALSE(heldForEngine.empty());
  EXPECT_EQ(heldForEngine.front(), (std::pair<std::string, bool>{"Jobs", false}));
  EXPECT_FALSE(run.Context().tblJobs.Active());  // released when the run ended
}

TEST_F(CheckRunTest, AnotherProgramHoldingJobsGivesTheJobsLockMessageAndLogsNothing) {
  TTableHolder holder(FInstall.JobsFolder(), "Jobs", kJobsPassword);
  ASSERT_EQ(holder.Answer(), "ok");
  View.Lines.push_back({0, 1, "the previous run"});
  View.Run = {};
  TCheckRun run(View, ResolvedRunDatabases(), LogicalChecks());
  try {
    run.StartCheck();
    FAIL() << "the run started";
  } catch (const EDBRepairLockException& e) {
    EXPECT_EQ(e.Message(),
              "Unable to lock the Jobs database for exclusive access.\r\nPlease ensure that no other copies of any "
              "Quantiva program are running, then try again.");
    EXPECT_EQ(e.Title(), "Database access problem");
  }
  EXPECT_EQ(View.Lines.size(), 1u);
  EXPECT_TRUE(View.Messages.empty());
  // The Library alone does not need the Jobs table.
  EXPECT_TRUE(Run(TRunMode::CheckOnly, false, true));
}

TEST_F(CheckRunTest, AnotherProgramHoldingSectionsGivesTheLibraryLockMessageAndReleasesJobs) {
  TTableHolder holder(FInstall.LibraryFolder(), "Sections", kLibraryPassword);
  ASSERT_EQ(holder.Answer(), "ok");
  View.Run = {};
  TCheckRun run(View, ResolvedRunDatabases(), LogicalChecks());
  try {
    run.StartCheck();
    FAIL() << "the run started";
  } catch (const EQvantException&) {
    FAIL() << "the Library message is of the general class";
  } catch (const qdb::Exception& e) {
    EXPECT_EQ(e.Message(),
              "Unable to lock the Library database for exclusive access.\r\nPlease ensure that no other copies of "
              "any Quantiva program are running, then try again.");
  }
  EXPECT_FALSE(run.Context().tblJobs.Active());
  TTableHolder jobs(FInstall.JobsFolder(), "Jobs", kJobsPassword);
  EXPECT_EQ(jobs.Answer(), "ok");  // nobody holds Jobs any more
}

// While a run holds the databases, a second program starting up is refused at
// once with the connection module's message: it never runs half a check.
//
// The run takes one table at a time: the second program is started from this
// process while the run goes on, and a fork copies the parent's open files
// until the child's exec closes them, so a worker closing and reopening a
// table at that moment would meet the copy's lock (a false refusal that only
// a test forking during a parallel run can cause).
TEST_F(CheckRunTest, ASecondProgramDuringARunGetsTheLockedForMaintenanceMessage) {
  Jobs = 1;
  TChildResult second;
  View.OnStartStep = [&](int step) {
    if (step == 3) second = RunChild({QUAN_DBCHECK_PATH, "--format", "tsv"}, FInstall.Environment());
  };
  EXPECT_TRUE(Run(TRunMode::CheckOnly)) << ::testing::PrintToString(View.Lines);
  EXPECT_EQ(second.ExitCode, 4) << "the lock refusal's own exit code";
  EXPECT_EQ(second.Output, "");
  EXPECT_NE(second.Errors.find("Fatal Error: The Jobs database in folder " + FInstall.JobsFolder() +
                               "/ is currently locked for maintenance."),
            std::string::npos)
      << second.Errors;
}

}  // namespace
}  // namespace quan::runtest

namespace quan::runtest {
namespace {

// The refusal 11013 names its cause, on real files: a table another program
// holds (a real holder process), and table files the account may not write
// (made read-only; as root, whom file modes do not stop, the repair runs
// with the file-system identity of an unprivileged user, so that the same
// modes are what the kernel checks). The text of 11013 stays the start of the
// message: callers match it.
TEST_F(CheckRunTest, AccessDeniedNamesItsCause) {
  const std::string denied = "QDB Engine Error # 11013 Access denied to table or backup file '";
  const auto repairItems = [&] {
    qdb::TQdbTable items;
    items.SetDatabaseName(TDatabasesDM::kJobsDatabaseName);
    items.SetTableName("Items");
    items.SetExclusive(true);
    try {
      items.RepairTable(true);
    } catch (const qdb::EQdbEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), 11013);
      return std::string(e.what());
    }
    return std::string("no error");
  };
  {
    TTableHolder holder(FInstall.JobsFolder(), "Items", kJobsPassword);
    ASSERT_EQ(holder.Answer(), "ok");
    const std::string message = repairItems();
    EXPECT_TRUE(message.starts_with(denied)) << message;
    EXPECT_TRUE(message.ends_with("' (held by another program)")) << message;
    // The run's log shows the same line under the table.
    EXPECT_FALSE(Run(TRunMode::CheckOnly, true, false));
    EXPECT_TRUE(std::any_of(View.Lines.begin(), View.Lines.end(), [&](const TRecordedLine& l) {
      return l.Kind == 3 && l.Text.starts_with(denied) && l.Text.ends_with("(held by another program)");
    }));
  }
  // Read-only files in folders anybody may enter.
  for (fs::path p = FInstall.JobsFolder(); p.string().size() > FInstall.Root().size(); p = p.parent_path())
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  fs::permissions(FInstall.Root(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  for (const auto& e : fs::directory_iterator(FInstall.JobsFolder()))
    if (e.path().stem() == "Items") fs::permissions(e.path(), readOnly);
  const bool root = ::geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  if (root) ::setfsuid(kNobody);
  const std::string message = repairItems();
  if (root) ::setfsuid(0);
  for (const auto& e : fs::directory_iterator(FInstall.JobsFolder()))
    if (e.path().stem() == "Items") fs::permissions(e.path(), readOnly | fs::perms::owner_write);
  EXPECT_TRUE(message.starts_with(denied)) << message;
  EXPECT_TRUE(message.ends_with("' (no write permission)")) << message;
}

}  // namespace
}  // namespace quan::runtest
