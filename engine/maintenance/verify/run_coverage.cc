#include "engine/maintenance/verify/run_coverage.h"

#include <string>

#include "engine/index/index_file.h"
#include "engine/record/data_file.h"
#include "engine/table/data_table.h"

namespace qdb {

void CoverRun(TRepairContext& context, TDataTable& table, int32_t slots, int64_t active, bool forced, bool indexValid,
              bool verifyOnly) {
  TTableCoverage* c = context.Coverage;
  if (c == nullptr) return;
  TIndexFile& index = table.IndexFile();
  c->Table = table.TableName();
  c->Slots = slots;
  c->ActiveRecords = active;
  c->DeletedRecords = slots - active;
  c->HasBlobFields = table.DataFile().BlobFieldCount() > 0;
  if (c->HasBlobFields && !table.HasBlobFile()) c->Skip("blob chains", "no BLOB file");
  const bool rebuilt = !verifyOnly && (forced || !indexValid);
  // The list in slot order, the keys the structure pass counted kept.
  std::vector<TIndexCoverage> indexes;
  const int count = index.GetIndexCount();
  for (int k = 0; k <= count; ++k) {
    TIndexCoverage entry = c->Index(index.IndexDisplayName(k));
    if (rebuilt) entry.Keys = active;
    indexes.push_back(entry);
  }
  const bool textIndex = index.GetIndexDefinition(kTextIndexSlot).KeyFieldCount > 0;
  if (textIndex) indexes.push_back(c->Index(index.IndexDisplayName(kTextIndexSlot)));
  c->Indexes = indexes;
  if (forced) {
    c->Skip("index comparison and structure", verifyOnly ? "rebuild asked for (a verification only announces it)"
                                                         : "rebuild asked for, indexes rebuilt from the records");
  } else if (!indexValid) {
    c->Skip("index structure", verifyOnly ? "indexes do not match the records (a repair rebuilds them)"
                                          : "indexes did not match the records, rebuilt from the records");
  }
  if (textIndex)
    c->Skip(index.IndexDisplayName(kTextIndexSlot) + " keys",
            "words compared record by record, the tree is walked by a deep verification only");
}

}  // namespace qdb
