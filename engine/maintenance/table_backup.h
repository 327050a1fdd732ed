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
