// The application tables as the builder creates them: every table of both lists
// carries the fields and keys the checks rely on, opens with its database's
// password only, verifies clean and has the format "4.00" and user version 1.0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/access/qdb_table.h"
#include "engine/base/engine_error.h"
#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/maintenance/rewrite/repair_context.h"
#include "engine/maintenance/verify/verify_repair.h"
#include "engine/record/field_definition.h"
#include "engine/table/data_table.h"
#include "app/app_schema.h"
#include "app/schema_writer.h"
#include "tools/quan_mkdb/db_tables.h"
#include "tests/repair_tool/schema_test_support.h"

namespace quan {
namespace {

using schematest::kJobsPassword;
using schematest::kLibraryPassword;
using schematest::TScratchDir;

// Any value other than Jobs gets the Library password, so a further database would need its own
// branch here.
std::string Password(TAppDatabase db) { return db == TAppDatabase::Jobs ? kJobsPassword : kLibraryPassword; }

// What the checks require of a field: its table, name and engine type.
struct TRequiredField {
  TAppDatabase Db;
  const char* Table;
  const char* Field;
  uint8_t DataType;
  // Zero stands for a field without a subtype. The test compares this code exactly, so an
  // auto-increment, memo or money field listed with 0 would fail.
  uint8_t SubType;
};

constexpr auto J = TAppDatabase::Jobs;
constexpr auto L = TAppDatabase::Library;
constexpr uint8_t kInt = qdb::kFieldTypeInteger, kText = qdb::kFieldTypeVarChar, kFloat = qdb::kFieldTypeFloat,
                  kBool = qdb::kFieldTypeBoolean, kStamp = qdb::kFieldTypeTimeStamp, kBlob = qdb::kFieldTypeBlob;
constexpr uint8_t kAuto = qdb::kSubTypeAutoInc, kMemo = qdb::kSubTypeMemo, kMoney = qdb::kSubTypeMoney;

// For each row the second pass of the large test opens the table afresh and compares both type
// codes. Row order does not matter, but a field that is not found ends that test at once, leaving
// the later rows unchecked.
const TRequiredField kRequiredFields[] = {
    {J, "Jobs", "JobID", kInt, kAuto},           {J, "Jobs", "Description", kText, 0},
    {J, "Jobs", "Level", kInt, 0},               {J, "Jobs", "LabourRate", kFloat, kMoney},
    {J, "Jobs", "HoursPerDay", kFloat, 0},       {J, "Jobs", "CreateDate", kStamp, 0},
    {J, "Jobs", "CreateUser", kText, 0},         {J, "Jobs", "IsMasterJob", kBool, 0},
    {J, "Jobs", "Comment", kBlob, kMemo},        {J, "Items", "JobID", kInt, 0},
    {J, "Items", "ItemID", kInt, 0},             {J, "Items", "Description", kText, 0},
    {J, "Items", "DisplayOrder", kInt, 0},       {J, "Items", "MarkupTypeM", kText, 0},
    {J, "Items", "MarkupTypeL", kText, 0},       {J, "Items", "MarkupTypeP", kText, 0},
    {J, "Items", "MarkupTypeS", kText, 0},       {J, "Labour", "LibResID", kInt, 0},
    {J, "Labour", "Rate", kFloat, kMoney},       {J, "SubJobs", "JobID", kInt, 0},
    {J, "SubJobs", "SubJobDescription", kText, 0}, {J, "SubJobs", "UniqueID", kInt, 0},
    {J, "SubJobs", "DisplayOrder", kInt, 0},     {J, "Folders", "FolderID", kInt, kAuto},
    {J, "Folders", "Name", kText, 0},            {J, "Folders", "ParentID", kInt, 0},
    {J, "Folders", "IsUserRootFolder", kBool, 0}, {J, "FolderContents", "FolderID", kInt, 0},
    {J, "FolderContents", "JobID", kInt, 0},     {J, "Users", "Name", kText, 0},
    {J, "Users", "Level", kInt, 0},              {J, "Users", "LibMaintainer", kBool, 0},
    {J, "Users", "Administrator", kBool, 0},     {L, "Sections", "SectionID", kInt, kAuto},
    {L, "Sections", "Name", kText, 0},           {L, "Supplier", "ResType", kText, 0},
    {L, "Supplier", "Name", kText, 0},           {L, "Items", "LibItemID", kInt, kAuto},
    {L, "Items", "Description", kText, 0},       {L, "Items", "Quantity", kFloat, 0},
};

// Indexes named by the table lists or relied on by the checks: table, index
// ("" = primary), leading key fields, unique.
struct TRequiredIndex {
  TAppDatabase Db;
  const char* Table;
  const char* Index;
  // Field names joined by semicolons, in key order. Only as many key fields as are named here get
  // compared, so the real key may go on with others.
  const char* LeadingFields;
  bool Unique;
};

const TRequiredIndex kRequiredIndexes[] = {
    {J, "Jobs", "", "JobID", true},
    {J, "Items", "", "JobID;ItemID", true},
    {J, "SubJobs", "DisplayOrderIX", "JobID", false},
    {J, "Folders", "", "FolderID", true},
    {J, "Folders", "ParentNameIX", "ParentID;Name", true},
    {L, "Sections", "", "SectionID", true},
    {L, "Items", "", "LibItemID", true},
    {L, "Supplier", "UniqueNameResTypeIX", "Name;ResType", true},
};

// The caller tests the result for null, which is how a field absent from the table shows up.
const qdb::TFieldDefinition* FindField(qdb::TDataTable& table, const std::string& name) {
  return table.DataFile().GetFieldDefinitionByName(name);
}

// The field names of an index's key, in order.
std::vector<std::string> KeyFieldNames(qdb::TDataTable& table, const qdb::TIndexDefinition& index) {
  std::vector<std::string> names;
  // KeyFields holds field numbers, and its first KeyFieldCount entries form the key. Each must
  // name an existing field, because the lookup result is dereferenced at once.
  for (int i = 0; i < index.KeyFieldCount; ++i)
    names.push_back(table.DataFile().GetFieldDefinitionByNumber(index.KeyFields[i])->FieldName);
  return names;
}

class SchemaTables : public ::testing::Test {
 protected:
  // The subfolder names given here must equal what DatabaseName returns, since Folder builds its
  // paths from that when the tests open the tables again.
  void CreateBoth() {
    CreateAppDatabase(FEngine, FDir / "Jobs", J, kJobsPassword);
    CreateAppDatabase(FEngine, FDir / "Library", L, kLibraryPassword);
  }
  std::string Folder(TAppDatabase db) { return FDir / DatabaseName(db); }

  // Declared before the engine so that it is destroyed after it. Members go in reverse order, so
  // the folder is removed only once the engine is gone.
  TScratchDir FDir;
  qdb::TDataEngine FEngine;
};

TEST_F(SchemaTables, ListsHoldEveryTableOnceInOrderWithItsDefinition) {
  // The sizes are asserted rather than expected because the lines below index the lists at 11 and
  // 15, the last positions of 12 and 16 entries.
  ASSERT_EQ(JobsTableList().size(), 12u);
  ASSERT_EQ(LibraryTableList().size(), 16u);
  EXPECT_STREQ(JobsTableList()[0].TableName, "Jobs");
  EXPECT_STREQ(JobsTableList()[11].TableName, "Users");
  EXPECT_STREQ(LibraryTableList()[0].TableName, "Sections");
  EXPECT_STREQ(LibraryTableList()[15].TableName, "ItemCats");
  for (TAppDatabase db : {J, L}) {
    const auto& defs = TableDefinitions(db);
    // Equal lengths let the loop walk both lists with one index; each definition must stand at the
    // same position as its list entry.
    ASSERT_EQ(defs.size(), TableList(db).size());
    for (size_t i = 0; i < defs.size(); ++i) {
      EXPECT_STREQ(defs[i].TableName, TableList(db)[i].TableName);
      // The optimize index must exist in the definition.
      const std::string ix = TableList(db)[i].OptimizeIX;
      // A list entry that names no optimize index has nothing to look up.
      if (ix.empty()) continue;
      bool found = false;
      // The names must match exactly, so a difference in case alone counts as a missing index.
      for (const TAppIndex& index : defs[i].Indexes) found = found || ix == index.Name;
      EXPECT_TRUE(found) << defs[i].TableName << " lacks " << ix;
    }
  }
}

TEST_F(SchemaTables, ResourceTypeCodesAreExactAndOrdered) {
  // Stops the test before positions 1 and 3 are read from a list that may be shorter.
  ASSERT_EQ(ResourceTypes().size(), 4u);
  EXPECT_EQ(JobsResourceTables(), (std::vector<std::string>{"Material", "Labour", "Plant", "SubCon"}));
  EXPECT_EQ(LibraryItemResourceTables(), (std::vector<std::string>{"Item_M", "Item_L", "Item_P", "Item_S"}));
  EXPECT_STREQ(ResourceTypes()[3].TypeName, "Sub-Contractor");
  EXPECT_STREQ(ResourceTypes()[1].CategoryTable, "LCats");
  for (const char* code : {"M", "L", "P", "S"}) EXPECT_TRUE(IsResourceTypeCode(code)) << code;
  // A code is one upper-case letter and nothing more: lower case, two valid letters together, the
  // empty string, a leading blank and an unlisted letter are all refused.
  for (const char* code : {"m", "MS", "", " M", "X"}) EXPECT_FALSE(IsResourceTypeCode(code)) << code;
}

TEST_F(SchemaTables, EveryTableOpensVerifiesCleanWithVersionsAndRequiredParts) {
  CreateBoth();
  for (TAppDatabase db : {J, L}) {
    for (const TAppTableDef& def : TableDefinitions(db)) {
      SCOPED_TRACE(std::string(DatabaseName(db)) + "." + def.TableName);
      qdb::TDataTable table(FEngine, AppTablePath(Folder(db), def.TableName));
      table.Open({Password(db)}, true, true, false);
      // The engine counts formats on a scale of its own; the number 6 here goes with what the
      // message calls 4.00.
      EXPECT_EQ(table.DataFile().VersionNum(), 6) << "format 4.00";
      EXPECT_EQ(table.DataFile().UserMajorVersion(), 1);
      EXPECT_EQ(table.DataFile().UserMinorVersion(), 0);
      EXPECT_TRUE(table.DataFile().GetEncrypted());
      // The field count must match before the loop indexes the table's fields by the definition's
      // positions. The loop then compares names in order, so a swapped pair of fields fails too.
      ASSERT_EQ(table.FieldDefinitions().size(), def.Fields.size());
      for (size_t i = 0; i < def.Fields.size(); ++i) EXPECT_EQ(table.FieldDefinitions()[i].FieldName, def.Fields[i].Name);
      // Here the whole primary key must match the definition, field by field, whereas the
      // required-index check further down compares leading fields only.
      EXPECT_EQ(KeyFieldNames(table, table.IndexFile().GetIndexDefinition(qdb::kPrimaryIndexSlot)),
                SplitFieldList(def.PrimaryKey));
      // IndexExists returns the index's slot, and a secondary index must have one above zero.
      for (const TAppIndex& index : def.Indexes) EXPECT_GT(table.IndexFile().IndexExists(index.Name), 0) << index.Name;

      qdb::TRepairContext context;
      std::vector<std::string> log;
      // The context and the options each carry a verify-only flag, and both are set before the
      // call. A table passes only with a true result and a finding count of zero together.
      context.VerifyOnly = true;
      context.OnLog = [&log](const std::string& line) { log.push_back(line); };
      qdb::TRepairOptions options;
      options.VerifyOnly = true;
      EXPECT_TRUE(qdb::RepairTable(table, context, options));
      EXPECT_EQ(context.FindingCount(), 0);
      table.Close();

      // The other database's password does not open it.
      qdb::TDataTable other(FEngine, AppTablePath(Folder(db), def.TableName));
      // ErrorCodeOf returns 0 when nothing is thrown, so an open that succeeds with the wrong
      // password fails this comparison just as a different engine error does.
      EXPECT_EQ(schematest::ErrorCodeOf([&] { other.Open({Password(db == J ? L : J)}); }), qdb::QDB_NOTSUFFTABLERIGHTS);
    }
  }
  for (const TRequiredField& r : kRequiredFields) {
    SCOPED_TRACE(std::string(r.Table) + "." + r.Field);
    TAppTable table(FEngine, Folder(r.Db), r.Table, Password(r.Db), true);
    // Reaches the engine's table through the application's wrapper, so this pass also shows that
    // TAppTable opens every table listed in kRequiredFields.
    const qdb::TFieldDefinition* f = FindField(table.Component().Cursor().Table(), r.Field);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->DataType, r.DataType);
    EXPECT_EQ(f->SubType, r.SubType);
  }
  for (const TRequiredIndex& r : kRequiredIndexes) {
    SCOPED_TRACE(std::string(r.Table) + " " + r.Index);
    TAppTable table(FEngine, Folder(r.Db), r.Table, Password(r.Db), true);
    // An empty index name ends at its first character, which reads as false and selects the
    // primary slot. A named index is looked up, and the assertion below rejects a negative slot
    // before it is used.
    const int slot = *r.Index ? table.Component().Cursor().Table().IndexFile().IndexExists(r.Index) : qdb::kPrimaryIndexSlot;
    ASSERT_GE(slot, 0);
    const qdb::TIndexDefinition& index = table.Component().Cursor().Table().IndexFile().GetIndexDefinition(slot);
    const std::vector<std::string> leading = SplitFieldList(r.LeadingFields);
    std::vector<std::string> key = KeyFieldNames(table.Component().Cursor().Table(), index);
    // Cuts the real key to the length of the required part. A key of ParentID;Name checked against
    // ParentID alone would be cut to ParentID and pass. A key shorter than required keeps its
    // length and so fails the comparison.
    key.resize(std::min(key.size(), leading.size()));
    EXPECT_EQ(key, leading);
    EXPECT_EQ(index.KeyUnique, r.Unique);
  }
}

TEST_F(SchemaTables, FolderNamesAreUniqueOnlyAmongOneParentsChildren) {
  CreateAppDatabase(FEngine, Folder(J), J, kJobsPassword);
  TAppTable folders(FEngine, Folder(J), "Folders", kJobsPassword);
  // Insert writes the generated key back into the row it is given, which is why FolderID can be
  // read straight afterwards without a new query.
  auto add = [&](const std::string& name, int32_t parent) {
    TAppRow row = folders.NewRow();
    row.SetText("Name", name);
    row.SetInt("ParentID", parent);
    folders.Insert(row);
    return row.GetInt("FolderID");
  };
  const int32_t a = add("A", 0);
  const int32_t b = add("B", 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2) << "auto-increment keys";
  add("Sub", a);
  add("Sub", b);
  // "Sub" already exists once under A and once under B, which was allowed because the parent is
  // part of the unique key. A second one under the same parent repeats the whole ParentID;Name
  // pair.
  EXPECT_EQ(schematest::ErrorCodeOf([&] { add("Sub", a); }), qdb::QDB_KEYVIOL);
  EXPECT_EQ(schematest::ErrorCodeOf([&] { add("SUB", b); }), qdb::QDB_KEYVIOL) << "names compare ignoring case";
  // A, B and the two accepted "Sub" folders make four. The two refused inserts left no record
  // behind and used up no auto-increment number, so the last value is 4 as well.
  EXPECT_EQ(folders.RecordCount(), 4);
  EXPECT_EQ(folders.LastAutoIncValue(), 4);
  // An explicit key is kept.
  TAppRow row = folders.NewRow();
  row.SetInt("FolderID", 50);
  row.SetText("Name", "Explicit");
  folders.Insert(row);
  EXPECT_EQ(row.GetInt("FolderID"), 50);
  // An explicit key above the counter moves the counter up, here from 4 to 50.
  EXPECT_EQ(folders.LastAutoIncValue(), 50);
}

TEST_F(SchemaTables, RowsKeepEveryKindOfValueAndNullsReadAsZero) {
  CreateAppDatabase(FEngine, Folder(J), J, kJobsPassword);
  {
    // The inner block destroys this table object before the rows are read, so the values come back
    // through a fresh opening of the table.
    TAppTable jobs(FEngine, Folder(J), "Jobs", kJobsPassword);
    TAppRow row = jobs.NewRow();
    row.SetText("Description", "House");
    row.SetInt("Level", 3);
    // 12.5 and the 46000.5 below are exact in binary, so a stored value that comes back altered
    // cannot be put down to rounding.
    row.SetFloat("LabourRate", 12.5);
    row.SetBool("IsMasterJob", true);
    row.SetDateTime("CreateDate", 46000.5);
    row.SetMemo("Comment", "first line\r\nsecond line");
    jobs.Insert(row);
    // No field is set, which gives the second record its nulls.
    TAppRow empty = jobs.NewRow();
    jobs.Insert(empty);
  }
  TAppTable jobs(FEngine, Folder(J), "Jobs", kJobsPassword, true);
  std::vector<TAppRow> rows = jobs.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].GetText("Description"), "House");
  EXPECT_EQ(rows[0].GetInt("Level"), 3);
  EXPECT_DOUBLE_EQ(rows[0].GetFloat("LabourRate"), 12.5);
  EXPECT_TRUE(rows[0].GetBool("IsMasterJob"));
  EXPECT_DOUBLE_EQ(rows[0].GetDateTime("CreateDate"), 46000.5);
  EXPECT_EQ(rows[0].GetMemo("Comment"), "first line\r\nsecond line");
  // JobID was never set on this row; it is the auto-increment field, and this is the second
  // insert.
  EXPECT_EQ(rows[1].GetInt("JobID"), 2);
  // The getters turn null into 0, false or empty text, so only IsNull tells an unset Level from a
  // stored 0.
  EXPECT_TRUE(rows[1].IsNull("Level"));
  EXPECT_EQ(rows[1].GetInt("Level"), 0);
  EXPECT_FALSE(rows[1].GetBool("IsMasterJob"));
  EXPECT_EQ(rows[1].GetText("Description"), "");
  EXPECT_EQ(rows[1].GetMemo("Comment"), "");
}

}  // namespace
}  // namespace quan
