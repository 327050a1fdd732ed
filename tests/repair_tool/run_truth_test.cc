// quan_dbcheck as a real program among other real programs: what a run leaves
// for the others (the folder's lock file).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/engine/lock/peer_process.h"
#include "tests/repair_tool/installation_fixture.h"

namespace quan::runtest {
namespace {

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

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

}  // namespace
}  // namespace quan::runtest
