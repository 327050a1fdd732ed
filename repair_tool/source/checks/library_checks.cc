// The Library database's logical checks: records of sections that do not
// exist, suppliers without a valid resource type, and item resources of
// library items that do not exist. A repair never deletes: it creates the
// missing section or library item with the identifier referred to, or sets the
// supplier's type to Materials.
#include "repair_tool/source/checks/library_checks.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/app_schema.h"
#include "engine/access/qdb_table_flush.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/checks/check_texts.h"
#include "repair_tool/source/units/repair_log.h"

namespace quan {
namespace {

std::string Utf8(const std::string& ansi) { return qdb::AnsiToUtf8(ansi); }
std::string Text(int32_t value) { return std::to_string(value); }

bool IsItemResourceTable(const std::string& name) {
  for (const std::string& t : LibraryItemResourceTables())
    if (t == name) return true;
  return false;
}

}  // namespace

void TLibraryChecks::CheckMissingSections(bool& errors) {
  LogicalCheck(
      "Checking for Records not in any Section", errors,
      [&] {
        // Distinct SectionIDs in the order first met.
        std::vector<int32_t> missing;
        std::unordered_set<int32_t> seen;
        for (const TTableInfoRec& row : LibraryTableList()) {
          if (StopChecking()) return;
          if (std::string(row.TableName) == "Sections" || IsItemResourceTable(row.TableName)) continue;
          OpenWorkTable(row.TableName);
          View().StartStep(static_cast<int>(FContext.tbl2.RecordCount()));
          qdb::TQdbField& section = FContext.tbl2.FieldByName("SectionID");
          for (FContext.tbl2.First(); !FContext.tbl2.Eof(); FContext.tbl2.Next()) {
            if (seen.insert(section.AsInteger()).second) missing.push_back(section.AsInteger());
            View().StepDone();
          }
          FContext.tbl2.Close();
          View().EndStep();
        }
        if (!FContext.tblLibSections.Active()) FContext.tblLibSections.Open();
        std::unordered_set<int32_t> existing;
        qdb::TQdbField& sectionID = FContext.tblLibSections.FieldByName("SectionID");
        for (FContext.tblLibSections.First(); !FContext.tblLibSections.Eof(); FContext.tblLibSections.Next())
          existing.insert(sectionID.AsInteger());
        std::erase_if(missing, [&](int32_t id) { return existing.count(id) != 0; });
        if (missing.empty()) return;
        // The count stays in the plural form also for one section.
        Log(lkError, "There are " + Text(static_cast<int32_t>(missing.size())) + " missing sections");
        if (!Repairing()) {
          errors = true;
          return;
        }
        int reference = 700;
        for (const int32_t id : missing) {
          if (FContext.tblLibSections.LastAutoIncValue() < id) {
            Log(lkError, "Unable to restore section ID " + Text(id) + ": the value appears to be corrupt");
            errors = true;
            continue;
          }
          const std::string name = "(Ref " + Text(reference++) + ") Check&Repair Added";
          try {
            FContext.tblLibSections.Append();
            sectionID.SetAsInteger(id);
            FContext.tblLibSections.FieldByName("Name").SetAsString(name);
            FContext.tblLibSections.Post();
          } catch (...) {
            if (FContext.tblLibSections.State() == qdb::TDataSetState::dsInsert) FContext.tblLibSections.Cancel();
            throw;
          }
          Log(lkRepair, "Created section <" + name + "> (ID " + Text(id) + ")");
        }
      },
      [&] { View().EndStep(); });
}

void TLibraryChecks::CheckSuppliers(bool& errors) {
  LogicalCheck(
      "Checking Supplier records", errors,
      [&] {
        OpenWorkTable("Supplier");
        View().StartStep(static_cast<int>(FContext.tbl2.RecordCount()));
        qdb::TQdbField& type = FContext.tbl2.FieldByName("ResType");
        for (FContext.tbl2.First(); !FContext.tbl2.Eof(); FContext.tbl2.Next()) {
          if (StopChecking()) return;
          if (!IsResourceTypeCode(type.AsString())) {
            Log(lkError, "Bad ResType '" + Utf8(type.AsString()) + "' for <" +
                             Utf8(AbbreviateText(FContext.tbl2.FieldByName("Name").AsString(), 40)) + ">");
            if (Repairing()) {
              FContext.tbl2.Edit();
              type.SetAsString(ResourceTypes()[0].Code);
              FContext.tbl2.Post();
              Log(lkRepair, "Supplier has been grouped under Materials suppliers");
            } else {
              errors = true;
            }
          }
          View().StepDone();
        }
      },
      [&] { View().EndStep(); });
}

void TLibraryChecks::CheckOrphanItemResources(bool& errors) {
  std::unique_ptr<qdb::TQdbTable> items;
  LogicalCheck(
      "Checking for Orphan Item Resource Records", errors,
      [&] {
        items = PrivateJobsTable("Items", TAppDatabase::Library);
        items->Open();
        // The library items' IDs, read in one scan; the private table takes the
        // items a repair creates.
        std::unordered_set<int32_t> known;
        {
          qdb::TQdbField& id = items->FieldByName("LibItemID");
          for (items->First(); !items->Eof(); items->Next()) known.insert(id.AsInteger());
        }
        int reference = 5000;
        for (const std::string& table : LibraryItemResourceTables()) {
          if (StopChecking()) return;
          OpenWorkTable(table);
          View().StartStep(static_cast<int>(FContext.tbl2.RecordCount()));
          qdb::TQdbField& item = FContext.tbl2.FieldByName("LibItemID");
          for (FContext.tbl2.First(); !FContext.tbl2.Eof(); FContext.tbl2.Next()) {
            if (StopChecking()) return;
            const int32_t itemID = item.AsInteger();
            if (known.count(itemID) == 0) {
              Log(lkError, "Orphan found in " + table + " table : <" +
                               Utf8(AbbreviateText(FContext.tbl2.FieldByName("Description").AsString(), 40)) + ">");
              if (!Repairing()) {
                errors = true;
              } else if (items->LastAutoIncValue() < itemID) {
                Log(lkError, "Unable to restore item ID " + Text(itemID) + ": the value appears to be corrupt");
                errors = true;
              } else {
                items->Append();
                items->FieldByName("LibItemID").SetAsInteger(itemID);
                items->FieldByName("Description")
                    .SetAsString(qdb::Utf8ToAnsi("(Ref: " + Text(reference) +
                                                 ") Added for Orphan Resources by Check & Repair on " +
                                                 DateTimeText()));
                items->FieldByName("Quantity").SetAsFloat(1.0);
                items->Post();
                known.insert(itemID);
                Log(lkRepair, "Item (ref " + Text(reference) + ") Added to contain orphan resource(s)");
                ++reference;
              }
            }
            View().StepDone();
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

}  // namespace quan
