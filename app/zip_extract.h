// Extracting the installation's database archives (standard ZIP files) into a
// database folder, for the upgrade helper's installs and the repair tool's
// replacement index files.
//
// Every entry name is checked before anything is written. An entry whose
// name is empty, absolute ("/x", "\x"), holds a ".." step, a "." or empty
// step, a drive or stream colon ("C:x"), a control character or a device name
// of the platform the archives come from (CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9, with or without extension) would leave the folder or reach
// something that is not a file: the whole archive is refused with EZipError
// and nothing of it is written. A folder on the way that is a symbolic link is refused as well.
//
// Each file is written under a temporary name beside its target and renamed
// over it (an existing file is replaced), so a failed extraction never leaves
// a half-written file under a table file's name.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/qvant_exception.h"

namespace quan {

// A file that cannot be opened: the message is
// "Cannot open file \"<path>\". <reason>".
class EFOpenError : public qdb::Exception {
 public:
  using qdb::Exception::Exception;
  const char* ClassName() const noexcept override { return "EFOpenError"; }
};

// An archive that cannot be read, an entry that is refused or a file that
// cannot be written.
class EZipError : public qdb::Exception {
 public:
  using qdb::Exception::Exception;
  const char* ClassName() const noexcept override { return "EZipError"; }
};

struct TZipExtractOptions {
  // Which entries to extract (all when empty).
  std::function<bool(const std::string& entryName)> Select;
  // The path, relative to the folder, an entry is written to (the entry's
  // own name when empty); the result is checked like an entry name.
  std::function<std::string(const std::string& entryName)> TargetName;
};

// Extracts the selected entries of `zipPath` into `folder` (which must exist).
// Returns the relative paths written, in archive order. A missing or
// unopenable archive raises EFOpenError.
std::vector<std::string> ExtractZipArchive(const std::string& zipPath, const std::string& folder,
                                           const TZipExtractOptions& options = {});

// Whether `name` is a safe relative path inside a folder (see above).
bool IsSafeEntryName(const std::string& name);

// The archives store index files as "<Table>.IDX": the name the engine
// gives that file ("<Table>" + `indexExtension`); other names are kept.
std::string EngineFileName(const std::string& entryName, const std::string& indexExtension);

}  // namespace quan
