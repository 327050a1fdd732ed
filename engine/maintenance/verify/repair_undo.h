// A repair that either finishes or changes nothing.
//
// A repair changes the table's files in many places: a header check cuts a
// partial record, the record pass writes slots and blob blocks back (the
// caches spill them when full), an index rebuild empties the index file and
// writes every page again, and the close writes the rest. An error at any of
// those points (a read that fails, a full disk, a rebuild that meets
// damage it cannot index, a side-file note that cannot be written) would
// leave the files part old, part new: a table that may no longer open.
//
// So a repair runs with the table's three files watched by a TFileUndo
// (engine/file/file_undo.h), which keeps every byte before it is
// overwritten, and ends by writing all that its caches still hold (and
// flushing it) while still watched. Any exception before that flush has
// returned puts every kept byte back, gives each file its old size, and
// drops every cached change, so that the table's close writes nothing: the
// three files are byte for byte what they were when the repair began.
#pragma once

#include <functional>

namespace qdb {

class TDataTable;

// Runs `repair` (the checker of verify_repair.cc over `table`) as described
// above and returns its result. REQUIRES: `table` open for writing, nothing
// of the caller's waiting in its caches. Raises what `repair` or the closing
// write raised, after the rollback.
bool RunRepairOrUndo(TDataTable& table, const std::function<bool()>& repair);

}  // namespace qdb
