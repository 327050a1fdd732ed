// Replacing a table's index file from a blank-database archive, and removing the
// backups that optimizing leaves beside each table.
//
// The archives ("BlankJobs.zip", "BlankLibrary.zip") hold a clean, empty copy of
// each table's files; the index file of table T is the entry "T.IDX" and is
// stored under the engine's own index file name (T plus the index extension).
//
// The entry goes through the installs' extractor (app/zip_extract.h), with
// its checks of the whole archive and its all-or-nothing staging: a refused
// or failed extraction leaves the old index file as it was.
#pragma once

#include <functional>
#include <string>

namespace quan {

// Extracts the entry `entryName` of the archive `zipPath` into `folder` (no
// trailing separator needed) as the file `targetName`, replacing it. Raises
// qdb::Exception: "Index file %s is not present in blank DB ZIP <%s>" when the
// entry (found without regard to letter case) is absent; "Error unzipping
// index %s - %s" when the archive is refused or cannot be read or written; a
// refusal naming the entry when either name leaves the folder.
void ExtractZipEntry(const std::string& zipPath, const std::string& entryName, const std::string& folder,
                     const std::string& targetName);

// Replaces the index file of `tableName` in `folder` by the entry
// tableName + ".IDX" of the archive; `indexExtension` is the engine's (".idx").
void ExtractBlankIndex(const std::string& zipPath, const std::string& folder, const std::string& tableName,
                       const std::string& indexExtension);

// The step indicator an operation drives (each call lets pending window events run).
struct TStepCallbacks {
  std::function<void(int units)> StartStep;
  std::function<void()> StepDone;
  std::function<void()> EndStep;
};

// Deletes the files of `folder` that match "*.??K" in any letter case (the
// backups that optimizing leaves), ignoring failures; one step per file. The
// mask also matches the folder's lock file ("qdb.lck"), which is never
// deleted: programs that hold it would go on with it while the next one to
// open the folder made a new one, and from then on the two would not see each
// other's locks. Nor is a file deleted that any program holds open
// (qdb::DeleteFileUnlessInUse). `lockFileName` is the engine's lock file name.
void DeleteEngineBackups(const std::string& folder, const TStepCallbacks& steps = {},
                         const std::string& lockFileName = "qdb.lck");

}  // namespace quan
