// The job locks: while the check run holds the Jobs database exclusively no
// job can be locked, so every record of "JobLocks" is a leftover.
#include "repair_tool/source/checks/jobs_checks.h"
#include "repair_tool/source/units/repair_log.h"

namespace quan {

// No stop test: after a stop request this check still runs in full.
void TJobsChecks::CheckJobLocks(bool& errors) {
  LogicalCheck("Checking Job Locks table", errors, [&] {
    OpenWorkTable("JobLocks");
    FContext.tbl2.First();
    if (FContext.tbl2.IsEmpty()) return;
    if (Repairing()) {
      Log(lkRepair, "Emptying redundant records from Job Locks table");
      FContext.tbl2.EmptyTable();
    } else {
      Log(lkWarning, "Table contains redundant records (non-critical error)");
    }
  });
}

}  // namespace quan
