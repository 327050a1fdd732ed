// A walker of the application data that applies the consistency rules of the
// logical checks on its own (the checks themselves are separate code): it
// returns the names of the rules a database breaks, so a test can say "the
// sample breaks none" and "this fault breaks exactly these".
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/app_schema.h"
#include "app/schema_writer.h"

namespace quan::schematest {

// Used for comparing names without regard to case. toupper is undefined for a negative char, hence
// the cast to unsigned char first.
inline std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Valid when the values, sorted, are exactly 1 ... N.
inline bool GapFree(std::vector<int32_t> orders) {
  // The parameter is a copy, so sorting leaves the caller's list alone. {2, 3, 1} passes, {1, 2,
  // 2} fails at index 2 where 3 is due, and an empty list passes.
  std::sort(orders.begin(), orders.end());
  for (size_t i = 0; i < orders.size(); ++i)
    if (orders[i] != static_cast<int32_t>(i + 1)) return false;
  return true;
}

inline std::vector<TAppRow> ReadRows(qdb::TDataEngine& engine, const std::string& folder, const std::string& table,
                                     const std::string& password) {
  TAppTable t(engine, folder, table, password, true);
  return t.Rows();
}

// Reads the tables in order of dependence, so that folders, users, jobs and items are known before
// the rows that refer to them are judged. The result is a set: a rule broken by many rows appears
// once.
inline std::set<std::string> JobsFindings(qdb::TDataEngine& engine, const std::string& folder,
                                          const std::string& password) {
  auto rows = [&](const char* table) { return ReadRows(engine, folder, table, password); };
  std::set<std::string> found;

  struct TFolder {
    std::string Name;
    int32_t Parent;
    bool Root;
  };
  std::map<int32_t, TFolder> folders;
  // The map orders folders by ID, so the order of the rows is kept here for finding a user's first
  // top-level folder.
  std::vector<int32_t> folderOrder;
  for (const TAppRow& r : rows("Folders")) {
    folders[r.GetInt("FolderID")] = {r.GetText("Name"), r.GetInt("ParentID"), r.GetBool("IsUserRootFolder")};
    folderOrder.push_back(r.GetInt("FolderID"));
  }
  std::set<std::string> users;
  for (const TAppRow& r : rows("Users")) users.insert(Upper(r.GetText("Name")));

  bool superFolder = false;
  for (const auto& [id, f] : folders) {
    superFolder = superFolder || Upper(f.Name) == Upper(kSuperUserName);
    if (f.Root && f.Parent != 0) found.insert("root-below-top");
    if (f.Parent != 0 && !folders.count(f.Parent)) found.insert("folder-no-parent");
    if (f.Root && !users.count(Upper(f.Name))) found.insert("root-no-user");
    // A walk up the parents that meets a folder twice is a cycle.
    std::set<int32_t> seen{id};
    // The walk ends at parent 0 or at a missing folder. A folder that is its own parent is caught
    // at the first step, since seen starts with its ID. A folder outside a loop that leads into it
    // is reported too, because meeting any folder twice counts.
    for (int32_t p = f.Parent; p != 0 && folders.count(p); p = folders[p].Parent) {
      if (!seen.insert(p).second) {
        found.insert("folder-cycle");
        break;
      }
    }
  }
  if (!superFolder) found.insert("superuser-folder");
  if (!users.count(Upper(kSuperUserName))) found.insert("superuser-account");
  for (const std::string& user : users) {
    // The first top-level folder in row order with the user's name decides. It must carry the root
    // flag, even if a later one of that name does.
    auto top = std::find_if(folderOrder.begin(), folderOrder.end(), [&](int32_t id) {
      return folders[id].Parent == 0 && Upper(folders[id].Name) == user;
    });
    if (top == folderOrder.end() || !folders[*top].Root) found.insert("user-no-root");
  }

  std::map<int32_t, double> jobRates;
  for (const TAppRow& r : rows("Jobs")) {
    jobRates[r.GetInt("JobID")] = r.GetFloat("LabourRate");
    if (r.GetInt("Level") < kMinJobLevel || r.GetInt("Level") > kMaxJobLevel) found.insert("job-level");
  }
  // An item is known by job and item ID together, so the same ItemID under another job does not
  // satisfy a reference.
  std::set<std::pair<int32_t, int32_t>> items;
  std::map<int32_t, std::vector<int32_t>> itemOrders;
  for (const TAppRow& r : rows("Items")) {
    items.insert({r.GetInt("JobID"), r.GetInt("ItemID")});
    itemOrders[r.GetInt("JobID")].push_back(r.GetInt("DisplayOrder"));
    // The orphan is already entered in items, so its resources do not break orphan-resource as
    // well.
    if (!jobRates.count(r.GetInt("JobID"))) found.insert("orphan-item");
  }
  for (const auto& [job, orders] : itemOrders)
    if (!GapFree(orders)) found.insert("item-order");
  for (const std::string& table : JobsResourceTables()) {
    // Made anew for each resource table, because an item's rows are numbered from 1 in each table
    // separately.
    std::map<std::pair<int32_t, int32_t>, std::vector<int32_t>> orders;
    for (const TAppRow& r : ReadRows(engine, folder, table, password)) {
      const std::pair<int32_t, int32_t> item{r.GetInt("JobID"), r.GetInt("ItemID")};
      if (!items.count(item)) found.insert("orphan-resource");
      orders[item].push_back(r.GetInt("DisplayOrder"));
      // Labour with LibResID 0 must carry its job's rate: with a job rate of 40, a row at 40.5 is
      // reported, while differences up to 1e-7 pass as rounding. The count test must precede the
      // lookup, because operator[] would add a missing job to jobRates and hide orphans from the
      // checks that follow.
      if (table == "Labour" && r.GetInt("LibResID") == 0 && jobRates.count(item.first) &&
          std::fabs(r.GetFloat("Rate") - jobRates[item.first]) > 1e-7)
        found.insert("labour-rate");
    }
    for (const auto& [item, o] : orders)
      if (!GapFree(o)) found.insert("resource-order");
  }
  std::map<int32_t, std::vector<int32_t>> subJobOrders;
  for (const TAppRow& r : rows("SubJobs")) {
    if (!jobRates.count(r.GetInt("JobID"))) found.insert("orphan-subjob");
    subJobOrders[r.GetInt("JobID")].push_back(r.GetInt("DisplayOrder"));
  }
  for (const auto& [job, orders] : subJobOrders)
    if (!GapFree(orders)) found.insert("subjob-order");
  std::set<int32_t> placed;
  for (const TAppRow& r : rows("FolderContents")) {
    // An entry whose folder and job are both missing counts under the folder rule alone.
    if (!folders.count(r.GetInt("FolderID"))) {
      found.insert("entry-no-folder");
    } else if (!jobRates.count(r.GetInt("JobID"))) {
      found.insert("entry-no-job");
    }
    // Marked even if the folder is missing, so a job whose entry is broken does not also count as
    // a job in no folder.
    placed.insert(r.GetInt("JobID"));
  }
  for (const auto& [job, rate] : jobRates)
    if (!placed.count(job)) found.insert("job-no-folder");
  if (!rows("JobLocks").empty()) found.insert("job-locks");
  return found;
}

inline std::set<std::string> LibraryFindings(qdb::TDataEngine& engine, const std::string& folder,
                                             const std::string& password) {
  std::set<std::string> found;
  std::set<int32_t> sections;
  for (const TAppRow& r : ReadRows(engine, folder, "Sections", password)) sections.insert(r.GetInt("SectionID"));
  const std::vector<std::string> itemResources = LibraryItemResourceTables();
  for (const TTableInfoRec& t : LibraryTableList()) {
    const std::string name = t.TableName;
    // Item resource tables refer to an item, not to a section, and are checked by LibItemID below.
    if (name == "Sections" || std::count(itemResources.begin(), itemResources.end(), name)) continue;
    for (const TAppRow& r : ReadRows(engine, folder, name, password))
      if (!sections.count(r.GetInt("SectionID"))) found.insert("missing-section");
  }
  for (const TAppRow& r : ReadRows(engine, folder, "Supplier", password))
    if (!IsResourceTypeCode(r.GetText("ResType"))) found.insert("supplier-type");
  std::set<int32_t> items;
  for (const TAppRow& r : ReadRows(engine, folder, "Items", password)) items.insert(r.GetInt("LibItemID"));
  for (const std::string& table : itemResources)
    for (const TAppRow& r : ReadRows(engine, folder, table, password))
      if (!items.count(r.GetInt("LibItemID"))) found.insert("orphan-item-resource");
  return found;
}

}  // namespace quan::schematest
