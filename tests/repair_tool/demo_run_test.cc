// The demo installation that scripts/run-demo prepares, run as the demo runs
// it: a check that stops at the physical faults, a repair that mends the
// physical and the logical faults with every check of both databases in its
// place, and a check that comes back clean. The damage kinds and the options
// are read from the script itself, so the test follows the demo.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/repair_tool/logical_lines.h"

namespace quan::runtest {
namespace {

struct TDemo {
  std::vector<std::string> JobsDamage;
  std::vector<std::string> LibraryDamage;
  std::string Options;  // the text of the demo's options file
};

// The words after `marker` up to the end of its command (lines joined by a
// closing backslash).
std::vector<std::string> CommandWordsAfter(const std::string& script, const std::string& marker) {
  std::vector<std::string> words;
  const size_t at = script.find(marker);
  if (at == std::string::npos) return words;
  std::istringstream in(script.substr(at + marker.size()));
  for (std::string line; std::getline(in, line);) {
    const bool continues = !line.empty() && line.back() == '\\';
    if (continues) line.pop_back();
    std::istringstream lineWords(line);
    for (std::string w; lineWords >> w;) words.push_back(w);
    if (!continues) break;
  }
  return words;
}

TDemo ReadDemoScript() {
  std::ifstream in(QUAN_DEMO_SCRIPT);
  std::stringstream text;
  text << in.rdbuf();
  const std::string script = text.str();
  TDemo demo;
  demo.JobsDamage = CommandWordsAfter(script, "damage --force \"$demo/damaged/Jobs\"");
  demo.LibraryDamage = CommandWordsAfter(script, "damage --force \"$demo/damaged/Library\"");
  const std::string heredoc = "QvantOptions.INI\" <<INI\n";
  const size_t from = script.find(heredoc);
  if (from != std::string::npos) {
    const size_t begin = from + heredoc.size();
    demo.Options = script.substr(begin, script.find("\nINI\n", begin) + 1 - begin);
  }
  return demo;
}

const std::string kPhysicalFailed = "Errors were detected during Physical Integrity Check - Cannot proceed further";

std::vector<TRecordedLine> Titles(const std::vector<TRecordedLine>& lines) {
  std::vector<TRecordedLine> titles;
  for (const TRecordedLine& l : lines)
    if (l.Kind == lkSectionTitle && l.Indent == 1) titles.push_back(l);
  return titles;
}

TEST(DemoRunTest, TheDemoIsCheckedThenRepairedThenFoundClean) {
  const TDemo demo = ReadDemoScript();
  ASSERT_FALSE(demo.JobsDamage.empty()) << "the demo's damage kinds were not found in " QUAN_DEMO_SCRIPT;
  ASSERT_FALSE(demo.LibraryDamage.empty());
  ASSERT_NE(demo.Options.find("DefaultHoursPerDay"), std::string::npos) << demo.Options;

  TDatabaseRunner runner;
  TInstallation& install = runner.Install;
  ASSERT_EQ(install.Damage(install.JobsFolder(), demo.JobsDamage), 0);
  ASSERT_EQ(install.Damage(install.LibraryFolder(), demo.LibraryDamage), 0);
  install.StartUp();
  std::ofstream(OptionsIniPath()) << demo.Options;
  TRecordingView& view = runner.View;
  const auto run = [&](TRunMode mode) {
    view.Run = {true, true, mode, false};
    TCheckRun check(view, ResolvedRunDatabases(), LogicalChecks());
    check.StartCheck();
  };

  // The first check stops each database at its physical faults.
  run(TRunMode::CheckOnly);
  EXPECT_EQ(view.Count(kPhysicalFailed), 2);
  EXPECT_EQ(view.LogicalPhase(kJobsTitles[0], "Jobs"), std::vector<TRecordedLine>{});
  EXPECT_EQ(view.Messages.back(), "Errors were detected.");

  // The repair mends the physical faults, then runs every logical check.
  run(TRunMode::RepairNOptimize);
  EXPECT_EQ(view.Count(kPhysicalFailed), 0);
  const TFindings jobsFindings = {
      {kJobsTitles[1], {E("User <Dave> has no root job folder"), R("Folder <Dave> created", 3)}},
      {kJobsTitles[4],
       {E("Orphan found: <Orphan item 1>, Job ID 107"), R("Job (ref 100) created to contain orphan item(s)")}},
      {kJobsTitles[6],
       {E("Job <(Ref 100) For ORPHAN Items> is an orphan, it is not in a job folder"),
        R("Job has been placed in SuperUser's folder")}},
      {kJobsTitles[7],
       {E("Record <Carpenter> in job <Extension, 14 Mill Lane> has an incorrect rate"), R("Rate reset to job rate")}},
      {kJobsTitles[8],
       {E("Sequence in error for job <Extension, 14 Mill Lane>"), R("Sequence repaired, 1 records corrected")}},
      {kJobsTitles[14], {R("Emptying redundant records from Job Locks table")}}};
  const TFindings libraryFindings = {
      {kLibraryTitles[1],
       {E("Bad ResType 'm' for <Northern Builders Merchants (General...>"),
        R("Supplier has been grouped under Materials suppliers"),
        E("Bad ResType 'MS' for <Hire Direct (General Building)>"),
        R("Supplier has been grouped under Materials suppliers")}}};
  EXPECT_EQ(view.LogicalPhase(kJobsTitles[0], "Jobs"), PhaseLines(kJobsTitles, "Jobs", jobsFindings, false));
  EXPECT_EQ(view.LogicalPhase(kLibraryTitles[0], "Library"),
            PhaseLines(kLibraryTitles, "Library", libraryFindings, false));
  EXPECT_EQ(view.Messages.back(), "Any errors were repaired, none remain.");
  {
    TDbRecord jobs("Jobs");
    ASSERT_TRUE(jobs.Find("JobID", int32_t{107}));
    EXPECT_EQ(jobs["HoursPerDay"].AsFloat(), 7.5) << "the demo's options";
  }

  // The check after the repair: both blocks complete, nothing found.
  run(TRunMode::CheckOnly);
  EXPECT_EQ(view.LogicalPhase(kJobsTitles[0], "Jobs"), PhaseLines(kJobsTitles, "Jobs", {}, false));
  EXPECT_EQ(view.LogicalPhase(kLibraryTitles[0], "Library"), PhaseLines(kLibraryTitles, "Library", {}, false));
  const std::vector<TRecordedLine> titles = Titles(view.Lines);
  EXPECT_EQ(titles.size(), 2 + std::size(kJobsTitles) + std::size(kLibraryTitles))
      << "a physical title per database and every logical check";
  EXPECT_EQ(view.Messages.back(), "No errors were detected.");
}

}  // namespace
}  // namespace quan::runtest
