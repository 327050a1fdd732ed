// quan_dbcheck: the check run of quan_dbrepair without a window, for cron jobs
// and servers. It finds its installation as the window does (installation
// settings, Qvant.INI), runs the same controller and saves the log into
// "Repair Logs" the same way (the ten newest automatic logs remain).
//
//   quan_dbcheck [--jobs-only | --library-only] [--mode check|optimize|repair]
//                [--reconstruct-indexes] [--format text|tsv|json] [--engine-log]
//                [--deep] [--no-backup] [--quiet] [--installation DIR]...
//
// --installation DIR (repeatable): check the installation whose data lie in
// DIR (DIR stands for both the per-user and the common application data
// folder, so DIR/Quantiva holds the installation settings and the product
// folder); each installation is checked by a child run of this program, one
// after the other, and the exit code is the worst of theirs. Without it, the
// installation of the current user is checked.
//
// Additions to the window's run: after each table's verify or repair a
// summary line of what it covered (kind "summary"); --deep adds a deep
// verification whose lines ("Deep: ...", kind "deep") are shown even without
// --engine-log. The repair's backups and side files are the controller's, as
// in the window (repair_backups.h); --no-backup leaves out the copies. --quiet shows only findings (errors, warnings, repairs,
// deep lines), the summary lines and the closing message, for cron mail. On
// a terminal a progress bar with rate and time left runs on standard error.
//
// Standard output: the log lines as they come. Text format: two spaces per
// indent level, the kind shown by colour on a terminal and by a marker
// otherwise; tsv: "indent<TAB>kind<TAB>text" per line; json: the same three as
// {"indent":N,"kind":"error","text":"..."} per line (UTF-8; the closing
// message has the kind "message"). The summary message is
// the last line. --engine-log adds the engine's own verify and repair lines
// under each table (kind "engine" in tsv). Interrupt (Ctrl-C) and SIGTERM ask
// the run to stop after the current table, as the window's Stop button does;
// the summary then says that the run was stopped before it finished.
// Standard output that can no longer be written (a reader that went away, a
// full disk) never ends the run at once: SIGPIPE is ignored, nothing more is
// written there, the run stops after the current table and saves its log.
//
// A check-only run writes no table: it works on databases that the account
// can only read. The optimizing modes first make sure that the account may
// write the chosen database folders and their table files.
//
// Exit codes: 0 no error remains; 1 errors remain; 2 the run could not start
// (start-up or lock messages, a wrong command line) or its standard output
// could not be written, the message on standard error; 3 the run was stopped
// (Ctrl-C, SIGTERM) before it finished.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "app/core_dumps.h"
#include "app/json_text.h"
#include "app/progress_bar.h"
#include "app/write_access.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/checks/check_sequences.h"
#include "repair_tool/source/units/databases_dm.h"
#include "repair_tool/source/units/message_boxes.h"
#include "repair_tool/source/units/repair_log.h"
#include "repair_tool/source/units/repair_log_files.h"
#include "repair_tool/source/units/startup.h"

namespace {

using namespace quan;

constexpr const char* kUsage =
    "usage: quan_dbcheck [--jobs-only | --library-only] [--mode check|optimize|repair]\n"
    "                    [--reconstruct-indexes] [--format text|tsv|json] [--engine-log]\n"
    "                    [--deep] [--no-backup] [--quiet] [--installation DIR]...\n"
    "exit codes: 0 no error remains; 1 errors remain; 2 the run could not start, or its\n"
    "            standard output could not be written; 3 the run was stopped (Ctrl-C,\n"
    "            SIGTERM) before it finished";

// Exit codes.
constexpr int kExitClean = 0;
constexpr int kExitErrors = 1;
constexpr int kExitFailed = 2;
constexpr int kExitStopped = 3;

volatile std::sig_atomic_t gInterrupted = 0;
extern "C" void OnInterrupt(int) { gInterrupted = 1; }

struct TOptions {
  TRunChoices Choices;
  bool Tsv = false;
  bool Json = false;  // one object per line: {"indent":N,"kind":K,"text":T}
  bool EngineLog = false;
  bool Deep = false;
  bool NoBackup = false;
  bool Quiet = false;
  std::vector<std::string> Installations;
  std::vector<std::string> ChildArgs;  // the arguments without --installation
};

// Marker and colour of each log kind (0 plain ... 6 repair done).
struct TKindLook {
  const char* Marker;
  const char* Colour;
  const char* TsvName;
};
constexpr TKindLook kLooks[] = {
    {"    ", "", "plain"},          {"=== ", "\033[1m", "title"},     {"--- ", "\033[1;34m", "section"},
    {"!!! ", "\033[31m", "caught"}, {"ERR ", "\033[1;31m", "error"},  {"WRN ", "\033[33m", "warning"},
    {"FIX ", "\033[32m", "repair"},
};

class TConsoleRunView final : public IRunView {
 public:
  TConsoleRunView(const TOptions& options, TRepairLogFiles& files)
      : FOptions(options),
        FFiles(files),
        FColour(!options.Tsv && !options.Json && ::isatty(STDOUT_FILENO) == 1),
        FBar(std::cerr, ::isatty(STDERR_FILENO) == 1) {}

  TCheckRun* Run = nullptr;
  bool Saved = false;
  TRepairLog Log;

  TRunChoices Choices() override { return FOptions.Choices; }
  void AddLogLine(uint16_t indent, uint16_t kind, const std::string& text) override {
    Log.Add(indent, kind, text);
    FLastIndent = indent;
    // Quiet: the findings only (caught errors, errors, warnings, repairs).
    if (FOptions.Quiet && kind < 3) return;
    if (!OutputOpen()) return;
    FBar.Clear();
    const TKindLook& look = kLooks[kind < 7 ? kind : 0];
    if (FOptions.Json) {
      PrintJson(indent, look.TsvName, text);
    } else if (FOptions.Tsv) {
      std::printf("%u\t%s\t%s\n", indent, look.TsvName, text.c_str());
    } else {
      const std::string pad(2u * indent, ' ');
      if (FColour) std::printf("%s%s%s\033[0m\n", pad.c_str(), look.Colour, text.c_str());
      else std::printf("%s%s%s\n", look.Marker, pad.c_str(), text.c_str());
    }
    FlushOutput();
  }
  void EngineLogLine(const std::string&, const std::string& line) override {
    const bool deep = line.rfind("Deep: ", 0) == 0;
    if (deep) ++DeepFindings;
    if (!FOptions.EngineLog && !deep) return;
    PrintExtra(deep ? "deep" : "engine", deep ? "DEEP" : "    ", line);
  }
  // A line beside the window's log, under the table's line: the engine's,
  // a deep finding, a summary.
  void PrintExtra(const char* tsvKind, const char* marker, const std::string& line) {
    if (!OutputOpen()) return;
    FBar.Clear();
    const unsigned indent = FLastIndent + 1u;
    if (FOptions.Json) PrintJson(indent, tsvKind, line);
    else if (FOptions.Tsv) std::printf("%u\t%s\t%s\n", indent, tsvKind, line.c_str());
    else std::printf("%s%s%s\n", FColour ? "" : marker, std::string(2u * indent, ' ').c_str(), line.c_str());
    FlushOutput();
  }
  // The texts are UTF-8 or, for the engine's messages, Windows-1252.
  static void PrintJson(unsigned indent, const char* kind, const std::string& text) {
    std::printf("{\"indent\":%u,\"kind\":\"%s\",\"text\":%s}\n", indent, kind,
                JsonString(qdb::MessageToUtf8(text)).c_str());
  }
  void Progress(const std::string& step, uint16_t percent) { FBar.Report(qdb::MessageToUtf8(step), percent); }
  int DeepFindings = 0;
  void ClearLog() override { Log.Clear(); }
  void AutoSaveLog() override { Saved = FFiles.AutoSaveLog(Log, std::time(nullptr)); }
  void BeginBusy(const std::string&, int) override {}
  void StepBusy() override {}
  void EndBusy() override {}
  void StartStep(int) override { PollInterrupt(); }
  void StepDone() override { PollInterrupt(); }
  void EndStep() override { PollInterrupt(); }
  void ShowMessage(TMessageKind, const std::string& text) override {
    if (!OutputOpen()) return;
    FBar.Clear();
    if (FOptions.Json) PrintJson(0, "message", text);
    else std::printf("%s\n", text.c_str());
    FlushOutput();
  }

  // The error number of the first failed write to standard output (0: none).
  int OutputError() const { return FOutputError; }

 private:
  bool OutputOpen() const { return FOutputError == 0; }
  // A line is out only when it reached the reader: a write that failed (the
  // reader went away, the disk is full) closes standard output for the rest
  // of the run and asks the run to stop after the current table.
  void FlushOutput() {
    const int before = errno;
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      FOutputError = errno != 0 ? errno : EIO;
      if (Run != nullptr) Run->RequestStop();
      return;
    }
    errno = before;
  }
  void PollInterrupt() {
    if (gInterrupted != 0 && Run != nullptr && !Run->StopChecking()) {
      std::fprintf(stderr, "quan_dbcheck: stopping after the current table\n");
      Run->RequestStop();
    }
  }

  const TOptions& FOptions;
  TRepairLogFiles& FFiles;
  bool FColour;
  quan::TProgressBar FBar;
  unsigned FLastIndent = 0;
  int FOutputError = 0;
};

struct TUsageError {
  std::string Text;
};

TOptions ParseArguments(const std::vector<std::string>& args) {
  TOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--jobs-only") {
      o.Choices.CheckLibrary = false;
    } else if (a == "--library-only") {
      o.Choices.CheckJobs = false;
    } else if (a == "--reconstruct-indexes") {
      o.Choices.ReconstructIndexes = true;
    } else if (a == "--engine-log") {
      o.EngineLog = true;
    } else if (a == "--deep") {
      o.Deep = true;
    } else if (a == "--no-backup") {
      o.NoBackup = true;
    } else if (a == "--quiet") {
      o.Quiet = true;
    } else if (a == "--installation") {
      if (i + 1 == args.size() || args[i + 1].empty()) throw TUsageError{a + " needs a folder"};
      o.Installations.push_back(args[++i]);
      continue;
    } else if (a == "--mode" || a == "--format") {
      if (i + 1 == args.size()) throw TUsageError{a + " needs a value"};
      const std::string v = args[++i];
      if (a == "--mode") {
        if (v == "check") o.Choices.Mode = TRunMode::CheckOnly;
        else if (v == "optimize") o.Choices.Mode = TRunMode::CheckNOptimize;
        else if (v == "repair") o.Choices.Mode = TRunMode::RepairNOptimize;
        else throw TUsageError{"--mode takes check, optimize or repair"};
      } else {
        if (v != "text" && v != "tsv" && v != "json") throw TUsageError{"--format takes text, tsv or json"};
        o.Tsv = v == "tsv";
        o.Json = v == "json";
      }
    } else if (a == "--help" || a == "-h") {
      throw TUsageError{""};
    } else {
      throw TUsageError{"unknown argument " + a};
    }
    o.ChildArgs.push_back(a);
    if (a == "--mode" || a == "--format") o.ChildArgs.push_back(args[i]);
  }
  if (!o.Choices.CheckJobs && !o.Choices.CheckLibrary) throw TUsageError{"--jobs-only and --library-only exclude each other"};
  if (o.Choices.ReconstructIndexes && o.Choices.Mode != TRunMode::RepairNOptimize)
    throw TUsageError{"--reconstruct-indexes needs --mode repair"};
  if (o.NoBackup && o.Choices.Mode != TRunMode::RepairNOptimize) throw TUsageError{"--no-backup needs --mode repair"};
  return o;
}

int Fail(const std::exception& e) {
  std::fprintf(stderr, "quan_dbcheck: %s\n", qdb::MessageToUtf8(e.what()).c_str());
  return 2;
}

// Checks each installation by a child run of this program whose application
// data folders are the installation's folder; returns the worst exit code.
// Ctrl-C or SIGTERM asks the running child to stop (it may not have been sent
// the signal itself) and no further installation is checked.
int RunInstallations(const TOptions& options) {
  struct sigaction stop {};
  stop.sa_handler = OnInterrupt;  // no SA_RESTART: the wait below wakes up
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGTERM, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  int worst = 0;
  for (const std::string& folder : options.Installations) {
    if (gInterrupted != 0) break;
    if (options.Json)
      std::printf("{\"indent\":0,\"kind\":\"installation\",\"text\":%s}\n", JsonString(folder).c_str());
    else
      std::printf("%sInstallation <%s>\n", options.Tsv ? "0\tinstallation\t" : "=== ", folder.c_str());
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      std::fprintf(stderr, "quan_dbcheck: standard output cannot be written: %s\n", std::strerror(errno));
      return kExitFailed;
    }
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
      ::setenv("QUANTIVA_COMMON_APPDATA", folder.c_str(), 1);
      std::vector<char*> argv;
      std::string self = "/proc/self/exe";
      argv.push_back(self.data());
      std::vector<std::string> args = options.ChildArgs;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(self.c_str(), argv.data());
      std::_Exit(2);
    }
    int status = 0;
    pid_t waited = -1;
    bool forwarded = false;
    while (child > 0) {
      if (gInterrupted != 0 && !forwarded) {
        ::kill(child, SIGTERM);
        forwarded = true;
      }
      waited = ::waitpid(child, &status, 0);
      if (waited >= 0 || errno != EINTR) break;
    }
    const int code = child > 0 && waited == child && WIFEXITED(status) ? WEXITSTATUS(status) : kExitFailed;
    if (code > worst) worst = code;
  }
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  quan::platform::SwitchCoreDumpsOff();
  TOptions options;
  try {
    options = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const TUsageError& e) {
    if (!e.Text.empty()) std::fprintf(stderr, "quan_dbcheck: %s\n", e.Text.c_str());
    std::fprintf(stderr, "%s\n", kUsage);
    return e.Text.empty() ? 0 : 2;
  }
  if (!options.Installations.empty()) return RunInstallations(options);
  TRepairLogFiles files;
  const bool checkOnly = options.Choices.Mode == TRunMode::CheckOnly;
  try {
    ResolveSettingsPaths();
    ResolveDatabaseFolders();
    // The optimizing modes write every table and make files beside them: an
    // account that may not is told so before anything starts. A check-only
    // run writes no table and works on databases it can only read.
    if (!checkOnly) {
      const qdb::TQdbEngine& engine = qdb::TQdbEngine::Default();
      const std::vector<std::string> extensions = {engine.TableDataExtension(), engine.TableIndexExtension(),
                                                   engine.TableBlobExtension()};
      for (const auto& [chosen, folder] : {std::pair{options.Choices.CheckJobs, JobsFolder()},
                                           std::pair{options.Choices.CheckLibrary, LibraryFolder()}}) {
        const std::string path = chosen ? FirstUnwritablePath(FolderWritePaths(folder, extensions)) : std::string();
        if (!path.empty())
          throw qdb::Exception("no write permission for <" + path + ">: --mode " +
                               (options.Choices.Mode == TRunMode::RepairNOptimize ? "repair" : "optimize") +
                               " writes the database files (--mode check needs only read access)");
      }
    }
    OpenDatabasesAtStartup(checkOnly);
    files.ActivationStep(SettingsFolder());
  } catch (const std::exception& e) {
    CloseDatabases();
    return Fail(e);
  }
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  // A reader that goes away shows as a failed write (TConsoleRunView).
  std::signal(SIGPIPE, SIG_IGN);
  TConsoleRunView view(options, files);
  int code = 2;
  bool stopped = false;
  {
    TCheckRun run(view, ResolvedRunDatabases(), LogicalChecks());
    view.Run = &run;
    qdb::TQdbTable& table = run.Context().tbl2;
    table.DeepVerify = options.Deep;
    // The controller keeps the backups and side files of a repair.
    run.Backups().Enabled = !options.NoBackup;
    table.OnCoverage = [&](qdb::TQdbComponent*, const qdb::TTableCoverage& coverage) {
      view.PrintExtra("summary", "SUM ", qdb::MessageToUtf8(qdb::CoverageLine(coverage)));
    };
    table.OnVerifyProgress = table.OnRepairProgress = [&](qdb::TQdbComponent*, const std::string& step,
                                                          uint16_t percent) { view.Progress(step, percent); };
    try {
      code = run.StartCheck() ? kExitClean : kExitErrors;
      stopped = run.Stopped();
      if (stopped) code = kExitStopped;
    } catch (const std::exception& e) {
      // A lock refusal: the run did not start. An error escaping the run: it did.
      code = view.Log.Empty() ? Fail(e) : (Fail(e), 1);
    }
  }
  CloseDatabases();
  if (code == 0 && view.DeepFindings > 0) code = 1;
  if (view.OutputError() != 0) {
    std::fprintf(stderr, "quan_dbcheck: standard output cannot be written (%s)%s\n", std::strerror(view.OutputError()),
                 stopped ? ": the run stopped after the current table" : "");
    code = kExitFailed;
  }
  if (view.Saved) std::fprintf(stderr, "quan_dbcheck: log saved in <%s>\n", files.RepairLogsPath().c_str());
  return code;
}
