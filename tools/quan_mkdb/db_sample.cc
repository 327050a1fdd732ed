// Blank and sample databases.
//
// The sample is deterministic. Per scale unit k (suffix "" for the first, " 2",
// " 3", ... after it) the Jobs database gets three users with top-level root
// folders (each with a nested "Drafts" folder), a folder tree "Projects" >
// "Housing" / "Commercial" > "Phase 1", six jobs of levels 1 to 5 with items and
// resources of all four types, and one master job with sub-job entries; the
// SuperUser account and its (empty) root folder exist once. The Library gets
// three sections per unit, each with categories, resources, suppliers of all
// four types and library items with their resources.
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/database_error.h"
#include "app/app_schema.h"
#include "app/installation_settings.h"
#include "app/schema_writer.h"
#include "tools/quan_mkdb/db_tables.h"
#include "tools/quan_mkdb/db_builder.h"

namespace quan::mkdb {

namespace {

// Creates the database tables first, then fills them row by row through table handles that stay
// open for the rest of the build. Small helpers insert one kind of row and, where children need
// it, hand back the key read from the row after the insert; this is how folders, jobs, suppliers
// and library items get linked, so parents are written before the rows that refer to them. Values
// come from fixed arrays, loop counters and a running serial, never from the clock or a random
// source. Password reading stands apart and runs on the settings file alone.
constexpr double kSampleDate = 46023.0;  // 2026-01-01

// Turns the zero-based unit number into a visible suffix: 0 gives nothing, 1 gives " 2", 2 gives "
// 3". It carries its own leading space, so callers append it directly to a name.
std::string Suffix(int k) { return k == 0 ? std::string() : " " + std::to_string(k + 1); }

// Inserts one folder and returns its key, which callers pass back in as the parent of nested
// folders. A parent of 0 puts the folder at the top level. The FolderID is not set here, so it
// must be read after Insert and not before.
int32_t AddFolder(TAppTable& folders, const std::string& name, int32_t parent, bool userRoot) {
  TAppRow row = folders.NewRow();
  row.SetText("Name", name);
  row.SetInt("ParentID", parent);
  // Written for user roots only; other folders keep whatever NewRow put in this field.
  if (userRoot) row.SetBool("IsUserRootFolder", true);
  row.SetDateTime("CreateDate", kSampleDate);
  folders.Insert(row);
  return row.GetInt("FolderID");
}

// One flag drives both LibMaintainer and Administrator, so an account made here has both rights or
// neither.
void AddUser(TAppTable& users, const std::string& name, const std::string& fullName, int32_t level, bool admin) {
  TAppRow row = users.NewRow();
  row.SetText("Name", name);
  row.SetText("FullName", fullName);
  row.SetInt("Level", level);
  row.SetBool("LibMaintainer", admin);
  row.SetBool("Administrator", admin);
  users.Insert(row);
}

// Used by the blank and the sample build alike, so both start with the same account. The root
// folder takes the account's own name, as the sample users' root folders do.
void AddSuperUser(TAppTable& users, TAppTable& folders) {
  AddUser(users, kSuperUserName, "Built-in administrator", kSuperUserLevel, true);
  AddFolder(folders, kSuperUserName, 0, true);
}

// The tables of a Jobs database, open together while the sample is written.
struct TJobsTables {
  // Opens the tables by name, so CreateAppDatabase must already have run for the same folder and
  // password.
  TJobsTables(qdb::TDataEngine& engine, const std::string& folder, const std::string& password)
      : Jobs(engine, folder, "Jobs", password),
        Items(engine, folder, "Items", password),
        Material(engine, folder, "Material", password),
        Labour(engine, folder, "Labour", password),
        Plant(engine, folder, "Plant", password),
        SubCon(engine, folder, "SubCon", password),
        SubJobs(engine, folder, "SubJobs", password),
        Folders(engine, folder, "Folders", password),
        Contents(engine, folder, "FolderContents", password),
        Status(engine, folder, "JobStatusValues", password),
        Users(engine, folder, "Users", password) {}
  // Maps a resource type index to its table: 0 Material, 1 Labour, 2 Plant, 3 SubCon. The index is
  // not checked and must lie in 0 to 3. The order must match the rows of kResources, because
  // AddItems uses one index for both.
  TAppTable& Resources(int type) {
    TAppTable* tables[] = {&Material, &Labour, &Plant, &SubCon};
    return *tables[type];
  }
  TAppTable Jobs, Items, Material, Labour, Plant, SubCon, SubJobs, Folders, Contents, Status, Users;
};

// The texts are string literals, so the pointers stay valid for the whole run and can be copied
// freely.
struct TResourceSample {
  const char* Code;
  const char* Description;
  const char* Unit;
  double Rate;
};

// First index is the resource type, second the sample within it. Labour rates are 0 because they
// are worked out elsewhere: jobs use their own labour rate, and the library build replaces a rate
// of 0 with a computed one.
const TResourceSample kResources[4][3] = {
    {{"M100", "Common bricks", "1000", 420.0}, {"M200", "Ready-mix concrete C25", "m3", 118.5},
     {"M300", "Softwood timber 47x100", "m", 3.85}},
    {{"L100", "Bricklayer", "hr", 0}, {"L200", "General labourer", "hr", 0}, {"L300", "Carpenter", "hr", 0}},
    {{"P100", "Mini excavator", "day", 145.0}, {"P200", "Cement mixer", "day", 22.0}, {"P300", "Scaffold tower", "wk", 60.0}},
    {{"S100", "Electrical installation", "item", 2400.0}, {"S200", "Plumbing first fix", "item", 1650.0},
     {"S300", "Plastering", "m2", 14.5}},
};

// AddItems picks from this list modulo 5, so a change in its length must be made there too. The
// library build takes the first three entries.
const char* const kItemNames[] = {"Excavate foundations", "Concrete strip footings", "Brickwork to DPC",
                                  "Timber floor joists", "First fix services"};

// Inserts one job and returns its JobID for the items, folder entries and sub-job rows. `serial`
// varies the date, reference, client and status: serial 1 gives one day after kSampleDate,
// reference Q1001 and StatusID 2.
int32_t AddJob(TJobsTables& t, const std::string& description, int32_t level, double labourRate, bool master,
               const std::string& user, int serial) {
  TAppRow row = t.Jobs.NewRow();
  row.SetText("Description", description);
  row.SetInt("Level", level);
  row.SetFloat("LabourRate", labourRate);
  row.SetFloat("HoursPerDay", 8.0);
  row.SetDateTime("CreateDate", kSampleDate + serial);
  row.SetText("CreateUser", user);
  row.SetBool("IsMasterJob", master);
  row.SetMemo("Comment", "Sample estimate " + std::to_string(serial) + "\r\nPrices as quoted in January.");
  row.SetText("Reference", "Q" + std::to_string(1000 + serial));
  row.SetText("ClientName", serial % 2 ? "Harbour Homes Ltd" : "City Council");
  // Cycles through 1 to 4, in step with the four status rows that BuildSampleJobs inserts before
  // any job. Serial 4 wraps round to 1.
  row.SetInt("StatusID", 1 + serial % 4);
  row.SetFloat("Markup", 12.5);
  t.Jobs.Insert(row);
  return row.GetInt("JobID");
}

// Items 1 ... itemCount of a job; item i's display order runs backwards so the
// order differs from the key order. Every item has resources of all four types;
// `variant` picks how many, `serial` varies the values.
void AddItems(TJobsTables& t, int32_t jobID, double labourRate, int itemCount, int variant, int serial) {
  for (int i = 1; i <= itemCount; ++i) {
    TAppRow item = t.Items.NewRow();
    item.SetInt("JobID", jobID);
    // Item keys go up in tens (10, 20, 30) and start again in each job, so JobID is needed to tell
    // items apart. The resource rows below must use the same i * 10.
    item.SetInt("ItemID", i * 10);
    // With three items the display orders are 3, 2, 1 for ItemIDs 10, 20, 30.
    item.SetInt("DisplayOrder", itemCount + 1 - i);
    item.SetText("Description", kItemNames[(i + variant) % 5]);
    item.SetText("Code", "ITM" + std::to_string(i));
    item.SetText("Unit", i % 2 ? "m2" : "m");
    item.SetFloat("Quantity", 10.0 * i + serial);
    // The field name is built from the type's code, so the Items table needs a MarkupType field
    // for every entry of ResourceTypes(). Every third item gets "I", the others "J".
    for (const TResourceType& type : ResourceTypes())
      item.SetText(std::string("MarkupType") + type.Code, i % 3 ? "J" : "I");
    item.SetFloat("Markup", 10.0);
    item.SetMemo("Notes", "Measured from drawing " + std::to_string(100 + i));
    t.Items.Insert(item);
    for (int type = 0; type < 4; ++type) {
      // Gives one to three resources. For item 1 with variant 0 the counts by type are 2, 3, 1 and
      // 2.
      const int count = 1 + (i + type + variant) % 3;
      for (int r = 1; r <= count; ++r) {
        // Starting at r + i shifts the choice from item to item. As count is at most 3, no sample
        // occurs twice within one item and type. Item 1 takes samples 2, 0, 1 in that order.
        const TResourceSample& sample = kResources[type][(r + i) % 3];
        TAppRow res = t.Resources(type).NewRow();
        res.SetInt("JobID", jobID);
        res.SetInt("ItemID", i * 10);
        res.SetInt("ResID", r);
        res.SetInt("DisplayOrder", count + 1 - r);  // the user reversed the order
        res.SetText("Code", sample.Code);
        res.SetText("Description", sample.Description);
        res.SetText("Unit", sample.Unit);
        res.SetFloat("Quantity", 1.5 * r);
        // Labour created in the job carries the job's rate; labour taken from
        // the library (every third) keeps the library's own rate.
        const bool fromLibrary = type == 1 && (r + i) % 3 == 0;
        // The remainder is 0 whenever fromLibrary holds, so such rows store 4. Rows made in the
        // job store 0.
        res.SetInt("LibResID", fromLibrary ? 4 + (r + i) % 3 : 0);
        // In a job with a labour rate of 18.0, labour made in the job gets 18.0 and labour from
        // the library 20.75, so the two can be told apart by rate. Other types take the sample's
        // fixed price.
        res.SetFloat("Rate", type == 1 ? (fromLibrary ? labourRate + 2.75 : labourRate) : sample.Rate);
        res.SetFloat("Wastage", type == 0 ? 5.0 : 0.0);
        t.Resources(type).Insert(res);
      }
    }
  }
}

}  // namespace

TPasswords ReadPasswords(const std::string& settingsPath) {
  if (!std::filesystem::exists(settingsPath))
    throw qdb::Exception("The installation settings file <" + settingsPath + "> does not exist");
  const TInstallationSettings settings = ReadInstallationSettings(settingsPath);
  for (const std::string& warning : settings.Warnings) std::cerr << "quan_mkdb: warning: " << warning << "\n";
  if (settings.JobsDBPassword.empty())
    throw qdb::Exception("The installation settings file <" + settingsPath + "> holds no Jobs database password");
  if (settings.LibraryDBPassword.empty())
    throw qdb::Exception("The installation settings file <" + settingsPath +
                         "> holds no Library database password");
  return {settings.JobsDBPassword, settings.LibraryDBPassword};
}

// Leaves one account and its root folder as the only rows added here; job status values are not
// filled in.
void BuildBlankJobs(qdb::TDataEngine& engine, const std::string& folder, const std::string& password) {
  CreateAppDatabase(engine, folder, TAppDatabase::Jobs, password);
  TAppTable users(engine, folder, "Users", password);
  TAppTable folders(engine, folder, "Folders", password);
  AddSuperUser(users, folders);
}

// Adds no rows of its own, as the accounts live in the Jobs database.
void BuildBlankLibrary(qdb::TDataEngine& engine, const std::string& folder, const std::string& password) {
  CreateAppDatabase(engine, folder, TAppDatabase::Library, password);
}

// `scale` is the number of units. With 0 or less the unit loop does not run, leaving the built-in
// account, its folder and the four statuses.
void BuildSampleJobs(qdb::TDataEngine& engine, const std::string& folder, const std::string& password, int scale) {
  CreateAppDatabase(engine, folder, TAppDatabase::Jobs, password);
  TJobsTables t(engine, folder, password);
  AddSuperUser(t.Users, t.Folders);
  const char* const statuses[] = {"Estimate", "Tendered", "Won", "Lost"};
  for (int s = 0; s < 4; ++s) {
    TAppRow row = t.Status.NewRow();
    row.SetText("Description", statuses[s]);
    row.SetInt("DisplayOrder", s + 1);
    t.Status.Insert(row);
  }

  struct TUserSample {
    const char* Name;
    const char* FullName;
    int32_t Level;
  };
  const TUserSample users[] = {{"Alice", "Alice Mercer", 4}, {"Bob", "Bob Tanaka", 2}, {"Carol", "Carol Ruiz", 3}};
  // Runs on across units and is never reset. A unit uses seven values, six jobs and a master job,
  // so the second unit starts at 8 and job references do not repeat.
  int serial = 0;
  for (int k = 0; k < scale; ++k) {
    const std::string sfx = Suffix(k);
    std::vector<int32_t> userFolders;
    for (const TUserSample& u : users) {
      // User names take the unit number without a space, unlike Suffix: the second unit appends
      // "2", not " 2".
      const std::string name = u.Name + (k == 0 ? std::string() : std::to_string(k + 1));
      AddUser(t.Users, name, u.FullName, u.Level, false);
      const int32_t root = AddFolder(t.Folders, name, 0, true);
      // Keeps the key of the nested Drafts folder, not of the root, so the jobs placed through
      // userFolders land in Drafts.
      userFolders.push_back(AddFolder(t.Folders, "Drafts", root, false));
    }
    const int32_t projects = AddFolder(t.Folders, "Projects" + sfx, 0, false);
    const int32_t housing = AddFolder(t.Folders, "Housing", projects, false);
    const int32_t commercial = AddFolder(t.Folders, "Commercial", projects, false);
    const int32_t phase = AddFolder(t.Folders, "Phase 1", housing, false);
    // Holds one folder per job, indexed by j in the loop below, so it needs as many entries as
    // there are jobs. Jobs 3 to 5 go to the Drafts of users 0 to 2, which agrees with the creator
    // chosen by j % 3.
    const int32_t jobFolders[] = {housing, commercial, phase, userFolders[0], userFolders[1], userFolders[2]};

    std::vector<int32_t> jobs;
    const char* const names[] = {"Extension, 14 Mill Lane", "Garage conversion", "Two semi-detached houses",
                                 "Office refurbishment", "Village hall repairs", "Loft conversion"};
    for (int j = 0; j < 6; ++j) {
      ++serial;
      // Runs from 18.0 to 24.25. The same value goes to AddJob and AddItems, so labour made in the
      // job matches the rate stored on the job.
      const double rate = 18.0 + j * 1.25;
      const int32_t id = AddJob(t, names[j] + sfx, 1 + j % 5, rate, false, users[j % 3].Name, serial);
      // Item counts for the six jobs are 2, 3, 4, 5, 2 and 3.
      AddItems(t, id, rate, 2 + j % 4, j, serial);
      TAppRow entry = t.Contents.NewRow();
      entry.SetInt("FolderID", jobFolders[j]);
      entry.SetInt("JobID", id);
      t.Contents.Insert(entry);
      jobs.push_back(id);
    }
    // One job also sits in a second folder.
    TAppRow extra = t.Contents.NewRow();
    extra.SetInt("FolderID", projects);
    extra.SetInt("JobID", jobs[0]);
    t.Contents.Insert(extra);

    // A master job with sub-job entries for three of the jobs above.
    ++serial;
    const int32_t master = AddJob(t, "Housing framework" + sfx, 3, 20.0, true, "Alice", serial);
    AddItems(t, master, 20.0, 1, 6, serial);
    TAppRow entry = t.Contents.NewRow();
    entry.SetInt("FolderID", housing);
    entry.SetInt("JobID", master);
    t.Contents.Insert(entry);
    for (int s = 0; s < 3; ++s) {
      TAppRow sub = t.SubJobs.NewRow();
      sub.SetInt("JobID", master);
      sub.SetInt("UniqueID", s + 1);
      sub.SetInt("SubJobID", jobs[s]);
      // Repeats the description the job was given in AddJob, so both must be built from the same
      // name and suffix.
      sub.SetText("SubJobDescription", names[s] + sfx);
      sub.SetInt("DisplayOrder", 3 - s);
      sub.SetFloat("Quantity", 1.0 + s);
      t.SubJobs.Insert(sub);
    }
  }
}

void BuildSampleLibrary(qdb::TDataEngine& engine, const std::string& folder, const std::string& password,
                        int scale) {
  CreateAppDatabase(engine, folder, TAppDatabase::Library, password);
  // Every table is opened once, on first use, and stays open until the end.
  std::map<std::string, std::unique_ptr<TAppTable>> tables;
  // Returns a pointer owned by the map, valid until the function ends. Adding further tables does
  // not move those already open, so sections, items and the others can be held across later calls.
  auto open = [&](const std::string& name) -> TAppTable* {
    std::unique_ptr<TAppTable>& table = tables[name];
    if (!table) table = std::make_unique<TAppTable>(engine, folder, name, password);
    return table.get();
  };
  TAppTable* sections = open("Sections");
  TAppTable* suppliers = open("Supplier");
  TAppTable* items = open("Items");
  TAppTable* itemCats = open("ItemCats");
  const char* const sectionNames[] = {"General Building", "Groundworks", "Finishes"};
  const char* const supplierNames[] = {"Northern Builders Merchants", "Hire Direct", "Trade Labour Agency",
                                       "Specialist Contracts"};
  int order = 0;
  for (int k = 0; k < scale; ++k) {
    for (const char* sectionName : sectionNames) {
      TAppRow section = sections->NewRow();
      section.SetText("Name", sectionName + Suffix(k));
      // Counts on through the units, so the second unit's sections get 4 to 6.
      section.SetInt("DisplayOrder", ++order);
      section.SetMemo("Notes", "Rates reviewed January 2026");
      sections->Insert(section);
      const int32_t sectionID = section.GetInt("SectionID");

      // Remembers the keys of this section's resources by type and sample, so the library items
      // below can refer to them. It starts afresh for each section.
      int32_t libRes[4][3] = {};
      for (int type = 0; type < 4; ++type) {
        // One index selects the resource type, the supplier name and the row of kResources, so the
        // three lists must keep the same order.
        const TResourceType& rt = ResourceTypes()[type];
        auto cats = open(rt.CategoryTable);
        int32_t cat = 0;
        for (const char* catName : {"Standard", "Premium"}) {
          TAppRow c = cats->NewRow();
          c.SetInt("SectionID", sectionID);
          c.SetText("Name", catName);
          cats->Insert(c);
          // Overwritten on each pass, so the resources below go into the last category, "Premium".
          cat = c.GetInt("CategoryID");
        }
        TAppRow supplier = suppliers->NewRow();
        supplier.SetInt("SectionID", sectionID);
        supplier.SetText("ResType", rt.Code);
        // Section name and unit suffix are part of the name, which keeps suppliers of different
        // sections and units distinct.
        supplier.SetText("Name", std::string(supplierNames[type]) + " (" + sectionName + Suffix(k) + ")");
        supplier.SetText("Phone", "0161 555 0" + std::to_string(100 + type));
        supplier.SetMemo("Address", "Unit " + std::to_string(type + 1) + "\r\nTrade Park");
        suppliers->Insert(supplier);
        auto resources = open(rt.ResourceTable);
        for (int r = 0; r < 3; ++r) {
          const TResourceSample& sample = kResources[type][r];
          TAppRow res = resources->NewRow();
          res.SetInt("SectionID", sectionID);
          res.SetInt("CategoryID", cat);
          res.SetInt("SupplierID", supplier.GetInt("SupplierID"));
          res.SetText("Code", sample.Code);
          res.SetText("Description", sample.Description);
          res.SetText("Unit", sample.Unit);
          // Labour has a sample rate of 0 and gets 21.5, 22.5 and 23.5 here instead.
          res.SetFloat("Rate", sample.Rate > 0 ? sample.Rate : 21.5 + r);
          res.SetDateTime("LastUpdated", kSampleDate);
          resources->Insert(res);
          libRes[type][r] = res.GetInt("LibResID");
        }
      }
      TAppRow itemCat = itemCats->NewRow();
      itemCat.SetInt("SectionID", sectionID);
      itemCat.SetText("Name", "Assemblies");
      itemCats->Insert(itemCat);
      for (int i = 0; i < 3; ++i) {
        TAppRow item = items->NewRow();
        item.SetInt("SectionID", sectionID);
        item.SetInt("CategoryID", itemCat.GetInt("CategoryID"));
        item.SetText("Code", "LI" + std::to_string(i + 1));
        item.SetText("Description", kItemNames[i]);
        item.SetText("Unit", i == 1 ? "m3" : "m2");
        item.SetFloat("Quantity", 1.0);
        items->Insert(item);
        for (int type = 0; type < 4; ++type) {
          auto itemRes = open(ResourceTypes()[type].ItemResourceTable);
          // Gives one or two resources: item 0 has one of type 0 and two of type 1. The index r
          // reads both libRes and kResources, so the copied description and unit belong to the
          // resource whose key is stored.
          for (int r = 0; r < 1 + (i + type) % 2; ++r) {
            TAppRow res = itemRes->NewRow();
            res.SetInt("LibItemID", item.GetInt("LibItemID"));
            res.SetInt("ResNo", r + 1);
            res.SetInt("LibResID", libRes[type][r]);
            res.SetText("Description", kResources[type][r].Description);
            res.SetText("Unit", kResources[type][r].Unit);
            res.SetFloat("Quantity", 0.5 + r);
            itemRes->Insert(res);
          }
        }
      }
    }
  }
}

}  // namespace quan::mkdb
