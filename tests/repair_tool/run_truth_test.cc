// quan_dbcheck as a real program among other real programs: what a run leaves
// for the others (the folder's lock file, automatic logs that never replace or
// lose another run's), what it says when it did not run to its end (Ctrl-C,
// SIGTERM, a reader that went away), what a kill after a database's block
// leaves on disk, a second run while one holds the databases, and an account
// that can only read them.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <chrono>
#include <regex>

#include "repair_tool/source/units/repair_log_files.h"
#include "tests/engine/lock/peer_process.h"
#include "tests/repair_tool/installation_fixture.h"
#include "tests/repair_tool/logical_lines.h"

namespace quan::runtest {
namespace {

// A larger sample (quan_mkdb sample --scale 300, about 40 MB), built once per
// test program by the real quan_mkdb, so that a run lasts long enough for a
// signal sent after one of its lines to arrive while it still runs.
struct TLargeSample {
  TScratchDir Dir;
  int ExitCode = -1;
  TLargeSample() {
    const std::string settings = schematest::WriteInstallationSettings(Dir);
    ExitCode = RunChild({QUAN_MKDB_PATH, "--settings", settings, "sample", "--scale", "300", Dir / "Jobs",
                         Dir / "Library"})
                   .ExitCode;
  }
};

const TLargeSample& LargeSample() {
  static const TLargeSample sample;
  return sample;
}

// Replaces the installation's databases by the larger sample.
void UseLargeSample(const TInstallation& install) {
  ASSERT_EQ(LargeSample().ExitCode, 0) << "quan_mkdb sample --scale 300 failed";
  for (const auto& [from, to] : {std::pair{LargeSample().Dir / "Jobs", install.JobsFolder()},
                                 std::pair{LargeSample().Dir / "Library", install.LibraryFolder()}}) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
  }
}

// quan_dbcheck running with its standard output on a pipe that the test reads
// line by line, so that it can act (signal, kill, close the pipe) right after
// a given line; standard error goes to a file.
class TRunningDbCheck {
 public:
  static constexpr int kLineTimeoutMs = 120000;

  TRunningDbCheck(const TInstallation& install, const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    FErrPath = (fs::temp_directory_path() / "quan_dbcheck_err_XXXXXX").string();
    const int errFd = ::mkstemp(FErrPath.data());
    const std::vector<std::string> env = install.Environment();
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(out[1], 1);
      ::dup2(errFd, 2);
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv{const_cast<char*>(QUAN_DBCHECK_PATH)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(errFd);
    FOut = out[0];
  }
  ~TRunningDbCheck() {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      Wait();
    }
    CloseOutput();
    ::unlink(FErrPath.c_str());
  }
  TRunningDbCheck(const TRunningDbCheck&) = delete;
  TRunningDbCheck& operator=(const TRunningDbCheck&) = delete;

  // Reads lines until one contains `text`; false at the end of the output or
  // after the timeout.
  bool WaitForLine(const std::string& text) {
    for (std::string line; ReadLine(line);)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // One line of standard output (without its end); false at its end.
  bool ReadLine(std::string& line) {
    line.clear();
    for (;;) {
      pollfd p{FOut, POLLIN, 0};
      if (FOut < 0 || ::poll(&p, 1, kLineTimeoutMs) <= 0) return false;
      char c = 0;
      if (::read(FOut, &c, 1) != 1) return false;
      if (c == '\n') break;
      line += c;
    }
    Lines.push_back(line);
    return true;
  }
  void Signal(int signal) const { ::kill(FPid, signal); }
  void CloseOutput() {
    if (FOut >= 0) ::close(FOut);
    FOut = -1;
  }
  // Reads the rest of standard output and waits for the program; its exit
  // code, or -(signal) when a signal ended it.
  int Finish() {
    for (std::string line; ReadLine(line);) {
    }
    return Wait();
  }
  std::string Errors() const {
    std::ifstream in(FErrPath);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Lines;

 private:
  int Wait() {
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1000;
  }

  pid_t FPid = -1;
  int FOut = -1;
  std::string FErrPath;
};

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

// ---- stopped runs ---------------------------------------------------------------------

const std::regex kStoppedSummary(
    "The run was stopped before it finished: (Jobs|Library) database, table <[A-Za-z]+> was the last one checked\\.");

// Ctrl-C and SIGTERM, sent once the second Jobs table has begun: the run stops
// after the current table (after the current tables, when several run at
// once), its summary says so, the exit code is 3 and the log of what was done
// is saved.
TEST_F(RunTruth, CtrlCAndSigtermStopTheRunWhichSaysSoAndExitsWithThree) {
  UseLargeSample(FInstall);
  for (const auto& [signal, args] :
       {std::pair{SIGINT, std::vector<std::string>{"--format", "tsv"}},
        std::pair{SIGTERM, std::vector<std::string>{"--format", "tsv"}},
        std::pair{SIGTERM, std::vector<std::string>{"--mode", "repair", "--format", "tsv"}},
        std::pair{SIGTERM, std::vector<std::string>{"--jobs", "1", "--mode", "repair", "--format", "tsv"}},
        std::pair{SIGTERM, std::vector<std::string>{"--jobs", "4", "--format", "tsv"}}}) {
    std::string what;
    for (const std::string& a : args) what += " " + a;
    SCOPED_TRACE(std::to_string(signal) + what);
    const bool repair = std::find(args.begin(), args.end(), "repair") != args.end();
    const size_t logsBefore = AutoLogs(FInstall).size();
    TRunningDbCheck run(FInstall, args);
    ASSERT_TRUE(run.WaitForLine(repair ? "\tRepairing table <Items>" : "\tVerifying table <Items>"));
    run.Signal(signal);
    EXPECT_EQ(run.Finish(), 3) << run.Errors();
    ASSERT_FALSE(run.Lines.empty());
    EXPECT_TRUE(std::regex_match(run.Lines.back(), kStoppedSummary)) << run.Lines.back();
    int aborted = 0, tables = 0;
    for (const std::string& line : run.Lines) {
      aborted += line.find("\tCheck of Jobs Database Aborted ") != std::string::npos;
      tables += line.find("\tVerifying table <") != std::string::npos ||
                line.find("\tRepairing table <") != std::string::npos;
      EXPECT_EQ(line.find("No errors were detected."), std::string::npos);
      EXPECT_EQ(line.find("Any errors were repaired, none remain."), std::string::npos);
    }
    EXPECT_EQ(aborted, 1);
    EXPECT_LT(tables, 12 + 16);
    EXPECT_NE(run.Errors().find("stopping after the current table"), std::string::npos) << run.Errors();
    EXPECT_NE(run.Errors().find("log saved in"), std::string::npos) << run.Errors();
    EXPECT_EQ(AutoLogs(FInstall).size(), logsBefore + 1);
  }
}

// The three forms of a stopped run's summary.
TEST(RunTruthTexts, TheStoppedSummaryNamesWhereTheRunStopped) {
  EXPECT_EQ(StoppedMessage({"Jobs", "Items", ""}),
            "The run was stopped before it finished: Jobs database, table <Items> was the last one checked.");
  EXPECT_EQ(StoppedMessage({"Jobs", "", "Checking Job Locks table"}),
            "The run was stopped before it finished: Jobs database, \"Checking Job Locks table\" was the last check "
            "run.");
  EXPECT_EQ(StoppedMessage({}), "The run was stopped before it finished: no table was checked.");
}

// ---- a reader that goes away ----------------------------------------------------------

// quan_dbcheck --mode repair | head -3: the pipe's reader closes after three
// lines. The repair is not killed by SIGPIPE: it stops after the current table,
// saves its log and exits with 2 and one message on standard error.
TEST_F(RunTruth, AClosedPipeStopsARepairCleanlyWithItsLogSaved) {
  UseLargeSample(FInstall);
  TRunningDbCheck run(FInstall, {"--mode", "repair"});
  std::string line;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run.ReadLine(line));
  run.CloseOutput();
  EXPECT_EQ(run.Finish(), 2) << run.Errors();
  const std::string errors = run.Errors();
  EXPECT_NE(errors.find("quan_dbcheck: standard output cannot be written (Broken pipe): the run stopped after the "
                        "current table\n"),
            std::string::npos)
      << errors;
  const std::vector<fs::path> logs = AutoLogs(FInstall);
  ASSERT_EQ(logs.size(), 1u) << errors;
  const std::string log = ReadFile(logs[0]);
  EXPECT_NE(log.find("Check of Jobs Database Aborted "), std::string::npos);
  EXPECT_EQ(log.find("Check of Jobs Database Finished "), std::string::npos);
}

// Standard output on a full disk: the same clean stop, the condition named.
TEST_F(RunTruth, AFullDiskOnStandardOutputStopsTheRunWithTheConditionNamed) {
  ASSERT_TRUE(fs::exists("/dev/full")) << "/dev/full is missing";
  const TChildResult r =
      RunChild({"/bin/sh", "-c", std::string("exec '") + QUAN_DBCHECK_PATH + "' --mode check > /dev/full"},
               FInstall.Environment());
  EXPECT_EQ(r.ExitCode, 2) << r.Errors;
  EXPECT_NE(r.Errors.find("quan_dbcheck: standard output cannot be written (No space left on device): the run "
                          "stopped after the current table\n"),
            std::string::npos)
      << r.Errors;
  const std::vector<fs::path> logs = AutoLogs(FInstall);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(ReadFile(logs[0]).find("Check of Jobs Database Aborted "), std::string::npos);
}

// ---- a kill after a database's block ---------------------------------------------------

// A repair killed (SIGKILL) right after "Check of Jobs Database Finished": what
// the Jobs block's logical repairs wrote is on disk, in the held Jobs table too
// (the container job made for orphan items, which the Items records name).
TEST_F(RunTruth, ARepairKilledAfterTheJobsBlockKeepsThatBlocksWrites) {
  ASSERT_EQ(FInstall.Damage(FInstall.JobsFolder(), {"orphan-items"}), 0);
  TRunningDbCheck run(FInstall, {"--mode", "repair", "--format", "tsv"});
  ASSERT_TRUE(run.WaitForLine("\tCheck of Jobs Database Finished "));
  run.Signal(SIGKILL);
  EXPECT_EQ(run.Finish(), -SIGKILL);
  std::string orphanJob;
  bool created = false;
  const std::regex orphan("\tOrphan found: <.*>, Job ID ([0-9]+)$");
  for (const std::string& line : run.Lines) {
    std::smatch m;
    if (orphanJob.empty() && std::regex_search(line, m, orphan)) orphanJob = m[1];
    created = created || line.find("\tJob (ref 100) created to contain orphan item(s)") != std::string::npos;
  }
  ASSERT_TRUE(created) << "the repair made no container job";
  ASSERT_FALSE(orphanJob.empty());
  FInstall.StartUp();
  TDbRecord jobs("Jobs");
  ASSERT_TRUE(jobs.Find("JobID", qdb::TQdbVariant(std::stoi(orphanJob)))) << "job " << orphanJob << " is not on disk";
  EXPECT_EQ(jobs["Description"].AsString(), "(Ref 100) For ORPHAN Items");
  TDbRecord items("Items");
  EXPECT_TRUE(items.Find("JobID", qdb::TQdbVariant(std::stoi(orphanJob))));
}

// ---- two runs at once ------------------------------------------------------------------

// The first line a check run writes that the test cannot know in advance is
// the third: the two before it are these (C locale dates, 17 characters).
std::string FirstTwoTsvLines(const TInstallation& install) {
  return "0\ttitle\tCheck of Jobs Database (" + install.JobsFolder() + "/) Started 01/01/00 00:00:00\n" +
         "1\tsection\tPhysical Data Integrity Check\n";
}

// Whether `pid` waits in a write to its standard output (/proc/PID/syscall).
bool WaitsWritingStandardOutput(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, fd;
  in >> number >> fd;
  return number == std::to_string(SYS_write) && fd == "0x1";
}

// A check-only run holds the databases: a second run started while the first
// waits on its reader is refused with the lock message, also when the first
// waits at the line of the held Jobs table's own row (it logs that line while
// the table is still held). Both check the Jobs database only, so that the
// Jobs table alone keeps the second run out. The first run's standard output is a pipe of one
// page that the test filled so that exactly the first two lines fit: the
// first run then waits writing "Verifying table <Jobs>".
TEST_F(RunTruth, ASecondCheckRunIsRefusedWhileACheckRunHoldsTheDatabases) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::fcntl(out[1], F_SETPIPE_SZ, 4096), 4096) << "a pipe of one page cannot be made";
  const std::string filler(4096 - FirstTwoTsvLines(FInstall).size(), 'x');
  ASSERT_EQ(::write(out[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
  std::vector<std::string> env = FInstall.Environment();
  env.push_back("LC_ALL=C");
  const pid_t first = ::fork();
  if (first == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::dup2(::open("/dev/null", O_WRONLY), 2);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    ::execl(QUAN_DBCHECK_PATH, QUAN_DBCHECK_PATH, "--jobs-only", "--mode", "check", "--format", "tsv",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  bool waiting = false;
  for (int i = 0; i < 2000 && !(waiting = WaitsWritingStandardOutput(first)); ++i) ::poll(nullptr, 0, 10);
  EXPECT_TRUE(waiting) << "the first run does not wait on its output";
  const TChildResult second = DbCheck({"--jobs-only", "--mode", "check"});
  EXPECT_EQ(second.ExitCode, 4) << "both runs were allowed, or the refusal lost its own exit code";
  EXPECT_NE(second.Errors.find("is currently locked for maintenance"), std::string::npos) << second.Errors;
  EXPECT_EQ(second.Output, "");
  // The first run goes on and finishes alone.
  const std::string output = ReadAll(out[0]);
  ::close(out[0]);
  int status = 0;
  ::waitpid(first, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find(filler + "0\ttitle\tCheck of Jobs Database ("), std::string::npos);
  EXPECT_NE(output.find("\n2\tplain\tVerifying table <Jobs>\n"), std::string::npos);
  EXPECT_EQ(output.find("\tcaught\t"), std::string::npos) << output;
}

// ---- an account that can only read the databases ------------------------------------

// Runs `args` as the account "nobody" (setpriv), which may read the
// installation but write only its own settings folder; this test program runs
// as root, which no file permission stops.
TChildResult RunAsNobody(const TInstallation& install, std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  return RunChild(args, install.Environment());
}

// A check-only run works on databases this account can only read (the lock
// file, made by an earlier run, can only be read too); the writing modes and
// qdbtool's repair name the permission problem as one.
TEST_F(RunTruth, AnAccountThatCanOnlyReadChecksAndIsToldItMayNotWrite) {
  ASSERT_EQ(::geteuid(), 0u) << "the test makes the read-only case real with the account nobody: it needs root";
  ASSERT_TRUE(fs::exists("/usr/bin/setpriv")) << "setpriv (util-linux) is missing: the read-only case cannot be made";
  ASSERT_EQ(DbCheck({"--jobs-only"}).ExitCode, 0);  // leaves the folders' lock files behind
  ASSERT_TRUE(fs::exists(FInstall.JobsFolder() + "/qdb.lck"));
  const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(FInstall.Root(), readable);
  for (const auto& e : fs::recursive_directory_iterator(FInstall.Root()))
    fs::permissions(e.path(), e.is_directory() ? readable : fs::perms::owner_read | fs::perms::owner_write |
                                                                fs::perms::group_read | fs::perms::others_read);
  const std::string settings = FInstall.Product + "/Settings";
  for (const std::string& path : {settings, FInstall.RepairLogs()}) ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  for (const auto& e : fs::directory_iterator(FInstall.RepairLogs())) fs::remove(e.path());
  const TChildResult probe = RunAsNobody(FInstall, {"/usr/bin/touch", FInstall.JobsFolder() + "/probe"});
  ASSERT_NE(probe.ExitCode, 0) << "nobody may write the Jobs folder: the case is not read-only";

  TChildResult r = RunAsNobody(FInstall, {QUAN_DBCHECK_PATH, "--mode", "check", "--format", "tsv"});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_TRUE(r.Output.ends_with("\nNo errors were detected.\n")) << r.Output;
  EXPECT_EQ(r.Output.find("\tcaught\t"), std::string::npos) << r.Output;
  EXPECT_EQ(AutoLogs(FInstall).size(), 1u) << r.Errors;

  for (const char* mode : {"repair", "optimize"}) {
    r = RunAsNobody(FInstall, {QUAN_DBCHECK_PATH, "--mode", mode});
    EXPECT_EQ(r.ExitCode, 2) << mode;
    EXPECT_EQ(r.Errors, "quan_dbcheck: no write permission for <" + FInstall.JobsFolder() + ">: --mode " + mode +
                            " writes the database files (--mode check needs only read access)\n");
    EXPECT_EQ(r.Output, "");
  }

  const std::string passwords = FInstall.Root() + "/passwords";
  std::ofstream(passwords) << kJobsPassword << "\n";
  fs::permissions(passwords, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const std::string users = FInstall.JobsFolder() + "/Users";
  r = RunAsNobody(FInstall, {QDBTOOL_PATH, "--password-file", passwords, "verify", users});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  r = RunAsNobody(FInstall, {QDBTOOL_PATH, "--password-file", passwords, "repair", users});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Errors.find("(no write permission for <" + FInstall.JobsFolder() + ">)"), std::string::npos) << r.Errors;
  EXPECT_EQ(r.Errors.find("in use by another program"), std::string::npos) << r.Errors;
}

// ---- colour -----------------------------------------------------------------------

// On a terminal (a real pseudo-terminal, through script(1)) the kinds are
// coloured; NO_COLOR or a dumb terminal turn the colour off, and the kind
// markers stay.
TEST_F(RunTruth, ColourOnlyOnATerminalThatWantsIt) {
  ASSERT_TRUE(fs::exists("/usr/bin/script")) << "script(1) is needed for the pseudo-terminal";
  const auto onTerminal = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> env = FInstall.Environment();
    env.insert(env.end(), extra.begin(), extra.end());
    return RunChild({"/usr/bin/script", "-qec", std::string("'") + QUAN_DBCHECK_PATH + "' --jobs-only", "/dev/null"},
                    env);
  };
  const TChildResult coloured = onTerminal({"TERM=xterm", "NO_COLOR="});
  EXPECT_NE(coloured.Output.find("\x1b[0m"), std::string::npos) << coloured.Output << coloured.Errors;
  for (const std::vector<std::string>& extra : {std::vector<std::string>{"TERM=xterm", "NO_COLOR=1"},
                                               std::vector<std::string>{"TERM=dumb", "NO_COLOR="}}) {
    SCOPED_TRACE(extra[0] + " " + extra[1]);
    const TChildResult plain = onTerminal(extra);
    EXPECT_NE(plain.Output.find("Check of Jobs Database Finished"), std::string::npos) << plain.Output;
    EXPECT_EQ(plain.Output.find("\x1b[0m"), std::string::npos) << "no colour: " << plain.Output;
  }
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
