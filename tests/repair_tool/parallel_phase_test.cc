// The physical phase on several tables at once: quan_dbcheck --jobs 4 against
// --jobs 1 on two copies of one damaged installation (its output, its saved
// logs, the repair's backups and side files, the databases it leaves), and a
// stop while tables run on the workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <thread>

#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_session.h"
#include "engine/access/qdb_side_file.h"
#include "tests/repair_tool/installation_fixture.h"

namespace quan::runtest {
namespace {

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A run's text with the installation's folders, dates and times and the
// backup folders' stamps (" (2)" when two runs fell within one second) made
// neutral.
std::string Neutral(const TInstallation& install, std::string text) {
  text = std::regex_replace(text, std::regex(" (Started|Finished|Aborted) [^\t\n]*"), " $1 <time>");
  text = std::regex_replace(text, std::regex(" (started|completed) at [^\t\n]*"), " $1 at <time>");
  text = std::regex_replace(text, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}( \\([0-9]+\\))?"),
                            "<stamp>");
  for (const auto& [folder, name] :
       {std::pair{install.JobsFolder(), "<Jobs>"}, std::pair{install.LibraryFolder(), "<Library>"}})
    for (size_t at; (at = text.find(folder)) != std::string::npos;) text.replace(at, folder.size(), name);
  return text;
}

// The lines of an enciphered side file (each line's random first block
// makes the bytes differ from run to run), read with the databases'
// passwords.
std::string SideFileText(const TInstallation& install, const fs::path& path) {
  qdb::TQdbEngine engine;
  qdb::TQdbSession session(nullptr, &engine);
  session.SetSessionName("SideFileReader");
  session.AddPassword(kJobsPassword);
  session.AddPassword(kLibraryPassword);
  std::string problem;
  std::string text;
  for (const std::string& line : qdb::ReadSideFileLines(session, path.string(), problem)) text += line + "\n";
  return Neutral(install, text + problem);
}

// Every file below `folder` (the lock file aside) by its path relative to it,
// the run folders of "Repair Backups" named by their place ("run1", ...); the
// values are the files' contents: texts made neutral; table files whole in
// the first run folder (copies of the tables before anything wrote them) and
// otherwise by their size (the headers of the files a run wrote carry the
// time of the write).
std::map<std::string, std::string> Tree(const TInstallation& install, const fs::path& folder) {
  std::vector<std::string> runs;
  if (fs::exists(folder / "Repair Backups"))
    for (const auto& e : fs::directory_iterator(folder / "Repair Backups")) runs.push_back(e.path().filename());
  std::sort(runs.begin(), runs.end());
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file() || e.path().extension() == ".lck") continue;
    std::string name = fs::relative(e.path(), folder).string();
    for (size_t i = 0; i < runs.size(); ++i)
      if (name.starts_with("Repair Backups/" + runs[i] + "/"))
        name.replace(15, runs[i].size(), "run" + std::to_string(i + 1));
    const std::string extension = e.path().extension().string();
    const bool table = extension == ".dat" || extension == ".idx" || extension == ".blb" || extension == ".dbk" ||
                       extension == ".ibk" || extension == ".bbk";
    if (name.ends_with(qdb::kEncipheredSideFileExtension)) files[name] = SideFileText(install, e.path());
    else if (!(table || extension == ".manifest") || name.starts_with("Repair Backups/run1/")) files[name] = Neutral(install, ReadBytes(e.path()));
    else files[name] = "size " + std::to_string(fs::file_size(e.path()));
  }
  return files;
}

// The saved logs of "Repair Logs" in the order they were written, each made
// neutral.
std::vector<std::string> SavedLogs(const TInstallation& install) {
  std::vector<fs::path> paths;
  for (const auto& e : fs::directory_iterator(install.RepairLogs())) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end(),
            [](const fs::path& a, const fs::path& b) { return fs::last_write_time(a) < fs::last_write_time(b); });
  std::vector<std::string> logs;
  for (const fs::path& p : paths) logs.push_back(Neutral(install, ReadBytes(p)));
  return logs;
}

std::vector<std::string> Keys(const std::map<std::string, std::string>& files) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : files) keys.push_back(k);
  return keys;
}

class ParallelPhase : public ::testing::Test {
 protected:
  // One damaged installation, copied byte for byte to the other.
  void Damage() {
    ASSERT_EQ(FOneByOne.Damage(FOneByOne.JobsFolder(), {"bad-record-checksum", "damaged-index-page", "orphan-items",
                                                        "broken-item-order"}),
              0);
    ASSERT_EQ(FOneByOne.Damage(FOneByOne.LibraryFolder(), {"blob-outside-file", "wrong-record-count"}), 0);
    for (const auto& folder : {&TInstallation::JobsFolder, &TInstallation::LibraryFolder}) {
      fs::remove_all((FFourAtOnce.*folder)());
      fs::copy((FOneByOne.*folder)(), (FFourAtOnce.*folder)(), fs::copy_options::recursive);
    }
  }
  TChildResult DbCheck(const TInstallation& install, const std::string& jobs, std::vector<std::string> args) {
    args.insert(args.begin(), {QUAN_DBCHECK_PATH, "--jobs", jobs});
    return RunChild(args, install.Environment());
  }

  TInstallation FOneByOne;
  TInstallation FFourAtOnce;
};

// The same damaged installation twice: every mode, one run after another on
// each copy, prints byte for byte the same lines (the engine's too) whether
// the tables are processed one at a time or four at once, with the same exit
// codes; the saved logs, the repair's backups and side files and the
// repaired databases are the same too.
TEST_F(ParallelPhase, FourTablesAtOnceDoExactlyWhatOneAtATimeDoes) {
  ASSERT_NO_FATAL_FAILURE(Damage());
  // The first repair comes before any run has written a table: the copies it
  // keeps are of the same bytes in both installations.
  const std::vector<std::pair<std::vector<std::string>, int>> runs = {
      {{"--format", "tsv", "--engine-log", "--deep"}, 1},
      {{"--format", "tsv", "--mode", "repair", "--engine-log"}, 0},
      {{"--format", "tsv", "--mode", "optimize", "--engine-log"}, 0},
      {{"--format", "tsv", "--mode", "repair", "--reconstruct-indexes"}, 0},
      {{"--format", "tsv", "--mode", "optimize"}, 0},
      {{"--format", "tsv"}, 0}};
  for (const auto& [args, code] : runs) {
    std::string what;
    for (const std::string& a : args) what += " " + a;
    SCOPED_TRACE(what);
    const TChildResult one = DbCheck(FOneByOne, "1", args);
    const TChildResult four = DbCheck(FFourAtOnce, "4", args);
    EXPECT_EQ(one.ExitCode, code) << one.Errors;
    EXPECT_EQ(four.ExitCode, code) << four.Errors;
    EXPECT_EQ(Neutral(FFourAtOnce, four.Output), Neutral(FOneByOne, one.Output));
    // The runs found something to say: an empty output would compare equal.
    EXPECT_NE(one.Output.find("\ttitle\tCheck of Library Database Finished "), std::string::npos) << one.Output;
  }
  EXPECT_EQ(SavedLogs(FFourAtOnce), SavedLogs(FOneByOne));
  EXPECT_EQ(SavedLogs(FOneByOne).size(), runs.size());
  // The databases with their backups and side files ("Repair Backups").
  for (const auto& folder : {&TInstallation::JobsFolder, &TInstallation::LibraryFolder}) {
    const auto one = Tree(FOneByOne, (FOneByOne.*folder)());
    const auto four = Tree(FFourAtOnce, (FFourAtOnce.*folder)());
    EXPECT_EQ(Keys(four), Keys(one));
    for (const auto& [name, bytes] : one) {
      const auto other = four.find(name);
      if (other != four.end()) {
        EXPECT_TRUE(other->second == bytes) << name << " differs";
      }
    }
    const bool kept = std::any_of(one.begin(), one.end(), [](const auto& f) {
      return f.first.starts_with("Repair Backups/") && f.first.ends_with(qdb::kEncipheredSideFileExtension);
    });
    EXPECT_TRUE(kept) << "the repairs kept no side file: nothing compared";
  }
}

class ParallelPhaseInProcess : public ::testing::Test {
 protected:
  void SetUp() override { FInstall.StartUp(); }

  TInstallation FInstall;
  TRecordingView View;
};

// A stop asked for while four tables run on the workers: those four finish
// (their lines come whole and in order), no other table starts, both blocks
// are aborted and the summary names the last table that was processed. The
// held Jobs table's row runs alone first, so the stop comes when the next
// four have been handed to the workers and none more.
TEST_F(ParallelPhaseInProcess, AStopLetsTheRunningTablesFinishAndStartsNoOther) {
  TCheckRun* running = nullptr;
  View.OnStartStep = [&](int step) {
    if (step == 2) running->RequestStop();
  };
  View.Run = {true, true, TRunMode::CheckNOptimize, false, 4};
  TCheckRun run(View, ResolvedRunDatabases(), LogicalChecks());
  running = &run;
  EXPECT_TRUE(run.StartCheck());
  std::vector<std::string> verified;
  for (const TRecordedLine& l : View.Lines)
    if (l.Text.starts_with("Verifying table <")) verified.push_back(l.Text);
  EXPECT_EQ(verified, (std::vector<std::string>{"Verifying table <Jobs>", "Verifying table <Items>",
                                                "Verifying table <Material>", "Verifying table <Labour>",
                                                "Verifying table <Plant>"}));
  EXPECT_TRUE(View.Has("Optimizing table <Jobs>"));
  // Each table's lines together: its optimize line (when the stop came
  // after its verify) follows its own verify line.
  for (size_t i = 0; i + 1 < View.Lines.size(); ++i)
    if (View.Lines[i + 1].Text.starts_with("Optimizing table <")) {
      const std::string table = View.Lines[i + 1].Text.substr(std::string("Optimizing table ").size());
      EXPECT_EQ(View.Lines[i].Text, "Verifying table " + table);
    }
  EXPECT_EQ(View.Count("Check of Jobs Database Aborted "), 1);
  EXPECT_EQ(View.Count("Check of Library Database Aborted "), 1);
  EXPECT_EQ(View.Count("Cleaning up"), 2);
  EXPECT_EQ(View.Messages, std::vector<std::string>{"The run was stopped before it finished: Jobs database, table "
                                                    "<Plant> was the last one checked."});
  EXPECT_TRUE(run.Stopped());
  EXPECT_FALSE(run.Context().tblJobs.Active());
}

// The phase's view calls on the controller's thread only, in the order of a
// run one table after another, with the work table's deep verify on the
// workers' tables too.
TEST_F(ParallelPhaseInProcess, TheViewHearsEveryTableInItsTurnOnItsOwnThread) {
  struct TOrderView : TRecordingView {
    std::thread::id Controller = std::this_thread::get_id();
    bool ForeignThread = false;
    std::vector<std::string> Calls;
    void Note(const std::string& call) {
      ForeignThread = ForeignThread || std::this_thread::get_id() != Controller;
      Calls.push_back(call);
    }
    void AddLogLine(uint16_t indent, uint16_t kind, const std::string& text) override {
      Note("line " + text);
      TRecordingView::AddLogLine(indent, kind, text);
    }
    void TableStarted(const std::string& database, const std::string& table, int index, int count) override {
      Note("start " + database + " " + table + " " + std::to_string(index) + "/" + std::to_string(count));
    }
    void TableCoverage(const std::string& table, const std::string& line) override {
      Note("coverage " + table + (line.find("; deep: ") != std::string::npos ? " deep" : ""));
    }
    void TableEnded(const std::string& table, bool passed) override {
      Note("end " + table + (passed ? " passed" : " failed"));
    }
  };
  const auto calls = [&](int jobs, bool& foreign) {
    TOrderView view;
    view.Run = {true, true, TRunMode::CheckNOptimize, false, jobs};
    TCheckRun run(view, ResolvedRunDatabases(), LogicalChecks());
    run.Context().tbl2.DeepVerify = true;
    EXPECT_TRUE(run.StartCheck());
    foreign = view.ForeignThread;
    std::vector<std::string> kept;
    for (std::string& c : view.Calls)
      if (!c.starts_with("line Check of ")) kept.push_back(std::move(c));
    return kept;
  };
  bool foreignOne = true, foreignFour = true;
  const std::vector<std::string> one = calls(1, foreignOne);
  const std::vector<std::string> four = calls(4, foreignFour);
  EXPECT_EQ(four, one);
  EXPECT_FALSE(foreignOne);
  EXPECT_FALSE(foreignFour);
  EXPECT_NE(std::find(one.begin(), one.end(), "coverage SubCon deep"), one.end());
  EXPECT_NE(std::find(one.begin(), one.end(), "end Users passed"), one.end());
}

}  // namespace
}  // namespace quan::runtest
