// The user-chosen display orders: the items of a job, the resources of an item
// (per resource table) and the sub-job entries of a master job must each be
// numbered 1, 2, ..., N. A repair renumbers a group in the order of its sorted
// display orders.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/app_schema.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/checks/jobs_checks.h"
#include "repair_tool/source/units/repair_log.h"

namespace quan {
namespace {

const std::string kOrderTitle = "Checking User-Modifiable Record Ordering Sequences - ";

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

// Reads the work table once from its first record to its last into `groups`.
// With `inSlotOrder` the records are read in the order they lie in the data
// file, which spares the walk through the index, and each group is then put in
// the order of the table's primary index, which `keyFieldName` (with the group
// fields) makes unique. Returns false when a stop request of `run` ended the
// reading. `skipped` counts the records left out for a null group field.
bool ReadOrderGroups(qdb::TQdbTable& table, const std::vector<std::string>& groupFields,
                     const std::string& keyFieldName, bool inSlotOrder, const TCheckContext& run,
                     TOrderGroups& groups, int64_t& skipped) {
  qdb::TQdbField& first = table.FieldByName(groupFields[0]);
  qdb::TQdbField* second = groupFields.size() > 1 ? &table.FieldByName(groupFields[1]) : nullptr;
  qdb::TQdbField& order = table.FieldByName("DisplayOrder");
  qdb::TQdbField& key = table.FieldByName(keyFieldName);
  if (inSlotOrder) table.UsePhysicalOrder();
  for (table.First(); !table.Eof(); table.Next()) {
    if (run.StopChecking()) return false;
    if (first.IsNull() || (second != nullptr && second->IsNull())) {
      ++skipped;
      continue;
    }
    groups.Add(TOrderGroups::Key(first.AsInteger(), second != nullptr ? second->AsInteger() : 0),
               {order.AsInteger(), key.AsVariant()});
  }
  if (inSlotOrder) {
    table.SetIndexName(table.IndexName());  // back to the index (the primary one)
    groups.SortByKey();                     // the primary index's order of the key field
  }
  return true;
}

}  // namespace

void TJobsChecks::CheckDisplayOrder(std::vector<TCDORec>& list, const std::function<std::string()>& context,
                                    const std::string& keyFieldName, const std::vector<qdb::TQdbVariant>& range,
                                    bool& errors) {
  if (list.size() > 1) QuickSort(list, 0, static_cast<int>(list.size()) - 1);
  bool valid = true;
  for (size_t i = 0; i < list.size() && valid; ++i) valid = list[i].DisplayOrder == static_cast<int32_t>(i + 1);
  if (valid) return;
  Log(lkError, "Sequence in error " + context());
  if (!Repairing()) {
    errors = true;
    return;
  }
  // The records are found again inside the group's range.
  if (!FContext.tbl2.Active()) FContext.tbl2.Open();
  FContext.tbl2.SetRange(range, range);
  struct TCancelRange {
    qdb::TQdbTable& Table;
    ~TCancelRange() {
      try {
        Table.CancelRange();
      } catch (...) {
      }
    }
  } cancel{FContext.tbl2};
  qdb::TQdbField& order = FContext.tbl2.FieldByName("DisplayOrder");
  int corrected = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (StopChecking()) return;
    if (list[i].DisplayOrder == static_cast<int32_t>(i + 1)) continue;
    if (FContext.tbl2.Locate(keyFieldName, list[i].KeyValue)) {
      FContext.tbl2.Edit();
      order.SetAsInteger(static_cast<int32_t>(i + 1));
      FContext.tbl2.Post();
      list[i].DisplayOrder = static_cast<int32_t>(i + 1);  // the group as it now stands
      ++corrected;
    } else {
      Log(lkError, "Unable to position table to correct D/O");
    }
  }
  Log(lkRepair, "Sequence repaired, " + std::to_string(corrected) + " records corrected");
}

// The groups are read in one pass over the table, in the order of the index a
// range would use, and judged job by job in the order of FJobIDs; the table is
// touched again only to renumber a broken group.
void TJobsChecks::CheckJobGroupsOrder(const std::string& title, const std::string& table, const std::string& indexName,
                                      const std::string& keyFieldName, bool& errors, TOrderGroups* judged) {
  LogicalCheck(
      title, errors,
      [&] {
        OpenWorkTable(table, indexName);
        View().StartStep(static_cast<int>(FJobIDs.IDs.size()));
        TOrderGroups groups;
        int64_t withoutJob = 0;
        if (!ReadOrderGroups(FContext.tbl2, {"JobID"}, keyFieldName, indexName.empty(), FContext, groups, withoutJob))
          return;
        for (const int32_t jobID : FJobIDs.IDs) {
          if (StopChecking()) return;
          struct TAfterJob {
            IRunView& Steps;
            ~TAfterJob() { Steps.StepDone(); }
          } after{View()};
          if (std::vector<TCDORec>* group = groups.Find(jobID))
            CheckDisplayOrder(
                *group, [&] { return "for job <" + GetJobDescription(jobID) + ">"; }, keyFieldName, {jobID}, errors);
        }
        if (judged != nullptr && withoutJob == 0 && !StopChecking()) *judged = std::move(groups);
      },
      [&] {
        View().EndStep();
        FContext.tbl2.Close();
        FContext.tbl2.SetIndexName("");
      });
}

void TJobsChecks::CheckItemOrder(bool& errors) {
  FJobItems.reset();
  TOrderGroups judged;
  CheckJobGroupsOrder(kOrderTitle + "Items", "Items", "", "ItemID", errors, &judged);
  if (judged.Groups.empty()) return;  // not handed on (or no items: the resource order check reads them)
  auto& jobItems = FJobItems.emplace();
  for (auto& [key, list] : judged.Groups) {
    std::sort(list.begin(), list.end(), TOrderGroups::KeyBefore);  // back to ItemID order
    auto& items = jobItems[static_cast<int32_t>(static_cast<uint32_t>(key >> 32))];
    items.reserve(list.size());
    for (const TCDORec& r : list)
      items.emplace_back(r.KeyValue.IsNull() ? 0 : r.KeyValue.AsInteger(), r.DisplayOrder);
  }
}

void TJobsChecks::CheckSubJobOrder(bool& errors) {
  CheckJobGroupsOrder(kOrderTitle + "Sub-Jobs", "SubJobs", "DisplayOrderIX", "UniqueID", errors);
}

// One block per resource table, each with its own title and exception frame;
// the run's busy indicator advances after each table.
void TJobsChecks::CheckResourceOrder(bool& errors) {
  // The items of every job (ItemID, DisplayOrder) in primary index order, read
  // in one scan instead of once per job and table.
  // The item order check's pass hands them on when it can (see TJobItems).
  std::unordered_map<int32_t, std::vector<std::pair<int32_t, int32_t>>> jobItems;
  bool loaded = false;
  if (FJobItems) {
    jobItems = std::move(*FJobItems);
    FJobItems.reset();
    loaded = true;
  }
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
          View().StartStep(static_cast<int>(FJobIDs.IDs.size()));
          // The orphan resource check's pass over the table (the table is then
          // opened only to renumber a group), else a pass of its own.
          TOrderGroups groups;
          if (const auto read = FResourceOrders.find(table); read != FResourceOrders.end()) {
            PointWorkTable(table);
            groups = std::move(read->second);
            FResourceOrders.erase(read);
          } else {
            OpenWorkTable(table);
            int64_t skipped = 0;
            if (!ReadOrderGroups(FContext.tbl2, {"JobID", "ItemID"}, "ResID", true, FContext, groups, skipped)) return;
          }
          for (const int32_t jobID : FJobIDs.IDs) {
            if (StopChecking()) return;
            const auto found = jobItems.find(jobID);
            if (found == jobItems.end()) continue;
            for (const auto& [itemID, itemOrder] : found->second) {
              if (StopChecking()) return;
              // A copy: not every compiler lets a lambda capture a structured binding.
              const auto order = itemOrder;
              if (std::vector<TCDORec>* group = groups.Find(jobID, itemID))
                CheckDisplayOrder(
                    *group, [&] { return "for job <" + GetJobDescription(jobID) + "> item #" + std::to_string(order); },
                    "ResID", {jobID, itemID}, errors);
            }
            View().StepDone();
          }
        },
        [&] { View().EndStep(); });
    View().StepBusy();
    if (StopChecking()) return;  // the remaining tables are skipped
  }
}

}  // namespace quan
