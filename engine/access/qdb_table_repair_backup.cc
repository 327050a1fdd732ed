// The repair backups of the table component (qdb_table.h, table_backup.h):
// the copy of a table's files before a repair writes, with its free-space
// check, dropping a copy the repair made no use of, a run's backup folder,
// putting a backup back, and the listing and pruning of backup folders.
#include <ctime>
#include <filesystem>

#include "engine/access/qdb_database.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_table.h"
#include "engine/base/database_error.h"
#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/env/os_env.h"
#include "engine/maintenance/rewrite/table_backup.h"
#include "engine/table/data_directory.h"

namespace qdb {
namespace {

std::vector<std::string> TableFilePaths(const std::string& directory, const std::string& table, TDataEngine& engine) {
  const std::filesystem::path base = std::filesystem::path(directory) / table;
  return {base.string() + engine.Extensions.Data, base.string() + engine.Extensions.Index,
          base.string() + engine.Extensions.Blob};
}

// Algorithm: the free-space check of a repair backup.
//  1. Needed: the copy (`bytes`) and as much again, for what the repair and
//     the optimize after it write beside the table.
//  2. The environment is asked for the space free on the backup folder's
//     file system; less than needed refuses, naming table, sizes and folder.
void CheckBackupSpace(TDataEngine& engine, const std::string& table, int64_t bytes, const std::string& folder) {
  const int64_t free = os::AvailableSpace(folder);
  if (free < 0) engine.RaiseTableError(static_cast<uint16_t>(-free), folder);
  const int64_t needed = 2 * bytes;
  if (free < needed)
    throw EDatabaseError("Not enough free disk space for the repair backup of table <" + table + ">: " +
                         std::to_string(needed) + " bytes needed (the copy and as much again for the repair), " +
                         std::to_string(free) + " bytes free in <" + folder + ">; the table was not repaired");
}

}  // namespace

void TQdbTable::BackupBeforeRepair(TDataCursor& cursor) {
  std::string folder = RepairBackupFolder;
  if (folder.empty() && !RepairBackupStamp.empty()) {
    const std::filesystem::path path =
        std::filesystem::path(cursor.Table().Path()).parent_path() / kRepairBackupsFolder / RepairBackupStamp;
    os::CreateOwnerOnlyFolder(path.parent_path().string());
    os::CreateOwnerOnlyFolder(path.string());
    folder = path.string();
  }
  if (folder.empty()) return;
  TDataTable& table = cursor.Table();
  std::vector<std::string> paths = {table.DataFile().FileName(), table.IndexFile().FileName()};
  if (table.HasBlobFile()) paths.push_back(table.BlobFile().FileName());
  CheckBackupSpace(table.Engine(), FTableName, TableFilesSize(paths), folder);
  BackupTableFiles(table, folder);
}

void TQdbTable::BackupBeforeSalvage() {
  std::string folder = RepairBackupFolder;
  if (folder.empty() && !RepairBackupStamp.empty()) {
    const TDatabaseUse use(*this);
    const std::filesystem::path path =
        std::filesystem::path(use.Database().DirectoryPath()) / kRepairBackupsFolder / RepairBackupStamp;
    os::CreateOwnerOnlyFolder(path.parent_path().string());
    os::CreateOwnerOnlyFolder(path.string());
    folder = path.string();
  }
  if (!folder.empty()) BackupRepairFiles(folder);
}

void TQdbTable::BackupRepairFiles(const std::string& folder) {
  CheckInactive();
  if (FTableName.empty()) throw EDatabaseError("Table name is missing");
  const TDatabaseUse use(*this);
  TDataEngine& engine = Engine().DataEngine();
  const std::vector<std::string> paths = TableFilePaths(use.Database().DirectoryPath(), FTableName, engine);
  CheckBackupSpace(engine, FTableName, TableFilesSize(paths), folder);
  BackupTableFiles(engine, FTableName, paths, folder);
}

bool TQdbTable::DropUnchangedRepairBackup(const std::string& folder, bool repairFoundNothing) {
  const TDatabaseUse use(*this);
  TDataEngine& engine = Engine().DataEngine();
  return DropUnchangedBackup(engine, folder, FTableName, use.Database().DirectoryPath(),
                             {engine.Extensions.Data, engine.Extensions.Index, engine.Extensions.Blob},
                             repairFoundNothing);
}

std::string TQdbTable::MakeRepairBackupFolder() {
  const TDatabaseUse use(*this);
  TDataDirectory& directory = use.Database().DataDirectory();
  return qdb::MakeRepairBackupFolder(directory.Engine(), directory.Path(), std::time(nullptr));
}

void TQdbTable::RestoreRepairBackup(const std::string& backupFolder) {
  CheckInactive();
  if (FTableName.empty()) throw EDatabaseError("Table name is missing");
  const TDatabaseUse use(*this);
  TDataDirectory& directory = use.Database().DataDirectory();
  std::string problem;
  const auto files = ReadCompleteBackup(directory.Engine(), backupFolder, FTableName, problem);
  if (files.empty()) throw EDatabaseError("Cannot restore table " + FTableName + ": " + problem);
  RestoreBackupFiles(directory.Engine(), directory.Path(), files);
}

const char* RepairBackupsFolderName() noexcept { return kRepairBackupsFolder; }

std::vector<std::string> RepairBackupTables(const std::string& backupFolder) { return BackupTables(backupFolder); }

std::string RepairBackupStampText(std::time_t when) { return BackupStampText(when); }

std::vector<std::string> PruneRepairBackupFolders(const std::string& databaseFolder, int keep,
                                                  const std::string& keepAlways) {
  return PruneRepairBackups(databaseFolder, keep, keepAlways);
}

}  // namespace qdb
