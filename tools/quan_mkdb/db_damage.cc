// Faults for the logical checks (and, through db_engine_damage.cc, for the
// engine's verify). Each kind changes the fewest records that
// make its fault, chooses records of the sample so that no other rule breaks,
// and prints every change.
#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/database_error.h"
#include "app/app_schema.h"
#include "app/schema_writer.h"
#include "tools/quan_mkdb/db_builder.h"

namespace quan::mkdb {

namespace {

// What every injector gets: the database to change and the stream for its report. Engine and Out
// are references, so both must outlive the context. Open makes a new table object for each call,
// with the same folder and password.
struct TDamageContext {
  qdb::TDataEngine& Engine;
  std::string Folder;
  std::string Password;
  std::ostream& Out;

  TAppTable Open(const char* table) { return TAppTable(Engine, Folder, table, Password); }
};

// Marked noreturn because callers rely on it to end the injection: after their check they go
// straight on to rows.front() or *root without a return of their own.
[[noreturn]] void NothingToDamage(const std::string& what) {
  throw qdb::Exception("Nothing to damage: the database has no " + what);
}

// The sizes are compared first, as std::equal takes the length from `a` alone and would otherwise
// read past a shorter `b`. The cast to unsigned char is needed because toupper is undefined for
// negative values, which accented letters can have.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// Goes through all rows instead of stopping at the first match, so that no account of that name in
// another letter case remains. The message is built after the deletion from the row's own values.
void DeleteSuperUserAccount(TDamageContext& c) {
  TAppTable users = c.Open("Users");
  int n = 0;
  for (TAppRow& row : users.Rows())
    if (SameText(row.GetText("Name"), kSuperUserName)) {
      users.Delete(row);
      c.Out << "Deleted user account <" << row.GetText("Name") << ">\n";
      ++n;
    }
  if (n == 0) NothingToDamage("SuperUser account");
}

// Matches by name alone, ignoring the root flag and the parent, so a folder of that name at any
// depth is deleted too. Its children and folder entries are not touched.
void DeleteSuperUserFolder(TDamageContext& c) {
  TAppTable folders = c.Open("Folders");
  int n = 0;
  for (TAppRow& row : folders.Rows())
    if (SameText(row.GetText("Name"), kSuperUserName)) {
      folders.Delete(row);
      c.Out << "Deleted folder <" << row.GetText("Name") << "> (FolderID " << row.GetInt("FolderID") << ")\n";
      ++n;
    }
  if (n == 0) NothingToDamage("SuperUser folder");
}

// Needs two different folders: a user root folder at the top, other than the SuperUser's, and a
// normal folder at the top. Leaving out the SuperUser folder keeps the checks on that folder out
// of this fault. With the root folder 3 and the normal folder 7, folder 3 gets ParentID 7 and
// nothing else changes.
void MoveRootFolderDown(TDamageContext& c) {
  TAppTable folders = c.Open("Folders");
  std::vector<TAppRow> rows = folders.Rows();
  auto root = std::find_if(rows.begin(), rows.end(), [](const TAppRow& r) {
    return r.GetBool("IsUserRootFolder") && r.GetInt("ParentID") == 0 && !SameText(r.GetText("Name"), kSuperUserName);
  });
  // Because the target is itself at the top level, the move cannot close a cycle.
  auto target = std::find_if(rows.begin(), rows.end(),
                             [](const TAppRow& r) { return !r.GetBool("IsUserRootFolder") && r.GetInt("ParentID") == 0; });
  if (root == rows.end() || target == rows.end()) NothingToDamage("user root folder and normal top-level folder");
  root->SetInt("ParentID", target->GetInt("FolderID"));
  folders.Modify(*root);
  c.Out << "Moved user root folder <" << root->GetText("Name") << "> into folder <" << target->GetText("Name")
        << ">\n";
}

void OrphanFolder(TDamageContext& c) {
  TAppTable folders = c.Open("Folders");
  // Lies well above the last number given out, so no folder has it: after 12 the missing parent is
  // 1012.
  const int32_t missing = folders.LastAutoIncValue() + 1000;
  for (TAppRow& row : folders.Rows())
    if (row.GetInt("ParentID") != 0 && !row.GetBool("IsUserRootFolder")) {
      row.SetInt("ParentID", missing);
      folders.Modify(row);
      c.Out << "Folder <" << row.GetText("Name") << "> now has the missing parent " << missing << "\n";
      return;
    }
  NothingToDamage("nested folder");
}

// Looks for a child whose parent is a normal top-level folder and changes that parent alone. With
// folder 4 at the top and folder 9 in it, 4 gets ParentID 9 while 9 keeps ParentID 4, and neither
// can reach the top any more.
void FolderCycle(TDamageContext& c) {
  TAppTable folders = c.Open("Folders");
  std::vector<TAppRow> rows = folders.Rows();
  std::map<int32_t, TAppRow*> byID;
  // The map points into `rows`, so that vector must not grow or be reordered while the map is in
  // use.
  for (TAppRow& r : rows) byID[r.GetInt("FolderID")] = &r;
  for (TAppRow& child : rows) {
    auto parent = byID.find(child.GetInt("ParentID"));
    // Skips top-level folders, whose parent 0 matches no folder, and those whose parent is
    // missing.
    if (parent == byID.end()) continue;
    TAppRow& p = *parent->second;
    if (p.GetInt("ParentID") != 0 || p.GetBool("IsUserRootFolder")) continue;
    p.SetInt("ParentID", child.GetInt("FolderID"));
    folders.Modify(p);
    c.Out << "Folders <" << p.GetText("Name") << "> and <" << child.GetText("Name") << "> are now each other's parent\n";
    return;
  }
  NothingToDamage("normal top-level folder with a child");
}

// Inserts without looking for an existing account or folder called Dave; the fault arises in a
// database that has no root folder of that name.
void AddUserWithoutFolder(TDamageContext& c) {
  TAppTable users = c.Open("Users");
  TAppRow row = users.NewRow();
  row.SetText("Name", "Dave");
  row.SetText("FullName", "Dave without a root folder");
  row.SetInt("Level", 1);
  users.Insert(row);
  c.Out << "Added user account <Dave> without a root folder\n";
}

void AddRootFolderWithoutUser(TDamageContext& c) {
  TAppTable folders = c.Open("Folders");
  TAppRow row = folders.NewRow();
  row.SetText("Name", "Eve");
  row.SetInt("ParentID", 0);
  row.SetBool("IsUserRootFolder", true);
  folders.Insert(row);
  // FolderID is not set above, so the number printed relies on Insert having stored the new one in
  // the row.
  c.Out << "Added user root folder <Eve> (FolderID " << row.GetInt("FolderID") << ") without a user account\n";
}

void BadJobLevels(TDamageContext& c) {
  TAppTable jobs = c.Open("Jobs");
  std::vector<TAppRow> rows = jobs.Rows();
  if (rows.empty()) NothingToDamage("job");
  // One value below and one above the levels in use: the first job gets 0 and the second 7. A
  // database with a single job shows the low value alone.
  const int32_t levels[] = {0, 7};
  for (size_t i = 0; i < rows.size() && i < 2; ++i) {
    rows[i].SetInt("Level", levels[i]);
    jobs.Modify(rows[i]);
    c.Out << "Job " << rows[i].GetInt("JobID") << " now has Level " << levels[i] << "\n";
  }
}

// Ties both records to a job that exists, so that the item is the one missing link. Each table
// gets its own record with the same keys, since Material and Labour are separate tables.
void OrphanResources(TDamageContext& c) {
  TAppTable jobs = c.Open("Jobs");
  std::vector<TAppRow> rows = jobs.Rows();
  if (rows.empty()) NothingToDamage("job");
  const int32_t jobID = rows[0].GetInt("JobID");
  // Copied from the job so that the added Labour record agrees with its job's rate and does not
  // bring in a second fault.
  const double rate = rows[0].GetFloat("LabourRate");
  // Assumes that the first job has no item with this number; the code does not look.
  constexpr int32_t kMissingItem = 9990;
  for (const char* table : {"Material", "Labour"}) {
    TAppTable resources = c.Open(table);
    TAppRow row = resources.NewRow();
    row.SetInt("JobID", jobID);
    row.SetInt("ItemID", kMissingItem);
    row.SetInt("ResID", 1);
    row.SetInt("DisplayOrder", 1);
    row.SetText("Description", std::string("Orphan ") + table + " resource");
    row.SetFloat("Quantity", 1.0);
    row.SetFloat("Rate", rate);
    resources.Insert(row);
    c.Out << "Added a " << table << " resource of the missing item " << kMissingItem << " of job " << jobID << "\n";
  }
}

// Adds two items with the numbers 10 and 20 and the display orders 1 and 2. The orders start at 1
// without a gap or repeat, so the group is in order and the missing job remains its one fault.
void OrphanItems(TDamageContext& c) {
  // The injectors that need a missing job add different amounts to the last JobID: 100 here, 200
  // for sub-jobs, 300 for folder entries, 40 for locks and 50 for Material. Starting from 5 these
  // are 105, 205, 305, 45 and 55, so faults injected into one database stay apart.
  const int32_t missing = c.Open("Jobs").LastAutoIncValue() + 100;
  TAppTable items = c.Open("Items");
  for (int i = 1; i <= 2; ++i) {
    TAppRow row = items.NewRow();
    row.SetInt("JobID", missing);
    row.SetInt("ItemID", i * 10);
    row.SetInt("DisplayOrder", i);
    row.SetText("Description", "Orphan item " + std::to_string(i));
    items.Insert(row);
  }
  c.Out << "Added 2 items of the missing job " << missing << "\n";
}

// Built like OrphanItems, but JobID here is the master job, and UniqueID tells the entries apart.
// The display orders again run 1, 2 so that the order rule holds.
void OrphanSubJobs(TDamageContext& c) {
  const int32_t missing = c.Open("Jobs").LastAutoIncValue() + 200;
  TAppTable subJobs = c.Open("SubJobs");
  for (int i = 1; i <= 2; ++i) {
    TAppRow row = subJobs.NewRow();
    row.SetInt("JobID", missing);
    row.SetInt("UniqueID", i);
    row.SetInt("DisplayOrder", i);
    row.SetText("SubJobDescription", "Orphan sub-job entry " + std::to_string(i));
    subJobs.Insert(row);
  }
  c.Out << "Added 2 sub-job entries of the missing master job " << missing << "\n";
}

// The job must exist and the folder must not, so the entry has exactly one broken link.
// EntryForMissingJob is the reverse case.
void EntryForMissingFolder(TDamageContext& c) {
  const int32_t missing = c.Open("Folders").LastAutoIncValue() + 500;
  TAppTable jobs = c.Open("Jobs");
  std::vector<TAppRow> rows = jobs.Rows();
  if (rows.empty()) NothingToDamage("job");
  TAppTable contents = c.Open("FolderContents");
  TAppRow row = contents.NewRow();
  row.SetInt("FolderID", missing);
  row.SetInt("JobID", rows[0].GetInt("JobID"));
  contents.Insert(row);
  c.Out << "Added a folder entry of job " << rows[0].GetInt("JobID") << " in the missing folder " << missing << "\n";
}

void EntryForMissingJob(TDamageContext& c) {
  const int32_t missing = c.Open("Jobs").LastAutoIncValue() + 300;
  TAppTable folders = c.Open("Folders");
  std::vector<TAppRow> rows = folders.Rows();
  // A real folder is required, otherwise the entry would have two missing ends instead of one.
  if (rows.empty()) NothingToDamage("folder");
  TAppTable contents = c.Open("FolderContents");
  TAppRow row = contents.NewRow();
  row.SetInt("FolderID", rows[0].GetInt("FolderID"));
  row.SetInt("JobID", missing);
  contents.Insert(row);
  c.Out << "Added a folder entry of the missing job " << missing << " in folder <" << rows[0].GetText("Name") << ">\n";
}

// All entries of the job have to go, since one that stays would still place it in a folder. The
// job record itself remains. If the last job has no entries, the fault is there already, and the
// report says 0 instead of raising an error.
void JobInNoFolder(TDamageContext& c) {
  std::vector<TAppRow> jobs = c.Open("Jobs").Rows();
  if (jobs.empty()) NothingToDamage("job");
  const int32_t jobID = jobs.back().GetInt("JobID");
  TAppTable contents = c.Open("FolderContents");
  int n = 0;
  for (TAppRow& row : contents.Rows())
    if (row.GetInt("JobID") == jobID) {
      contents.Delete(row);
      ++n;
    }
  c.Out << "Deleted " << n << " folder entries of job " << jobID << "\n";
}

void WrongLabourRate(TDamageContext& c) {
  TAppTable labour = c.Open("Labour");
  // Takes the first labour record with LibResID 0, one created in the job rather than taken from
  // the library. Adding 1.25 turns a rate of 40.00 into 41.25, so the result differs from the old
  // rate whatever that was.
  for (TAppRow& row : labour.Rows())
    if (row.GetInt("LibResID") == 0) {
      row.SetFloat("Rate", row.GetFloat("Rate") + 1.25);
      labour.Modify(row);
      c.Out << "Labour resource " << row.GetInt("ResID") << " of job " << row.GetInt("JobID") << " item "
            << row.GetInt("ItemID") << " now has the rate " << row.GetFloat("Rate") << "\n";
      return;
    }
  NothingToDamage("labour resource created in a job");
}

// Groups of a table by the key fields before "DisplayOrder".
std::map<std::vector<int32_t>, std::vector<TAppRow>> Groups(TAppTable& table, const std::vector<std::string>& keys) {
  // The map orders the groups by key, so callers meet the lowest job first. For the keys JobID and
  // ItemID, a record of job 3 and item 10 lands in group {3, 10}.
  std::map<std::vector<int32_t>, std::vector<TAppRow>> groups;
  for (TAppRow& row : table.Rows()) {
    std::vector<int32_t> key;
    for (const std::string& k : keys) key.push_back(row.GetInt(k));
    // The row is moved only after its key values are read; the moved-from rows are not used again.
    groups[key].push_back(std::move(row));
  }
  return groups;
}

// Breaks the first group of at least two records: `gap` raises the highest
// display order by one, else the record with 2 takes 1 (a repeat).
void BreakOrder(TDamageContext& c, const char* table, const std::vector<std::string>& keys, bool gap) {
  // Assumes orders that run 1, 2, 3 within each group. With `gap` they become 1, 2, 4; without it
  // 1, 1, 3. One record changes in both cases.
  TAppTable t = c.Open(table);
  for (auto& [key, rows] : Groups(t, keys)) {
    // A group of one is passed over: a repeat needs two records, and raising a lone record would
    // leave no lower one to show the gap.
    if (rows.size() < 2) continue;
    auto pick = gap ? std::max_element(rows.begin(), rows.end(),
                                       [](const TAppRow& a, const TAppRow& b) {
                                         return a.GetInt("DisplayOrder") < b.GetInt("DisplayOrder");
                                       })
                    : std::find_if(rows.begin(), rows.end(), [](const TAppRow& r) { return r.GetInt("DisplayOrder") == 2; });
    const int32_t before = pick->GetInt("DisplayOrder");
    pick->SetInt("DisplayOrder", gap ? before + 1 : 1);
    t.Modify(*pick);
    // Names the first key alone, so for Material the line gives the job but not the item.
    c.Out << table << ": display order " << before << " changed to " << pick->GetInt("DisplayOrder")
          << " in the group of " << keys.front() << " " << key.front() << "\n";
    return;
  }
  NothingToDamage(std::string("group of two ") + table + " records");
}

// Locks up to two jobs that exist, so the locks are leftover but refer to real jobs;
// AddStaleJobLocks covers those with a missing job or user.
void AddJobLocks(TDamageContext& c) {
  std::vector<TAppRow> jobs = c.Open("Jobs").Rows();
  if (jobs.empty()) NothingToDamage("job");
  TAppTable locks = c.Open("JobLocks");
  for (size_t i = 0; i < jobs.size() && i < 2; ++i) {
    TAppRow row = locks.NewRow();
    row.SetInt("JobID", jobs[i].GetInt("JobID"));
    row.SetText("UserName", "Alice");
    row.SetText("MachineName", "ESTIMATING-PC");
    locks.Insert(row);
    c.Out << "Added a leftover lock of job " << jobs[i].GetInt("JobID") << "\n";
  }
}

// Locks left by a job that was deleted since and by a user account that was
// deleted since (on a job that exists).
void AddStaleJobLocks(TDamageContext& c) {
  TAppTable jobs = c.Open("Jobs");
  std::vector<TAppRow> rows = jobs.Rows();
  if (rows.empty()) NothingToDamage("job");
  const int32_t missing = jobs.LastAutoIncValue() + 40;
  TAppTable locks = c.Open("JobLocks");
  // Each pair breaks one link: the first has a missing job, the second a real job with a user name
  // that must not exist in Users. The code does not check that Alice exists or that Mallory is
  // absent.
  const std::pair<int32_t, const char*> stale[] = {{missing, "Alice"}, {rows.front().GetInt("JobID"), "Mallory"}};
  for (const auto& [jobID, user] : stale) {
    TAppRow row = locks.NewRow();
    row.SetInt("JobID", jobID);
    row.SetText("UserName", user);
    row.SetText("MachineName", "SITE-LAPTOP");
    locks.Insert(row);
    c.Out << "Added a leftover lock of job " << jobID << " by user <" << user << ">\n";
  }
}

// Deletes the section record and nothing that refers to its SectionID. The row kept in `rows`
// still supplies the name and number for the report after the deletion.
void DeleteSection(TDamageContext& c) {
  TAppTable sections = c.Open("Sections");
  std::vector<TAppRow> rows = sections.Rows();
  if (rows.empty()) NothingToDamage("section");
  sections.Delete(rows.back());
  c.Out << "Deleted section <" << rows.back().GetText("Name") << "> (SectionID " << rows.back().GetInt("SectionID")
        << "); its records stay\n";
}

void BadSupplierTypes(TDamageContext& c) {
  TAppTable suppliers = c.Open("Supplier");
  std::vector<TAppRow> rows = suppliers.Rows();
  if (rows.empty()) NothingToDamage("supplier");
  // Two forms of a wrong value: a lower-case letter and a text of two letters. The first supplier
  // gets 'm' and the second 'MS'; with one supplier the second form is left out.
  const char* const bad[] = {"m", "MS"};
  for (size_t i = 0; i < rows.size() && i < 2; ++i) {
    rows[i].SetText("ResType", bad[i]);
    suppliers.Modify(rows[i]);
    c.Out << "Supplier <" << rows[i].GetText("Name") << "> now has the resource type '" << bad[i] << "'\n";
  }
}

// Takes the first item and leaves its resources without an owner. It does not check that the item
// has resources, so the orphans appear when the first item has some.
void DeleteLibraryItem(TDamageContext& c) {
  TAppTable items = c.Open("Items");
  std::vector<TAppRow> rows = items.Rows();
  if (rows.empty()) NothingToDamage("library item");
  items.Delete(rows.front());
  c.Out << "Deleted library item " << rows.front().GetInt("LibItemID") << "; its item resources stay\n";
}

// Unlike most injectors it accepts a table that is already empty and reports 0. FolderContents is
// left alone, so entries there now point at folders that are gone.
void DeleteAllFolders(TDamageContext& c) {
  TAppTable folders = c.Open("Folders");
  int n = 0;
  for (TAppRow& row : folders.Rows()) {
    folders.Delete(row);
    ++n;
  }
  c.Out << "Deleted all " << n << " folders\n";
}

// Chooses its folder as OrphanFolder does, the first nested one that is no user root folder.
// Folder 9 gets ParentID 9, the shortest possible cycle, and the folder is cut off from its former
// parent.
void SelfParentedFolder(TDamageContext& c) {
  TAppTable folders = c.Open("Folders");
  for (TAppRow& row : folders.Rows())
    if (row.GetInt("ParentID") != 0 && !row.GetBool("IsUserRootFolder")) {
      row.SetInt("ParentID", row.GetInt("FolderID"));
      folders.Modify(row);
      c.Out << "Folder <" << row.GetText("Name") << "> is now its own parent\n";
      return;
    }
  NothingToDamage("nested folder");
}

// Three new top-level folders "Cycle C", "Cycle A", "Cycle B" (read in that
// order), then C under A and A and B each other's parent: the cycle is entered
// from C, outside it.
void FolderCycleFromOutside(TDamageContext& c) {
  // Works in two passes because the links need FolderIDs that exist only after Insert. If the new
  // folders are 20, 21 and 22, then C (20) gets parent 21, A (21) gets 22 and B (22) gets 21. A
  // walk up from C goes 21, 22, 21 and never comes back to 20, so a check that waits to see its
  // starting folder again would not end.
  TAppTable folders = c.Open("Folders");
  std::vector<TAppRow> rows;
  for (const char* name : {"Cycle C", "Cycle A", "Cycle B"}) {
    TAppRow row = folders.NewRow();
    row.SetText("Name", name);
    row.SetInt("ParentID", 0);
    folders.Insert(row);
    // Copied after Insert so that the copy carries the new FolderID, which both the links and
    // Modify depend on.
    rows.push_back(row);
  }
  const int32_t a = rows[1].GetInt("FolderID"), b = rows[2].GetInt("FolderID");
  rows[0].SetInt("ParentID", a);
  rows[1].SetInt("ParentID", b);
  rows[2].SetInt("ParentID", a);
  for (TAppRow& row : rows) folders.Modify(row);
  c.Out << "Folder <Cycle C> lies in <Cycle A>; <Cycle A> and <Cycle B> are each other's parent\n";
}

// Changes the name alone; the FolderID, parent and root flag stay, so subfolders and entries
// remain attached. The new name lacks one letter, so SameText no longer matches it.
void MisnameSuperUserFolder(TDamageContext& c) {
  TAppTable folders = c.Open("Folders");
  for (TAppRow& row : folders.Rows())
    if (SameText(row.GetText("Name"), kSuperUserName)) {
      row.SetText("Name", "SuperUsr");
      folders.Modify(row);
      c.Out << "Renamed the SuperUser folder to <SuperUsr>\n";
      return;
    }
  NothingToDamage("SuperUser folder");
}

// Takes the last job, whereas BadJobLevels starts at the front, so with three or more jobs both
// faults can stand in one database.
void NegativeJobLevel(TDamageContext& c) {
  TAppTable jobs = c.Open("Jobs");
  std::vector<TAppRow> rows = jobs.Rows();
  if (rows.empty()) NothingToDamage("job");
  rows.back().SetInt("Level", -1);
  jobs.Modify(rows.back());
  c.Out << "Job " << rows.back().GetInt("JobID") << " now has Level -1\n";
}

// A user root folder without a user account whose parent is null, not 0.
void NullParentRootFolder(TDamageContext& c) {
  TAppTable folders = c.Open("Folders");
  TAppRow row = folders.NewRow();
  row.SetText("Name", "Zed");
  // Comparisons with 0 may treat null differently, which sets this folder apart from the one
  // AddRootFolderWithoutUser makes.
  row.Clear("ParentID");
  row.SetBool("IsUserRootFolder", true);
  folders.Insert(row);
  c.Out << "Added user root folder <Zed> with a null parent and without a user account\n";
}

// A Material resource of item 1 of a job that does not exist.
void OrphanResourceOfMissingJob(TDamageContext& c) {
  const int32_t missing = c.Open("Jobs").LastAutoIncValue() + 50;
  TAppTable resources = c.Open("Material");
  TAppRow row = resources.NewRow();
  row.SetInt("JobID", missing);
  row.SetInt("ItemID", 1);
  row.SetInt("ResID", 1);
  row.SetInt("DisplayOrder", 1);
  row.SetText("Description", "Material of a missing job");
  resources.Insert(row);
  c.Out << "Added a Material resource of item 1 of the missing job " << missing << "\n";
}

using TDamageFn = std::function<void(TDamageContext&)>;

// Maps each kind handled at record level to its injector. The names must match those in
// DamageKinds letter for letter, because InjectDamage looks them up with at(), which throws
// std::out_of_range for an unknown one. A new kind therefore needs an entry in both lists, unless
// InjectEngineDamage handles it.
const std::map<std::string, TDamageFn>& DamageFunctions() {
  static const std::map<std::string, TDamageFn> fns = {
      {"no-superuser-account", DeleteSuperUserAccount},
      {"no-superuser-folder", DeleteSuperUserFolder},
      {"root-folder-below-top", MoveRootFolderDown},
      {"folder-without-parent", OrphanFolder},
      {"folder-cycle", FolderCycle},
      {"empty-folders", DeleteAllFolders},
      {"self-parented-folder", SelfParentedFolder},
      {"folder-cycle-from-outside", FolderCycleFromOutside},
      {"misnamed-superuser-folder", MisnameSuperUserFolder},
      {"negative-job-level", NegativeJobLevel},
      {"null-parent-root-folder", NullParentRootFolder},
      {"user-without-root-folder", AddUserWithoutFolder},
      {"root-folder-without-user", AddRootFolderWithoutUser},
      {"bad-job-level", BadJobLevels},
      {"orphan-resources", OrphanResources},
      {"orphan-items", OrphanItems},
      {"orphan-resources-of-missing-job", OrphanResourceOfMissingJob},
      {"orphan-subjobs", OrphanSubJobs},
      {"entry-missing-folder", EntryForMissingFolder},
      {"entry-missing-job", EntryForMissingJob},
      {"job-in-no-folder", JobInNoFolder},
      {"wrong-labour-rate", WrongLabourRate},
      {"broken-item-order", [](TDamageContext& c) { BreakOrder(c, "Items", {"JobID"}, true); }},
      {"broken-resource-order", [](TDamageContext& c) { BreakOrder(c, "Material", {"JobID", "ItemID"}, false); }},
      {"broken-subjob-order", [](TDamageContext& c) { BreakOrder(c, "SubJobs", {"JobID"}, true); }},
      {"job-locks", AddJobLocks},
      {"stale-job-locks", AddStaleJobLocks},
      {"missing-section", DeleteSection},
      {"bad-supplier-type", BadSupplierTypes},
      {"orphan-item-resources", DeleteLibraryItem},
  };
  return fns;
}

}  // namespace

const std::vector<TDamageKind>& DamageKinds() {
  static const std::vector<TDamageKind> kinds = {
      {"no-superuser-account", true, "deletes the SuperUser account"},
      {"no-superuser-folder", true, "deletes the SuperUser folder"},
      {"root-folder-below-top", true, "moves a user root folder below a top-level folder"},
      {"folder-without-parent", true, "gives a nested folder a parent that does not exist"},
      {"folder-cycle", true, "makes a top-level folder the child of its own child"},
      {"empty-folders", true, "deletes every folder"},
      {"self-parented-folder", true, "makes a nested folder its own parent"},
      {"folder-cycle-from-outside", true, "adds a folder inside a cycle of two folders, read before them"},
      {"misnamed-superuser-folder", true, "renames the SuperUser folder to SuperUsr"},
      {"negative-job-level", true, "sets the last job's level to -1"},
      {"null-parent-root-folder", true, "adds a user root folder with a null parent and no user account"},
      {"user-without-root-folder", true, "adds a user account without a root folder"},
      {"root-folder-without-user", true, "adds a user root folder without a user account"},
      {"bad-job-level", true, "sets job levels 0 and 7"},
      {"orphan-resources", true, "adds Material and Labour resources of a missing item"},
      {"orphan-items", true, "adds items of a missing job"},
      {"orphan-resources-of-missing-job", true, "adds a Material resource of an item of a missing job"},
      {"orphan-subjobs", true, "adds sub-job entries of a missing master job"},
      {"entry-missing-folder", true, "adds a folder entry for a missing folder"},
      {"entry-missing-job", true, "adds a folder entry for a missing job"},
      {"job-in-no-folder", true, "deletes every folder entry of a job"},
      {"wrong-labour-rate", true, "changes the rate of a job labour resource"},
      {"broken-item-order", true, "leaves a gap in the display orders of a job's items"},
      {"broken-resource-order", true, "repeats a display order of an item's material resources"},
      {"broken-subjob-order", true, "leaves a gap in the display orders of a master job's entries"},
      {"job-locks", true, "adds leftover job locks"},
      {"stale-job-locks", true, "adds leftover locks of a missing job and of a missing user"},
      {"missing-section", false, "deletes a library section, keeping its records"},
      {"bad-supplier-type", false, "gives suppliers the resource types 'm' and 'MS'"},
      {"orphan-item-resources", false, "deletes a library item, keeping its resources"},
      // Engine-level faults (db_engine_damage.cc): the physical phase finds them.
      {"bad-record-checksum", true, "changes a Material record without its checksum", true},
      {"damaged-index-page", true, "overwrites an index page of Items", true},
      {"blob-outside-file", false, "points a memo outside the blob file", true},
      {"wrong-record-count", false, "makes the record count in the Supplier header three too high", true},
      {"damaged-field-count", true, "makes the field count in the Plant header three too high", true},
      {"damaged-field-type", true, "declares an INTEGER field of SubCon FLOAT in its definitions", true},
      {"deleted-index-file", false, "deletes the index file of Material", true},
  };
  return kinds;
}

// The match is exact, including letter case; an unknown name gives null, which the caller must
// test.
const TDamageKind* FindDamageKind(const std::string& name) {
  for (const TDamageKind& kind : DamageKinds())
    if (name == kind.Name) return &kind;
  return nullptr;
}

// Does not look at kind.Jobs, so the caller must pass the folder and password of the database the
// kind belongs to.
void InjectDamage(qdb::TDataEngine& engine, const std::string& folder, const std::string& password,
                  const TDamageKind& kind, std::ostream& out) {
  // Collects the report first, so an injector that throws prints nothing to `out`, even if it has
  // already changed some records.
  std::ostringstream lines;
  // Engine-level kinds are tried first; false means that the name is not one of them, and the
  // record-level injector takes over.
  if (!InjectEngineDamage(engine, folder, password, kind.Name, lines)) {
    TDamageContext context{engine, folder, password, lines};
    DamageFunctions().at(kind.Name)(context);
  }
  std::istringstream in(lines.str());
  // Splitting the report again puts the kind's name before every line, including those of
  // injectors that report several changes, as in "bad-job-level: Job 1 now has Level 0".
  for (std::string line; std::getline(in, line);) out << kind.Name << ": " << line << "\n";
}

}  // namespace quan::mkdb
