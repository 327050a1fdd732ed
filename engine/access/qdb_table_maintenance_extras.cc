// The additions of the table component to verify and repair: the coverage
// of the run, the deep verification after it, the backup before a repair and
// the notes of what the repair changes (qdb_table.h), and putting a backup
// back.
#include <ctime>
#include <filesystem>

#include "engine/access/qdb_database.h"
#include "engine/access/qdb_table.h"
#include "engine/base/database_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/maintenance/deep_verify.h"
#include "engine/maintenance/repair_context.h"
#include "engine/maintenance/table_backup.h"
#include "engine/table/data_directory.h"

namespace qdb {

void TQdbTable::PrepareRunExtras(TRepairContext& context, TTableCoverage& coverage) {
  coverage.Table = FTableName;
  context.Coverage = &coverage;
  if (OnRepairNote)
    context.OnNote = [this](const TRepairNote& note) {
      TRepairNote named = note;
      named.Table = FTableName;
      OnRepairNote(this, named);
    };
}

void TQdbTable::BackupBeforeRepair(TDataCursor& cursor) {
  std::string folder = RepairBackupFolder;
  if (folder.empty() && !RepairBackupStamp.empty()) {
    const std::filesystem::path path =
        std::filesystem::path(cursor.Table().Path()).parent_path() / kRepairBackupsFolder / RepairBackupStamp;
    std::error_code error;
    std::filesystem::create_directories(path, error);
    folder = path.string();
  }
  if (!folder.empty()) BackupTableFiles(cursor.Table(), folder);
}

// The deep verification opens the table again, read-only: after a repair it
// judges what the repair left on disk.
void TQdbTable::FinishRunExtras(TRepairContext& context, TTableCoverage& coverage) {
  if (DeepVerify) {
    TRepairContext deep;
    deep.VerifyOnly = true;
    deep.OnLog = context.OnLog;
    deep.Coverage = &coverage;
    RunMaintenance(true, true, [&](TDataCursor& cursor) { DeepVerifyTable(cursor.Table(), deep); });
  }
  if (OnCoverage) OnCoverage(this, coverage);
}

std::string TQdbTable::MakeRepairBackupFolder() {
  TQdbDatabase& database = AcquireDatabase();
  try {
    TDataDirectory& directory = database.DataDirectory();
    std::string folder = qdb::MakeRepairBackupFolder(directory.Engine(), directory.Path(), std::time(nullptr));
    ReleaseDatabase();
    return folder;
  } catch (...) {
    ReleaseDatabase();
    throw;
  }
}

void TQdbTable::RestoreRepairBackup(const std::string& backupFolder) {
  CheckInactive();
  if (FTableName.empty()) throw EDatabaseError("Table name is missing");
  TQdbDatabase& database = AcquireDatabase();
  try {
    TDataDirectory& directory = database.DataDirectory();
    std::string problem;
    const auto files = ReadCompleteBackup(directory.Engine(), backupFolder, FTableName, problem);
    if (files.empty()) throw EDatabaseError("Cannot restore table " + FTableName + ": " + problem);
    RestoreBackupFiles(directory.Engine(), directory.Path(), files);
  } catch (...) {
    ReleaseDatabase();
    throw;
  }
  ReleaseDatabase();
}

std::vector<std::string> RepairBackupTables(const std::string& backupFolder) { return BackupTables(backupFolder); }

std::string RepairBackupStampText(std::time_t when) { return BackupStampText(when); }

}  // namespace qdb
