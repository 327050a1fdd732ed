// The Library database's logical checks: records of sections that do not
// exist, suppliers without a valid resource type, and item resources of
// library items that do not exist. A repair never deletes: it creates the
// missing section or library item with the identifier referred to, or sets the
// supplier's type to Materials.
#include "repair_tool/source/checks/library_checks.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/app_schema.h"
#include "engine/access/qdb_table_flush.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/checks/check_texts.h"
#include "repair_tool/source/checks/int_key.h"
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

// The field of the open table's primary index (the active one) when that
// index has exactly one field and the schema makes it an integer field; else
// nullptr.
qdb::TQdbField* IntegerPrimaryKey(qdb::TQdbTable& table) {
  const TAppTableDef& def = TableDefinition(TAppDatabase::Library, table.TableName());
  const std::string key = def.PrimaryKey;
  qdb::TQdbField* field = table.FindField(key);
  const std::vector<uint16_t> fields = table.IndexFields();
  if (field == nullptr || fields.size() != 1 || fields[0] != field->FieldNo()) return nullptr;
  for (const TAppField& f : def.Fields)
    if (key == f.Name && (f.Type == TAppFieldType::Integer || f.Type == TAppFieldType::AutoInc)) return field;
  return nullptr;
}

}  // namespace

// The tables are read in slot order, which spares the walk through their
// primary index; the SectionIDs still come in the order a walk through that
// index first meets them.
//   1. For each table of the list but "Sections" and the item-resource tables
//      (stop test before each): read every record; for a SectionID that no
//      earlier table had, note the least primary key of its records. Then add
//      those SectionIDs in the order of these keys: the order in which the
//      index meets their first records.
//   2. A table whose primary key is not one integer field is read in the
//      index's order instead.
//   3. The pass over "Items" also notes the library items' IDs for the orphan
//      item resource check.
void TLibraryChecks::CheckMissingSections(bool& errors) {
  FKnownItems.reset();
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
          qdb::TQdbField* key = IntegerPrimaryKey(FContext.tbl2);
          const bool items = std::string(row.TableName) == "Items" && key != nullptr && key->FieldName() == "LibItemID";
          std::unordered_set<int32_t> itemIDs;
          if (key == nullptr) {
            for (FContext.tbl2.First(); !FContext.tbl2.Eof(); FContext.tbl2.Next()) {
              if (seen.insert(section.AsInteger()).second) missing.push_back(section.AsInteger());
              View().StepDone();
            }
          } else {
            std::unordered_map<int32_t, TIntKey> first;  // new SectionID -> least key of its records
            FContext.tbl2.UsePhysicalOrder();
            for (FContext.tbl2.First(); !FContext.tbl2.Eof(); FContext.tbl2.Next()) {
              const int32_t id = section.AsInteger();
              if (items) itemIDs.insert(key->AsInteger());
              if (seen.count(id) == 0) {
                const TIntKey k = TIntKey::Of(key->AsVariant());
                const auto [at, added] = first.emplace(id, k);
                if (!added && k < at->second) at->second = k;
              }
              View().StepDone();
            }
            std::vector<std::pair<TIntKey, int32_t>> met;
            met.reserve(first.size());
            for (const auto& [id, k] : first) met.emplace_back(k, id);
            std::sort(met.begin(), met.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& [k, id] : met) {
              seen.insert(id);
              missing.push_back(id);
            }
          }
          if (items) FKnownItems = std::move(itemIDs);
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

// The item-resource tables are read in slot order, which spares the walk
// through their primary index; the orphans are then reported and mended in
// that index's order (LibItemID, ResNo).
//   1. The library items' IDs into a set: the missing sections check's pass
//      over "Items" when it was complete, else a scan of its own.
//   2. For each item-resource table (stop test before each): read every record
//      (stop test before each), noting one whose LibItemID is not in the set
//      with its primary key and description.
//   3. Sort those by their primary key; for each (stop test before each) whose
//      LibItemID is still not in the set (an item made for an earlier record
//      has been added to it): log it and, in repair mode, make its item and
//      add the ID to the set.
void TLibraryChecks::CheckOrphanItemResources(bool& errors) {
  std::unique_ptr<qdb::TQdbTable> items;
  LogicalCheck(
      "Checking for Orphan Item Resource Records", errors,
      [&] {
        items = PrivateJobsTable("Items", TAppDatabase::Library);
        items->Open();
        // The private table takes the items a repair creates.
        std::unordered_set<int32_t> known;
        if (FKnownItems) {
          known = std::move(*FKnownItems);
          FKnownItems.reset();
        } else {
          qdb::TQdbField& id = items->FieldByName("LibItemID");
          items->UsePhysicalOrder();
          for (items->First(); !items->Eof(); items->Next()) known.insert(id.AsInteger());
          items->SetIndexName(items->IndexName());  // back to the primary index
        }
        struct TOrphan {
          TIntKey Key;
          std::string Description;  // abbreviated, UTF-8
        };
        int reference = 5000;
        for (const std::string& table : LibraryItemResourceTables()) {
          if (StopChecking()) return;
          OpenWorkTable(table);
          View().StartStep(static_cast<int>(FContext.tbl2.RecordCount()));
          qdb::TQdbField& item = FContext.tbl2.FieldByName("LibItemID");
          qdb::TQdbField& resNo = FContext.tbl2.FieldByName("ResNo");
          qdb::TQdbField& description = FContext.tbl2.FieldByName("Description");
          std::vector<TOrphan> orphans;
          FContext.tbl2.UsePhysicalOrder();
          for (FContext.tbl2.First(); !FContext.tbl2.Eof(); FContext.tbl2.Next()) {
            if (StopChecking()) return;
            if (known.count(item.AsInteger()) == 0)
              orphans.push_back({TIntKey::Of(item.AsVariant(), resNo.AsVariant()),
                                 Utf8(AbbreviateText(description.AsString(), 40))});
            View().StepDone();
          }
          std::sort(orphans.begin(), orphans.end(), [](const TOrphan& a, const TOrphan& b) { return a.Key < b.Key; });
          for (const TOrphan& o : orphans) {
            if (StopChecking()) return;
            const int32_t itemID = o.Key.Values[0];
            if (known.count(itemID) != 0) continue;
            Log(lkError, "Orphan found in " + table + " table : <" + o.Description + ">");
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
                                               ") Added for Orphan Resources by Check & Repair on " + DateTimeText()));
              items->FieldByName("Quantity").SetAsFloat(1.0);
              items->Post();
              known.insert(itemID);
              Log(lkRepair, "Item (ref " + Text(reference) + ") Added to contain orphan resource(s)");
              ++reference;
            }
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
