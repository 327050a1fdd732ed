#include "repair_tool/source/dbcheck/dbcheck_args.h"

#include <algorithm>
#include <map>
#include <memory>

#include "app/command_line.h"

namespace quan {
namespace {

const char* const kFooter =
    "Checks the Jobs and the Library database of the current user's installation\n"
    "(or of each --installation) as the window does and saves the log into\n"
    "\"Repair Logs\". Ctrl-C or SIGTERM stops the run after the current table.\n"
    "\n"
    "exit codes:\n"
    "  0  no error remains\n"
    "  1  errors remain\n"
    "  2  the run could not start (a start-up message, a wrong command line), or\n"
    "     its standard output could not be written\n"
    "  3  the run was stopped (Ctrl-C, SIGTERM) before it finished\n"
    "  4  another program holds the databases (also after --wait SECONDS)\n"
    "\n"
    "environment:\n"
    "  XDG_DATA_HOME            the per-user application data folder (default\n"
    "                           ~/.local/share), holding\n"
    "                           Quantiva/<product>/{Jobs,Library,Settings}\n"
    "  QUANTIVA_COMMON_APPDATA  the all-users application data folder (default\n"
    "                           /var/lib): Quantiva/Installation.ini\n"
    "  TMPDIR                   folder of an index rebuild's temporary files\n"
    "  NO_COLOR, TERM=dumb      no colour on a terminal\n"
    "  TZ, LC_TIME              the time zone and the date format of the log\n";

// A check whose description stays out of the help (the type name says it).
CLI::Validator Silent(CLI::Validator check) { return check.description(""); }

struct TParsedLine {
  TDbCheckOptions Options;
  bool JobsOnly = false;
  bool LibraryOnly = false;
  std::string Mode = "check";
  std::string Format = "text";
  int Jobs = 0;
};

std::unique_ptr<CLI::App> BuildCommandLine(TParsedLine& p) {
  auto app = std::make_unique<CLI::App>(
      "quan_dbcheck: the check run of quan_dbrepair without a window, for cron jobs and servers", "quan_dbcheck");
  SetUpCommandLine(*app, kFooter);
  TDbCheckOptions& o = p.Options;
  CLI::Option* jobsOnly =
      app->add_flag("--jobs-only", p.JobsOnly, "check the Jobs database only")->disable_flag_override();
  app->add_flag("--library-only", p.LibraryOnly, "check the Library database only")
      ->disable_flag_override()
      ->excludes(jobsOnly);
  app->add_option("--mode", p.Mode, "check (read-only, the default), optimize, or repair and optimize")
      ->type_name("check|optimize|repair")
      ->check(Silent(CLI::IsMember({"check", "optimize", "repair"})));
  app->add_flag("--reconstruct-indexes", o.Choices.ReconstructIndexes, "rebuild every index (with --mode repair)")
      ->disable_flag_override();
  app->add_option("--format", p.Format, "the output: text (the default), tsv (indent, kind, text) or json lines")
      ->type_name("text|tsv|json")
      ->check(Silent(CLI::IsMember({"text", "tsv", "json"})));
  app->add_flag("--engine-log", o.EngineLog, "add the engine's own lines under each table")->disable_flag_override();
  app->add_flag("--deep", o.Deep, "add a deep verification of every chain and tree (lines \"Deep: ...\")")
      ->disable_flag_override();
  app->add_flag("--no-backup", o.NoBackup, "no copies of the tables a repair changes (with --mode repair)")
      ->disable_flag_override();
  app->add_flag("--quiet", o.Quiet, "only the findings, the repairs, the summaries and the closing message")
      ->disable_flag_override();
  app->add_option("--jobs", p.Jobs, "tables checked at the same time (default: the processors, at most 8)")
      ->type_name("N")
      ->check(Silent(CLI::Range(0, 1024)));
  app->add_option("--wait", o.WaitSeconds,
                  "while another program holds the databases, try again for up to SECONDS before giving up "
                  "(exit code 4)")
      ->type_name("SECONDS")
      ->check(Silent(CLI::Range(0, 7 * 24 * 3600)));
  app->add_option("--installation", o.Installations,
                  "check the installation whose data lie in DIR (DIR/Quantiva); repeatable, each by a run of its "
                  "own")
      ->type_name("DIR")
      ->allow_extra_args(false)
      ->check([](const std::string& folder) { return folder.empty() ? std::string("needs a folder") : std::string(); });
  return app;
}

bool AsksForJson(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--format=json") return true;
    if (args[i] == "--format" && i + 1 < args.size() && args[i + 1] == "json") return true;
  }
  return false;
}

// The arguments without "--installation DIR" and "--installation=DIR", for the
// child run of each installation.
std::vector<std::string> WithoutInstallations(const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--installation") {
      ++i;
      continue;
    }
    if (args[i].starts_with("--installation=")) continue;
    rest.push_back(args[i]);
  }
  return rest;
}

}  // namespace

std::string DbCheckHelpText() {
  TParsedLine p;
  return HelpText(*BuildCommandLine(p));
}

TDbCheckOptions ParseArguments(const std::vector<std::string>& args) {
  TParsedLine p;
  const bool json = AsksForJson(args);
  {
    std::unique_ptr<CLI::App> app = BuildCommandLine(p);
    TParsed parsed = TParsed::Run;
    try {
      parsed = ParseCommandLine(*app, args);
    } catch (const ECommandLineError& e) {
      throw TUsageError{e.what(), json};
    }
    if (parsed != TParsed::Run) {
      TDbCheckOptions request;
      request.Help = parsed == TParsed::Help;
      request.Version = parsed == TParsed::Version;
      return request;
    }
  }
  TDbCheckOptions o = p.Options;
  o.Choices.CheckLibrary = !p.JobsOnly;
  o.Choices.CheckJobs = !p.LibraryOnly;
  static const std::map<std::string, TRunMode> kModes = {
      {"check", TRunMode::CheckOnly}, {"optimize", TRunMode::CheckNOptimize}, {"repair", TRunMode::RepairNOptimize}};
  o.Choices.Mode = kModes.at(p.Mode);
  o.Choices.Jobs = p.Jobs;
  o.Tsv = p.Format == "tsv";
  o.Json = p.Format == "json";
  if (o.Choices.ReconstructIndexes && o.Choices.Mode != TRunMode::RepairNOptimize)
    throw TUsageError{"--reconstruct-indexes needs --mode repair", json};
  if (o.NoBackup && o.Choices.Mode != TRunMode::RepairNOptimize)
    throw TUsageError{"--no-backup needs --mode repair", json};
  o.ChildArgs = WithoutInstallations(args);
  return o;
}

}  // namespace quan
