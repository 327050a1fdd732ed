// The report of a verify or repair run of the table component (qdb_table.h,
// repair_report.h): the coverage it counts, the notes of what a repair
// changes, and the deep verification that follows the run when asked.
#include "engine/access/qdb_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/maintenance/verify/deep_verify.h"
#include "engine/maintenance/rewrite/repair_context.h"

namespace qdb {

void TQdbTable::PrepareRunReport(TRepairContext& context, TTableCoverage& coverage) {
  coverage.Table = FTableName;
  context.Coverage = &coverage;
  if (OnRepairNote)
    context.OnNote = [this](const TRepairNote& note) {
      TRepairNote named = note;
      named.Table = FTableName;
      OnRepairNote(this, named);
    };
}

// The deep verification opens the table again, read-only: after a repair it
// judges what the repair left on disk.
void TQdbTable::FinishRunReport(TRepairContext& context, TTableCoverage& coverage) {
  if (DeepVerify) {
    TRepairContext deep;
    deep.VerifyOnly = true;
    deep.OnLog = context.OnLog;
    deep.Coverage = &coverage;
    RunMaintenance(true, true, [&](TDataCursor& cursor) { DeepVerifyTable(cursor.Table(), deep); });
  }
  if (OnCoverage) OnCoverage(this, coverage);
}

}  // namespace qdb
