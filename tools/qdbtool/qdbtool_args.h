// The command line of qdbtool:
//
//   qdbtool [--password-file FILE] info|empty|dump|upgrade TABLE...
//   qdbtool [--password-file FILE] verify [--deep] [--json] TABLE...
//   qdbtool [--password-file FILE] repair [--force-index-rebuild] [--no-backup]
//                                  [--deep] [--json] TABLE...
//   qdbtool [--password-file FILE] optimize [--index NAME] [--no-backups] TABLE...
//   qdbtool restore-backup BACKUP-FOLDER [TABLE...]
//   qdbtool [--password-file FILE] show-side-file FILE...
//   qdbtool [--password-file FILE] salvage [--no-backup] --reference REF TABLE...
//   qdbtool [--password-file FILE] reinsert [--slot N]... SIDE-FILE
//   qdbtool --help
//
// Options may stand anywhere after the program name ("--" ends them); a value
// may follow its option as the next argument or after "=". An option that the
// command does not take is a usage error. Passwords never come from the
// command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/access/qdb_errors.h"

namespace qdbtool {

enum class TCommand { Help, Info, Verify, Repair, Optimize, Empty, Dump, Upgrade, RestoreBackup, ShowSideFile,
                      Salvage, Reinsert };

struct TToolArgs {
  TCommand Command = TCommand::Help;
  std::vector<std::string> Tables;  // show-side-file: the side files
  std::string PasswordFile;  // empty: none
  bool ForceIndexRebuild = false;
  std::string IndexName;  // optimize: empty = the primary index
  bool NoBackups = false;
  bool Deep = false;      // verify, repair: a deep verification after the run
  bool Json = false;      // verify, repair: output as JSON lines
  bool NoBackup = false;  // repair: no copy of the files before it writes
  // restore-backup: the backup folder (the first argument; Tables holds the
  // tables named after it, none: every table of the backup).
  std::string BackupFolder;
  std::string Reference;       // salvage: the reference table or blank archive
  std::vector<int32_t> Slots;  // reinsert: the slots to put back (none: all)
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
