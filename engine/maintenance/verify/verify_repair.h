// Verify and repair of one table: the header checks, the record pass (record
// IDs, hashes, the free chain, blob chains, the presence of every key and
// text-index word), the index structure pass, the index rebuild and the
// header counters. Findings go to the context's log; the result is true when
// nothing was found.
//
// REQUIRES: `table` is open exclusively with the open-time header checks
// skipped (a repairing cursor opens it so), and for a repair not read-only.
// The caller closes the table afterwards, which writes every correction. A
// verification changes nothing on disk; a table opened read-only for it
// guarantees that not even the header stamps move.
#pragma once

#include <cstdint>
#include <utility>

#include "engine/maintenance/rewrite/repair_context.h"

namespace qdb {

class TDataTable;

// Raises 10253 when the table is not exclusive and 11013 for a repair of a
// read-only table; a table opened without its index file (missing, or
// shorter than its header and definitions) is reported in one line and
// refused with 8961, the files untouched; other errors outside the record
// passes leave with their engine error.
bool RepairTable(TDataTable& table, TRepairContext& context, const TRepairOptions& options);

// RepairTable on a table the caller opened for it, then closed (also when the
// repair raises, the close's own failure then ignored). Returns the repair's
// result and the table's record count after it.
std::pair<bool, int64_t> RepairAndClose(TDataTable& table, TRepairContext& context, const TRepairOptions& options);

}  // namespace qdb
