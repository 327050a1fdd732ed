// The repair's safety net as the check run keeps it, on real sample
// installations: the copy taken before the blank index replaces anything,
// the bounded number of run folders (the options file's setting, the oldest
// going first, never this run's), a disk too full for the copy refusing the
// table's repair before anything is written, and a repair of sound tables
// that keeps no copy.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <map>

#include "engine/env/fault_env.h"
#include "tests/repair_tool/installation_fixture.h"

namespace quan::runtest {
namespace {

std::vector<uint8_t> Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The table files of a database folder, by name.
std::map<std::string, std::vector<uint8_t>> TableFiles(const std::string& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file() && e.path().extension() != ".lck") files[e.path().filename().string()] = Bytes(e.path());
  return files;
}

std::vector<fs::path> RunFolders(const std::string& databaseFolder) {
  std::vector<fs::path> runs;
  const fs::path backups = fs::path(databaseFolder) / "Repair Backups";
  if (!fs::exists(backups)) return runs;
  for (const auto& e : fs::directory_iterator(backups)) runs.push_back(e.path());
  std::sort(runs.begin(), runs.end());
  return runs;
}

class RepairBackupsTest : public ::testing::Test {
 protected:
  void SetUp() override { FInstall.StartUp(); }

  bool Repair(bool reconstruct = false) {
    View.Run = {true, false, TRunMode::RepairNOptimize, reconstruct};
    TCheckRun run(View, ResolvedRunDatabases(), LogicalChecks());
    return run.StartCheck();
  }
  int CountStarting(const std::string& prefix) const {
    int n = 0;
    for (const TRecordedLine& l : View.Lines) n += l.Text.starts_with(prefix);
    return n;
  }

  TInstallation FInstall;
  TRecordingView View;
};

TEST_F(RepairBackupsTest, WithReconstructTheBackupHoldsTheOriginalIndexNotTheBlankOne) {
  const std::vector<uint8_t> original = Bytes(FInstall.JobsFolder() + "/Users.idx");
  EXPECT_TRUE(Repair(true));
  EXPECT_NE(Bytes(FInstall.JobsFolder() + "/Users.idx"), original) << "the index was reconstructed";
  const std::vector<fs::path> runs = RunFolders(FInstall.JobsFolder());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(Bytes(runs[0] / "Users.idx"), original);
  EXPECT_TRUE(fs::exists(runs[0] / "Users.manifest"));
  EXPECT_EQ(CountStarting("Repair backup of tables Jobs, "), 1);
  EXPECT_TRUE(View.Has("Repair backups and side files were kept in <" + runs[0].string() + ">."));
}

TEST_F(RepairBackupsTest, OnlyTheNewestRunFoldersRemainAndTheRunsOwnIsNeverRemoved) {
  // The setting: keep three run folders.
  std::ofstream(FInstall.Product + "/Settings/QvantOptions.INI") << "[Repair]\nKeepBackupSets=3\n";
  const fs::path backups = fs::path(FInstall.JobsFolder()) / "Repair Backups";
  fs::create_directories(backups);
  // Four older runs, written a day apart; their names sort the other way
  // round, so only the time they were written tells which is oldest.
  const auto now = fs::file_time_type::clock::now();
  const std::vector<std::string> names = {"2099-01-04 00-00-00", "2099-01-03 00-00-00", "2099-01-02 00-00-00",
                                          "2099-01-01 00-00-00"};
  for (size_t i = 0; i < names.size(); ++i) {
    fs::create_directory(backups / names[i]);
    std::ofstream(backups / names[i] / "Jobs.manifest") << "x";
    fs::last_write_time(backups / names[i], now - std::chrono::hours(24 * (10 - static_cast<int>(i))));
  }
  ASSERT_EQ(FInstall.Damage(FInstall.JobsFolder(), {"bad-record-checksum"}), 0);
  EXPECT_TRUE(Repair());
  std::vector<std::string> left;
  for (const fs::path& run : RunFolders(FInstall.JobsFolder())) left.push_back(run.filename().string());
  ASSERT_EQ(left.size(), 3u);
  EXPECT_NE(left[0].substr(0, 4), "2099") << "this run's folder";
  EXPECT_EQ(left[1], "2099-01-01 00-00-00");
  EXPECT_EQ(left[2], "2099-01-02 00-00-00");
  EXPECT_TRUE(View.Has("Older repair backups removed (the newest 3 are kept): 2099-01-04 00-00-00, 2099-01-03 00-00-00"));
}

TEST_F(RepairBackupsTest, ADiskTooFullForTheCopyRefusesEveryTableAndChangesNothing) {
  ASSERT_EQ(FInstall.Damage(FInstall.JobsFolder(), {"bad-record-checksum"}), 0);
  const auto before = TableFiles(FInstall.JobsFolder());
  qdb::os::TFaultEnv env;
  env.LimitAvailableSpace(4096);
  bool result = true;
  {
    qdb::os::TScopedEnv scoped(env);
    result = Repair();
  }
  EXPECT_FALSE(result);
  EXPECT_EQ(View.Messages.back(), "Errors remain unrepaired.");
  EXPECT_EQ(CountStarting("Not enough free disk space for the repair backup of table <"), 12);
  for (const TRecordedLine& l : View.Lines) {
    if (!l.Text.starts_with("Not enough free disk space for the repair backup of table <Material>")) continue;
    EXPECT_EQ(l.Kind, 3);
    EXPECT_NE(l.Text.find("bytes needed (the copy and as much again for the repair), 4096 bytes free in <"),
              std::string::npos)
        << l.Text;
  }
  EXPECT_EQ(View.Count("Optimizing table <"), 0);
  EXPECT_EQ(TableFiles(FInstall.JobsFolder()), before) << "no table was touched";
  EXPECT_TRUE(RunFolders(FInstall.JobsFolder()).empty()) << "the empty run folder went";
}

TEST_F(RepairBackupsTest, ARepairOfTablesItLeavesAsTheyWereKeepsNoCopy) {
  // The first repair mends the damage and optimizes every table; the second
  // finds nothing, and its forced rebuild writes the same index pages (only
  // the headers are written again).
  ASSERT_EQ(FInstall.Damage(FInstall.JobsFolder(), {"bad-record-checksum"}), 0);
  EXPECT_TRUE(Repair());
  ASSERT_EQ(RunFolders(FInstall.JobsFolder()).size(), 1u);
  View = {};
  EXPECT_TRUE(Repair());
  EXPECT_TRUE(View.Has("No table was changed by the repair: no repair backup was kept"));
  EXPECT_EQ(RunFolders(FInstall.JobsFolder()).size(), 1u) << "the second run left no folder";
  EXPECT_EQ(CountStarting("Repair backups and side files were kept in"), 0);
}

}  // namespace
}  // namespace quan::runtest
