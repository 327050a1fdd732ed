// The command lines of qdbtool, quan_dbcheck and quan_mkdb: one parser
// (CLI11, header only) and one set of conventions for the three.
//
//   --help       the usage, every option and command with its help, the exit
//                codes and the environment variables, on standard output;
//                exit code 0
//   --version    "<program> (Quantiva database tools) <version>" on standard
//                output; exit code 0
//   --opt=value and --opt value mean the same; "--" ends the options
//   a wrong command line: one line "<program>: <why>" and the hint
//                "Try '<program> --help' for more information." on standard
//                error; exit code 2
//
// Each program builds its CLI::App, hands it to SetUpCommandLine and parses
// through ParseCommandLine; the reasons of a wrong command line are told in
// this system's words ("unknown option --x", "--index needs a value",
// "--deep belongs to verify and repair"), not the library's.
#pragma once

#include <CLI/CLI.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace quan {

inline constexpr int kExitUsage = 2;

// The tools' version (the project's, from the build).
const char* ProgramVersion();
// "<program> (Quantiva database tools) <version>" and a line break.
std::string VersionText(const std::string& program);

// A command line that cannot be carried out; what() is the one-line reason.
class ECommandLineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TParsed { Run, Help, Version };

// Gives `app` the programs' common shape: -h/--help, --version, the help
// text's layout and `footer` (exit codes, environment) at its end.
void SetUpCommandLine(CLI::App& app, const std::string& footer);

// Parses `args` (the arguments after the program name) into `app`. Help and
// Version: the caller prints HelpText or VersionText. Raises
// ECommandLineError.
TParsed ParseCommandLine(CLI::App& app, const std::vector<std::string>& args);

// The whole help of `app`, its commands' options included.
std::string HelpText(const CLI::App& app);

// The one line and the hint on standard error; returns kExitUsage.
int ReportUsageError(const std::string& program, const std::string& reason);

}  // namespace quan
