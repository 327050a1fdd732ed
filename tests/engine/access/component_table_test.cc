// The table component as a data set: open and fields, navigation with its
// Bof / Eof flags, the edit states and their failures, Delete's new current
// record, the index, ranges and key searches, Locate and Lookup, and misuse.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/engine/access/component_test_support.h"

namespace qdb {
namespace {

using componenttest::Current;
using componenttest::DatabaseErrorOf;
using componenttest::Rest;
using componenttest::TComponentFixture;
using datatest::ErrorCodeOf;
using TPairs = std::vector<std::pair<int32_t, int32_t>>;

// Two jobs with two items give the order (1,1), (1,2), (2,1), (2,2). The flags tell of an attempt
// to pass an end, while the fields go on showing the record at that end.
TEST(ComponentTable, NavigationKeepsTheRecordAtEitherEnd) {
  TComponentFixture f;
  f.CreateItems(2, 2);
  TQdbTable table(nullptr, &f.Engine);
  f.Attach(table);
  table.Open();
  EXPECT_TRUE(table.Bof());
  EXPECT_FALSE(table.Eof());
  EXPECT_EQ(table.RecordCount(), 4);
  // The field is named "Description"; names are found without regard to case.
  EXPECT_EQ(table.FieldByName("description").AsString(), "Item 1.1");
  // Three moves lead from (1,1) to (2,2). Standing on the last record does not set Eof yet; that
  // takes one more Next.
  table.Next();
  table.Next();
  table.Next();
  EXPECT_EQ(Current(table), std::make_pair(2, 2));
  EXPECT_FALSE(table.Eof());
  table.Next();  // past the end: Eof, the last record stays
  EXPECT_TRUE(table.Eof());
  EXPECT_EQ(Current(table), std::make_pair(2, 2));
  table.Prior();  // from the last record, not from beyond it
  EXPECT_EQ(Current(table), std::make_pair(2, 1));
  EXPECT_FALSE(table.Eof());
  // Last sets Eof at once, unlike reaching the same record with Next.
  table.Last();
  EXPECT_TRUE(table.Eof());
  // Prior on the first record leaves (1,1) current, so the Next below arrives at (1,2) and does
  // not spend a step on coming back.
  table.First();
  table.Prior();
  EXPECT_TRUE(table.Bof());
  EXPECT_EQ(Current(table), std::make_pair(1, 1));
  table.Next();
  EXPECT_EQ(Current(table), std::make_pair(1, 2));
  table.Close();
  EXPECT_FALSE(table.Active());
}

TEST(ComponentTable, EmptyTableHasBothFlagsAndNullFieldsReadAsZeroes) {
  TComponentFixture f;
  f.CreateItems();
  TQdbTable table(nullptr, &f.Engine);
  f.Attach(table);
  table.Open();
  EXPECT_TRUE(table.Bof());
  EXPECT_TRUE(table.Eof());
  EXPECT_TRUE(table.IsEmpty());
  // Delete checks for a current record first and raises instead of doing nothing.
  EXPECT_EQ(DatabaseErrorOf([&] { table.Delete(); }), "Cannot perform this operation on an empty dataset");

  table.Append();
  table.FieldByName("JobID").SetAsInteger(7);
  table.FieldByName("ItemID").SetAsInteger(1);
  // Setting and then clearing the text must end as NULL and not as an empty text that counts as a
  // value.
  table.FieldByName("Description").SetAsString("text");
  table.FieldByName("Description").Clear();
  table.Post();
  EXPECT_FALSE(table.IsEmpty());
  TQdbField& quantity = table.FieldByName("Quantity");
  TQdbField& description = table.FieldByName("Description");
  TQdbField& notes = table.FieldByName("Notes");
  // A NULL reads as the zero of whatever type is asked for: 0, 0.0, false or "". IsNull and the
  // variant are the ways to tell it from a stored zero.
  EXPECT_TRUE(quantity.IsNull());
  EXPECT_EQ(quantity.AsInteger(), 0);
  EXPECT_EQ(quantity.AsFloat(), 0.0);
  EXPECT_FALSE(quantity.AsBoolean());
  EXPECT_EQ(quantity.AsString(), "");
  EXPECT_TRUE(quantity.AsVariant().IsNull());
  EXPECT_TRUE(description.IsNull());
  EXPECT_EQ(description.AsString(), "");
  EXPECT_TRUE(notes.IsNull());
  EXPECT_EQ(notes.AsString(), "");
}

TEST(ComponentTable, ValuesAndMemosSurviveAPostAndAReopen) {
  TComponentFixture f;
  f.CreateItems();
  {
    // This component lives in a block of its own, so the one opened below cannot take the values
    // from its record buffer.
    TQdbTable table(nullptr, &f.Engine);
    f.Attach(table);
    table.Open();
    table.Append();
    table.FieldByName("JobID").SetAsInteger(1);
    // The setters convert to the type of the field: the text "2" becomes the item number, and a
    // 64-bit 4 goes into Rate.
    table.FieldByName("ItemID").SetAsString("2");
    table.FieldByName("Quantity").SetAsFloat(2.5);
    table.FieldByName("Rate").SetAsVariant(TQdbVariant(int64_t{4}));
    table.FieldByName("Notes").SetAsString("a memo of some length");
    table.Post();
    EXPECT_EQ(table.FieldByName("Notes").AsString(), "a memo of some length");
    // A second post replaces the memo, so the reopened table has to show the later text.
    table.Edit();
    table.FieldByName("Notes").SetAsString("changed memo");
    table.Post();
  }
  TQdbTable table(nullptr, &f.Engine);
  f.Attach(table);
  table.Open();
  EXPECT_EQ(Current(table), std::make_pair(1, 2));
  EXPECT_EQ(table.FieldByName("Quantity").AsString(), "2.5");
  EXPECT_EQ(table.FieldByName("Rate").AsInteger(), 4);
  EXPECT_EQ(table.FieldByName("Notes").AsString(), "changed memo");
  EXPECT_EQ(table.FieldByName("Notes").AsVariant(), TQdbVariant("changed memo"));
}

// The table starts with (1,1) and (1,2). A failed Post must not throw away what was typed, so the
// user can correct the key and post again.
TEST(ComponentTable, DuplicateKeyFailsThePostAndKeepsTheState) {
  TComponentFixture f;
  f.CreateItems(1, 2);
  TQdbTable table(nullptr, &f.Engine);
  f.Attach(table);
  table.Open();
  table.Append();
  table.FieldByName("JobID").SetAsInteger(1);
  table.FieldByName("ItemID").SetAsInteger(2);
  // (1,2) exists already. The state stays dsInsert with the fields intact, so changing just ItemID
  // to 3 is enough: JobID 1 is still in the buffer and the record becomes (1,3).
  EXPECT_EQ(ErrorCodeOf([&] { table.Post(); }), QDB_KEYVIOL);
  EXPECT_EQ(table.State(), TDataSetState::dsInsert);
  table.FieldByName("ItemID").SetAsInteger(3);
  table.Post();
  EXPECT_EQ(table.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Current(table), std::make_pair(1, 3));

  table.First();
  // Editing runs into the same check: (1,1) is changed to (1,3), the key inserted a moment ago.
  // Cancel then drops the change and shows (1,1) again, and the count remains two plus the one
  // insert.
  table.Edit();
  table.FieldByName("ItemID").SetAsInteger(3);
  EXPECT_EQ(ErrorCodeOf([&] { table.Post(); }), QDB_KEYVIOL);
  EXPECT_EQ(table.State(), TDataSetState::dsEdit);
  table.Cancel();
  EXPECT_EQ(table.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Current(table), std::make_pair(1, 1));
  EXPECT_EQ(table.RecordCount(), 3);

  // Cancel of an insert returns to the record that was current.
  table.Next();
  table.Insert();
  table.FieldByName("JobID").SetAsInteger(9);
  table.Cancel();
  EXPECT_EQ(Current(table), std::make_pair(1, 2));
  // After the Cancel the table is back in browse state, where assigning to a field is refused.
  EXPECT_EQ(DatabaseErrorOf([&] { table.FieldByName("JobID").SetAsInteger(1); }),
            "Dataset not in edit or insert mode");
}

TEST(ComponentTable, DeleteShowsTheFollowingRecordOrThePreviousOneAtTheEnd) {
  TComponentFixture f;
  f.CreateItems(1, 3);
  TQdbTable table(nullptr, &f.Engine);
  f.Attach(table);
  table.Open();
  // From (1,1), (1,2), (1,3) the middle record is deleted first and (1,3) moves up. When that goes
  // too, nothing follows, so (1,1) shows; deleting it leaves the table empty with Eof set.
  table.Next();
  table.Delete();
  EXPECT_EQ(Current(table), std::make_pair(1, 3));
  table.Delete();  // the last one: the previous record shows
  EXPECT_EQ(Current(table), std::make_pair(1, 1));
  EXPECT_EQ(table.RecordCount(), 1);
  table.Delete();
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_TRUE(table.Eof());
}

TEST(ComponentTable, WalkingWhileDeletingVisitsEveryRecordOnce) {
  TComponentFixture f;
  f.CreateItems(3, 3);
  TQdbTable table(nullptr, &f.Engine);
  f.Attach(table);
  table.Open();
  TPairs visited;
  while (!table.Eof()) {
    visited.push_back(Current(table));
    // Delete already makes the following record current, so Next belongs to the other branch.
    // Calling both would skip a record: after deleting (1,2) the table shows (1,3), and a Next
    // would pass on to (2,1).
    if (table.FieldByName("ItemID").AsInteger() == 2) table.Delete();
    else table.Next();
  }
  EXPECT_EQ(visited, (TPairs{{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}}));
  // Nine records less the three with item number 2.
  EXPECT_EQ(table.RecordCount(), 6);
}

TEST(ComponentTable, IndexNameSelectsTheOrderAndAnUnknownOneFailsWith10022) {
  TComponentFixture f;
  f.CreateItems(2, 2);
  TQdbTable table(nullptr, &f.Engine);
  f.Attach(table);
  // On a closed table any name is accepted, and the failure comes with Open. The component stays
  // closed and can be given another index.
  table.SetIndexName("NoSuchIndex");
  EXPECT_EQ(ErrorCodeOf([&] { table.Open(); }), QDB_INVALIDINDEXNAME);
  EXPECT_FALSE(table.Active());
  table.SetIndexName("ByDescription");
  table.Open();
  table.Last();
  EXPECT_EQ(table.FieldByName("Description").AsString(), "Item 2.2");
  // On an open table the name is checked at once, and a failure keeps the index in use.
  EXPECT_EQ(ErrorCodeOf([&] { table.SetIndexName("Other"); }), QDB_INVALIDINDEXNAME);
  EXPECT_EQ(table.IndexName(), "ByDescription");
  // Here the index is chosen by its fields instead of its name. The list must match an index that
  // exists, which "Rate" does not.
  table.SetIndexFieldNames("JobID;DisplayOrder");
  EXPECT_EQ(table.IndexFields(), (std::vector<uint16_t>{cursortest::kJobID, cursortest::kDisplayOrder}));
  EXPECT_EQ(DatabaseErrorOf([&] { table.SetIndexFieldNames("Rate"); }), "No index for fields 'Rate'");
}

TEST(ComponentTable, RangesCountTheirRecordsAndCancelRangeKeepsTheRecord) {
  TComponentFixture f;
  f.CreateItems(3, 4);
  TQdbTable table(nullptr, &f.Engine);
  f.Attach(table);
  table.Open();
  // One value for an index of two fields bounds the leading field alone, so the range holds the
  // four items of job 2.
  table.SetRange({TQdbVariant(2)}, {TQdbVariant(2)});
  EXPECT_EQ(table.RecordCount(), 4);
  EXPECT_EQ(Current(table), std::make_pair(2, 1));
  table.Next();
  EXPECT_EQ(Rest(table), (TPairs{{2, 2}, {2, 3}, {2, 4}}));
  // Full keys, with both bounds included: (2,2), (2,3), (2,4) and (3,1). Rest left the table at
  // its end, and setting a new range starts again at the first record of it.
  table.SetRange({TQdbVariant(2), TQdbVariant(2)}, {TQdbVariant(3), TQdbVariant(1)});
  EXPECT_EQ(table.RecordCount(), 4);
  EXPECT_EQ(Rest(table), (TPairs{{2, 2}, {2, 3}, {2, 4}, {3, 1}}));
  // No job lies between 5 and 9. An empty range is no error and makes the table look empty.
  table.SetRange({TQdbVariant(5)}, {TQdbVariant(9)});
  EXPECT_EQ(table.RecordCount(), 0);
  EXPECT_TRUE(table.IsEmpty());

  table.SetRange({TQdbVariant(1)}, {TQdbVariant(1)});
  // Last stops at (1,4), the end of the range. Removing the range keeps that record, the count
  // returns to 3 * 4 = 12, and Next crosses the former bound to (2,1).
  table.Last();
  table.CancelRange();
  EXPECT_EQ(Current(table), std::make_pair(1, 4));
  EXPECT_EQ(table.RecordCount(), 12);
  table.Next();
  EXPECT_EQ(Current(table), std::make_pair(2, 1));
}

TEST(ComponentTable, FindKeyAndSetKeySearchTheActiveIndex) {
  TComponentFixture f;
  f.CreateItems(2, 3);
  TQdbTable table(nullptr, &f.Engine);
  f.Attach(table);
  table.Open();
  EXPECT_TRUE(table.FindKey({TQdbVariant(2), TQdbVariant(2)}));
  EXPECT_EQ(Current(table), std::make_pair(2, 2));
  // A search without a match returns false and leaves (2,2) showing.
  EXPECT_FALSE(table.FindKey({TQdbVariant(2), TQdbVariant(9)}));
  EXPECT_EQ(Current(table), std::make_pair(2, 2));
  table.Next();  // from the record shown, not from where the search stopped
  EXPECT_EQ(Current(table), std::make_pair(2, 3));
  // SetKey makes the next assignments fill a search key instead of the record, which is why they
  // are accepted without Edit. GotoKey then searches for (1,3).
  table.SetKey();
  table.FieldByName("JobID").SetAsInteger(1);
  table.FieldByName("ItemID").SetAsInteger(3);
  EXPECT_TRUE(table.GotoKey());
  EXPECT_EQ(Current(table), std::make_pair(1, 3));
  // There is no (1,9), so the next greater key is taken, which is the first item of job 2.
  table.FindNearest({TQdbVariant(1), TQdbVariant(9)});
  EXPECT_EQ(Current(table), std::make_pair(2, 1));
}

TEST(ComponentTable, LocateFindsInTheCurrentOrderWithItsOptions) {
  TComponentFixture f;
  f.CreateItems(2, 3);
  TQdbTable table(nullptr, &f.Engine);
  f.Attach(table);
  table.Open();
  // Both jobs have a record with DisplayOrder 20; the first in the current order wins, here (1,2).
  EXPECT_TRUE(table.Locate("DisplayOrder", TQdbVariant(20)));
  EXPECT_EQ(Current(table), std::make_pair(1, 2));
  // Several fields need an array with their values in the same order. The text "30" is converted
  // to match the integer field.
  EXPECT_TRUE(table.Locate("JobID;DisplayOrder", TQdbVariant::Array({TQdbVariant(2), TQdbVariant("30")})));
  EXPECT_EQ(Current(table), std::make_pair(2, 3));
  // Case counts unless the option says otherwise, and a failed Locate keeps the current record.
  EXPECT_FALSE(table.Locate("Description", TQdbVariant("item 1.3")));
  EXPECT_EQ(Current(table), std::make_pair(2, 3));
  EXPECT_TRUE(table.Locate("Description", TQdbVariant("item 1.3"), {TLocateOption::loCaseInsensitive}));
  EXPECT_EQ(Current(table), std::make_pair(1, 3));
  // With loPartialKey the text has to match just the beginning, so "Item 2." finds the first item
  // of job 2.
  EXPECT_TRUE(table.Locate("Description", TQdbVariant("Item 2."), {TLocateOption::loPartialKey}));
  EXPECT_EQ(Current(table), std::make_pair(2, 1));
  // CreateItems never fills Quantity, so no number matches while Null does. The match is (1,1)
  // although (2,1) was current: the search begins at the first record and not at the present one.
  EXPECT_FALSE(table.Locate("Quantity", TQdbVariant(1.0)));
  EXPECT_TRUE(table.Locate("Quantity", TQdbVariant()));  // Null asks for a NULL field
  EXPECT_EQ(Current(table), std::make_pair(1, 1));
  // Inside a range only.
  table.SetRange({TQdbVariant(2)}, {TQdbVariant(2)});
  // Without the range the first record with item number 1 would be (1,1).
  EXPECT_TRUE(table.Locate("ItemID", TQdbVariant(1)));
  EXPECT_EQ(Current(table), std::make_pair(2, 1));
}

TEST(ComponentTable, LocateAndLookupRejectBadFieldLists) {
  TComponentFixture f;
  f.CreateItems(1, 1);
  TQdbTable table(nullptr, &f.Engine);
  f.Attach(table);
  table.Open();
  std::string many;
  // 129 names are too many, even though they repeat a single field.
  for (int i = 0; i < 129; ++i) many += "JobID;";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "No fields specified for locate"},
      {" ; ", "No fields specified for locate"},
      {many, "Too many fields for locate"},
      {"Notes", "Blob field 'Notes' not allowed in locate or lookup"},
      {"JobID;Nope", "Field 'Nope' not found"},
  };
  // The value is a plain 1 in every case, also for the list with two names. The field list is thus
  // checked before the shape of the value: "JobID;Nope" complains of the field and not of a
  // missing array. Lookup gives the same texts as Locate.
  for (const auto& [list, text] : cases) {
    const std::string& fields = list;  // a lambda may not capture a structured binding everywhere
    EXPECT_EQ(DatabaseErrorOf([&] { table.Locate(fields, TQdbVariant(1)); }), text) << fields;
    EXPECT_EQ(DatabaseErrorOf([&] { table.Lookup(fields, TQdbVariant(1), "JobID"); }), text) << fields;
  }
  // The list of result fields is checked as well as the list of search fields.
  EXPECT_EQ(DatabaseErrorOf([&] { table.Lookup("JobID", TQdbVariant(1), "Nope"); }), "Field 'Nope' not found");
  // With two valid fields the plain value is finally looked at, and the conversion to an array
  // fails.
  EXPECT_EQ(DatabaseErrorOf([&] { table.Locate("JobID;ItemID", TQdbVariant(1)); }),
            "Could not convert variant of type (Integer) into type (Array)");
}

TEST(ComponentTable, LookupReturnsTheValuesAndLeavesTheCurrentRecord) {
  TComponentFixture f;
  f.CreateItems(3, 2);
  TQdbTable table(nullptr, &f.Engine);
  f.Attach(table);
  table.Open();
  table.Next();
  ASSERT_EQ(Current(table), std::make_pair(1, 2));
  // One result field gives its plain value. Several give an array in the order of the list, in
  // which the unfilled Quantity is a Null element.
  EXPECT_EQ(table.Lookup("JobID;ItemID", TQdbVariant::Array({TQdbVariant(3), TQdbVariant(1)}), "Description"),
            TQdbVariant("Item 3.1"));
  EXPECT_EQ(Current(table), std::make_pair(1, 2));
  EXPECT_EQ(table.Lookup("Description", TQdbVariant("Item 2.2"), "JobID;DisplayOrder;Quantity"),
            TQdbVariant::Array({TQdbVariant(2), TQdbVariant(20), TQdbVariant()}));
  // No match gives Null and not an error, so a caller cannot tell it from a matching record whose
  // field is NULL.
  EXPECT_TRUE(table.Lookup("Description", TQdbVariant("none"), "JobID").IsNull());
  // The next move starts from the record shown, and an edit changes it.
  table.Next();
  EXPECT_EQ(Current(table), std::make_pair(2, 1));
  // The result is ignored: this Lookup is here to search among the records of job 3 right before
  // the Edit, which must still take (2,1), the record shown.
  table.Lookup("JobID", TQdbVariant(3), "JobID");
  table.Edit();
  table.FieldByName("Description").SetAsString("edited");
  table.Post();
  EXPECT_EQ(table.Lookup("Description", TQdbVariant("edited"), "ItemID"), TQdbVariant(1));
  EXPECT_EQ(Current(table), std::make_pair(2, 1));
}

// Misuse of the component raises texts, while failures of the engine below it carry codes; the
// last check is of the second kind.
TEST(ComponentTable, MisuseRaisesThePlatformTexts) {
  TComponentFixture f;
  f.CreateItems(1, 1);
  TQdbTable table(nullptr, &f.Engine);
  f.Attach(table);
  EXPECT_EQ(DatabaseErrorOf([&] { table.First(); }), "Cannot perform this operation on a closed dataset");
  table.Open();
  EXPECT_EQ(DatabaseErrorOf([&] { table.SetTableName("Other"); }), "Cannot perform this operation on an open dataset");
  EXPECT_EQ(DatabaseErrorOf([&] { table.SetExclusive(true); }), "Cannot perform this operation on an open dataset");
  EXPECT_EQ(DatabaseErrorOf([&] { table.FieldByName("Missing"); }), "Field 'Missing' not found");
  // The same bad text is assigned twice. In browse state the state is refused first, and after
  // Edit the conversion fails.
  EXPECT_EQ(DatabaseErrorOf([&] { table.FieldByName("JobID").SetAsString("x1"); }),
            "Dataset not in edit or insert mode");
  table.Edit();
  EXPECT_EQ(DatabaseErrorOf([&] { table.FieldByName("JobID").SetAsString("x1"); }),
            "Could not convert variant of type (String) into type (Int64)");
  // 2 to the power of 40 is 1099511627776, too large for a 32-bit field. It is refused with the
  // range and not cut down.
  EXPECT_EQ(DatabaseErrorOf([&] { table.FieldByName("JobID").SetAsLargeInt(int64_t{1} << 40); }),
            "1099511627776 is not a valid value for field 'JobID'. The allowed range is -2147483648 to 2147483647");
  // The failed assignments left the table in edit state, so the edit is given up before closing.
  table.Cancel();
  table.Close();
  // A missing table name is noticed by the component itself. Once a name is set, the open gets as
  // far as the folder and fails with the engine's code for a table that is not there.
  TQdbTable unnamed(nullptr, &f.Engine);
  unnamed.SetDatabaseName("TestDatabase");
  EXPECT_EQ(DatabaseErrorOf([&] { unnamed.Open(); }), "Table name is missing");
  unnamed.SetTableName("Absent");
  EXPECT_EQ(ErrorCodeOf([&] { unnamed.Open(); }), QDB_OSENOENT);
}

}  // namespace
}  // namespace qdb
