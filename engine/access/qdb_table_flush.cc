#include "engine/access/qdb_table_flush.h"

#include "engine/access/qdb_dataset.h"
#include "engine/cursor/data_cursor.h"

namespace qdb {

void FlushTableToDisk(TQdbDataSet& table) {
  if (!table.Active()) return;
  // The forced flush writes what the cache holds (an exclusive table's
  // changes); a shared table wrote each change when it was made, so the files
  // are then put on disk in either case.
  table.Cursor().FlushBuffers();
  table.Cursor().FlushOSBuffers();
}

}  // namespace qdb
