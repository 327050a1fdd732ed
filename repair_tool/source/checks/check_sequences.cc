#include "repair_tool/source/checks/check_sequences.h"

#include "repair_tool/source/checks/jobs_checks.h"
#include "repair_tool/source/checks/library_checks.h"
#include "repair_tool/source/units/repair_log.h"

namespace quan {

TLogicalSequences LogicalChecks() {
  return {[](TCheckContext& context) { return TJobsChecks(context).RunSequence(); },
          [](TCheckContext& context) { return TLibraryChecks(context).RunSequence(); }};
}

bool TJobsChecks::RunSequence() {
  IRunView& view = View();
  bool f = false;
  bool j = false;
  CheckJobFolders(f);
  view.StepBusy();
  CheckUserAccounts(f);
  view.StepBusy();
  CheckJobs(j);
  f = f || j;
  view.StepBusy();
  CheckOrphanResources(f);
  view.StepBusy();
  CheckOrphanItems(f);
  view.StepBusy();
  CheckOrphanSubJobs(f);
  view.StepBusy();
  if (Repairing() && j)
    Log(lkSectionTitle, "SKIPPING repair of Folder Contents due to errors in Jobs check");
  else
    CheckFolderContents(f);
  view.StepBusy();
  CheckLabourRates(f);
  view.StepBusy();
  CheckItemOrder(f);
  view.StepBusy();
  CheckResourceOrder(f);  // advances the busy indicator itself
  CheckSubJobOrder(f);
  view.StepBusy();
  CheckJobLocks(f);
  view.StepBusy();
  return f;
}

bool TLibraryChecks::RunSequence() {
  bool f = false;
  CheckMissingSections(f);
  View().StepBusy();
  CheckSuppliers(f);
  View().StepBusy();
  CheckOrphanItemResources(f);
  return f;
}

}  // namespace quan
