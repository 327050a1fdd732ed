// quan_dbcheck as a real program: a whole run as a golden log (check-only on a
// sample with known engine faults, then repair, then check-only again clean),
// its exit codes, its automatic logs, and its refusals before a run starts.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/repair_tool/installation_fixture.h"

namespace quan::runtest {
namespace {

class DbCheckProcess : public ::testing::Test {
 protected:
  TChildResult DbCheck(std::vector<std::string> args) {
    args.insert(args.begin(), QUAN_DBCHECK_PATH);
    return RunChild(args, FInstall.Environment());
  }
  // The tsv output with the folders and the dates and times made neutral.
  std::string Neutral(const std::string& tsv) const {
    std::string text = std::regex_replace(tsv, std::regex(" (Started|Finished|Aborted) [^\n]*"), " $1 <time>");
    for (const auto& [folder, name] : {std::pair{FInstall.JobsFolder(), "<Jobs>"},
                                       std::pair{FInstall.LibraryFolder(), "<Library>"}})
      for (size_t at; (at = text.find(folder)) != std::string::npos;) text.replace(at, folder.size(), name);
    return std::regex_replace(text, std::regex("Repair Backups/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}"),
                              "Repair Backups/<time>");
  }

  void ExpectTheGoldenRun();

  TInstallation FInstall;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The golden run: check-only on the sample with known engine faults, repair,
// check-only again; the lines must be the golden log's, line for line.
void DbCheckProcess::ExpectTheGoldenRun() {
  ASSERT_EQ(FInstall.Damage(FInstall.JobsFolder(), {"bad-record-checksum", "damaged-index-page"}), 0);
  ASSERT_EQ(FInstall.Damage(FInstall.LibraryFolder(), {"blob-outside-file", "wrong-record-count"}), 0);
  std::string all;
  const std::vector<std::pair<std::vector<std::string>, int>> runs = {
      {{"--format", "tsv", "--engine-log"}, 1}, {{"--format", "tsv", "--mode", "repair", "--engine-log"}, 0},
      {{"--format", "tsv"}, 0}};
  for (const auto& [args, code] : runs) {
    const TChildResult r = DbCheck(args);
    EXPECT_EQ(r.ExitCode, code) << r.Errors;
    all += "# quan_dbcheck";
    for (const std::string& a : args) all += " " + a;
    all += "\n" + Neutral(r.Output);
  }
  // Engine lines carry their own dates; only the phase's and the run's lines count.
  std::vector<std::string> actual;
  for (const std::string& line : Lines(all))
    if (line.find("\tengine\tVerification of table") == std::string::npos &&
        line.find("\tengine\tRepair of table") == std::string::npos)
      actual.push_back(line);
  std::ifstream golden(QUAN_GOLDEN_DIR "/damaged_sample_run.tsv");
  ASSERT_TRUE(golden) << "missing fixture";
  std::vector<std::string> expected;
  for (std::string line; std::getline(golden, line);) expected.push_back(line);
  if (actual != expected) {
    std::ofstream(fs::temp_directory_path() / "damaged_sample_run.actual.tsv") << [&] {
      std::string t;
      for (const std::string& l : actual) t += l + "\n";
      return t;
    }();
  }
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << "line " << i + 1;
  // Three automatic logs, also when the runs fell within one second.
  int logs = 0;
  for (const auto& e : fs::directory_iterator(FInstall.RepairLogs())) logs += e.path().extension() == ".log";
  EXPECT_EQ(logs, 3);
}

TEST_F(DbCheckProcess, AWholeRunFindsRepairsAndComesBackCleanAsTheGoldenLogSays) { ExpectTheGoldenRun(); }

// Without the blank archives (nothing to compare the tables with) the run is
// the same, line for line: the schema check adds nothing where it has no copy.
TEST_F(DbCheckProcess, WithoutTheBlankArchivesTheRunIsTheGoldenOneToo) {
  fs::remove_all(FInstall.Shared + "/dbzips");
  ExpectTheGoldenRun();
}

TEST_F(DbCheckProcess, TheTextFormatMarksEachKindAndTheSummaryComesLast) {
  ASSERT_EQ(FInstall.Damage(FInstall.LibraryFolder(), {"wrong-record-count"}), 0);
  const TChildResult r = DbCheck({"--library-only"});
  EXPECT_EQ(r.ExitCode, 1);
  const std::vector<std::string> lines = Lines(r.Output);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Errors were detected.");
  EXPECT_TRUE(lines[0].starts_with("=== Check of Library Database (")) << lines[0];
  EXPECT_EQ(lines[1], "---   Physical Data Integrity Check");
  EXPECT_EQ(lines[2], "        Verifying table <Sections>");
  EXPECT_NE(r.Output.find("\nERR Errors were detected during Physical Integrity Check - Cannot proceed further\n"),
            std::string::npos);
  EXPECT_EQ(r.Output.find("Jobs"), std::string::npos);
  EXPECT_NE(r.Errors.find("log saved in <" + FInstall.RepairLogs() + ">"), std::string::npos) << r.Errors;
}

TEST_F(DbCheckProcess, RunsThatCannotStartExitWithTheirOwnCodeAndTheMessageOnStandardError) {
  {
    TTableHolder holder(FInstall.JobsFolder(), "Jobs", kJobsPassword);
    ASSERT_EQ(holder.Answer(), "ok");
    // A lock refusal has an exit code of its own, apart from a broken installation.
    const TChildResult r = DbCheck({});
    EXPECT_EQ(r.ExitCode, 4);
    EXPECT_EQ(r.Output, "");
    EXPECT_NE(r.Errors.find("is currently locked for maintenance"), std::string::npos) << r.Errors;
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--mode", "fix"}, {"--jobs-only", "--library-only"}, {"--reconstruct-indexes"},
        {"--bogus"}}) {
    const TChildResult r = DbCheck(args);
    EXPECT_EQ(r.ExitCode, 2) << args[0];
    EXPECT_TRUE(r.Errors.starts_with("quan_dbcheck: ")) << r.Errors;
    EXPECT_TRUE(r.Errors.ends_with("\nTry 'quan_dbcheck --help' for more information.\n")) << r.Errors;
    EXPECT_EQ(std::count(r.Errors.begin(), r.Errors.end(), '\n'), 2) << "one line and the hint: " << r.Errors;
  }
  fs::remove_all(FInstall.LibraryFolder());
  const TChildResult r = DbCheck({});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Errors.find("Solo Edition: Library database folder <" + FInstall.LibraryFolder() + "> does not exist."),
            std::string::npos)
      << r.Errors;
  EXPECT_FALSE(fs::exists(FInstall.RepairLogs()) && !fs::is_empty(FInstall.RepairLogs()));
}

// Read-only database files: a read-only Library is accepted and checked; a
// read-only Jobs database is accepted by a check-only run (which writes no
// table) and is M2 for a repair, and the program ends cleanly with the
// module's test table still open from the failed check.
TEST_F(DbCheckProcess, ReadOnlyJobsFilesAreM2AndReadOnlyLibraryFilesAreAccepted) {
  MakeFilesReadOnly(FInstall.LibraryFolder());
  TChildResult r = DbCheck({"--format", "tsv"});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  MakeFilesReadOnly(FInstall.JobsFolder());
  r = DbCheck({"--format", "tsv"});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_TRUE(r.Output.ends_with("\nNo errors were detected.\n")) << r.Output;
  r = DbCheck({"--format", "tsv", "--mode", "repair"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Errors, "quan_dbcheck: Fatal Error: The files of the Jobs database in folder " + FInstall.JobsFolder() +
                          "/ are set Read-Only. Quantiva requires that they are writeable. Please use Windows "
                          "Explorer to remove the Read-Only attribute on all of these files.\n");
}

}  // namespace
}  // namespace quan::runtest
