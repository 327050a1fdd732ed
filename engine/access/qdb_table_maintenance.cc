// The maintenance operations of the table component: each on a private
// exclusive engine cursor of a closed table, with the table's events as the
// engine operation's log and progress sinks (an event not assigned drops its
// messages; the operation runs the same).
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "engine/access/qdb_database.h"
#include "engine/access/qdb_session.h"
#include "engine/access/qdb_table.h"
#include "engine/base/database_error.h"
#include "engine/base/engine_error.h"
#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/env/os_env.h"
#include "engine/index/index_definition.h"
#include "engine/maintenance/rewrite/optimize_table.h"
#include "engine/maintenance/rewrite/repair_context.h"
#include "engine/maintenance/upgrade/upgrade_table.h"
#include "engine/maintenance/verify/verify_repair.h"
#include "engine/table/data_directory.h"

namespace qdb {
namespace {

// A maintenance operation rewrites the table's files: the changes a pending
// transaction of the database holds in memory are written first, so that
// neither they nor a later rollback meet files they no longer fit.
void CommitPendingTransaction(TDataDirectory& directory) {
  if (directory.InTransaction()) directory.Commit();
}

// A normal open gives a table whose index file is missing, or cut below its
// header and index definitions, a fresh index file holding only the
// automatic primary index: the secondary indexes and the unique key it
// defined would be gone without a word. Optimize and empty open the table
// so; they refuse such a table (8961) before the open writes anything. A
// verify or repair reports it, and the index file of a blank database put in
// place brings the definitions back.
void RefuseMissingIndexFile(TDataDirectory& directory, const std::string& tableName) {
  if (directory.InMemory()) return;
  TDataEngine& engine = directory.Engine();
  const std::string base = directory.Path() + tableName;
  std::error_code error;
  if (!std::filesystem::is_regular_file(base + engine.Extensions.Data, error)) return;  // the open names what is missing
  const std::uintmax_t size = std::filesystem::file_size(base + engine.Extensions.Index, error);
  if (error || size < kIndexFileHeaderSize) engine.RaiseTableError(QDB_HEADERCORRUPT, tableName);
}

}  // namespace

void TQdbTable::RunMaintenance(bool readOnly, bool forRepair, const std::function<void(TDataCursor& cursor)>& operation) {
  CheckInactive();
  if (FTableName.empty()) throw EDatabaseError("Table name is missing");
  const TDatabaseUse use(*this);
  TDataDirectory& directory = use.Database().DataDirectory();
  CommitPendingTransaction(directory);
  if (!forRepair) RefuseMissingIndexFile(directory, FTableName);
  TDataCursor cursor(directory);
  TCursorOpenOptions options;
  options.Exclusive = true;
  options.ReadOnly = readOnly;
  options.ForRepair = forRepair;
  WithPasswordRetry([&] { cursor.OpenCursor(FTableName, options); });
  try {
    operation(cursor);
  } catch (...) {
    try {
      cursor.CloseCursor();
    } catch (...) {
    }
    throw;
  }
  cursor.CloseCursor();
}

namespace {

TRepairContext MakeContext(TQdbTable& table, bool verifyOnly, const TLogEvent& onLog,
                           const TSteppedProgressEvent& onProgress) {
  TRepairContext context;
  context.VerifyOnly = verifyOnly;
  context.ProgressSteps = table.Session().ProgressSteps();
  context.ForceBufferFlush = table.Session().ForceBufferFlush();
  context.SortMemory = table.Session().SortMemory();
  if (onLog) context.OnLog = [&table, &onLog](const std::string& text) { onLog(&table, text); };
  if (onProgress)
    context.OnSteppedProgress = [&table, &onProgress](const std::string& step, uint16_t percent) {
      onProgress(&table, step, percent);
    };
  return context;
}

}  // namespace

bool TQdbTable::VerifyTable() {
  CheckInactive();
  TRepairContext context = MakeContext(*this, true, OnVerifyLog, OnVerifyProgress);
  TTableCoverage coverage;
  PrepareRunReport(context, coverage);
  TRepairOptions options;
  options.VerifyOnly = true;
  bool result = false;
  // Read-only: a verification writes no byte, not even a header stamp.
  RunMaintenance(true, true, [&](TDataCursor& cursor) { result = qdb::RepairTable(cursor.Table(), context, options); });
  FinishRunReport(context, coverage);
  return result && coverage.DeepFindings == 0;
}

bool TQdbTable::RepairTable(bool forceIndexRebuild) {
  CheckInactive();
  // The index definitions that a missing or cut index file lost come back
  // from the reference: the table is salvaged from it.
  if (!RepairReference.empty() && IndexFileMissingOrCut()) {
    if (OnRepairLog)
      OnRepairLog(this, "Index file missing or shorter than its header and index definitions, "
                        "the table is salvaged from its reference");
    SalvageTable(RepairReference);
    return false;
  }
  TRepairContext context = MakeContext(*this, false, OnRepairLog, OnRepairProgress);
  TTableCoverage coverage;
  PrepareRunReport(context, coverage);
  TRepairOptions options;
  options.ForceIndexRebuild = forceIndexRebuild;
  bool result = false;
  RunMaintenance(FReadOnly, true, [&](TDataCursor& cursor) {
    // A table whose index file is missing is refused before anything is
    // written (verify_repair.h): there is nothing to back up.
    if (!cursor.Table().IndexFileMissing()) BackupBeforeRepair(cursor);
    context.TableKey = cursor.Table().Password();
    result = qdb::RepairTable(cursor.Table(), context, options);
  });
  FinishRunReport(context, coverage);
  return result;
}

void TQdbTable::OptimizeTable(const std::string& optimizeIndexName, bool suppressBackups) {
  CheckInactive();
  TOptimizeOptions options;
  options.OptimizeIndexName = optimizeIndexName;
  options.SuppressBackups = suppressBackups;
  options.ProgressSteps = Session().ProgressSteps();
  options.SortMemory = Session().SortMemory();
  if (OnOptimizeProgress) options.OnProgress = [this](uint16_t percent) { OnOptimizeProgress(this, percent); };
  RunMaintenance(FReadOnly, false, [&](TDataCursor& cursor) { qdb::OptimizeTable(cursor.Table(), options); });
}

void TQdbTable::UpgradeTable() {
  CheckInactive();
  if (FTableName.empty()) throw EDatabaseError("Table name is missing");
  TRepairContext context = MakeContext(*this, false, OnUpgradeLog, OnUpgradeProgress);
  const TDatabaseUse use(*this);
  TDataDirectory& directory = use.Database().DataDirectory();
  // An upgrade writes: a table component set read-only is refused.
  if (FReadOnly) {
    os::SetLastOsError(EACCES);  // the cause the message names: no write permission
    directory.Engine().RaiseTableError(QDB_OSEACCES, FTableName);
  }
  // The table is not opened: the upgrade works on its files. An encrypted
  // table's password is asked for and the upgrade tried again.
  WithPasswordRetry([&] { qdb::UpgradeTable(directory, FTableName, context); });
}

void TQdbTable::EmptyTable() {
  if (!Active()) {
    RunMaintenance(FReadOnly, false,
                   [this](TDataCursor& cursor) { qdb::EmptyTable(cursor.Table(), Session().ForceBufferFlush()); });
    return;
  }
  if (State() != TDataSetState::dsBrowse) Cancel();
  CommitPendingTransaction(Cursor().Directory());
  qdb::EmptyTable(Cursor().Table(), Session().ForceBufferFlush());
  First();
}

}  // namespace qdb
