// The full definitions of the tables of both databases: the fields and keys
// the checks rely on, and the further fields of the estimating system's own
// design (codes, units, quantities, rates, notes).
#include "app/app_schema.h"

namespace quan {

namespace {

using F = TAppFieldType;

// These helpers leave Size at 0 except Text. The records keep the pointer and not a copy of the
// name, so callers must pass strings that live as long as the definitions, as the literals below
// do.
TAppField Int(const char* name) { return {name, F::Integer}; }
TAppField Auto(const char* name) { return {name, F::AutoInc}; }
TAppField Text(const char* name, uint16_t size) { return {name, F::Text, size}; }
TAppField Memo(const char* name) { return {name, F::Memo}; }
TAppField Float(const char* name) { return {name, F::Float}; }
TAppField Money(const char* name) { return {name, F::Money}; }
TAppField Bool(const char* name) { return {name, F::Boolean}; }
TAppField Stamp(const char* name) { return {name, F::DateTime}; }

// A job resource table ("Material", "Labour", "Plant", "SubCon").
TAppTableDef JobResourceTable(const char* name, const char* description) {
  // The initialisers are positional and must follow the member order of TAppTableDef: name,
  // description, fields, primary key, case flag, indexes. The key needs all three parts because an
  // item can hold several resources, told apart by ResID. DisplayOrderIX is not unique, so two
  // resources of one item may share a DisplayOrder. None of the key fields is auto-increment;
  // whoever inserts a row supplies them.
  return {name,
          description,
          {Int("JobID"), Int("ItemID"), Int("ResID"), Int("DisplayOrder"), Int("LibResID"), Text("Code", 20),
           Text("Description", 120), Text("Unit", 10), Float("Quantity"), Money("Rate"), Float("Wastage"),
           Text("SupplierName", 60), Memo("Notes")},
          "JobID;ItemID;ResID",
          false,
          {{"DisplayOrderIX", "JobID;ItemID;DisplayOrder"}}};
}

// A library resource table.
TAppTableDef LibraryResourceTable(const char* name, const char* description) {
  // The two flags after an index's fields are Unique, then CaseInsensitive. Both indexes here
  // allow duplicates and ignore case, so two resources of a section may have the same description.
  // Unlike the job tables, one auto-increment field is the whole key.
  return {name,
          description,
          {Auto("LibResID"), Int("SectionID"), Int("CategoryID"), Int("SupplierID"), Text("Code", 20),
           Text("Description", 120), Text("Unit", 10), Money("Rate"), Float("Wastage"), Stamp("LastUpdated"),
           Memo("Notes")},
          "LibResID",
          false,
          {{"DescriptionIX", "SectionID;Description", false, true}, {"CodeIX", "Code", false, true}}};
}

// A library category table ("MCats" ... "SCats", "ItemCats").
TAppTableDef CategoryTable(const char* name, const char* description) {
  // UniqueNamesIX covers SectionID and Name without regard to case: "Timber" and "TIMBER" collide
  // within section 3, while section 4 may have its own "Timber". DisplayOrder is stored but has no
  // index.
  return {name,
          description,
          {Auto("CategoryID"), Int("SectionID"), Text("Name", 60), Int("DisplayOrder")},
          "CategoryID",
          false,
          {{"UniqueNamesIX", "SectionID;Name", true, true}}};
}

// A library item-resource table ("Item_M" ... "Item_S").
TAppTableDef ItemResourceTable(const char* name, const char* description) {
  // ResNo numbers the resources within one library item and is a plain integer, so the inserter
  // must choose a free one for each LibItemID. There is no secondary index, which agrees with the
  // empty index name these tables have in the Library list.
  return {name,
          description,
          {Int("LibItemID"), Int("ResNo"), Int("LibResID"), Text("Description", 120), Text("Unit", 10),
           Float("Quantity"), Money("Rate")},
          "LibItemID;ResNo",
          false,
          {}};
}

// The entries must stay in the order of kJobsTables, since the definitions are promised in list
// order. The index names given there must exist here too. Two keys ignore case: ParentNameIX, so a
// parent folder cannot hold both "Old" and "OLD", and the primary key of Users, so user names
// differing only in case are the same account. JobLocks is keyed by JobID alone, which limits a
// job to one lock row.
std::vector<TAppTableDef> MakeJobsTables() {
  return {
      {"Jobs",
       "Jobs",
       {Auto("JobID"), Text("Description", 100), Int("Level"), Money("LabourRate"), Float("HoursPerDay"),
        Stamp("CreateDate"), Text("CreateUser", 30), Bool("IsMasterJob"), Memo("Comment"), Text("Reference", 20),
        Text("ClientName", 60), Int("StatusID"), Float("Markup"), Stamp("ModifyDate")},
       "JobID",
       false,
       {{"DescriptionIX", "Description", false, true}, {"ReferenceIX", "Reference", false, true}}},
      {"Items",
       "Items of a job",
       {Int("JobID"), Int("ItemID"), Int("DisplayOrder"), Text("Description", 120), Text("Code", 20),
        Text("Unit", 10), Float("Quantity"), Text("MarkupTypeM", 1), Text("MarkupTypeL", 1), Text("MarkupTypeP", 1),
        Text("MarkupTypeS", 1), Float("Markup"), Memo("Notes")},
       "JobID;ItemID",
       false,
       {{"DisplayOrderIX", "JobID;DisplayOrder"}}},
      JobResourceTable("Material", "Material resources of an item"),
      JobResourceTable("Labour", "Labour resources of an item"),
      JobResourceTable("Plant", "Plant resources of an item"),
      JobResourceTable("SubCon", "Sub-contractor resources of an item"),
      {"SubJobs",
       "Sub-job entries of a master job",
       {Int("JobID"), Int("UniqueID"), Int("SubJobID"), Text("SubJobDescription", 100), Int("DisplayOrder"),
        Float("Quantity")},
       "JobID;UniqueID",
       false,
       {{"DisplayOrderIX", "JobID;DisplayOrder"}}},
      {"Folders",
       "Job folder tree",
       {Auto("FolderID"), Text("Name", 60), Int("ParentID"), Bool("IsUserRootFolder"), Stamp("CreateDate")},
       "FolderID",
       false,
       {{"ParentNameIX", "ParentID;Name", true, true}}},
      {"FolderContents", "Jobs in folders", {Int("FolderID"), Int("JobID")}, "FolderID;JobID", false,
       {{"JobIX", "JobID"}}},
      {"JobStatusValues",
       "Job status values",
       {Auto("StatusID"), Text("Description", 40), Int("DisplayOrder")},
       "StatusID",
       false,
       {{"DisplayOrderIX", "DisplayOrder"}}},
      {"JobLocks",
       "Job locks",
       {Int("JobID"), Text("UserName", 30), Text("MachineName", 60), Stamp("LockTime")},
       "JobID",
       false,
       {}},
      {"Users",
       "User accounts",
       {Text("Name", 30), Text("FullName", 60), Text("Password", 32), Int("Level"), Bool("LibMaintainer"),
        Bool("Administrator")},
       "Name",
       true,
       {}},
  };
}

// The order must match kLibraryTables, and within each group the tables follow the resource types
// M, L, P, S. The unique index of Supplier differs from those of the categories: it leaves out
// SectionID and respects case, so a name and ResType pair can occur once in the whole library, not
// once per section. Material, Labour, Plant, SubCon and Items share their names with Jobs tables
// but have other fields and keys, so a table name means nothing without its database.
std::vector<TAppTableDef> MakeLibraryTables() {
  return {
      {"Sections",
       "Library sections",
       {Auto("SectionID"), Text("Name", 60), Int("DisplayOrder"), Memo("Notes")},
       "SectionID",
       false,
       {{"NameIX", "Name", false, true}}},
      LibraryResourceTable("Material", "Library material resources"),
      LibraryResourceTable("Labour", "Library labour resources"),
      LibraryResourceTable("Plant", "Library plant resources"),
      LibraryResourceTable("SubCon", "Library sub-contractor resources"),
      CategoryTable("MCats", "Material categories"),
      CategoryTable("LCats", "Labour categories"),
      CategoryTable("PCats", "Plant categories"),
      CategoryTable("SCats", "Sub-contractor categories"),
      {"Supplier",
       "Suppliers",
       {Auto("SupplierID"), Int("SectionID"), Text("ResType", 4), Text("Name", 60), Text("Contact", 60),
        Text("Phone", 30), Memo("Address")},
       "SupplierID",
       false,
       {{"UniqueNameResTypeIX", "Name;ResType", true, false}}},
      {"Items",
       "Library items",
       {Auto("LibItemID"), Int("SectionID"), Int("CategoryID"), Text("Code", 20), Text("Description", 120),
        Text("Unit", 10), Float("Quantity"), Memo("Notes")},
       "LibItemID",
       false,
       {{"UnitIX", "Unit;Description", false, true}}},
      ItemResourceTable("Item_M", "Material resources of a library item"),
      ItemResourceTable("Item_L", "Labour resources of a library item"),
      ItemResourceTable("Item_P", "Plant resources of a library item"),
      ItemResourceTable("Item_S", "Sub-contractor resources of a library item"),
      CategoryTable("ItemCats", "Library item categories"),
  };
}

}  // namespace

const std::vector<TAppTableDef>& TableDefinitions(TAppDatabase db) {
  // Both vectors are built on the first call, whichever database is asked for, and the language
  // makes that initialisation happen once even with several threads. They are never changed
  // afterwards, so the references returned here and by TableDefinition stay valid until static
  // objects are destroyed at exit.
  static const std::vector<TAppTableDef> jobs = MakeJobsTables();
  static const std::vector<TAppTableDef> library = MakeLibraryTables();
  return db == TAppDatabase::Jobs ? jobs : library;
}

}  // namespace quan
