// Optimize and empty: the two operations that rewrite a whole table.
//
// OptimizeTable copies every record, in the order of a chosen index, into a
// fresh table made beside the source with the same definitions and
// properties, so that the new files hold the records contiguously, each blob
// as one chain, freshly built indexes and no deleted slots or free blocks;
// the source files then become backups (".dbk", ".ibk", ".bbk") or are
// deleted, and the fresh files take the table's name.
//
// EmptyTable cuts the three files back to their headers and definitions and
// resets the counters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/maintenance/rewrite/repair_context.h"

namespace qdb {

class TDataTable;

struct TOptimizeOptions {
  std::string OptimizeIndexName;  // empty: the primary index
  bool SuppressBackups = false;   // delete the source files instead of keeping backups
  int ProgressSteps = 20;         // the session's progress steps
  int64_t SortMemory = kDefaultSortMemory;  // the session's sort budget of the index build
  std::function<void(uint16_t percent)> OnProgress;
};

// REQUIRES: `table` open exclusively and writable, with the open-time header
// checks done (a damaged table has failed its open already). The table is
// closed on return, also on failure. The fresh table is made in the table's
// directory; for an in-memory table it is an in-memory table under "Temp".
// Errors of the fresh table name the source table. Both tables are closed
// with a forced flush, which writes every file and asks the OS to flush it,
// so the renamed files are on disk whatever the session's ForceBufferFlush. Returns the number of records copied.
// A table inside a transaction is refused with 10031 before anything is
// done, and stays open (the caller commits the transaction first).
// Raises 10253 / 11013 for a shared or read-only table, the error of an
// unknown index name, 8965 when the index walk does not deliver every live
// record exactly once, and any engine error of the copy or the swap. A
// failure before the swap leaves the source files byte-identical and removes
// the temporary table (what cannot be removed then goes with the table's
// next open); a failure in the swap is finished by the table's next open
// (table_swap.h).
int32_t OptimizeTable(TDataTable& table, const TOptimizeOptions& options);

// The temporary table name in `directory` (with its trailing separator; in
// the memory files when the table is in memory): the first temporary name
// (engine/core/temporary_name.h) whose data file does not exist.
std::string TemporaryTableName(TDataTable& table, const std::string& directory);
// The directory of the fresh table: the table's own, or "Temp/" for an
// in-memory table.
std::string TemporaryTableDirectory(const TDataTable& table);

// REQUIRES: `table` open exclusively and writable (10253 / 11013 otherwise)
// and not inside a transaction (10031, nothing changed: the caller commits
// the transaction first). The text-index parameters, field and index
// definitions survive. With `forceBufferFlush` (the session's
// ForceBufferFlush) the cut files and their reset headers are written and
// flushed to disk at once; otherwise the headers reach the disk with the
// table's next forced flush or its close.
void EmptyTable(TDataTable& table, bool forceBufferFlush = false);

}  // namespace qdb
