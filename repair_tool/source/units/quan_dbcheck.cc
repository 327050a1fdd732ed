// quan_dbcheck: the check run of quan_dbrepair without a window, for cron jobs
// and servers. It finds its installation as the window does (installation
// settings, Qvant.INI), runs the same controller and saves the log into
// "Repair Logs" the same way (the ten newest automatic logs remain).
//
//   quan_dbcheck [--jobs-only | --library-only] [--mode check|optimize|repair]
//                [--reconstruct-indexes] [--format text|tsv] [--engine-log]
//
// Standard output: the log lines as they come. Text format: two spaces per
// indent level, the kind shown by colour on a terminal and by a marker
// otherwise; tsv: "indent<TAB>kind<TAB>text" per line. The summary message is
// the last line. --engine-log adds the engine's own verify and repair lines
// under each table (kind "engine" in tsv). Interrupt (Ctrl-C) asks the run to
// stop after the current table, as the window's Stop button does.
//
// Exit codes: 0 no error remains; 1 errors remain; 2 the run could not start
// (start-up or lock messages, a wrong command line), the message on standard error.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/access/qdb_text.h"
#include "repair_tool/source/forms/repair_log.h"
#include "repair_tool/source/forms/repair_log_files.h"
#include "repair_tool/source/units/check_run.h"
#include "repair_tool/source/units/message_boxes.h"
#include "repair_tool/source/units/startup.h"

namespace {

using namespace quan;

constexpr const char* kUsage =
    "usage: quan_dbcheck [--jobs-only | --library-only] [--mode check|optimize|repair]\n"
    "                    [--reconstruct-indexes] [--format text|tsv] [--engine-log]";

volatile std::sig_atomic_t gInterrupted = 0;
extern "C" void OnInterrupt(int) { gInterrupted = 1; }

struct TOptions {
  TRunChoices Choices;
  bool Tsv = false;
  bool EngineLog = false;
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
      : FOptions(options), FFiles(files), FColour(!options.Tsv && ::isatty(STDOUT_FILENO) == 1) {}

  TCheckRun* Run = nullptr;
  bool Saved = false;
  TRepairLog Log;

  TRunChoices Choices() override { return FOptions.Choices; }
  void AddLogLine(uint16_t indent, uint16_t kind, const std::string& text) override {
    Log.Add(indent, kind, text);
    FLastIndent = indent;
    const TKindLook& look = kLooks[kind < 7 ? kind : 0];
    if (FOptions.Tsv) {
      std::printf("%u\t%s\t%s\n", indent, look.TsvName, text.c_str());
    } else {
      const std::string pad(2u * indent, ' ');
      if (FColour) std::printf("%s%s%s\033[0m\n", pad.c_str(), look.Colour, text.c_str());
      else std::printf("%s%s%s\n", look.Marker, pad.c_str(), text.c_str());
    }
    std::fflush(stdout);
  }
  void EngineLogLine(const std::string&, const std::string& line) override {
    if (!FOptions.EngineLog) return;
    const unsigned indent = FLastIndent + 1u;
    if (FOptions.Tsv) std::printf("%u\tengine\t%s\n", indent, line.c_str());
    else std::printf("%s%s%s\n", FColour ? "" : "    ", std::string(2u * indent, ' ').c_str(), line.c_str());
    std::fflush(stdout);
  }
  void ClearLog() override { Log.Clear(); }
  void AutoSaveLog() override { Saved = FFiles.AutoSaveLog(Log, std::time(nullptr)); }
  void BeginBusy(const std::string&, int) override {}
  void StepBusy() override {}
  void EndBusy() override {}
  void StartStep(int) override { PollInterrupt(); }
  void StepDone() override { PollInterrupt(); }
  void EndStep() override { PollInterrupt(); }
  void ShowMessage(TMessageKind, const std::string& text) override {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }

 private:
  void PollInterrupt() {
    if (gInterrupted != 0 && Run != nullptr && !Run->StopChecking()) {
      std::fprintf(stderr, "quan_dbcheck: stopping after the current table\n");
      Run->RequestStop();
    }
  }

  const TOptions& FOptions;
  TRepairLogFiles& FFiles;
  bool FColour;
  unsigned FLastIndent = 0;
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
    } else if (a == "--mode" || a == "--format") {
      if (i + 1 == args.size()) throw TUsageError{a + " needs a value"};
      const std::string v = args[++i];
      if (a == "--mode") {
        if (v == "check") o.Choices.Mode = TRunMode::CheckOnly;
        else if (v == "optimize") o.Choices.Mode = TRunMode::CheckNOptimize;
        else if (v == "repair") o.Choices.Mode = TRunMode::RepairNOptimize;
        else throw TUsageError{"--mode takes check, optimize or repair"};
      } else {
        if (v != "text" && v != "tsv") throw TUsageError{"--format takes text or tsv"};
        o.Tsv = v == "tsv";
      }
    } else if (a == "--help" || a == "-h") {
      throw TUsageError{""};
    } else {
      throw TUsageError{"unknown argument " + a};
    }
  }
  if (!o.Choices.CheckJobs && !o.Choices.CheckLibrary) throw TUsageError{"--jobs-only and --library-only exclude each other"};
  if (o.Choices.ReconstructIndexes && o.Choices.Mode != TRunMode::RepairNOptimize)
    throw TUsageError{"--reconstruct-indexes needs --mode repair"};
  return o;
}

int Fail(const std::exception& e) {
  std::fprintf(stderr, "quan_dbcheck: %s\n", qdb::MessageToUtf8(e.what()).c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  try {
    options = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const TUsageError& e) {
    if (!e.Text.empty()) std::fprintf(stderr, "quan_dbcheck: %s\n", e.Text.c_str());
    std::fprintf(stderr, "%s\n", kUsage);
    return e.Text.empty() ? 0 : 2;
  }
  TRepairLogFiles files;
  try {
    ResolveSettingsPaths();
    ResolveDatabaseFolders();
    OpenDatabasesAtStartup();
    files.ActivationStep(SettingsFolder());
  } catch (const std::exception& e) {
    CloseDatabases();
    return Fail(e);
  }
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  TConsoleRunView view(options, files);
  int code = 2;
  {
    TCheckRun run(view, ResolvedRunDatabases());
    view.Run = &run;
    try {
      code = run.StartCheck() ? 0 : 1;
    } catch (const std::exception& e) {
      // A lock refusal: the run did not start. An error escaping the run: it did.
      code = view.Log.Empty() ? Fail(e) : (Fail(e), 1);
    }
  }
  CloseDatabases();
  if (view.Saved) std::fprintf(stderr, "quan_dbcheck: log saved in <%s>\n", files.RepairLogsPath().c_str());
  return code;
}
