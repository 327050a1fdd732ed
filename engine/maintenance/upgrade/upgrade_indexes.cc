// The indexes of an upgrade's fresh table, built bottom-up from its converted
// records before the closing repair (index_rebuild.h), so that the repair of
// a sound table finds every key in place and has nothing to rebuild.
#include <string>
#include <vector>

#include "engine/maintenance/rewrite/index_rebuild.h"
#include "engine/maintenance/upgrade/upgrade_job.h"
#include "engine/record/data_file.h"
#include "engine/table/data_table.h"
#include "engine/table/session_settings.h"

namespace qdb {

// Algorithm: build the fresh table's indexes.
//  1. The fresh table is opened under the table's name as the closing repair
//     opens it; an older table without an index file gets the automatic
//     primary index there (it had no index definitions to lose).
//  2. The index file is emptied (its definitions and the text-index
//     parameters stay) and every index is built from the records in one pass
//     in physical order, duplicates detected: the repair's own rebuild, so
//     the pages are those the repair would write.
//  3. Without a finding the record count becomes the old file's live slots
//     (what the repair's counter check would set) and the table is closed.
//  4. A finding (a key that a unique index holds twice, a record whose keys
//     cannot be made) is the repair's to report and mend or refuse: the
//     fresh index file is converted again from the old one (or, for a table
//     without one, removed), so that the repair meets the table exactly as
//     the conversion left it.
// Returns whether the indexes were built.
bool BuildFreshIndexes(TUpgradeJob& job, const TSessionSettings& session) {
  TDataTable table(job.Engine, job.FreshPath, job.InMemory);
  table.NameAs(job.TableName);
  table.Open(session.Passwords(), true, false, false);
  bool built = false;
  try {
    if (!table.IndexFile().IsOpen()) table.RecreateIndexFile();
    table.IndexFile().ClearIndexHeader();
    TRebuildOptions rebuild;
    rebuild.Slots = table.DataFile().NextEndingRecord() - 1;
    rebuild.ImageSize = table.RecordLength();
    rebuild.SortMemory = job.Context.SortMemory;
    rebuild.ExpectedRecords = job.OldLiveRecords;
    built = RebuildIndexesBottomUp(table, rebuild).empty();
    if (built) table.DataFile().SetRecordCount(static_cast<int32_t>(job.OldLiveRecords));
  } catch (...) {
    try {
      table.Close();
    } catch (...) {
    }
    throw;
  }
  table.Close();
  if (!built) {
    job.Engine.DeleteFile(job.FreshPath + job.Engine.Extensions.Index, job.InMemory);
    job.IndexTemp.clear();
    ConvertIndexFile(job, false);
  }
  return built;
}

}  // namespace qdb
