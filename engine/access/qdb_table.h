// TQdbTable: the table component. A data set (qdb_dataset.h) on one table of
// its database, with the active index, ranges and key searches, the header
// properties and the maintenance operations of the engine.
//
// OPEN. The table makes an engine cursor on its database's data directory
// with TableName, Exclusive and ReadOnly, selects IndexName (empty: the
// primary index; an unknown name fails with 10022) and moves to the first
// record. After the open ReadOnly holds the cursor's read-only state: a table
// whose files the operating system will not open for writing opens read-only.
//
// HEADER PROPERTIES (VersionNum, UserMajorVersion, LastAutoIncValue, ...)
// come from the open cursor, or for a closed table from the data file header
// read directly (qdb_table_header.h) around a use of the database. For an
// encrypted table the session's passwords are searched (and asked for).
//
// MAINTENANCE (qdb_table_maintenance.cc). VerifyTable, RepairTable,
// OptimizeTable and UpgradeTable need the table closed ("Cannot perform this
// operation on an open dataset"); each takes the database, makes a private
// exclusive engine cursor (verify opens it read-only, so that it writes no
// byte), runs the engine operation with the table's events as its log and
// progress sinks, and closes the cursor whatever happened. Progress is
// throttled by the session's ProgressSteps. EmptyTable also works on a table
// open exclusively.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "engine/access/qdb_dataset.h"
#include "engine/index/index_definition.h"
#include "engine/maintenance/rewrite/repair_report.h"
#include "engine/maintenance/salvage/salvage_result.h"
#include "engine/maintenance/salvage/schema_compare.h"
#include "engine/record/data_header.h"

namespace qdb {

class TRepairContext;

// Engine events: Sender is the table.
using TSteppedProgressEvent = std::function<void(TQdbComponent* sender, const std::string& step, uint16_t percentDone)>;
using TLogEvent = std::function<void(TQdbComponent* sender, const std::string& logMessage)>;
using TProgressEvent = std::function<void(TQdbComponent* sender, uint16_t percentDone)>;

class TQdbTable : public TQdbDataSet {
 public:
  explicit TQdbTable(TQdbComponent* owner = nullptr, TQdbEngine* engine = nullptr);
  ~TQdbTable() override;

  // ---- properties (set while closed, except the index) --------------------------------
  const std::string& TableName() const noexcept { return FTableName; }
  void SetTableName(const std::string& name);
  bool Exclusive() const noexcept { return FExclusive; }
  void SetExclusive(bool value);
  bool ReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool value);
  const std::string& IndexName() const noexcept { return FIndexName; }
  // On an open table: selects the index at once (10022 when unknown), drops
  // the range and moves to the first record.
  void SetIndexName(const std::string& name);
  const std::string& IndexFieldNames() const noexcept { return FIndexFieldNames; }
  // The index whose leading fields are these (';'-separated) fields;
  // "No index for fields '%s'" when there is none.
  void SetIndexFieldNames(const std::string& names);
  // The key field numbers of the active index (open table).
  std::vector<uint16_t> IndexFields() const;
  // Records in slot order, no index (open table; IndexName is left as it is).
  void UsePhysicalOrder();
  // The index definitions of the open table: the primary index (slot 0) and
  // the secondary indexes in slot order; and the text index "Sys Text".
  std::vector<TIndexDefinition> IndexDefs() const;
  TIndexDefinition TextIndexDef() const;

  // ---- ranges and keys ------------------------------------------------------------------
  // The start and end values of the active index's leading fields (Null
  // asks for NULL); fewer values widen the range. Applies it and moves to
  // the first record of the range.
  void SetRange(const std::vector<TQdbVariant>& startValues, const std::vector<TQdbVariant>& endValues);
  // Applies the range last given to SetRange again.
  void ApplyRange();
  // Drops the range and keeps the current record.
  void CancelRange();
  // Set-key state: the fields write the key buffer; GotoKey / GotoNearest search it.
  void SetKey();
  bool GotoKey();
  void GotoNearest();
  bool FindKey(const std::vector<TQdbVariant>& keyValues);
  void FindNearest(const std::vector<TQdbVariant>& keyValues);

  // ---- header properties -----------------------------------------------------------------
  // The header of the open table, or of the closed table read from its data file.
  TDataHeader Header();
  std::string VersionNum();
  uint16_t UserMajorVersion();
  uint16_t UserMinorVersion();
  int32_t LastAutoIncValue();
  int32_t LocaleID();
  bool Encrypted();
  std::string Description();
  // Local date-time of the last header write (days since 1899-12-30).
  double LastUpdated();
  int32_t PhysicalRecordCount();
  int32_t IndexPageSize();
  int32_t BlobBlockSize();
  // The password of an encrypted table (the session entry that opens it), "" otherwise.
  std::string Password();
  // Whether the data file exists.
  bool Exists();
  // The database directory with a trailing delimiter plus the table name.
  std::string FullTableName();
  // The bytes of the data, index and blob files together.
  int64_t TableSize();

  // ---- maintenance ---------------------------------------------------------------------------
  bool VerifyTable();
  bool RepairTable(bool forceIndexRebuild = false);
  void OptimizeTable(const std::string& optimizeIndexName = {}, bool suppressBackups = false);
  void UpgradeTable();
  void EmptyTable();

  TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TProgressEvent OnOptimizeProgress;

  // ---- additions to verify and repair (none by default) --------------------------------------
  // The run's report (qdb_table_repair_report.cc) and the repair backups
  // (qdb_table_repair_backup.cc).
  // DeepVerify: VerifyTable and RepairTable end with a deep verification
  // (deep_verify.h; a read-only open of its own) whose lines go to the same
  // log event.
  bool DeepVerify = false;
  // RepairBackupFolder: RepairTable first copies the table's files into this
  // folder (table_backup.h); a copy that fails fails the repair before it
  // writes anything.
  std::string RepairBackupFolder;
  // RepairBackupStamp (used when RepairBackupFolder is empty): RepairTable
  // copies the files into "Repair Backups/<stamp>" of the table's database
  // folder, made when missing (one folder for the tables of a run).
  std::string RepairBackupStamp;
  // Called before a repair writes a record it changes or deletes (or cuts
  // bytes off a file), with the record as read. Note.Table is TableName.
  std::function<void(TQdbComponent* sender, const TRepairNote& note)> OnRepairNote;
  // Called when VerifyTable or RepairTable has finished, with the run's
  // coverage (the deep verification's included).
  std::function<void(TQdbComponent* sender, const TTableCoverage& coverage)> OnCoverage;
  // Makes "Repair Backups/<yyyy-mm-dd hh-mm-ss>" in the table's database
  // folder (for its owner only) and returns its path.
  std::string MakeRepairBackupFolder();
  // Copies the files of the closed table into `folder` (table_backup.h) as
  // RepairTable does with RepairBackupFolder, for a caller that must copy
  // them before it changes anything else (an index file replaced before the
  // repair). Every backup first checks the free space: a disk that cannot
  // hold the copy and as much again (what the repair and an optimize after
  // it write) refuses with EDatabaseError before a byte is written.
  void BackupRepairFiles(const std::string& folder);
  // After a repair: when the table's files are byte-identical to its copy in
  // `folder` (but for the header stamps; past the headers when the repair
  // found nothing, `repairFoundNothing`), the copy is removed (nothing was
  // changed that it could undo); returns whether it was.
  bool DropUnchangedRepairBackup(const std::string& folder, bool repairFoundNothing = false);
  // Puts the table's files back from the backup in `backupFolder` (byte for
  // byte). Refused (EDatabaseError) when the backup of this table is not
  // complete; refused with 11013 while any program has the table open.
  void RestoreRepairBackup(const std::string& backupFolder);

  // ---- the table's reference (qdb_table_salvage.cc) -------------------------------------------
  // A reference is a table of the same definitions (the application's blank
  // table of this name), given as its folder and name without extension.
  // RepairReference: when set, RepairTable of a table whose index file is
  // missing or shorter than its header and index definitions salvages the
  // table from it (the index definitions come back from the reference)
  // instead of refusing, and returns false (the table was changed); the
  // salvage's lines go to OnRepairLog.
  std::string RepairReference;
  // Whether the closed table's index file is missing or shorter than its
  // header and index definitions.
  bool IndexFileMissingOrCut();
  // KeepMissingIndexFile: an open of a table whose index file is missing or
  // cut raises 11010 naming the index file and writes nothing, where an open
  // would otherwise make a fresh index file holding only the primary index
  // (the secondary index definitions would be gone before a repair could
  // bring them back from a reference). The check run's own opens set it.
  bool KeepMissingIndexFile = false;
  // Compares the closed table's field and index definitions with the
  // reference's (schema_compare.h): whether they differ where a record's
  // bytes lie (then the table must be salvaged, not repaired), only in
  // field properties or index definitions, or not at all, with the line for
  // the log. The session's passwords open both (10498 otherwise).
  TSchemaComparison CompareWithReference(const std::string& referencePath);
  // Rebuilds the closed table under the reference's definitions, keeping
  // every record whose slot still reads (salvage_table.h), as a repair: its
  // lines and progress go to OnRepairLog / OnRepairProgress, what it drops
  // or changes to OnRepairNote, its files are first copied as RepairTable
  // copies them (RepairBackupFolder / RepairBackupStamp), and DeepVerify and
  // OnCoverage follow. A read-only component is refused (11013). Raises 8961
  // (the table left as it was) when the reference does not describe the
  // table or the salvaged table does not verify clean.
  TSalvageResult SalvageTable(const std::string& referencePath);

 protected:
  void OpenCursor(TDataCursor& cursor) override;
  void AfterCursorOpen() override;
  uint8_t* KeyBuffer() override { return FKeyBuffer.data(); }

 private:
  void SelectIndex();
  void ApplyRangeValues();
  std::vector<uint8_t> KeyImage(const std::vector<TQdbVariant>& values, int& fieldCount) const;
  bool SearchKey(const uint8_t* image, int fieldCount, bool nearest);
  bool SearchKeyBuffer(bool nearest);
  // Runs `operation` on a private exclusive cursor (the maintenance wrapper).
  void RunMaintenance(bool readOnly, bool forRepair, const std::function<void(TDataCursor& cursor)>& operation);
  // Around a verify or repair run: its coverage and repair notes handed to
  // the context, and at the end the deep verification and the coverage
  // event (qdb_table_repair_report.cc).
  void PrepareRunReport(TRepairContext& context, TTableCoverage& coverage);
  void FinishRunReport(TRepairContext& context, TTableCoverage& coverage);
  // The copy of the open table's files before a repair writes
  // (qdb_table_repair_backup.cc).
  void BackupBeforeRepair(TDataCursor& cursor);
  // The copy of the closed table's files before a salvage (the folder a
  // repair would use; none when neither is set).
  void BackupBeforeSalvage();

  std::string FTableName;
  bool FExclusive = false;
  bool FReadOnly = false;
  std::string FIndexName;
  std::string FIndexFieldNames;
  bool FHasRange = false;
  std::vector<TQdbVariant> FRangeStart, FRangeEnd;
  std::vector<uint8_t> FKeyBuffer;
};

// The name of the folder of a database folder that holds the runs' repair
// backups ("Repair Backups").
const char* RepairBackupsFolderName() noexcept;
// The tables of which the repair backup in `backupFolder` holds a copy with
// its manifest (table_backup.h), sorted.
std::vector<std::string> RepairBackupTables(const std::string& backupFolder);
// The name of a run's repair backup folder: "yyyy-mm-dd hh-mm-ss" of `when`
// in local time (sorts by time, valid in a Windows file name).
std::string RepairBackupStampText(std::time_t when);
// Keeps the newest `keep` run folders of "<databaseFolder>/Repair Backups"
// (`keepAlways`, the asking run's, among them) and removes the older ones,
// oldest first (table_backup.h); returns the names of those removed.
std::vector<std::string> PruneRepairBackupFolders(const std::string& databaseFolder, int keep,
                                                  const std::string& keepAlways);

}  // namespace qdb
