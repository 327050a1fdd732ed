// quan_dbcheck's command line:
//
//   quan_dbcheck [--jobs-only | --library-only] [--mode check|optimize|repair]
//                [--reconstruct-indexes] [--format text|tsv|json] [--engine-log]
//                [--deep] [--no-backup] [--quiet] [--jobs N] [--installation DIR]...
#pragma once

#include <string>
#include <vector>

#include "repair_tool/source/units/run_view.h"

namespace quan {

extern const char* const kDbCheckUsage;

// Exit codes.
inline constexpr int kExitClean = 0;
inline constexpr int kExitErrors = 1;
inline constexpr int kExitFailed = 2;
inline constexpr int kExitStopped = 3;

struct TDbCheckOptions {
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

// A wrong command line (its message), or --help (an empty message).
struct TUsageError {
  std::string Text;
};

// Raises TUsageError.
TDbCheckOptions ParseArguments(const std::vector<std::string>& args);

}  // namespace quan
