// qdbtool's one door to the tables, through the data-access components: an
// engine component of its own, its default session (the passwords), one
// database component per table folder and a table component per operation.
// Every engine failure leaves as EQdbEngineError.
//
// How each operation opens the table:
//   verify    the table component's VerifyTable (a private exclusive cursor,
//             read-only: not one byte of the files is written)
//   repair    RepairTable (exclusive, writable)
//   optimize  OptimizeTable (exclusive, writable)
//   upgrade   UpgradeTable (the files of an older format, exclusively)
//   empty     the table component's BackupRepairFiles (the repair's backup),
//             then EmptyTable (exclusive, writable)
//   info      the table opened shared and read-only
//   dump      the table opened shared and read-only, its cursor in physical
//             order, walked by the data set's navigation
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/json_record.h"
#include "engine/access/qdb_record_image.h"
#include "engine/access/qdb_table.h"
#include "tools/qdbtool/table_info.h"

namespace qdbtool {

using quan::TBlobReader;

// A table path split into its folder and its name without the data extension.
struct TTablePath {
  std::string Directory;  // "." when the path names no folder
  std::string Name;
};
TTablePath SplitTablePath(const std::string& path, const std::string& dataExtension = ".dat");

// Sinks of a verify, repair or upgrade run; texts are the engine's (Windows-1252).
// The additions of verify and repair (the table component's, qdb_table.h):
// a deep verification after the run, the backup folder of a repair, the
// notes of the records it changes and the run's coverage.
struct TMaintenanceSinks {
  std::function<void(const std::string& line)> OnLog;
  std::function<void(const std::string& step, uint16_t percent)> OnProgress;
  bool Deep = false;
  std::string BackupFolder;  // empty: no backup
  std::function<void(const qdb::TRepairNote& note)> OnNote;
  std::function<void(const qdb::TTableCoverage& coverage)> OnCoverage;
};

// Called for each active record: the field definitions, the record image
// and a reader of its blob values.
using TRecordVisitor =
    std::function<void(const qdb::TFieldDefinitions& fields, const uint8_t* record, const TBlobReader& readBlob)>;

class TTableAccess {
 public:
  TTableAccess();
  ~TTableAccess();
  TTableAccess(const TTableAccess&) = delete;
  TTableAccess& operator=(const TTableAccess&) = delete;

  // Adds a password the session tries on encrypted tables.
  void AddPassword(const std::string& password);
  // The progress steps of the session (the throttle of the progress reports).
  void SetProgressSteps(int steps);

  // True when nothing was found.
  bool VerifyTable(const std::string& tablePath, const TMaintenanceSinks& sinks);
  // Upgrades a table of an older format to the current one (a current table
  // only logs that it is).
  void UpgradeTable(const std::string& tablePath, const TMaintenanceSinks& sinks);
  // True when nothing was found (false: faults were found and corrected).
  bool RepairTable(const std::string& tablePath, bool forceIndexRebuild, const TMaintenanceSinks& sinks);
  // Returns the number of records of the optimized table.
  int32_t OptimizeTable(const std::string& tablePath, const std::string& indexName, bool suppressBackups,
                        const std::function<void(uint16_t percent)>& onProgress);
  // Deletes every record; first copies the table's files into
  // `backupFolder` as a repair does (with its free-space check; a copy that
  // fails leaves the table as it was).
  void EmptyTable(const std::string& tablePath, const std::string& backupFolder);
  // Makes "Repair Backups/<date time>" in the folder of the table and
  // returns its path.
  std::string MakeRepairBackupFolder(const std::string& tablePath);
  // Puts the table back from the backup in `backupFolder`.
  void RestoreRepairBackup(const std::string& tablePath, const std::string& backupFolder);

  // The lines of a repair's side file (qdb_side_file.h; an enciphered one
  // opened with the session's passwords, 10498 when none fits); `problem`
  // tells of a last line cut short.
  std::vector<std::string> ReadSideFile(const std::string& path, std::string& problem);

  TTableInfo ReadInfo(const std::string& tablePath);
  // Active records in physical order.
  void ForEachRecord(const std::string& tablePath, const TRecordVisitor& visit);

 private:
  struct TComponents;
  std::unique_ptr<TComponents> FComponents;
};

}  // namespace qdbtool
