// Writing an open table's cached changes to disk without closing it.
//
// A table opened exclusively keeps what is written to it in its block cache
// until it is closed (engine/table/data_table.h): a program that holds a table
// open for a long time and writes to it would otherwise lose those writes to a
// kill or a power cut, however long ago they were made.
#pragma once

namespace qdb {

class TQdbDataSet;

// Writes the cached changes of `table` (its data, index and blob files and
// their headers) and has the system put its files on disk before returning.
// Nothing is written when nothing changed; nothing is done when the table is
// closed or read-only. Raises EQdbEngineError when a write or the flush fails.
void FlushTableToDisk(TQdbDataSet& table);

}  // namespace qdb
