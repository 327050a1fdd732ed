// quan_dbcheck's additions as a real program: several installations in one
// run with the worst exit code, --quiet output for cron mail (the failed
// tables with their findings, the errors and the closing message), a failed
// table's findings under its line in every format, and a deep repair run that keeps a backup and a side file
// of every table it changed.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/repair_tool/installation_fixture.h"

namespace quan::runtest {
namespace {

// Runs quan_dbcheck as a child process on damaged sample databases and judges it by its exit code,
// its tab-separated output lines, its standard error and the files it leaves behind. A run without
// --installation finds the fixture's databases through the environment that DbCheck passes on;
// MergedInstallation makes separate copies for runs that name their folders. Damage has to be
// applied before the run, or before the copy, that is meant to show it. Lines splits the output so
// that tests can count and match whole lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The installation's user and common data trees merged into one folder, as
// --installation takes it.
std::string MergedInstallation(const TInstallation& install, const fs::path& target) {
  // Both trees contain Quantiva/Quantiva SO, so the second copy goes into folders the first has
  // made. With skip_existing a file already there is kept, where the default would throw.
  for (const char* part : {"user", "common"})
    fs::copy(fs::path(install.Root()) / part, target, fs::copy_options::recursive | fs::copy_options::skip_existing);
  return target.string();
}

class DbCheckExtras : public ::testing::Test {
 protected:
  TChildResult DbCheck(std::vector<std::string> args) {
    // RunChild executes args[0], so the program path must come first. The list is taken by value,
    // and the caller's stays as it was.
    args.insert(args.begin(), QUAN_DBCHECK_PATH);
    return RunChild(args, FInstall.Environment());
  }
  TInstallation FInstall;
};

TEST_F(DbCheckExtras, SeveralInstallationsInOneRunGiveTheWorstExitCode) {
  TScratchDir scratch;
  // This copy must be taken before the damage below, or both installations would carry the fault.
  const std::string sound = MergedInstallation(FInstall, scratch / "sound");
  ASSERT_EQ(FInstall.Damage(FInstall.LibraryFolder(), {"wrong-record-count"}), 0);
  const std::string damaged = MergedInstallation(FInstall, scratch / "damaged");
  const TChildResult r = DbCheck({"--format", "tsv", "--installation", sound, "--installation", damaged});
  EXPECT_EQ(r.ExitCode, 1) << r.Errors;
  const std::vector<std::string> lines = Lines(r.Output);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "0\tinstallation\tInstallation <" + sound + ">");
  // The second heading splits the output in two, so each installation's summaries are counted
  // separately: 28 before it and 28 from it on. A bare total of 56 could hide tables missing from
  // one and repeated in the other.
  const auto second = std::find(lines.begin(), lines.end(), "0\tinstallation\tInstallation <" + damaged + ">");
  ASSERT_NE(second, lines.end()) << r.Output;
  // Each installation checked its 12 + 16 tables, each with its summary line.
  const auto summaries = [](auto from, auto to) {
    return std::count_if(from, to, [](const std::string& l) { return l.find("\tsummary\tSummary of table ") != std::string::npos; });
  };
  EXPECT_EQ(summaries(lines.begin(), second), 28);
  EXPECT_EQ(summaries(second, lines.end()), 28);
  // The sound copy named twice gives 0, which ties the 1 above to the damaged copy and shows that
  // a repeated folder is accepted.
  EXPECT_EQ(DbCheck({"--installation", sound, "--installation", sound}).ExitCode, 0);
}

// Quiet output is what a mail from a scheduled run should hold: the failed
// table's own line, its findings and coverage line, the errors and the
// closing message; no titles, no started or passed tables.
TEST_F(DbCheckExtras, QuietShowsOnlyTheFailedTablesTheirFindingsAndTheClosingMessage) {
  ASSERT_EQ(FInstall.Damage(FInstall.LibraryFolder(), {"wrong-record-count"}), 0);
  const TChildResult r = DbCheck({"--format", "tsv", "--quiet", "--library-only"});
  EXPECT_EQ(r.ExitCode, 1) << r.Errors;
  const std::vector<std::string> lines = Lines(r.Output);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back(), "Errors were detected.");
  EXPECT_EQ(lines.front(), "2\tplain\tVerifying table <Supplier>") << r.Output;
  const std::regex kept("[0-9]+\t(caught|error|warning|repair|summary|deep|finding)\t.*");
  for (size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], kept)) << lines[i];
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("\terror\t") != std::string::npos; }), 1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("\tsummary\t") != std::string::npos; }), 1)
      << "the failed table's coverage line only";
  EXPECT_NE(std::find(lines.begin(), lines.end(), "3\tfinding\tInvalid total record count of 15"), lines.end()) << r.Output;
}

// A clean run under --quiet says nothing at all on standard output and
// exits 0, in every format; so does a repair run that found nothing.
TEST_F(DbCheckExtras, QuietSaysNothingAboutACleanRun) {
  const std::vector<std::vector<std::string>> runs = {
      {"--quiet"}, {"--quiet", "--format", "tsv"}, {"--quiet", "--format", "json"},
      {"--quiet", "--mode", "repair", "--jobs-only"}};
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args.back());
    const TChildResult r = DbCheck(args);
    EXPECT_EQ(r.ExitCode, 0) << r.Errors;
    EXPECT_EQ(r.Output, "");
    EXPECT_EQ(r.Errors, "") << "a quiet clean run says nothing on standard error either";
  }
}

// The findings of a table that did not pass come under its line by default,
// in the text, tsv and json formats alike, and only for that table; with
// --engine-log every engine line is printed as it comes and not again.
TEST_F(DbCheckExtras, AFailedTablesFindingsFollowItsLine) {
  ASSERT_EQ(FInstall.Damage(FInstall.LibraryFolder(), {"wrong-record-count"}), 0);
  const std::string finding = "Invalid total record count of 15";
  struct TCase {
    std::vector<std::string> Args;
    std::string TableLine;  // the failed table's line as the format prints it
    std::string FindingLine;
  };
  const std::vector<TCase> cases = {
      {{"--format", "text"}, "        Verifying table <Supplier>", "  >       " + finding},
      {{"--format", "tsv"}, "2\tplain\tVerifying table <Supplier>", "3\tfinding\t" + finding},
      // json: as printed, less its "time"
      {{"--format", "json"}, "{\"type\":\"log\",\"indent\":2,\"kind\":\"plain\",\"text\":\"Verifying table <Supplier>\"}",
       "{\"type\":\"finding\",\"indent\":3,\"kind\":\"finding\",\"table\":\"Supplier\",\"deep\":false,\"text\":\"" +
           finding + "\"}"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args[1]);
    std::vector<std::string> args = c.Args;
    args.push_back("--library-only");
    const TChildResult r = DbCheck(args);
    EXPECT_EQ(r.ExitCode, 1) << r.Errors;
    std::vector<std::string> lines = Lines(r.Output);
    for (std::string& line : lines) line = std::regex_replace(line, std::regex("\"time\":\"[^\"]*\","), "");
    const auto table = std::find(lines.begin(), lines.end(), c.TableLine);
    ASSERT_NE(table, lines.end()) << r.Output;
    const auto found = std::find(lines.begin(), lines.end(), c.FindingLine);
    ASSERT_NE(found, lines.end()) << r.Output;
    EXPECT_LT(table, found);
    // No other table's line comes between the table and its finding.
    EXPECT_TRUE(std::none_of(table + 1, found, [](const std::string& l) { return l.find("Verifying table") != std::string::npos; }));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(finding) != std::string::npos; }), 1);
  }
  const TChildResult all = DbCheck({"--format", "tsv", "--engine-log", "--library-only"});
  const std::vector<std::string> lines = Lines(all.Output);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(finding) != std::string::npos; }), 1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("\tfinding\t") != std::string::npos; }), 0);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "3\tengine\t" + finding), lines.end()) << all.Output;
}

TEST_F(DbCheckExtras, JsonFormatGivesOneObjectPerLineForScripts) {
  ASSERT_EQ(FInstall.Damage(FInstall.LibraryFolder(), {"wrong-record-count"}), 0);
  const TChildResult r = DbCheck({"--format", "json", "--quiet", "--library-only"});
  EXPECT_EQ(r.ExitCode, 1) << r.Errors;
  TScratchDir scratch;
  const fs::path path = scratch / "run.jsonl";
  std::ofstream(path) << r.Output;
  // Every line parsed by python3's json module, printed back as kind|text.
  const std::string script = "import json,sys\nfor line in open(sys.argv[1], encoding='utf-8'):\n"
                             "    o = json.loads(line)\n    print(o['kind'] + '|' + o['text'] + '|' + str(o['indent']))\n";
  const TChildResult parsed = RunChild({"/usr/bin/python3", "-c", script, path.string()}, FInstall.Environment());
  ASSERT_EQ(parsed.ExitCode, 0) << parsed.Errors;
  const std::vector<std::string> lines = Lines(parsed.Output);
  ASSERT_EQ(lines.size(), Lines(r.Output).size());
  EXPECT_EQ(lines.back(), "message|Errors were detected.|0");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("summary|Summary of table ", 0) == 0; }), 1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("error|", 0) == 0; }), 1);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "finding|Invalid total record count of 15|3"), lines.end());
}

TEST_F(DbCheckExtras, ADeepRepairKeepsABackupAndASideFileOfEachTableItChanged) {
  ASSERT_EQ(FInstall.Damage(FInstall.JobsFolder(), {"bad-record-checksum"}), 0);
  const TChildResult r = DbCheck({"--format", "tsv", "--mode", "repair", "--deep", "--jobs-only"});
  EXPECT_EQ(r.ExitCode, 0) << r.Output << r.Errors;
  const fs::path backups = fs::path(FInstall.JobsFolder()) / "Repair Backups";
  ASSERT_TRUE(fs::is_directory(backups));
  std::vector<fs::path> runs;
  for (const auto& e : fs::directory_iterator(backups)) runs.push_back(e.path());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(std::regex_match(runs[0].filename().string(), std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}")));
  // Only the table the repair changed keeps its copy (the others came out
  // as they were); one side file names the record.
  // The Jobs tables are encrypted: the side file is enciphered with the
  // table's key, its plaintext nowhere on disk; the folder and its files are
  // the owner's alone.
  int manifests = 0;
  std::vector<std::string> sides;
  for (const auto& e : fs::directory_iterator(runs[0])) {
    manifests += e.path().extension() == ".manifest";
    if (e.path().string().ends_with(".changes.qsf")) sides.push_back(e.path().string());
    EXPECT_FALSE(e.path().string().ends_with(".changes.jsonl")) << e.path();
    EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << e.path();
  }
  for (const fs::path& folder : {backups, runs[0]})
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  EXPECT_EQ(manifests, 1);
  EXPECT_TRUE(fs::exists(runs[0] / "Material.manifest"));
  ASSERT_EQ(sides.size(), 1u);
  EXPECT_NE(r.Output.find("\tplain\tRecords changed or deleted by the repair of table <Material>, as read: <" + sides[0] +
                          "> (1, enciphered with the table's key)"),
            std::string::npos)
      << r.Output;
  std::ifstream side(sides[0], std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(side)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.substr(0, 8), "QDBSIDE1");
  EXPECT_EQ(bytes.find("reason"), std::string::npos) << "no note in the clear";
  const std::vector<std::string> lines = Lines(r.Output);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("\tdeep\t") != std::string::npos; }),
            0)
      << "the repaired tables pass the deep walk";
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("\tsummary\t") != std::string::npos; }),
            12);
}

}  // namespace
}  // namespace quan::runtest

namespace quan::runtest {
namespace {

// On a real pseudo-terminal (script(1)) the progress line names the table and
// its place and always fits the terminal: never wider than its columns less
// one, 80 columns when the terminal tells none (log lines may be as long as
// they are), and no line of output ever ends with a bar left on it.
TEST_F(DbCheckExtras, TheProgressLineFitsTheTerminalAndLeavesNoStaleLine) {
  ASSERT_TRUE(fs::exists("/usr/bin/script")) << "script(1) is needed for the pseudo-terminal";
  ASSERT_EQ(FInstall.Damage(FInstall.LibraryFolder(), {"wrong-record-count"}), 0);
  const std::regex bar("\\[[#-]{10,30}\\]");
  const std::regex escapes("\x1b\\[[0-9;]*[A-Za-z]");
  struct TCase {
    std::string Stty;  // empty: the terminal's width is not set (0 columns)
    size_t Columns;
  };
  for (const TCase& c : {TCase{"stty cols 80; ", 80}, TCase{"", 80}, TCase{"stty cols 40; ", 40}}) {
    SCOPED_TRACE(c.Stty);
    std::vector<std::string> env = FInstall.Environment();
    env.push_back("TERM=xterm");
    env.push_back("NO_COLOR=1");
    const TChildResult r = RunChild(
        {"/usr/bin/script", "-qec", c.Stty + "exec '" + std::string(QUAN_DBCHECK_PATH) + "' --engine-log", "/dev/null"}, env);
    ASSERT_NE(r.Output.find("Check of Library Database Finished"), std::string::npos) << r.Output << r.Errors;
    int bars = 0;
    bool namedTable = false;
    std::istringstream in(r.Output);
    for (std::string line; std::getline(in, line, '\n');) {
      std::vector<std::string> segments;
      size_t from = 0;
      for (size_t cr; (cr = line.find('\r', from)) != std::string::npos; from = cr + 1)
        segments.push_back(line.substr(from, cr - from));
      segments.push_back(line.substr(from));
      for (std::string& segment : segments) {
        segment = std::regex_replace(segment, escapes, "");
        if (std::regex_search(segment, bar)) {
          EXPECT_LE(segment.size(), c.Columns - 1) << segment;
          ++bars;
          namedTable = namedTable || segment.find("Library 10/16 <Supplier>") != std::string::npos ||
                       (c.Columns < 80 && segment.starts_with("Library "));
        }
      }
      EXPECT_FALSE(std::regex_search(segments.back(), bar)) << "a bar left on a line: " << segments.back();
    }
    EXPECT_GT(bars, 0) << r.Output;
    EXPECT_TRUE(namedTable) << r.Output;
  }
}

}  // namespace
}  // namespace quan::runtest
