// Jobs, items, resources and sub-job entries: CheckJobs (job levels; builds
// the job list), and the orphan checks. A repair never deletes an orphan: it
// creates the missing parent (an item, or a container job) with the orphan's
// key, so the orphan belongs to a parent again.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/app_schema.h"
#include "app/options.h"
#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_table_flush.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/checks/check_texts.h"
#include "repair_tool/source/checks/jobs_checks.h"
#include "repair_tool/source/units/repair_log.h"
#include "repair_tool/source/units/run_texts.h"
#include "repair_tool/source/units/startup.h"

namespace quan {
namespace {

std::string Utf8(const std::string& ansi) { return qdb::AnsiToUtf8(ansi); }

// A record's description for the log: its first line, at most 40 characters.
std::string Abbreviated(const qdb::TQdbField& field) { return Utf8(AbbreviateText(field.AsString(), 40)); }

std::string Text(int32_t value) { return std::to_string(value); }

// Container jobs are top-level jobs of the SuperUser: created by "SuperUser"
// at the SuperUser's level (5, a valid job level, so the job check accepts them).
constexpr const char* kContainerCreateUser = kSuperUserName;
constexpr int32_t kContainerLevel = kSuperUserLevel;
constexpr double kStandardHoursPerDay = 8.0;

}  // namespace

std::string TJobsChecks::GetJobDescription(int32_t jobID) {
  const qdb::TQdbVariant d = FContext.tblJobs.Lookup("JobID", jobID, "Description");
  if (d.IsNull()) return "???";
  return Utf8(AbbreviateText(d.AsString(), 40));
}

void TJobsChecks::CheckJobs(bool& errors) {
  LogicalCheck(
      "Checking Jobs", errors,
      [&] {
        if (!FContext.tblJobs.Active()) FContext.tblJobs.Open();
        View().StartStep(static_cast<int>(FContext.tblJobs.RecordCount()));
        FJobIDs.Clear();
        const int32_t last = FContext.tblJobs.LastAutoIncValue();
        if (last > kJobsAutoIncWarningLimit)
          Log(lkWarning, "Warning: Table's LastAutoInc value is suspiciously high (" + Text(last) +
                             ") - Please contact your supplier for advice");
        qdb::TQdbField& id = FContext.tblJobs.FieldByName("JobID");
        qdb::TQdbField& level = FContext.tblJobs.FieldByName("Level");
        for (FContext.tblJobs.First(); !FContext.tblJobs.Eof(); FContext.tblJobs.Next()) {
          if (StopChecking()) return;
          const int32_t jobID = id.AsInteger();
          FJobIDs.Add(jobID);
          const int32_t l = level.AsInteger();
          if (l < kMinJobLevel || l > kMaxJobLevel) {
            Log(lkError, "Job <" + GetJobDescription(jobID) + "> has a Level value of " + Text(l));
            if (Repairing()) {
              FContext.tblJobs.Edit();
              level.SetAsInteger(kRepairedJobLevel);
              FContext.tblJobs.Post();
              Log(lkRepair, "Level re-set to 5");
            } else {
              errors = true;
            }
          }
          View().StepDone();
        }
      },
      [&] { View().EndStep(); });
}

// Each resource table is read once, in slot order, which spares the walk
// through its primary index; what the check and the later ones need of it is
// then put in that index's order (JobID, ItemID, ResID), so that the orphans
// are reported and mended in the order a walk through the index meets them.
//   1. Read the items' keys (JobID, ItemID) into a set, in slot order.
//   2. For each resource table (stop test before each): read every record
//      (stop test before each), noting its display order for the resource
//      order check, a record whose key is not in the set as a possible orphan
//      with its primary key and description, and in "Labour" a record with
//      LibResID 0 for the labour rate check.
//   3. Sort the possible orphans by their primary key; for each (stop test
//      before each) whose key is still not in the set (an item made for an
//      earlier record of its key has been added to it): log it and, in repair
//      mode, make its item and add the key to the set.
//   4. Hand the display orders and the labour records on, each group and list
//      in primary index order.
void TJobsChecks::CheckOrphanResources(bool& errors) {
  std::unique_ptr<qdb::TQdbTable> items;
  FResourceOrders.clear();
  FLabourRates.reset();
  LogicalCheck(
      "Checking for Orphan Resource Records", errors,
      [&] {
        items = PrivateJobsTable("Items");
        items->Open();
        // The items' keys, read in one scan: the resource records are matched
        // against them, and the private table takes the items a repair creates.
        std::unordered_set<int64_t> known;
        const auto key = [](int32_t job, int32_t item) {
          return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(job)) << 32 |
                                      static_cast<uint32_t>(item));
        };
        {
          qdb::TQdbField& job = items->FieldByName("JobID");
          qdb::TQdbField& item = items->FieldByName("ItemID");
          items->UsePhysicalOrder();
          for (items->First(); !items->Eof(); items->Next()) known.insert(key(job.AsInteger(), item.AsInteger()));
          items->SetIndexName(items->IndexName());  // back to the primary index
        }
        struct TOrphan {
          TIntKey Key;
          std::string Description;  // abbreviated, UTF-8
        };
        int reference = 1000;
        for (const std::string& table : JobsResourceTables()) {
          if (StopChecking()) return;
          OpenWorkTable(table);
          View().StartStep(static_cast<int>(FContext.tbl2.RecordCount()));
          qdb::TQdbField& job = FContext.tbl2.FieldByName("JobID");
          qdb::TQdbField& item = FContext.tbl2.FieldByName("ItemID");
          qdb::TQdbField& resID = FContext.tbl2.FieldByName("ResID");
          qdb::TQdbField& order = FContext.tbl2.FieldByName("DisplayOrder");
          qdb::TQdbField& description = FContext.tbl2.FieldByName("Description");
          const bool labour = table == "Labour";
          qdb::TQdbField* libRes = labour ? &FContext.tbl2.FieldByName("LibResID") : nullptr;
          qdb::TQdbField* rate = labour ? &FContext.tbl2.FieldByName("Rate") : nullptr;
          TOrderGroups orders;
          std::vector<TOrphan> orphans;
          std::vector<TLabourRateRec> rates;
          FContext.tbl2.UsePhysicalOrder();
          for (FContext.tbl2.First(); !FContext.tbl2.Eof(); FContext.tbl2.Next()) {
            if (StopChecking()) return;
            const int32_t jobID = job.AsInteger();
            const int32_t itemID = item.AsInteger();
            const qdb::TQdbVariant res = resID.AsVariant();
            if (!job.IsNull() && !item.IsNull()) orders.Add(TOrderGroups::Key(jobID, itemID), {order.AsInteger(), res});
            const bool orphan = known.count(key(jobID, itemID)) == 0;
            const bool examined = libRes != nullptr && libRes->AsInteger() == 0;
            if (orphan || examined) {
              const TIntKey recordKey = TIntKey::Of(job.AsVariant(), item.AsVariant(), res);
              if (orphan) orphans.push_back({recordKey, Abbreviated(description)});
              if (examined) rates.push_back({recordKey, jobID, rate->AsFloat()});
            }
            View().StepDone();
          }
          const auto byKey = [](const auto& a, const auto& b) { return a.Key < b.Key; };
          std::sort(orphans.begin(), orphans.end(), byKey);
          for (const TOrphan& o : orphans) {
            if (StopChecking()) return;
            const int32_t jobID = o.Key.Values[0];
            const int32_t itemID = o.Key.Values[1];
            if (known.count(key(jobID, itemID)) != 0) continue;
            Log(lkError, "Orphan found in " + table + " table : <" + o.Description + ">, Job " + Text(jobID) + ": <" +
                             GetJobDescription(jobID) + ">");
            if (Repairing()) {
              items->Append();
              items->FieldByName("JobID").SetAsInteger(jobID);
              items->FieldByName("ItemID").SetAsInteger(itemID);
              items->FieldByName("DisplayOrder").SetAsInteger(kRepairItemDisplayOrder);
              items->FieldByName("Description")
                  .SetAsString(qdb::Utf8ToAnsi(FillText("(Ref: %s) Added for Orphan Resources by Check & Repair on %s",
                                                        {Text(reference), DateTimeText()})));
              for (const TResourceType& type : ResourceTypes())
                items->FieldByName(std::string("MarkupType") + type.Code).SetAsString(kRepairMarkupType);
              items->Post();
              known.insert(key(jobID, itemID));
              Log(lkRepair, "Item (ref " + Text(reference) + ") Added to contain orphan resource(s)");
              ++reference;
            } else {
              errors = true;
            }
          }
          orders.SortByKey();
          FResourceOrders[table] = std::move(orders);
          if (labour) {
            std::sort(rates.begin(), rates.end(), byKey);
            FLabourRates = std::move(rates);
          }
          View().EndStep();
          FContext.tbl2.Close();
        }
      },
      [&] {
        View().EndStep();
        if (items) {
          if (items->State() == qdb::TDataSetState::dsInsert) items->Cancel();
          qdb::FlushTableToDisk(*items);  // what the check wrote is on disk when it ends
          items->Close();
        }
      });
}

void TJobsChecks::InsertContainerJob(int32_t jobID, const std::string& description, bool masterJob) {
  const double rate = ReadFloat(oidDefaultLabourRate);
  const double hours = ReadFloat(oidDefaultHoursPerDay);
  try {
    FContext.tblJobs.Append();
    FContext.tblJobs.FieldByName("JobID").SetAsInteger(jobID);
    FContext.tblJobs.FieldByName("Description").SetAsString(description);
    if (masterJob) FContext.tblJobs.FieldByName("IsMasterJob").SetAsBoolean(true);
    FContext.tblJobs.FieldByName("Level").SetAsInteger(kContainerLevel);
    FContext.tblJobs.FieldByName("LabourRate").SetAsFloat(rate);
    FContext.tblJobs.FieldByName("HoursPerDay")
        .SetAsFloat(hours >= 1.0 && hours <= 24.0 ? hours : kStandardHoursPerDay);
    FContext.tblJobs.FieldByName("CreateDate").SetAsDateTime(TodayDate());
    FContext.tblJobs.FieldByName("CreateUser").SetAsString(kContainerCreateUser);
    FContext.tblJobs.Post();
  } catch (...) {
    if (FContext.tblJobs.State() == qdb::TDataSetState::dsInsert) FContext.tblJobs.Cancel();
    throw;
  }
}

void TJobsChecks::CheckOrphanJobRecords(const TOrphanParentCheck& check, bool& errors) {
  LogicalCheck(
      check.Title, errors,
      [&] {
        OpenWorkTable(check.Table);
        View().StartStep(static_cast<int>(FContext.tbl2.RecordCount()));
        if (!FContext.tblJobs.Active()) FContext.tblJobs.Open();
        int reference = check.FirstReference;
        qdb::TQdbField& job = FContext.tbl2.FieldByName("JobID");
        qdb::TQdbField& description = FContext.tbl2.FieldByName(check.DescriptionField);
        for (FContext.tbl2.First(); !FContext.tbl2.Eof(); FContext.tbl2.Next()) {
          if (StopChecking()) return;
          const int32_t jobID = job.AsInteger();
          if (!FJobIDs.Contains(jobID)) {
            Log(lkError, FillText(check.OrphanLine, {Abbreviated(description), Text(jobID)}));
            if (Repairing()) {
              InsertContainerJob(jobID, FillText(check.ContainerDescription, {Text(reference)}), check.MasterJob);
              FJobIDs.Add(jobID);
              Log(lkRepair, FillText(check.RepairLine, {Text(reference)}));
              ++reference;
            } else {
              errors = true;
            }
          }
          View().StepDone();
        }
      },
      [&] { View().EndStep(); });
}

void TJobsChecks::CheckOrphanItems(bool& errors) {
  CheckOrphanJobRecords(
      {"Checking for Orphan Item Records", "Items", "Description", 100, "Orphan found: <%s>, Job ID %s",
       "(Ref %s) For ORPHAN Items", false, "Job (ref %s) created to contain orphan item(s)"},
      errors);
}

void TJobsChecks::CheckOrphanSubJobs(bool& errors) {
  CheckOrphanJobRecords({"Checking for Orphan Sub-Job Entries", "SubJobs", "SubJobDescription", 200,
                         "Orphan found: Sub-Job <%s>, Master ID %s", "(Ref %s) Master For ORPHAN Sub-Job Entries", true,
                         "Master Job (ref %s) created to contain orphan entries"},
                        errors);
}

}  // namespace quan
