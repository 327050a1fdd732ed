// Repair backups: the files of a table copied, byte for byte, before a repair
// writes anything, and put back on request. Every file operation goes through
// the engine's environment (engine/env), so a fault-injecting environment
// reaches the backup like any table file.
//
// Layout, in the database folder:
//
//   Repair Backups/                      one folder per run
//     2026-12-16 20-15-03/               local date and time "yyyy-mm-dd hh-mm-ss"
//                                        (" (2)", " (3)" ... when taken)
//       Parts.dat  Parts.idx  Parts.blb  the table's files under their own names
//       Parts.manifest                   written last: the backup is complete
//
// The manifest is text, one line per file (LF):
//
//   <file name> TAB <size in bytes> TAB <MD5 of the bytes, 32 lower-case hex digits>
//
// A table without a blob file has no line for it. A backup whose manifest is
// missing, or whose files do not have the size and MD5 the manifest states,
// is incomplete and is never restored.
//
// The copies hold table data (and the side files beside them the records a
// repair changed), so "Repair Backups" and each run's folder are made for
// their owner only (0700) and every file in them is 0600.
//
// Retention: a run folder whose tables the repair left byte-identical keeps
// no copy of them (DropUnchangedBackup), an empty run folder goes, and
// PruneRepairBackups keeps the newest run folders up to a number, the oldest
// (by the time their folder was last written, then by name; not by the
// name's local time, which a change of time zone reorders) going first.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace qdb {

class TDataTable;
class TDataEngine;
class TEngineFile;

inline constexpr const char* kRepairBackupsFolder = "Repair Backups";
inline constexpr const char* kBackupManifestExtension = ".manifest";

// "yyyy-mm-dd hh-mm-ss" of `when` in local time (sorts by time, valid in a
// Windows file name).
std::string BackupStampText(std::time_t when);

// Makes "<databaseFolder>/Repair Backups/<stamp>" (with " (n)" when a folder
// of that name exists) and returns its path. Raises EQdbEngineError.
std::string MakeRepairBackupFolder(TDataEngine& engine, const std::string& databaseFolder, std::time_t when);

// The bytes of `file` from `offset` to its end (read through the open file).
std::vector<uint8_t> ReadTail(TEngineFile& file, int64_t offset);

// Copies the files of `table` (open exclusively, nothing written yet) into
// `folder`, the manifest last. On any failure the files written are removed
// and the error (EQdbEngineError) is raised: the table is untouched.
void BackupTableFiles(TDataTable& table, const std::string& folder);

// The same for a closed table named `tableName` whose files are `paths`
// (those that exist are copied, each read through an exclusive open, so a
// table another program has open refuses with 11013).
void BackupTableFiles(TDataEngine& engine, const std::string& tableName, const std::vector<std::string>& paths,
                      const std::string& folder);

// The bytes the files of `paths` that exist hold together.
int64_t TableFilesSize(const std::vector<std::string>& paths);

// When the complete backup of `table` in `folder` holds what the table's
// files in `databaseFolder` hold now (every file of the manifest, no other
// table file present; equal byte for byte but for the update stamps and the
// last-update time that a header write changes by itself), removes the
// backup's files and returns true. `extensions` begins with the data file's.
// `repairFoundNothing` (the repair reported no finding, so it wrote nothing
// but the headers a forced index rebuild writes again): the bytes past the
// 512-byte headers are compared.
bool DropUnchangedBackup(TDataEngine& engine, const std::string& folder, const std::string& table,
                         const std::string& databaseFolder, const std::vector<std::string>& extensions,
                         bool repairFoundNothing = false);

// Keeps the newest `keep` run folders of "<databaseFolder>/Repair Backups"
// (never `keepAlways`, the folder of the run that asks) and removes the older
// ones, oldest first. Returns the names of the folders removed.
std::vector<std::string> PruneRepairBackups(const std::string& databaseFolder, int keep,
                                            const std::string& keepAlways);

// One file of a complete backup.
struct TBackupFile {
  std::string Name;  // file name in the backup folder
  int64_t Size = 0;
  std::string MD5;   // 32 lower-case hex digits
};

// The tables that have a manifest in `folder` (names without extension),
// sorted.
std::vector<std::string> BackupTables(const std::string& folder);

// Reads and proves the backup of `table` in `folder`: the manifest and every
// file it lists, each of its size and MD5. Returns the files' bytes by name;
// an empty result with `problem` set when the backup is not complete.
std::vector<std::pair<TBackupFile, std::vector<uint8_t>>> ReadCompleteBackup(TDataEngine& engine,
                                                                             const std::string& folder,
                                                                             const std::string& table,
                                                                             std::string& problem);

// Puts the files of a proven backup in place of the table's files in
// `databaseFolder`, as one crash-safe swap (the steps above the function).
// A table in use by any program refuses with 11013 and a folder without room
// for the files with EDatabaseError, before a byte is written; a table file
// the backup does not hold (a blob file made later) is left alone.
void RestoreBackupFiles(TDataEngine& engine, const std::string& databaseFolder,
                        const std::vector<std::pair<TBackupFile, std::vector<uint8_t>>>& files);

}  // namespace qdb
