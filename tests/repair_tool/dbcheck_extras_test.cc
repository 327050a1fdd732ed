// quan_dbcheck's additions as a real program: several installations in one
// run with the worst exit code, --quiet output for cron mail (findings and
// summaries only), and a deep repair run that keeps a backup and a side file
// of every table it changed.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/repair_tool/installation_fixture.h"

namespace quan::runtest {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The installation's user and common data trees merged into one folder, as
// --installation takes it.
std::string MergedInstallation(const TInstallation& install, const fs::path& target) {
  for (const char* part : {"user", "common"})
    fs::copy(fs::path(install.Root()) / part, target, fs::copy_options::recursive | fs::copy_options::skip_existing);
  return target.string();
}

class DbCheckExtras : public ::testing::Test {
 protected:
  TChildResult DbCheck(std::vector<std::string> args) {
    args.insert(args.begin(), QUAN_DBCHECK_PATH);
    return RunChild(args, FInstall.Environment());
  }
  TInstallation FInstall;
};

TEST_F(DbCheckExtras, SeveralInstallationsInOneRunGiveTheWorstExitCode) {
  TScratchDir scratch;
  const std::string sound = MergedInstallation(FInstall, scratch / "sound");
  ASSERT_EQ(FInstall.Damage(FInstall.LibraryFolder(), {"wrong-record-count"}), 0);
  const std::string damaged = MergedInstallation(FInstall, scratch / "damaged");
  const TChildResult r = DbCheck({"--format", "tsv", "--installation", sound, "--installation", damaged});
  EXPECT_EQ(r.ExitCode, 1) << r.Errors;
  const std::vector<std::string> lines = Lines(r.Output);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "0\tinstallation\tInstallation <" + sound + ">");
  const auto second = std::find(lines.begin(), lines.end(), "0\tinstallation\tInstallation <" + damaged + ">");
  ASSERT_NE(second, lines.end()) << r.Output;
  // Each installation checked its 12 + 16 tables, each with its summary line.
  const auto summaries = [](auto from, auto to) {
    return std::count_if(from, to, [](const std::string& l) { return l.find("\tsummary\tSummary of table ") != std::string::npos; });
  };
  EXPECT_EQ(summaries(lines.begin(), second), 28);
  EXPECT_EQ(summaries(second, lines.end()), 28);
  EXPECT_EQ(DbCheck({"--installation", sound, "--installation", sound}).ExitCode, 0);
}

TEST_F(DbCheckExtras, QuietShowsOnlyFindingsSummariesAndTheClosingMessage) {
  ASSERT_EQ(FInstall.Damage(FInstall.LibraryFolder(), {"wrong-record-count"}), 0);
  const TChildResult r = DbCheck({"--format", "tsv", "--quiet", "--library-only"});
  EXPECT_EQ(r.ExitCode, 1) << r.Errors;
  const std::vector<std::string> lines = Lines(r.Output);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back(), "Errors were detected.");
  const std::regex kept("[0-9]+\t(caught|error|warning|repair|summary|deep)\t.*");
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], kept)) << lines[i];
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("\terror\t") != std::string::npos; }), 1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("\tsummary\t") != std::string::npos; }), 16);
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
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("summary|Summary of table ", 0) == 0; }), 16);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("error|", 0) == 0; }), 1);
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
