// Field values through the table component: every storage type written and
// read back through variants, NULLs, range and conversion errors; and the
// variant conversions themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/engine/access/component_test_support.h"

namespace qdb {
namespace {

using componenttest::DatabaseErrorOf;
using componenttest::TComponentFixture;

// One field of every kind the engine stores, keyed by an INTEGER "ID".
void CreateValuesTable(TComponentFixture& f) {
  TTableCreateParams p;
  auto field = [](const std::string& name, uint8_t type, uint16_t length = 0, uint8_t subType = 0) {
    TFieldDefinition d = datatest::Field(name, type, length, subType);
    // Two decimal places are what turns the 3.14159 written below into 3.14 on reading.
    if (type == kFieldTypeDecimal) d.Decimals = 2;
    return d;
  };
  p.Fields = {field("ID", kFieldTypeInteger),        field("Small", kFieldTypeSmallInt),
              field("Word", kFieldTypeWord),         field("Large", kFieldTypeLargeInt),
              field("Flag", kFieldTypeBoolean),      field("Amount", kFieldTypeFloat, 0, kSubTypeMoney),
              field("Price", kFieldTypeDecimal),     field("Day", kFieldTypeDate),
              field("Clock", kFieldTypeTime),        field("Stamp", kFieldTypeTimeStamp),
              field("Code", kFieldTypeVarChar, 8),   field("Raw", kFieldTypeBytes, 4),
              field("Memo", kFieldTypeBlob, 0, kSubTypeMemo)};
  TIndexDefinition primary;
  primary.KeyUnique = true;
  // Key fields are numbered from 1, so 1 means "ID", the first entry of p.Fields. The increment
  // leaves the key with a single field.
  primary.KeyFields[primary.KeyFieldCount++] = 1;
  p.PrimaryIndex = primary;
  TDataTable(f.Engine.DataEngine(), f.TablePath("Values")).Create(p);
}

// The first component is destroyed at the end of the inner block, so the values are checked
// through a newly opened one and not in the buffer they were written to. Record 1 carries the
// values and record 2 the NULLs; an edit that is cancelled then tries the errors.
TEST(ComponentField, EveryStorageTypeRoundTripsThroughAReopen) {
  TComponentFixture f;
  CreateValuesTable(f);
  // 2024-02-29 18:30:15 is day 45351 of the date-time scale, and 0.7710069... of it is the time.
  const double stamp = 45351.0 + (18 * 3600 + 30 * 60 + 15) / 86400.0;
  {
    TQdbTable table(nullptr, &f.Engine);
    f.Attach(table, "Values");
    table.Open();
    table.Append();
    table.FieldByName("ID").SetAsInteger(1);
    // The lowest 16-bit signed value; Word below gets the highest unsigned one, as text.
    table.FieldByName("Small").SetAsInteger(-32768);
    table.FieldByName("Word").SetAsString("65535");
    // 2^40 does not fit in 32 bits, so a narrowing anywhere on the way would show.
    table.FieldByName("Large").SetAsLargeInt(int64_t{1} << 40);
    table.FieldByName("Flag").SetAsBoolean(true);
    table.FieldByName("Amount").SetAsFloat(12.75);
    table.FieldByName("Price").SetAsFloat(3.14159);
    // The same stamp goes to Day and Clock, and each keeps its own part: Day the whole 45351,
    // Clock the fraction 66615 / 86400, about 0.771.
    table.FieldByName("Day").SetAsDateTime(stamp);
    table.FieldByName("Clock").SetAsDateTime(stamp);
    table.FieldByName("Stamp").SetAsString("2024-02-29 18:30:15");
    table.FieldByName("Code").SetAsInteger(42);
    table.FieldByName("Raw").SetAsString("ab");
    table.FieldByName("Memo").SetAsString(std::string(3000, 'm'));
    table.Post();
    // Only the key is set in this record, which leaves each other field NULL.
    table.Append();
    table.FieldByName("ID").SetAsInteger(2);
    table.Post();
  }
  TQdbTable table(nullptr, &f.Engine);
  f.Attach(table, "Values");
  table.Open();
  EXPECT_EQ(table.FieldByName("Small").AsInteger(), -32768);
  EXPECT_EQ(table.FieldByName("Word").AsInteger(), 65535);
  EXPECT_EQ(table.FieldByName("Large").AsVariant(), TQdbVariant(int64_t{1} << 40));
  EXPECT_TRUE(table.FieldByName("Flag").AsBoolean());
  EXPECT_EQ(table.FieldByName("Flag").AsString(), "True");
  // 12.75 has an exact binary form, so plain equality works here, while the time fractions below
  // need a tolerance.
  EXPECT_EQ(table.FieldByName("Amount").AsFloat(), 12.75);
  EXPECT_DOUBLE_EQ(table.FieldByName("Price").AsFloat(), 3.14);  // two places
  EXPECT_EQ(table.FieldByName("Day").AsDateTime(), 45351.0);
  EXPECT_EQ(table.FieldByName("Day").AsString(), "2024-02-29");
  EXPECT_NEAR(table.FieldByName("Clock").AsDateTime(), stamp - 45351.0, 1e-9);
  EXPECT_EQ(table.FieldByName("Clock").AsString(), "18:30:15");
  EXPECT_NEAR(table.FieldByName("Stamp").AsDateTime(), stamp, 1e-9);
  EXPECT_EQ(table.FieldByName("Stamp").AsString(), "2024-02-29 18:30:15");
  EXPECT_EQ(table.FieldByName("Code").AsString(), "42");
  EXPECT_EQ(table.FieldByName("Code").AsInteger(), 42);
  // Two bytes written to a four-byte field come back filled up with zeros. The explicit length 4
  // is needed because a string built from the bare literal would end at the first zero.
  EXPECT_EQ(table.FieldByName("Raw").AsString(), std::string("ab\0\0", 4));
  EXPECT_EQ(table.FieldByName("Memo").AsString(), std::string(3000, 'm'));
  table.Next();
  // Fields counts from 0, unlike the key field numbers, so starting at 1 skips "ID", the one field
  // that has a value.
  for (int i = 1; i < table.FieldCount(); ++i) {
    EXPECT_TRUE(table.Fields(i).IsNull()) << table.Fields(i).FieldName();
    EXPECT_EQ(table.Fields(i).AsString(), "") << table.Fields(i).FieldName();
  }
  // Read through a field, NULL gives 0.0 and False without an error; a Null variant asked for an
  // integer raises, as the next test shows.
  EXPECT_EQ(table.FieldByName("Stamp").AsDateTime(), 0.0);
  EXPECT_FALSE(table.FieldByName("Flag").AsBoolean());

  table.Edit();
  // Range errors come from the assignment itself, before any Post, and name the field and its
  // limits.
  EXPECT_EQ(DatabaseErrorOf([&] { table.FieldByName("Small").SetAsInteger(40000); }),
            "40000 is not a valid value for field 'Small'. The allowed range is -32768 to 32767");
  EXPECT_EQ(DatabaseErrorOf([&] { table.FieldByName("Word").SetAsInteger(-1); }),
            "-1 is not a valid value for field 'Word'. The allowed range is 0 to 65535");
  EXPECT_EQ(DatabaseErrorOf([&] { table.FieldByName("Day").SetAsString("31.02.2024"); }),
            "Could not convert variant of type (String) into type (Date)");
  // The text stands for -1.25: day -1 plus a quarter day. Dropping the time must give -1.0, where
  // rounding down would give -2.0.
  table.FieldByName("Day").SetAsString("1899-12-29 06:00");  // before day 0: the fraction still counts from midnight
  EXPECT_EQ(table.FieldByName("Day").AsDateTime(), -1.0);
  // The reverse direction: the whole part -1 selects 1899-12-29 and the fraction 0.25 is 06:00 on
  // that same day, not 18:00 on the day before.
  table.FieldByName("Stamp").SetAsDateTime(-1.25);
  EXPECT_EQ(table.FieldByName("Stamp").AsString(), "1899-12-29 06:00:00");
  table.Cancel();
}

TEST(ComponentField, VariantConversions) {
  EXPECT_EQ(TQdbVariant(2.5).AsInteger(), 2);  // half to even
  EXPECT_EQ(TQdbVariant(3.5).AsInteger(), 4);
  // True becomes -1 and not 1, so callers should test for nonzero.
  EXPECT_EQ(TQdbVariant(true).AsInteger(), -1);
  EXPECT_EQ(TQdbVariant(" 17 ").AsInteger(), 17);
  // Exponent notation is accepted even when the target is an integer.
  EXPECT_EQ(TQdbVariant("1e3").AsInt64(), 1000);
  EXPECT_TRUE(TQdbVariant("TRUE").AsBoolean());
  EXPECT_FALSE(TQdbVariant("0").AsBoolean());
  EXPECT_EQ(TQdbVariant(0.1).AsString(), "0.1");
  // Equality goes by value across the two integer widths.
  EXPECT_EQ(TQdbVariant(int64_t{5}), TQdbVariant(5));
  EXPECT_EQ(TQdbVariant::DateTime(45351.5).AsString(), "2024-02-29 12:00:00");
  // With a whole part of 0 the text holds the time alone; 0.75 of a day is 18:00.
  EXPECT_EQ(TQdbVariant::DateTime(0.75).AsString(), "18:00:00");
  EXPECT_EQ(TQdbVariant("2024-02-29 12:00").AsDateTime(), 45351.5);
  EXPECT_EQ(DatabaseErrorOf([] { TQdbVariant().AsInteger(); }),
            "Could not convert variant of type (Null) into type (Integer)");
  EXPECT_EQ(DatabaseErrorOf([] { TQdbVariant("x").AsFloat(); }),
            "Could not convert variant of type (String) into type (Double)");
  // 2^33 is beyond the 32-bit range and raises; cutting it to its low 32 bits would give 0
  // unnoticed.
  EXPECT_EQ(DatabaseErrorOf([] { TQdbVariant(int64_t{1} << 33).AsInteger(); }),
            "Could not convert variant of type (Int64) into type (Integer)");
  EXPECT_EQ(DatabaseErrorOf([] { TQdbVariant("maybe").AsBoolean(); }),
            "Could not convert variant of type (String) into type (Boolean)");
}

// The rows are (1,1), (1,2) and (1,3). The bookmark is taken on the second and used once while
// that row exists and once after its deletion.
TEST(ComponentField, BookmarksReturnToARecordWhileItExists) {
  TComponentFixture f;
  f.CreateItems(1, 3);
  TQdbTable table(nullptr, &f.Engine);
  f.Attach(table);
  table.Open();
  table.Next();
  const std::vector<uint8_t> second = table.GetBookmark();
  // Moves away first, so that the jump back has to move the cursor.
  table.Last();
  EXPECT_TRUE(table.GotoBookmark(second));
  EXPECT_EQ(componenttest::Current(table), std::make_pair(1, 2));
  table.Delete();
  // Deleting (1,2) has put the cursor on (1,3), and the failed jump must leave it there.
  EXPECT_FALSE(table.GotoBookmark(second));
  EXPECT_EQ(componenttest::Current(table), std::make_pair(1, 3));
  // Stepping back from (1,3) lands on (1,1), which confirms that the deleted row is gone from the
  // order.
  table.Prior();
  EXPECT_EQ(componenttest::Current(table), std::make_pair(1, 1));
}

}  // namespace
}  // namespace qdb
