// The command line of qdbtool:
//
//   qdbtool [--password-file FILE] info|verify|empty|dump|upgrade TABLE...
//   qdbtool [--password-file FILE] repair [--force-index-rebuild] TABLE...
//   qdbtool [--password-file FILE] optimize [--index NAME] [--no-backups] TABLE...
//   qdbtool --help
//
// Options may stand anywhere after the program name ("--" ends them); a value
// may follow its option as the next argument or after "=". An option that the
// command does not take is a usage error. Passwords never come from the
// command line.
#pragma once

#include <string>
#include <vector>

#include "engine/access/qdb_errors.h"

namespace qdbtool {

enum class TCommand { Help, Info, Verify, Repair, Optimize, Empty, Dump, Upgrade };

struct TToolArgs {
  TCommand Command = TCommand::Help;
  std::vector<std::string> Tables;
  std::string PasswordFile;  // empty: none
  bool ForceIndexRebuild = false;
  std::string IndexName;  // optimize: empty = the primary index
  bool NoBackups = false;
};

// A command line that cannot be carried out; the message says why.
class EUsageError : public qdb::Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EUsageError"; }
};

// The usage text (several lines, ending with a line break).
extern const char* const kUsageText;

// Parses the arguments after the program name; raises EUsageError.
TToolArgs ParseToolArgs(const std::vector<std::string>& args);

}  // namespace qdbtool
