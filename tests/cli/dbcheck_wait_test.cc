// quan_dbcheck --wait SECONDS against a real holder of a database's main
// table (tests/helpers/quan_table_holder): a hold that ends within the time is
// waited for and the run checks the installation; one that outlasts it ends
// the program with the lock's own exit code, 4, never the 2 of a broken
// installation.
#include <chrono>
#include <thread>

#include "tests/cli/cli_test_support.h"

namespace quan::clitest {
namespace {

using runtest::TTableHolder;

TEST(DbCheckWait, AHoldThatEndsWithinTheWaitIsWaitedForAndTheRunChecks) {
  runtest::TInstallation install;
  TTableHolder holder(install.JobsFolder(), "Jobs", runtest::kJobsPassword);
  ASSERT_EQ(holder.Answer(), "ok");
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    holder.Release();
  });
  const TChildResult r = RunProgram(kDbCheck, {"--format", "tsv", "--wait", "60"}, install.Environment());
  release.join();
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_NE(r.Errors.find("quan_dbcheck: the databases are held by another program; trying again for up to 60 s\n"),
            std::string::npos)
      << r.Errors;
  EXPECT_TRUE(r.Output.starts_with("0\ttitle\tCheck of Jobs Database (")) << r.Output;
  EXPECT_TRUE(r.Output.ends_with("\nNo errors were detected.\n")) << r.Output;
}

TEST(DbCheckWait, AHoldThatOutlastsTheWaitExitsWithFourAfterTheWait) {
  runtest::TInstallation install;
  struct TCase {
    std::string Folder;
    std::string Table;
    std::string Password;
  };
  for (const TCase& c : {TCase{install.JobsFolder(), "Jobs", runtest::kJobsPassword},
                         TCase{install.LibraryFolder(), "Sections", runtest::kLibraryPassword}}) {
    SCOPED_TRACE(c.Table);
    TTableHolder holder(c.Folder, c.Table, c.Password);
    ASSERT_EQ(holder.Answer(), "ok");
    const auto start = std::chrono::steady_clock::now();
    const TChildResult r = RunProgram(kDbCheck, {"--format=json", "--wait=1"}, install.Environment());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.ExitCode, 4) << r.Errors;
    EXPECT_GE(waited, std::chrono::seconds(1)) << "it gave up before the time was over";
    EXPECT_NE(r.Errors.find("trying again for up to 1 s"), std::string::npos) << r.Errors;
    EXPECT_NE(r.Errors.find("is currently locked for maintenance"), std::string::npos) << r.Errors;
    // The lock's message is the one JSON object of the run; no log was saved.
    const TChildResult parsed = StrictJson(r.Output, "o['type'], o['message'].split(' in folder ')[0]");
    ASSERT_EQ(parsed.ExitCode, 0) << parsed.Errors << r.Output;
    EXPECT_EQ(parsed.Output, "error Fatal Error: The " + std::string(c.Table == "Jobs" ? "Jobs" : "Library") +
                                 " database\n");
    EXPECT_FALSE(fs::exists(install.RepairLogs()) && !fs::is_empty(install.RepairLogs()));
  }
}

}  // namespace
}  // namespace quan::clitest
