// quan_dbcheck as a real program among other real programs: what a run leaves
// for the others (the folder's lock file, automatic logs that never replace or
// lose another run's).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "repair_tool/source/forms/repair_log_files.h"
#include "tests/engine/lock/peer_process.h"
#include "tests/repair_tool/installation_fixture.h"

namespace quan::runtest {
namespace {

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The automatic logs of the installation.
std::vector<fs::path> AutoLogs(const TInstallation& install) {
  std::vector<fs::path> logs;
  if (!fs::exists(install.RepairLogs())) return logs;
  for (const auto& e : fs::directory_iterator(install.RepairLogs()))
    if (e.path().extension() == ".log") logs.push_back(e.path());
  return logs;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RunTruth : public ::testing::Test {
 protected:
  TChildResult DbCheck(std::vector<std::string> args) {
    args.insert(args.begin(), QUAN_DBCHECK_PATH);
    return RunChild(args, FInstall.Environment());
  }
  TInstallation FInstall;
};

// ---- the lock file --------------------------------------------------------------------

// The optimizing modes clean up the backups that optimize leaves ("*.??K"),
// a mask that also matches the lock file "qdb.lck". A reader holds a read lock
// of a table in the Jobs folder's lock file across a whole optimizing run; a
// writer started afterwards must still be refused, which it is only while both
// use the same lock file.
TEST_F(RunTruth, AnOptimizingRunKeepsTheLockFileThatAnotherProgramHolds) {
  const std::string folder = FInstall.JobsFolder() + "/";
  // The peers read their commands as words: they reach the folder through a
  // link whose path has no space.
  const std::string link = FInstall.Root() + "/jobs-link";
  fs::create_directory_symlink(FInstall.JobsFolder(), link);
  qdb::testing::TPeerProcess reader("qdb_lock_peer");
  ASSERT_TRUE(StartsWith(reader.Send("dir " + link + "/"), "ok")) << "the lock peer is missing";
  ASSERT_EQ(reader.Send("read Notes"), "ok");
  struct stat before {};
  ASSERT_EQ(::stat((folder + "qdb.lck").c_str(), &before), 0);
  // A backup file beside the lock file is still cleaned up.
  std::ofstream(folder + "Stale.DBK") << "an old backup";

  const TChildResult r = DbCheck({"--mode", "optimize", "--jobs-only", "--format", "tsv"});
  ASSERT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_NE(r.Output.find("\tCleaning up\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder + "Stale.DBK"));

  struct stat after {};
  ASSERT_EQ(::stat((folder + "qdb.lck").c_str(), &after), 0) << "the lock file was deleted";
  EXPECT_EQ(after.st_ino, before.st_ino);
  qdb::testing::TPeerProcess writer("qdb_lock_peer");
  ASSERT_EQ(writer.Send("timing 3 1"), "ok");
  ASSERT_TRUE(StartsWith(writer.Send("dir " + link + "/"), "ok"));
  EXPECT_TRUE(StartsWith(writer.Send("write Notes"), "err")) << "the writer no longer sees the reader's lock";
  ASSERT_EQ(reader.Send("readunlock Notes"), "ok");
  EXPECT_EQ(writer.Send("write Notes"), "ok");
}

// ---- automatic log names -------------------------------------------------------------

// The clock's time zone changed between runs: ten earlier logs carry names of
// a zone 14 hours ahead, so a new log's name sorts before all of them. The
// new log stays ("log saved" is true) and the log written longest ago goes.
TEST_F(RunTruth, ALogSavedAfterATimeZoneChangeIsKeptAndTheOldestWrittenGoes) {
  fs::create_directories(FInstall.RepairLogs());
  const std::time_t now = std::time(nullptr);
  const auto written = fs::file_time_type::clock::now();
  for (int i = 1; i <= 10; ++i) {
    const fs::path path = fs::path(FInstall.RepairLogs()) / AutoLogFileName(now + 14 * 3600 - 60 * i);
    std::ofstream(path) << "an earlier run";
    fs::last_write_time(path, written - std::chrono::minutes(10 * i));
  }
  const std::string oldest = AutoLogFileName(now + 14 * 3600 - 600);
  std::vector<std::string> env = FInstall.Environment();
  env.push_back("TZ=UTC0");
  const TChildResult r = RunChild({QUAN_DBCHECK_PATH, "--jobs-only"}, env);
  ASSERT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_NE(r.Errors.find("log saved in"), std::string::npos);
  const std::vector<fs::path> logs = AutoLogs(FInstall);
  EXPECT_EQ(logs.size(), 10u);
  EXPECT_FALSE(fs::exists(fs::path(FInstall.RepairLogs()) / oldest));
  int fromThisRun = 0;
  for (const fs::path& log : logs) fromThisRun += ReadFile(log).find("Check of Jobs Database Finished") != std::string::npos;
  EXPECT_EQ(fromThisRun, 1);
}

}  // namespace
}  // namespace quan::runtest
