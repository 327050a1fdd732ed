// Key layout, value encodings and key comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/index/index_key.h"
#include "engine/index/key_compare.h"
#include "engine/base/locale_collation.h"
#include "tests/engine/index/index_test_support.h"

namespace qdb::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// A 34-byte packed decimal of the digits (most significant first).
Bytes Packed(const std::string& digits, int places, bool negative) {
  // Byte 0 is the number of digits and byte 1 the number of decimal places, with the top bit as
  // the sign. The other 32 bytes hold two digits each, so at most 64 digits fit.
  Bytes p(34, 0);
  p[0] = static_cast<uint8_t>(digits.size());
  p[1] = static_cast<uint8_t>(places | (negative ? 0x80 : 0));
  for (size_t i = 0; i < digits.size(); ++i) {
    const uint8_t d = static_cast<uint8_t>(digits[i] - '0');
    // Even positions go to the high half of a byte. "123456" with 5 places becomes 06 05 12 34 56,
    // and the single digit "5" becomes 50.
    p[2 + i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? d << 4 : d);
  }
  return p;
}

// The key of one field of `type` holding the value bytes `value` (NULL when
// empty), built through a one-field index.
Bytes KeyOf(uint8_t type, const Bytes& value, uint16_t length = 0, bool caseInsensitive = false) {
  TFieldDefinitions fields{MakeField(1, "V", type, length)};
  const uint32_t recordLength = LayOut(fields);
  TIndexDefinition d;
  d.KeyFieldCount = 1;
  d.KeyFields[0] = 1;
  // A unique index adds no RecordID suffix, so the key is just the flag and the encoded value, and
  // the expected bytes below can be written out in full.
  d.KeyUnique = true;
  d.KeyCaseInsensitive = caseInsensitive;
  TKeyLayout layout;
  EXPECT_EQ(layout.Build(d, fields, 4000), 0);
  Bytes record = NewRecord(recordLength, 1);
  if (!value.empty()) {
    // In the record a flag byte stands before the value, 1 for a value present. With an empty
    // `value` the flag stays as NewRecord left it, and the key comes out as NULL.
    record[fields[0].Offset] = 1;
    // The copy is cut to the field's size so that a long value cannot run into what follows the
    // field.
    std::memcpy(record.data() + fields[0].Offset + 1, value.data(), std::min<size_t>(value.size(), fields[0].DataSize));
  }
  Bytes key(layout.KeySize());
  auto collation = CreateLocaleCollation(0);
  layout.BuildKey(record.data(), key.data(), *collation);
  return key;
}

// Copies the value as it lies in memory, which is little-endian only on a little-endian host.
template <class T>
Bytes LE(T v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

TEST(IndexKeyTest, EveryTypeEncodesBigEndianWithItsSignRule) {
  struct Case {
    const char* what;
    Bytes key;
    Bytes expected;
  };
  // Signed integers get their sign bit flipped: -1 is FFFFFFFF and becomes 7FFFFFFF, just below
  // 80000000 for 0. WORD and BOOLEAN have no sign and stay as they are. A positive FLOAT also
  // flips the sign bit, but a negative one inverts all its bits: -1.5 is BFF8000000000000 and
  // becomes 4007FFFFFFFFFFFF. DECIMAL becomes a 64-bit integer scaled by 10000, so 12 is 120000,
  // or 1D4C0. Minus zero must give the same key as zero, or equal values would differ in the
  // index.
  const Case cases[] = {
      {"INTEGER -1", KeyOf(kFieldTypeInteger, LE<int32_t>(-1)), {1, 0x7F, 0xFF, 0xFF, 0xFF}},
      {"INTEGER 0", KeyOf(kFieldTypeInteger, LE<int32_t>(0)), {1, 0x80, 0, 0, 0}},
      {"DATE day 1", KeyOf(kFieldTypeDate, LE<int32_t>(1)), {1, 0x80, 0, 0, 1}},
      {"TIME 1000", KeyOf(kFieldTypeTime, LE<int32_t>(1000)), {1, 0x80, 0, 0x03, 0xE8}},
      {"SMALLINT -2", KeyOf(kFieldTypeSmallInt, LE<int16_t>(-2)), {1, 0x7F, 0xFE}},
      {"WORD 0x1234", KeyOf(kFieldTypeWord, LE<uint16_t>(0x1234)), {1, 0x12, 0x34}},
      {"BOOLEAN true", KeyOf(kFieldTypeBoolean, LE<uint16_t>(1)), {1, 0, 1}},
      {"LARGEINT -1", KeyOf(kFieldTypeLargeInt, LE<int64_t>(-1)), {1, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"FLOAT 0.0", KeyOf(kFieldTypeFloat, LE<double>(0.0)), {1, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"FLOAT -0.0", KeyOf(kFieldTypeFloat, LE<double>(-0.0)), {1, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"FLOAT 1.0", KeyOf(kFieldTypeFloat, LE<double>(1.0)), {1, 0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"FLOAT -1.5", KeyOf(kFieldTypeFloat, LE<double>(-1.5)), {1, 0x40, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"TIMESTAMP 2.0", KeyOf(kFieldTypeTimeStamp, LE<double>(2.0)), {1, 0xC0, 0, 0, 0, 0, 0, 0, 0}},
      // 1.23456 -> 12345.6 -> 12346; -0.00005 -> -0.5 -> -1 (half away from zero).
      {"DECIMAL 1.23456", KeyOf(kFieldTypeDecimal, Packed("123456", 5, false)), {1, 0x80, 0, 0, 0, 0, 0, 0x30, 0x3A}},
      {"DECIMAL -0.00005", KeyOf(kFieldTypeDecimal, Packed("5", 5, true)), {1, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"DECIMAL 0.00004", KeyOf(kFieldTypeDecimal, Packed("4", 5, false)), {1, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"DECIMAL 12", KeyOf(kFieldTypeDecimal, Packed("12", 0, false)), {1, 0x80, 0, 0, 0, 0, 0x01, 0xD4, 0xC0}},
      {"VARCHAR(4) abc", KeyOf(kFieldTypeVarChar, {'a', 'b', 'c'}, 4), {1, 'a', 'b', 'c', 0, 0}},
      {"VARCHAR(4) abc, case-insensitive", KeyOf(kFieldTypeVarChar, {'a', 'b', 0xE9}, 4, true), {1, 'A', 'B', 0xC9, 0, 0}},
      {"BYTES(3)", KeyOf(kFieldTypeBytes, {0xFF, 0, 7}, 3), {1, 0xFF, 0, 7}},
      {"INTEGER NULL", KeyOf(kFieldTypeInteger, {}), {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.key, c.expected) << c.what;
}

// The keys are compared with plain memcmp, without a TKeyComparer, so this tests the encoding
// itself. NULL comes first because its flag 0 is below the flag 1 of a value.
TEST(IndexKeyTest, ByteOrderFollowsValueOrderNullFirst) {
  auto ascending = [](const std::vector<Bytes>& keys, const char* what) {
    // Comparing neighbours is enough, since a strict order between each pair carries over to the
    // whole list.
    for (size_t i = 1; i < keys.size(); ++i)
      EXPECT_LT(std::memcmp(keys[i - 1].data(), keys[i].data(), keys[i].size()), 0) << what << " at " << i;
  };
  ascending({KeyOf(kFieldTypeInteger, {}), KeyOf(kFieldTypeInteger, LE<int32_t>(INT32_MIN)),
             KeyOf(kFieldTypeInteger, LE<int32_t>(-1)), KeyOf(kFieldTypeInteger, LE<int32_t>(0)),
             KeyOf(kFieldTypeInteger, LE<int32_t>(1)), KeyOf(kFieldTypeInteger, LE<int32_t>(INT32_MAX))},
            "INTEGER");
  ascending({KeyOf(kFieldTypeSmallInt, {}), KeyOf(kFieldTypeSmallInt, LE<int16_t>(-300)),
             KeyOf(kFieldTypeSmallInt, LE<int16_t>(0)), KeyOf(kFieldTypeSmallInt, LE<int16_t>(300))},
            "SMALLINT");
  ascending({KeyOf(kFieldTypeLargeInt, {}), KeyOf(kFieldTypeLargeInt, LE<int64_t>(INT64_MIN)),
             KeyOf(kFieldTypeLargeInt, LE<int64_t>(-5)), KeyOf(kFieldTypeLargeInt, LE<int64_t>(0)),
             KeyOf(kFieldTypeLargeInt, LE<int64_t>(1LL << 40))},
            "LARGEINT");
  // Among negative numbers the larger magnitude must sort lower, which is why their bits are
  // inverted. The values of 1e-300 on both sides check that tiny numbers stay apart from zero.
  ascending({KeyOf(kFieldTypeFloat, {}), KeyOf(kFieldTypeFloat, LE<double>(-1e300)),
             KeyOf(kFieldTypeFloat, LE<double>(-1.5)), KeyOf(kFieldTypeFloat, LE<double>(-1e-300)),
             KeyOf(kFieldTypeFloat, LE<double>(0.0)), KeyOf(kFieldTypeFloat, LE<double>(1e-300)),
             KeyOf(kFieldTypeFloat, LE<double>(2.5)), KeyOf(kFieldTypeFloat, LE<double>(1e300))},
            "FLOAT");
  // Here the values are -25.0, -0.0001, 0, 0.0001 and 999.99. The second and fourth are the
  // smallest steps that four decimal places can hold, and scale to -1 and 1.
  ascending({KeyOf(kFieldTypeDecimal, {}), KeyOf(kFieldTypeDecimal, Packed("250", 1, true)),
             KeyOf(kFieldTypeDecimal, Packed("1", 4, true)), KeyOf(kFieldTypeDecimal, Packed("0", 0, false)),
             KeyOf(kFieldTypeDecimal, Packed("1", 4, false)), KeyOf(kFieldTypeDecimal, Packed("99999", 2, false))},
            "DECIMAL");
  // "A" sorts before "AA" because the rest of the field is zero bytes. "B" (0x42) sorts before "a"
  // (0x61), as bytes and not as a dictionary would.
  ascending({KeyOf(kFieldTypeVarChar, {}, 8), KeyOf(kFieldTypeVarChar, {'A'}, 8),
             KeyOf(kFieldTypeVarChar, {'A', 'A'}, 8), KeyOf(kFieldTypeVarChar, {'B'}, 8),
             KeyOf(kFieldTypeVarChar, {'a'}, 8)},
            "VARCHAR");
}

// An index over (A descending, B ascending), not unique.
class IndexKeyCompareTest : public ::testing::Test {
 protected:
  IndexKeyCompareTest() {
    FFields = {MakeField(1, "A", kFieldTypeInteger), MakeField(2, "B", kFieldTypeVarChar, 10)};
    FLength = LayOut(FFields);
    TIndexDefinition d;
    d.KeyFieldCount = 2;
    d.KeyFields[0] = 1;
    d.KeyFields[1] = 2;
    // The flag is indexed by the position in the key, not by the field number: entry 0 belongs to
    // A.
    d.KeyDescendingFields[0] = true;
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // layout is recorded and the test goes on.
    EXPECT_EQ(FLayout.Build(d, FFields, 4000), 0);
  }
  // A and B are passed as pointers so that a null pointer can leave the field NULL. The record ID
  // reaches the key as its suffix, because this index is not unique.
  Bytes Key(const TLocaleCollation& collation, int32_t recordID, const int32_t* a, const char* b) {
    Bytes r = NewRecord(FLength, recordID);
    if (a) PutFieldInt32(FFields[0], r.data(), *a);
    if (b) PutFieldText(FFields[1], r.data(), b);
    Bytes key(FLayout.KeySize());
    FLayout.BuildKey(r.data(), key.data(), collation);
    return key;
  }
  TFieldDefinitions FFields;
  uint32_t FLength = 0;
  TKeyLayout FLayout;
};

TEST_F(IndexKeyCompareTest, DescendingFieldsAndRecordIDSuffix) {
  auto c0 = CreateLocaleCollation(0);
  const TKeyComparer cmp(&FLayout, c0.get());
  EXPECT_EQ(FLayout.KeySize(), 5 + 12 + 4);
  const int32_t one = 1, two = 2;
  // Descending A: 2 before 1, and a NULL A (flag 0) last.
  EXPECT_LT(cmp.Compare(Key(*c0, 9, &two, "x").data(), Key(*c0, 1, &one, "x").data()), 0);
  // The record IDs run against the expected order, so the result must come from A. NULL sorts
  // first in an ascending field, and the descending flag turns that round.
  EXPECT_GT(cmp.Compare(Key(*c0, 1, nullptr, "x").data(), Key(*c0, 9, &one, "x").data()), 0);
  // Equal values order by "RecordID", ascending.
  EXPECT_LT(cmp.Compare(Key(*c0, 3, &one, "x").data(), Key(*c0, 4, &one, "x").data()), 0);
  // A limited comparison sees only the fields inside the limit.
  EXPECT_EQ(cmp.Compare(Key(*c0, 3, &one, "abc").data(), Key(*c0, 4, &one, "abd").data(), 5 + 3), 0);
  // The limit counts key bytes: 5 for A, then B's flag and three characters, which just reaches
  // "c" against "d". One byte less ends after "ab" and gives equality, even though the record IDs
  // 3 and 4 differ beyond it.
  EXPECT_LT(cmp.Compare(Key(*c0, 3, &one, "abc").data(), Key(*c0, 4, &one, "abd").data(), 5 + 4), 0);
}

TEST_F(IndexKeyCompareTest, LocaleComparisonIgnoresAccentsButNotCase) {
  auto c0 = CreateLocaleCollation(0);
  auto us = CreateLocaleCollation(0x0409);
  // The collation is dereferenced from here on, so the test must stop if none was created.
  ASSERT_TRUE(us);
  const TKeyComparer bytes(&FLayout, c0.get());
  const TKeyComparer linguistic(&FLayout, us.get());
  const int32_t one = 1;
  // Bytes: 'B' (0x42) < 'a' (0x61); linguistic: a < B.
  EXPECT_GT(bytes.Compare(Key(*c0, 1, &one, "a").data(), Key(*c0, 1, &one, "B").data()), 0);
  EXPECT_LT(linguistic.Compare(Key(*us, 1, &one, "a").data(), Key(*us, 1, &one, "B").data()), 0);
  // Non-spacing marks are ignored, case is not.
  EXPECT_EQ(linguistic.Compare(Key(*us, 1, &one, "r\xE9sum\xE9").data(), Key(*us, 1, &one, "resume").data()), 0);
  // The test asks only that the two differ, and leaves open which case comes first.
  EXPECT_NE(linguistic.Compare(Key(*us, 1, &one, "Resume").data(), Key(*us, 1, &one, "resume").data()), 0);
  EXPECT_EQ(us->UpperChar(0xE9), 0xC9);
  // The upper-case form is not always 0x20 lower: 0xFF would then give 0xDF, which is a different
  // letter. The mapping has to follow the code page.
  EXPECT_EQ(us->UpperChar(0xFF), 0x9F);
  EXPECT_EQ(us->UpperChar(0xDF), 0xDF);  // no single upper-case form in the code page
  // Locale 0 compares by bytes but still maps letters beyond ASCII, which case-insensitive keys
  // rely on.
  EXPECT_EQ(c0->UpperChar(0x9A), 0x8A);
}

TEST(IndexKeyLayoutTest, SizesAndDefinitionErrors) {
  TFieldDefinitions fields{MakeField(1, "A", kFieldTypeInteger), MakeField(2, "M", kFieldTypeBlob, 0, kSubTypeMemo),
                           MakeField(3, "T", kFieldTypeVarChar, 4000)};
  LayOut(fields);
  TKeyLayout layout;
  // The third argument is the limit for the size of the key, and 337 is what MaxKeyPartSize gives
  // for a 1024-byte page, as the last line of this test confirms. One layout object is built again
  // and again, also after a failed Build.
  EXPECT_EQ(layout.Build(TIndexDefinition::AutomaticPrimary(), fields, 337), 0);
  EXPECT_EQ(layout.KeySize(), 5);
  TIndexDefinition d;
  d.KeyFieldCount = 1;
  d.KeyFields[0] = 1;
  EXPECT_EQ(layout.Build(d, fields, 337), 0);
  EXPECT_EQ(layout.KeySize(), 9);  // 5 + the RecordID suffix
  d.KeyFields[0] = 2;
  // A blob field exists but cannot be a key, while number 7 below matches no field, so the two
  // errors differ.
  EXPECT_EQ(layout.Build(d, fields, 337), QDB_SEARCHCOLREQD);
  d.KeyFields[0] = 7;
  EXPECT_EQ(layout.Build(d, fields, 337), QDB_INVALIDIDXDESC);
  d.KeyFields[0] = 3;  // 4002 bytes: more than a third of a 1024-byte page
  EXPECT_EQ(layout.Build(d, fields, MaxKeyPartSize(1024)), QDB_INVALIDKEY);
  // The same definition is accepted with a 16384-byte page: the limit depends on the page size and
  // not on the field.
  EXPECT_EQ(layout.Build(d, fields, MaxKeyPartSize(16384)), 0);
  EXPECT_EQ(MaxKeyPartSize(1024), 337u);
}

TEST(IndexKeyLayoutTest, UnknownLocaleRaises15878) {
  EXPECT_TRUE(IsLocaleSupported(0));
  EXPECT_TRUE(IsLocaleSupported(0x0407));
  EXPECT_FALSE(IsLocaleSupported(0x0419));
  TScratchDir dir;
  TDataEngine engine;
  TIndexFile file(engine, nullptr);
  try {
    // The error comes from SetTableInfo itself, before a file is created or opened. FAIL() is
    // reached only if the call returns normally.
    file.SetTableInfo(1024, 0x0419, {});
    FAIL() << "no error";
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), QDB_CANNOTLOADLDDRV);
  }
}

}  // namespace
}  // namespace qdb::testing
