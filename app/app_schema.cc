/*
 * Holds the fixed table lists of the two databases and the resource-type rows as constant arrays,
 * and answers lookups on them. The span getters return views of these static arrays, so callers
 * own nothing and the views stay valid for the whole run. The lists of resource tables are derived
 * from the resource-type rows and keep their order. Definitions with fields and keys are searched
 * here by name but built elsewhere.
 */
#include "app/app_schema.h"

#include <array>
#include <stdexcept>

namespace quan {

namespace {

// Every non-empty index name must also be a secondary index of that table in MakeJobsTables, so a
// rename has to be made in both places.
constexpr std::array<TTableInfoRec, 12> kJobsTables{{
    {"Jobs", ""},
    {"Items", "DisplayOrderIX"},
    {"Material", "DisplayOrderIX"},
    {"Labour", "DisplayOrderIX"},
    {"Plant", "DisplayOrderIX"},
    {"SubCon", "DisplayOrderIX"},
    {"SubJobs", "DisplayOrderIX"},
    {"Folders", ""},
    {"FolderContents", ""},
    {"JobStatusValues", "DisplayOrderIX"},
    {"JobLocks", ""},
    {"Users", ""},
}};

constexpr std::array<TTableInfoRec, 16> kLibraryTables{{
    {"Sections", ""},
    {"Material", "DescriptionIX"},
    {"Labour", "DescriptionIX"},
    {"Plant", "DescriptionIX"},
    {"SubCon", "DescriptionIX"},
    {"MCats", "UniqueNamesIX"},
    {"LCats", "UniqueNamesIX"},
    {"PCats", "UniqueNamesIX"},
    {"SCats", "UniqueNamesIX"},
    {"Supplier", "UniqueNameResTypeIX"},
    {"Items", "UnitIX"},
    {"Item_M", ""},
    {"Item_L", ""},
    {"Item_P", ""},
    {"Item_S", ""},
    {"ItemCats", "UniqueNamesIX"},
}};

constexpr std::array<TResourceType, 4> kResourceTypes{{
    {"M", "Materials", "Material", "Item_M", "MCats"},
    {"L", "Labour", "Labour", "Item_L", "LCats"},
    {"P", "Plant", "Plant", "Item_P", "PCats"},
    {"S", "Sub-Contractor", "SubCon", "Item_S", "SCats"},
}};

}  // namespace

std::span<const TTableInfoRec> JobsTableList() { return kJobsTables; }
std::span<const TTableInfoRec> LibraryTableList() { return kLibraryTables; }
std::span<const TTableInfoRec> TableList(TAppDatabase db) {
  return db == TAppDatabase::Jobs ? JobsTableList() : LibraryTableList();
}

std::span<const TResourceType> ResourceTypes() { return kResourceTypes; }

std::vector<std::string> JobsResourceTables() {
  std::vector<std::string> names;
  for (const TResourceType& t : kResourceTypes) names.emplace_back(t.ResourceTable);
  return names;
}

std::vector<std::string> LibraryItemResourceTables() {
  std::vector<std::string> names;
  for (const TResourceType& t : kResourceTypes) names.emplace_back(t.ItemResourceTable);
  return names;
}

bool IsResourceTypeCode(std::string_view code) noexcept {
  for (const TResourceType& t : kResourceTypes)
    if (code == t.Code) return true;
  return false;
}

const TAppTableDef& TableDefinition(TAppDatabase db, std::string_view tableName) {
  // A linear search in list order; the comparison is case-sensitive, so "items" does not find
  // "Items".
  for (const TAppTableDef& def : TableDefinitions(db))
    if (tableName == def.TableName) return def;
  throw std::out_of_range("No table " + std::string(tableName) + " in the " + DatabaseName(db) + " database");
}

std::vector<std::string> SplitFieldList(std::string_view fields) {
  std::vector<std::string> names;
  size_t start = 0;
  // The bound is <= so that the step past the end finishes the loop: for "A;B" end is 1, then 3,
  // and start becomes 4. Empty pieces are skipped, so "" gives no names and "A;;B" gives two.
  while (start <= fields.size()) {
    size_t end = fields.find(';', start);
    if (end == std::string_view::npos) end = fields.size();
    if (end > start) names.emplace_back(fields.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string IndexEntryName(std::string_view tableName) { return std::string(tableName) + ".IDX"; }

const char* DatabaseName(TAppDatabase db) { return db == TAppDatabase::Jobs ? "Jobs" : "Library"; }

}  // namespace quan
