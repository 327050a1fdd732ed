// Extracting the installation's database archives (standard ZIP files) into a
// database folder: the upgrade helper's installs and the repair tool's
// replacement index files both go through ExtractZipArchive.
//
// Every entry of the archive is checked before anything is written, and one
// refused entry refuses the whole archive (EZipError, nothing written):
// - a name that is empty, absolute ("/x", "\x"), holds a ".." step, a "." or
//   empty step, a drive or stream colon ("C:x"), a control character or a
//   device name of the platform the archives come from (CON, PRN, AUX, NUL,
//   COM1-COM9, LPT1-LPT9, with or without extension) would leave the folder
//   or reach something that is not a file;
// - two entries whose names differ in letter case only, or not at all, would
//   decide by their order which one a table gets (the tables' file names are
//   matched without regard to case);
// - an entry stored as a symbolic link or another special file;
// - an entry whose declared size is over kMaxZipEntrySize, or selected
//   entries whose declared sizes together exceed the free space of the
//   destination's disk.
// A folder on the way that is a symbolic link is refused as well.
//
// Extraction is all or nothing: the selected entries are first written into a
// staging folder of a fresh name made inside the destination (so on its
// disk), each file created exclusively and without following links and
// flushed to disk; only when every entry was read whole (libzip checks each
// entry's CRC at its end) are they renamed over their targets. A failure in
// that last step puts the old files back. A destination therefore ends with
// either the whole archive or exactly what it held before; only a kill during
// the renames themselves (a moment, after everything was read and flushed)
// can leave some files new and the others old. A kill before them leaves a
// staging folder ".unzip-XXXXXX" in the destination and nothing else changed.
#pragma once

#include <cstdint>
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

// The largest declared size of one entry: 2 GiB. The archives hold the
// tables of a blank or a sample database, a few megabytes; an entry beyond
// this is no database archive of ours.
inline constexpr uint64_t kMaxZipEntrySize = uint64_t{2} << 30;

struct TZipExtractOptions {
  // Which entries to extract (all when empty).
  std::function<bool(const std::string& entryName)> Select;
  // The path, relative to the folder, an entry is written to (the entry's
  // own name when empty); the result is checked like an entry name.
  std::function<std::string(const std::string& entryName)> TargetName;
};

// Extracts the selected entries of `zipPath` into `folder` (which must
// exist), replacing existing files. Returns the relative paths written, in
// archive order. A missing or unopenable archive raises EFOpenError; every
// other failure EZipError, with the destination as it was.
std::vector<std::string> ExtractZipArchive(const std::string& zipPath, const std::string& folder,
                                           const TZipExtractOptions& options = {});

// Whether `name` is a safe relative path inside a folder (see above).
bool IsSafeEntryName(const std::string& name);

// The archives store index files as "<Table>.IDX": the name the engine
// gives that file ("<Table>" + `indexExtension`); other names are kept.
std::string EngineFileName(const std::string& entryName, const std::string& indexExtension);

}  // namespace quan
