// The whole qdbtool run behind a thin main: arguments, passwords, one
// command over each table named, output and the exit code.
//
// Output: the engine's log lines and every other result on `Out` (dump: one
// JSON object per line), error messages on `Err` ("qdbtool: <message>"), and
// the progress bar on `Err` when `ProgressBar` is set (a terminal). Every text
// is UTF-8.
//
// Each table is processed even when an earlier one failed; the exit code is
// the worst of the tables':
//   0  nothing found
//   1  verify found faults, or repair found and corrected some
//   2  an error (engine error, unreadable password file, usage error)
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qdbtool {

constexpr int kExitClean = 0;
constexpr int kExitFaults = 1;
constexpr int kExitError = 2;

struct TToolIO {
  std::ostream* Out = nullptr;
  std::ostream* Err = nullptr;
  bool ProgressBar = false;
  // Asks for a password (standard input is a terminal); null when nobody can
  // answer. An empty answer or none gives up.
  std::function<std::optional<std::string>(const std::string& prompt)> AskPassword;
};

// `args`: the arguments after the program name.
int RunQdbTool(const std::vector<std::string>& args, const TToolIO& io);

}  // namespace qdbtool
