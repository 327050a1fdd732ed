// quan_dbcheck's command line (app/command_line.h for the conventions):
//
//   quan_dbcheck [--jobs-only | --library-only] [--mode check|optimize|repair]
//                [--reconstruct-indexes] [--format text|tsv|json] [--engine-log]
//                [--deep] [--no-backup] [--quiet] [--jobs N] [--wait SECONDS]
//                [--installation DIR]...
//   quan_dbcheck --help | --version
#pragma once

#include <string>
#include <vector>

#include "repair_tool/source/units/run_view.h"

namespace quan {

// Exit codes.
inline constexpr int kExitClean = 0;
inline constexpr int kExitErrors = 1;
inline constexpr int kExitFailed = 2;
inline constexpr int kExitStopped = 3;
// Another program held the databases (the lock messages), also after
// --wait SECONDS.
inline constexpr int kExitLocked = 4;

struct TDbCheckOptions {
  TRunChoices Choices;
  bool Tsv = false;
  bool Json = false;  // one object per line (app/check_json.h)
  bool EngineLog = false;
  bool Deep = false;
  bool NoBackup = false;
  bool Quiet = false;
  // --wait: how long to retry while another program holds the databases
  // (0: fail at once).
  int WaitSeconds = 0;
  std::vector<std::string> Installations;
  std::vector<std::string> ChildArgs;  // the arguments without --installation
  bool Help = false;     // --help: print HelpText, nothing else
  bool Version = false;  // --version
};

// A wrong command line; Text is the one-line reason, Json whether the command
// line asked for JSON output (the reason is then one JSON object on standard
// output too).
struct TUsageError {
  std::string Text;
  bool Json = false;
};

// The help text: every option, the exit codes, the environment.
std::string DbCheckHelpText();

// Raises TUsageError.
TDbCheckOptions ParseArguments(const std::vector<std::string>& args);

}  // namespace quan
