// The user-chosen display orders: the items of a job, the resources of an item
// (per resource table) and the sub-job entries of a master job must each be
// numbered 1, 2, ..., N. A repair renumbers a group in the order of its sorted
// display orders.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/app_schema.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/forms/repair_log.h"
#include "repair_tool/source/units/check_run.h"

namespace quan {
namespace {

const std::string kOrderTitle = "Checking User-Modifiable Record Ordering Sequences - ";

// One record of a group being judged: its display order and its key value.
struct TCDORec {
  int32_t DisplayOrder;
  qdb::TQdbVariant KeyValue;
};

// Sorts positions l..r by DisplayOrder alone. Records with equal display
// orders end up in the order this partitioning leaves them, which decides
// which of them gets the lower new number; keep it as it is.
void QuickSort(std::vector<TCDORec>& list, int l, int r) {
  int i = 0;
  do {
    i = l;
    int j = r;
    const int32_t pivot = list[static_cast<size_t>((l + r) / 2)].DisplayOrder;
    do {
      while (list[static_cast<size_t>(i)].DisplayOrder < pivot) ++i;
      while (list[static_cast<size_t>(j)].DisplayOrder > pivot) --j;
      if (i <= j) {
        if (i != j) std::swap(list[static_cast<size_t>(i)], list[static_cast<size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (l < j) QuickSort(list, l, j);
    l = i;
  } while (i < r);
}

}  // namespace

void TCheckRun::CheckDisplayOrder(const std::string& context, const std::string& keyFieldName, bool& errors) {
  std::vector<TCDORec> list;
  qdb::TQdbField& order = tbl2.FieldByName("DisplayOrder");
  qdb::TQdbField& key = tbl2.FieldByName(keyFieldName);
  for (tbl2.First(); !tbl2.Eof(); tbl2.Next()) {
    if (FStopChecking) return;
    list.push_back({order.AsInteger(), key.AsVariant()});
  }
  if (list.size() > 1) QuickSort(list, 0, static_cast<int>(list.size()) - 1);
  bool valid = true;
  for (size_t i = 0; i < list.size() && valid; ++i) valid = list[i].DisplayOrder == static_cast<int32_t>(i + 1);
  if (valid) return;
  Log(lkError, "Sequence in error " + context);
  if (!FRepairing) {
    errors = true;
    return;
  }
  int corrected = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (FStopChecking) return;
    if (list[i].DisplayOrder == static_cast<int32_t>(i + 1)) continue;
    if (tbl2.Locate(keyFieldName, list[i].KeyValue)) {
      tbl2.Edit();
      order.SetAsInteger(static_cast<int32_t>(i + 1));
      tbl2.Post();
      ++corrected;
    } else {
      Log(lkError, "Unable to position table to correct D/O");
    }
  }
  Log(lkRepair, "Sequence repaired, " + std::to_string(corrected) + " records corrected");
}

void TCheckRun::CheckJobGroupsOrder(const std::string& title, const std::string& table, const std::string& indexName,
                                    const std::string& keyFieldName, bool& errors) {
  LogicalCheck(
      title, errors,
      [&] {
        OpenWorkTable(table, indexName);
        FView.StartStep(static_cast<int>(FJobIDs.IDs.size()));
        for (const int32_t jobID : FJobIDs.IDs) {
          if (FStopChecking) return;
          struct TAfterJob {
            TCheckRun& Run;
            ~TAfterJob() {
              try {
                Run.tbl2.CancelRange();
              } catch (...) {
              }
              Run.FView.StepDone();
            }
          } after{*this};
          tbl2.SetRange({jobID}, {jobID});
          if (tbl2.RecordCount() > 0)
            CheckDisplayOrder("for job <" + GetJobDescription(jobID) + ">", keyFieldName, errors);
        }
      },
      [&] {
        FView.EndStep();
        tbl2.Close();
        tbl2.SetIndexName("");
      });
}

void TCheckRun::CheckItemOrder(bool& errors) {
  CheckJobGroupsOrder(kOrderTitle + "Items", "Items", "", "ItemID", errors);
}

void TCheckRun::CheckSubJobOrder(bool& errors) {
  CheckJobGroupsOrder(kOrderTitle + "Sub-Jobs", "SubJobs", "DisplayOrderIX", "UniqueID", errors);
}

// One block per resource table, each with its own title and exception frame;
// the run's busy indicator advances after each table.
void TCheckRun::CheckResourceOrder(bool& errors) {
  // The items of every job (ItemID, DisplayOrder) in primary index order, read
  // in one scan instead of once per job and table.
  std::map<int32_t, std::vector<std::pair<int32_t, int32_t>>> jobItems;
  bool loaded = false;
  for (const std::string& table : JobsResourceTables()) {
    LogicalCheck(
        kOrderTitle + table + " Resources", errors,
        [&] {
          if (!loaded) {
            std::unique_ptr<qdb::TQdbTable> items = PrivateJobsTable("Items");
            items->Open();
            qdb::TQdbField& job = items->FieldByName("JobID");
            qdb::TQdbField& item = items->FieldByName("ItemID");
            qdb::TQdbField& order = items->FieldByName("DisplayOrder");
            for (items->First(); !items->Eof(); items->Next())
              jobItems[job.AsInteger()].emplace_back(item.AsInteger(), order.AsInteger());
            items->Close();
            loaded = true;
          }
          OpenWorkTable(table);
          FView.StartStep(static_cast<int>(FJobIDs.IDs.size()));
          for (const int32_t jobID : FJobIDs.IDs) {
            if (FStopChecking) return;
            const auto found = jobItems.find(jobID);
            if (found == jobItems.end()) continue;
            for (const auto& [itemID, itemOrder] : found->second) {
              if (FStopChecking) return;
              tbl2.SetRange({jobID, itemID}, {jobID, itemID});
              try {
                if (tbl2.RecordCount() > 0)
                  CheckDisplayOrder("for job <" + GetJobDescription(jobID) + "> item #" + std::to_string(itemOrder),
                                    "ResID", errors);
              } catch (...) {
                tbl2.CancelRange();
                throw;
              }
              tbl2.CancelRange();
            }
            FView.StepDone();
          }
        },
        [&] { FView.EndStep(); });
    FView.StepBusy();
    if (FStopChecking) return;  // the remaining tables are skipped
  }
}

}  // namespace quan
