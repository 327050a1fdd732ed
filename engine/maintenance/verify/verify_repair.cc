// Verify and repair of one table: the passes over one check state
// (check_state.h), each in its own file, run in the order of the algorithm
// of CheckTable(). The table is walked once in physical order; each finding
// is reported with the record where it was found and the run keeps going.
#include "engine/maintenance/verify/verify_repair.h"

#include <cerrno>
#include <climits>
#include <exception>
#include <optional>
#include <string>

#include "engine/base/engine_error.h"
#include "engine/core/data_engine.h"
#include "engine/env/os_env.h"
#include "engine/index/index_file.h"
#include "engine/maintenance/rewrite/maintenance_io.h"
#include "engine/maintenance/verify/check_state.h"
#include "engine/maintenance/verify/header_pass.h"
#include "engine/maintenance/verify/index_rebuild_pass.h"
#include "engine/maintenance/verify/index_structure_pass.h"
#include "engine/maintenance/verify/orphan_blocks.h"
#include "engine/maintenance/verify/record_pass.h"
#include "engine/maintenance/verify/repair_undo.h"
#include "engine/maintenance/verify/run_coverage.h"
#include "engine/maintenance/verify/unchanged_table.h"
#include "engine/record/data_file.h"
#include "engine/table/data_table.h"

namespace qdb {
namespace {

// Algorithm: the header counters.
//  1. Next record ID. Verification: the verification counter below the
//     highest record ID, or at 2,147,483,647. Repair: LastRecordID below the
//     highest record ID, or 2,147,483,647 at the start; it becomes the
//     highest record ID.
//  2. LastAutoIncID below the highest auto-increment value or at
//     2,147,483,647; a repair sets it to the highest value.
//  3. RecordCount against the active count.
void CheckCounters(TCheckState& state) {
  if (state.Verify) {
    if (state.VerifyIDCounter < state.HighestRecordID || state.VerifyIDCounter == INT32_MAX)
      state.Finding("Invalid next available record ID of " + std::to_string(state.VerifyIDCounter));
  } else if (state.Data.LastRecordID() < state.HighestRecordID || state.StartLastRecordID == INT32_MAX) {
    state.Finding("Invalid next available record ID of " + std::to_string(state.Data.LastRecordID()));
    state.Data.SetLastRecordID(state.HighestRecordID);
  }
  const int32_t autoInc = state.Data.LastAutoIncID();
  if (autoInc < state.HighestAutoInc || autoInc == INT32_MAX) {
    state.Finding("Invalid next available auto-increment value of " + std::to_string(autoInc));
    if (!state.Verify) state.Data.SetLastAutoIncID(state.HighestAutoInc);
  }
  if (state.Recovered) {
    state.Context.Log("Record count adjusted to reflect undeleted records");
    state.Data.SetRecordCount(static_cast<int32_t>(state.ActiveCount));
  } else if (state.Data.RecordCount() != state.ActiveCount) {
    state.Finding("Invalid total record count of " + std::to_string(state.Data.RecordCount()));
    if (!state.Verify) state.Data.SetRecordCount(static_cast<int32_t>(state.ActiveCount));
  }
}

// Algorithm: verify or repair the table.
//  1. Preconditions (exclusive; a repair not read-only). The start line and
//     the header step at 0.
//  2. The header checks of the three files: DataValid, IndexValid, BlobValid;
//     the result starts as their conjunction. In a verification the
//     in-memory ending counters are restored at the end.
//  3. The text-index parameters must be readable; otherwise the text index
//     is invalid and a repair stores the default parameters. Header step 100.
//  4. The record pass over every slot the data file holds (by its size).
//  5. The blob chains of each record (inside the record pass).
//  6. The index structure pass while the indexes still look valid.
//  7. The index rebuild when forced or when the indexes are invalid; then in
//     a repair the blob blocks that no record reaches and that are not free
//     go to the free block chain (orphan_blocks.h).
//  8. The header counters: next record ID, next auto-increment value,
//     record count.
//  9. The end line; the result.
bool CheckTable(TCheckState& state) {
  const std::string table = state.Table.TableName();
  state.Context.VerifyOnly = state.Verify;
  state.Context.Log(std::string(state.Pick("Verification of table ", "Repair of table ")) + table + " " +
                    "started at " + LogDateTimeText());
  THeaderPass headers(state);
  headers.StopWithoutIndexFile();
  if (!state.Verify) headers.StopOnUnfixableDefinitions();
  // A repair that finds nothing leaves the files as they are (see
  // unchanged_table.h): the snapshot of what they hold, taken before the
  // header checks rewrite the headers.
  std::optional<TUnchangedTable> unchanged;
  if (!state.Verify && !state.Options.ForceIndexRebuild) unchanged.emplace(state.Table);
  // The walk and the rebuild meet each index page once, and a verification
  // each blob block once: those caches recycle what is done with
  // (maintenance_io.h). A repair's blob cache keeps its budget, so that
  // the blocks it mends are written with the rest at the close.
  TNarrowScanCaches narrow(state.Table, state.Verify);
  const int findingsBefore = state.Context.FindingCount();
  const int32_t dataEnding = state.Data.NextEndingRecord();
  const int32_t indexEnding = state.Index.NextEndingPage();
  const int32_t blobEnding = state.Table.HasBlobFile() ? state.Table.BlobFile().NextEndingBlock() : 0;
  const bool dataDirty = state.Data.HeaderIsDirty();
  const bool indexDirty = state.Index.HeaderIsDirty();
  try {
    headers.Run();
    TRecordPass(state).Run();
    TIndexStructurePass(state).Run();
    if (state.Options.ForceIndexRebuild || !state.IndexValid) TIndexRebuildPass(state).Run();
    ReclaimOrphanBlocks(state);
    CheckCounters(state);
    CoverRun(state.Context, state.Table, state.Slots, state.ActiveCount, state.Options.ForceIndexRebuild,
             state.IndexValid, state.Verify);
  } catch (...) {
    if (state.Verify) {
      state.Data.SetEndingCounter(dataEnding);
      state.Index.SetEndingCounter(indexEnding);
      if (state.Table.HasBlobFile()) state.Table.BlobFile().SetEndingCounter(blobEnding);
    }
    throw;
  }
  if (state.Verify) {
    // A verification leaves the in-memory headers as it found them.
    state.Data.FreeBuffers();
    state.Index.FreeBuffers();
    state.Data.SetEndingCounter(dataEnding);
    state.Index.SetEndingCounter(indexEnding);
    state.Data.SetHeaderDirty(dataDirty);
    state.Index.SetHeaderDirty(indexDirty);
    if (state.Table.HasBlobFile()) {
      state.Table.BlobFile().FreeBuffers();
      state.Table.BlobFile().SetEndingCounter(blobEnding);
    }
  }
  if (unchanged && state.Result && !state.Recovered && state.Context.FindingCount() == findingsBefore &&
      unchanged->StillMatches())
    unchanged->Restore();
  state.Context.Log(std::string(state.Pick("Verification of table ", "Repair of table ")) + table + " " +
                    "completed at " + LogDateTimeText());
  return state.Result;
}

}  // namespace

bool RepairTable(TDataTable& table, TRepairContext& context, const TRepairOptions& options) {
  if (!table.IsOpen()) table.Engine().RaiseTableError(QDB_TABLEOPEN, table.TableName());
  if (!table.IsExclusive()) table.Engine().RaiseTableError(QDB_NEEDEXCLACCESS, table.TableName());
  if (!options.VerifyOnly && table.IsReadOnly()) {
    os::SetLastOsError(EACCES);  // the cause the message names: no write permission
    table.Engine().RaiseTableError(QDB_OSEACCES, table.TableName());
  }
  TRepairOptions effective = options;
  if (effective.RecoverDeletedRecords) effective.ForceIndexRebuild = true;
  // The blob values an earlier run of the context changed are of its table.
  context.ForgetMendedBlobs();
  TCheckState state(table, context, effective);
  if (effective.VerifyOnly) return CheckTable(state);
  // A repair that fails part-way leaves the files as they were.
  return RunRepairOrUndo(table, [&state] { return CheckTable(state); });
}

std::pair<bool, int64_t> RepairAndClose(TDataTable& table, TRepairContext& context, const TRepairOptions& options) {
  bool result = false;
  try {
    result = RepairTable(table, context, options);
  } catch (...) {
    try {
      table.Close();
    } catch (...) {
    }
    throw;
  }
  const int64_t records = table.DataFile().RecordCount();
  table.Close();
  return {result, records};
}

}  // namespace qdb
