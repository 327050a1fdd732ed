#include "engine/maintenance/verify/repair_undo.h"

#include "engine/blob/blob_file.h"
#include "engine/core/data_engine.h"
#include "engine/env/os_env.h"
#include "engine/file/file_undo.h"
#include "engine/index/index_file.h"
#include "engine/record/data_file.h"
#include "engine/table/data_table.h"

namespace qdb {
namespace {

// What a file holds in memory goes: its buffers unwritten, its header as
// the file has it.
void DropCachedChanges(TBufferedFile& file) noexcept {
  if (!file.IsOpen()) return;
  file.FreeBuffers();
  try {
    file.ReadHeader();
  } catch (...) {
  }
  file.SetHeaderDirty(false);
}

}  // namespace

// Algorithm: a repair that finishes or changes nothing.
//  1. The data, index and blob file are attached to an undo log (the blob
//     file also when it is missing: a repair may create it).
//  2. The repair runs. A read or write that the system failed while it ran
//     (the record pass logs such an error on its record and goes on, as it
//     does for damage) ends it with that error: what it did after it rests
//     on bytes it could not read, not on what the file holds. Then the
//     text-index parameters it set and every cached block, definition area
//     and header are written and flushed.
//  3. Success: the log is dropped; the table's close finds nothing to write.
//  4. An exception in 2: the log puts the files back, every cached change
//     is dropped (buffers, headers re-read, definitions and text-index
//     parameters marked written), and the exception goes on.
bool RunRepairOrUndo(TDataTable& table, const std::function<bool()>& repair) {
  TFileUndo undo;
  undo.Attach(table.DataFile());
  undo.Attach(table.IndexFile());
  undo.Attach(table.BlobFile());
  try {
    const os::TTransferFailures before = os::TransferFailures();
    const bool result = repair();
    const os::TTransferFailures after = os::TransferFailures();
    if (after.Count != before.Count)
      table.Engine().RaiseTableError(static_cast<uint16_t>(after.LastCode), table.TableName());
    TIndexFile& index = table.IndexFile();
    if (index.IsOpen() && index.TextIndexParametersChanged()) index.WriteTextIndexParameters();
    table.Flush(true);
    undo.Detach();
    return result;
  } catch (...) {
    undo.Rollback();
    DropCachedChanges(table.IndexFile());
    DropCachedChanges(table.BlobFile());
    DropCachedChanges(table.DataFile());
    table.DataFile().ForgetDefinitionChanges();
    table.IndexFile().ForgetDefinitionChanges();
    table.IndexFile().ForgetTextIndexParameterChanges();
    throw;
  }
}

}  // namespace qdb
