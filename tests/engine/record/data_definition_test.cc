// Field definitions, literals and the field put/get rules, on values and
// record images in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <vector>

#include "engine/base/ansi_text.h"
#include "engine/base/coding.h"
#include "engine/core/data_engine.h"
#include "engine/record/field_definition.h"
#include "engine/record/field_literals.h"
#include "engine/record/field_validation.h"
#include "engine/record/field_values.h"
#include "engine/record/record_fields.h"
#include "tests/engine/record/data_test_support.h"

namespace qdb {
namespace {

using datatest::ErrorCodeOf;
using datatest::Field;

// Checks field definitions, their stored form, literals and the rules for putting, defaulting and
// validating values, without opening a table. Tables of cases drive the validation and literal
// tests, while the others compare bytes or values worked out by hand. Record tests first call
// AssignFieldLayout or ValidateFieldDefinitions, which fill in the offsets that the put and get
// functions rely on, and then work on a plain byte vector of the resulting length. Calls that
// report errors by throwing go through ErrorCodeOf, which turns the outcome into a code, 0 meaning
// that nothing was raised.
struct TValidationCase {
  const char* name;
  std::function<void(TFieldDefinitions&)> build;
  uint16_t expected;
};

// Each failing case breaks one rule in an otherwise acceptable list, so the code that comes back
// points at that rule.
TEST(DataDefinitionValidation, EachRuleRaisesItsError) {
  // Wraps a single definition into a builder; it is captured by value because the builder runs
  // long after the temporary is gone.
  auto one = [](TFieldDefinition d) { return [d](TFieldDefinitions& f) { f = {d}; }; };
  // Works on its own copy, so the definition passed in is unchanged.
  auto withDefault = [](TFieldDefinition d, const char* text) {
    d.Default = text;
    return d;
  };
  TFieldDefinition computed = Field("C", kFieldTypeInteger);
  computed.ExpressionField = true;
  TFieldDefinition compressedInt = Field("C", kFieldTypeInteger);
  compressedInt.Compression = 1;
  // Compression is allowed on a blob as such, so here the level 10 is what must be refused, unlike
  // the integer above, where any compression is wrong.
  TFieldDefinition compressedBlob = Field("C", kFieldTypeBlob, 0, kSubTypeMemo);
  compressedBlob.Compression = 10;
  TFieldDefinition blobWithDefault = Field("B", kFieldTypeBlob);
  // Only the minimum is set, which is enough for the error on a blob.
  blobWithDefault.Minimum = "1";

  // Limits are tested just beyond the edge: VARCHAR 512 passes and 513 fails, and wide characters
  // already fail at 257. The reserved names are spelled in lower and upper case to show that case
  // does not matter.
  const std::vector<TValidationCase> cases = {
      {"valid", one(Field("Name", kFieldTypeVarChar, 512)), 0},
      {"high first byte", one(Field("\xC9t\xE9", kFieldTypeInteger)), 0},
      {"no fields", [](TFieldDefinitions& f) { f.clear(); }, QDB_FLDLIMIT},
      {"1025 fields",
       [](TFieldDefinitions& f) {
         f.clear();
         // Boolean fields are small, so the number of fields is at fault here and not the record
         // length.
         for (int i = 0; i < 1025; ++i) f.push_back(Field("F" + std::to_string(i), kFieldTypeBoolean));
       },
       QDB_FLDLIMIT},
      {"empty name", one(Field("   ", kFieldTypeInteger)), QDB_INVALIDFIELDNAME},
      {"digit first", one(Field("1st", kFieldTypeInteger)), QDB_INVALIDFIELDNAME},
      {"61 characters", one(Field(std::string(61, 'a'), kFieldTypeInteger)), QDB_INVALIDFIELDNAME},
      {"RecordID", one(Field("recordid", kFieldTypeInteger)), QDB_INVALIDFIELDNAME},
      {"RecordHash", one(Field("RECORDHASH", kFieldTypeInteger)), QDB_INVALIDFIELDNAME},
      {"duplicate name",
       [](TFieldDefinitions& f) { f = {Field("Name", kFieldTypeInteger), Field(" NAME", kFieldTypeDate)}; },
       QDB_INVALIDFIELDNAME},
      {"duplicate number",
       [](TFieldDefinitions& f) {
         f = {Field("A", kFieldTypeInteger), Field("B", kFieldTypeInteger)};
         // Distinct names with the same explicit number; the expected code is the one for a bad
         // type, not for a bad name.
         f[0].FieldNum = 1;
         f[1].FieldNum = 1;
       },
       QDB_INVALIDFLDTYPE},
      {"type 0", one(Field("A", 0)), QDB_INVALIDFLDTYPE},
      {"type 13", one(Field("A", 13)), QDB_INVALIDFLDTYPE},
      {"varchar length 0", one(Field("A", kFieldTypeVarChar, 0)), QDB_INVALIDFLDTYPE},
      {"varchar length 513", one(Field("A", kFieldTypeVarChar, 513)), QDB_INVALIDFLDTYPE},
      {"widechar length 257", one(Field("A", kFieldTypeVarChar, 257, kSubTypeWideChar)), QDB_INVALIDFLDTYPE},
      {"bytes length 0", one(Field("A", kFieldTypeBytes, 0)), QDB_INVALIDFLDTYPE},
      {"computed field", one(computed), QDB_INVALIDFLDTYPE},
      {"compressed integer", one(compressedInt), QDB_INVALIDFLDTYPE},
      {"compression 10", one(compressedBlob), QDB_INVALIDFLDTYPE},
      {"integer default", one(withDefault(Field("A", kFieldTypeInteger), "12x")), QDB_INVALIDVCHKSTRUCT},
      {"date default", one(withDefault(Field("A", kFieldTypeDate), "2023-02-29")), QDB_INVALIDVCHKSTRUCT},
      {"time keyword on date", one(withDefault(Field("A", kFieldTypeDate), "CURRENT_TIME")), QDB_INVALIDVCHKSTRUCT},
      {"blob minimum", one(blobWithDefault), QDB_INVALIDVCHKSTRUCT},
      {"129 blob fields",
       [](TFieldDefinitions& f) {
         f.clear();
         // Blobs have a limit of their own, far below that on fields in general.
         for (int i = 0; i < 129; ++i) f.push_back(Field("B" + std::to_string(i), kFieldTypeBlob));
       },
       QDB_BLOBLIMIT},
      {"record too long",
       [](TFieldDefinitions& f) {
         f.clear();
         // Each field takes 512 characters, a terminator and a null flag, 514 bytes in all. With
         // the 25-byte header that makes 25 + 128 * 514 = 65817, more than 16 bits can express,
         // while the field count is still fine.
         for (int i = 0; i < 128; ++i) f.push_back(Field("S" + std::to_string(i), kFieldTypeVarChar, 512));
       },
       QDB_RECTOOBIG},
  };
  TDataEngine engine;
  for (const TValidationCase& c : cases) {
    // A new list for every case keeps one builder's fields out of the next.
    TFieldDefinitions fields;
    c.build(fields);
    EXPECT_EQ(ErrorCodeOf([&] { ValidateFieldDefinitions(engine, "T", fields); }), c.expected) << c.name;
  }
}

// Validation also edits the list in place: it trims names, clears attributes that do not apply to
// the type, and fills in numbers, sizes and offsets.
TEST(DataDefinitionValidation, NormalisesAndLaysOutFields) {
  TDataEngine engine;
  TFieldDefinitions fields = {Field("  Code ", kFieldTypeInteger), Field("Name", kFieldTypeVarChar, 10),
                              Field("Price", kFieldTypeDecimal), Field("When", kFieldTypeDate)};
  fields[0].Length = 7;    // ignored for a type without a length
  fields[1].Decimals = 3;  // cleared: only DECIMAL has places
  fields[2].Decimals = 2;
  ValidateFieldDefinitions(engine, "T", fields);
  EXPECT_EQ(fields[0].FieldName, "Code");
  EXPECT_EQ(fields[0].Length, 0);
  EXPECT_EQ(fields[1].Decimals, 0);
  EXPECT_EQ(fields[2].DataDecimals, 2);
  // A field occupies its null flag plus DataSize, starting behind the 25-byte record header: 25 +
  // 1 + 4 = 30, 30 + 1 + 11 = 42 and 42 + 1 + 34 = 77.
  const uint16_t offsets[] = {25, 30, 42, 77};
  const uint16_t sizes[] = {4, 11, 34, 4};
  for (size_t i = 0; i < fields.size(); ++i) {
    // Numbers follow the position in the list, counted from 1.
    EXPECT_EQ(fields[i].FieldNum, static_cast<int32_t>(i + 1));
    EXPECT_EQ(fields[i].Offset, offsets[i]);
    EXPECT_EQ(fields[i].DataSize, sizes[i]);
  }
}

// AssignFieldLayout returns the record length, rounded up to a multiple of eight, so 30 becomes 32
// and 37 becomes 40.
TEST(DataDefinitionLayout, RecordLengthRoundsToEight) {
  TFieldDefinitions oneInteger = {Field("A", kFieldTypeInteger)};
  EXPECT_EQ(AssignFieldLayout(oneInteger), 32u);  // 25 + 5 = 30
  TFieldDefinitions oneVarChar = {Field("A", kFieldTypeVarChar, 10)};
  EXPECT_EQ(AssignFieldLayout(oneVarChar), 40u);  // 25 + 12 = 37
  // Ten wide characters take 20 bytes and the size adds one; a BYTES field, in contrast, has
  // exactly its length.
  EXPECT_EQ(FieldDataSize(kFieldTypeVarChar, kSubTypeWideChar, 10), 21);
  EXPECT_EQ(FieldDataSize(kFieldTypeBytes, 0, 16), 16);
  // An unknown type yields size 0 and no error.
  EXPECT_EQ(FieldDataSize(13, 0, 0), 0);
}

// Pins the byte positions of the stored definition, since a shift of any of them would make
// existing tables unreadable.
TEST(DataDefinitionSlot, EncodesStoredFieldsAtTheirOffsets) {
  TFieldDefinition d = Field("Name", kFieldTypeVarChar, 10, kSubTypeFixedChar);
  d.FieldNum = 2;
  d.Description = "desc";
  d.DataSize = 11;
  d.Offset = 30;
  d.Required = true;
  d.CharCase = kCharCaseUpper;
  d.Minimum = "A";
  d.Maximum = "Z";
  d.Default = "M";
  d.Hidden = true;
  // This and the next member are set so that the test can show they do not reach the slot.
  d.FieldOrigin = "not stored";
  d.ExpressionField = true;
  // Left uninitialised on purpose of the checks for zero below: they hold only if the encoder
  // itself clears the bytes it does not use.
  uint8_t slot[kFieldDefinitionSize];
  EncodeFieldDefinition(d, slot);
  EXPECT_EQ(GetUInt16LE(slot + 0), 2);
  // The number comes first, then the name as a length byte and characters. The description's
  // length sits at 63, which leaves 60 bytes for the name, in line with the refusal of 61
  // characters above.
  EXPECT_EQ(slot[2], 4);
  EXPECT_EQ(std::memcmp(slot + 3, "Name", 4), 0);
  EXPECT_EQ(slot[63], 4);
  EXPECT_EQ(slot[164], kFieldTypeVarChar);
  EXPECT_EQ(slot[165], kSubTypeFixedChar);
  EXPECT_EQ(GetUInt16LE(slot + 166), 10);
  EXPECT_EQ(GetUInt16LE(slot + 169), 11);
  EXPECT_EQ(GetUInt16LE(slot + 172), 30);
  EXPECT_EQ(slot[174], 1);
  EXPECT_EQ(slot[175], kCharCaseUpper);
  EXPECT_EQ(slot[176], 1);
  // Minimum, maximum and default begin 101 bytes apart and carry no length byte, so the first
  // character is right at the offset.
  EXPECT_EQ(slot[177], 'A');
  EXPECT_EQ(slot[278], 'Z');
  EXPECT_EQ(slot[379], 'M');
  EXPECT_EQ(slot[480], 0) << "ExpressionField is a working field";
  EXPECT_EQ(slot[485], 1);
  // Also shows that the field origin is not written anywhere behind the last stored flag.
  for (size_t i = 486; i < kFieldDefinitionSize; ++i) ASSERT_EQ(slot[i], 0) << i;
  // Decoding must bring back what was stored, while the unstored ExpressionField returns to false
  // although it was true before.
  const TFieldDefinition back = DecodeFieldDefinition(slot);
  EXPECT_EQ(back.FieldName, "Name");
  EXPECT_EQ(back.Default, "M");
  EXPECT_TRUE(back.Hidden);
  EXPECT_FALSE(back.ExpressionField);
}

struct TLiteralCase {
  uint8_t type;
  uint8_t subType;
  const char* text;
  bool valid;
};

// A literal is judged by the type of its field, so the same keyword can pass for one type and fail
// for another.
TEST(DataLiterals, ValidityPerType) {
  // Keywords match in any case; DATE and TIME each take only their own, while TIMESTAMP takes all
  // three. Integers are tried at the ends of their ranges, such as -32768 and 32768 for SMALLINT.
  // Surrounding spaces are ignored, and an empty text passes even for an integer or a blob, where
  // "x" does not.
  const TLiteralCase cases[] = {
      {kFieldTypeDate, 0, "2024-02-29", true},        {kFieldTypeDate, 0, "2023-02-29", false},
      {kFieldTypeDate, 0, "0000-01-01", false},       {kFieldTypeDate, 0, "2024/01/01", false},
      {kFieldTypeDate, 0, "current_date", true},      {kFieldTypeDate, 0, "CURRENT_TIME", false},
      {kFieldTypeDate, 0, "CURRENT_TIMESTAMP", false}, {kFieldTypeTime, 0, "23:59:59:999", true},
      {kFieldTypeTime, 0, "10:15", true},             {kFieldTypeTime, 0, "1:30 PM", true},
      {kFieldTypeTime, 0, "24:00", false},            {kFieldTypeTime, 0, "13:00 PM", false},
      {kFieldTypeTime, 0, "Current_Time", true},      {kFieldTypeTime, 0, "CURRENT_DATE", false},
      {kFieldTypeTimeStamp, 0, "2024-01-02 03:04:05", true},
      {kFieldTypeTimeStamp, 0, "2024-01-02", false},  {kFieldTypeTimeStamp, 0, "CURRENT_DATE", true},
      {kFieldTypeTimeStamp, 0, "current_time", true}, {kFieldTypeTimeStamp, 0, "CURRENT_TIMESTAMP", true},
      {kFieldTypeBoolean, 0, "true", true},           {kFieldTypeBoolean, 0, "FALSE", true},
      {kFieldTypeBoolean, 0, "yes", false},           {kFieldTypeSmallInt, 0, "-32768", true},
      {kFieldTypeSmallInt, 0, "32768", false},        {kFieldTypeWord, 0, "65535", true},
      {kFieldTypeWord, 0, "-1", false},               {kFieldTypeInteger, 0, "+2147483647", true},
      {kFieldTypeInteger, 0, "2147483648", false},    {kFieldTypeInteger, 0, "1.0", false},
      {kFieldTypeLargeInt, 0, "-9223372036854775808", true},
      {kFieldTypeLargeInt, 0, "9223372036854775808", false},
      {kFieldTypeFloat, 0, "-1.5e3", true},           {kFieldTypeFloat, 0, ".25", true},
      {kFieldTypeFloat, 0, "0x10", false},            {kFieldTypeFloat, 0, "inf", false},
      {kFieldTypeFloat, 0, "1e400", false},           {kFieldTypeDecimal, 0, "-12.34567", true},
      {kFieldTypeDecimal, 0, "1e3", false},           {kFieldTypeVarChar, 0, "anything at all", true},
      {kFieldTypeBlob, 0, "", true},                  {kFieldTypeBlob, kSubTypeMemo, "x", false},
      {kFieldTypeInteger, 0, "", true},               {kFieldTypeInteger, 0, "  7  ", true},
  };
  for (const TLiteralCase& c : cases) {
    // Only VARCHAR needs a length here; the other types get 0.
    TFieldDefinition d = Field("F", c.type, c.type == kFieldTypeVarChar ? 20 : 0, c.subType);
    EXPECT_EQ(IsValidFieldLiteral(d, c.text), c.valid) << int(c.type) << " '" << c.text << "'";
  }
}

TEST(DataLiterals, ConvertToStorageForms) {
  int32_t day = 0;
  ASSERT_TRUE(ParseDateLiteral("0001-01-01", day));
  // Day numbers start at 1 for the first day of year 1.
  EXPECT_EQ(day, 1);
  ASSERT_TRUE(ParseDateLiteral("1899-12-30", day));
  EXPECT_EQ(day, kDateTimeDayOffset);
  ASSERT_TRUE(ParseDateLiteral("2000-03-01", day));
  int y, m, d;
  DecodeDayNumber(day, y, m, d);
  // Folds the decoded parts into one number, so a single comparison checks year, month and day.
  // The first of March lies just behind a leap day, where a wrong leap rule would show.
  EXPECT_EQ(y * 10000 + m * 100 + d, 20000301);

  int32_t ms = 0;
  ASSERT_TRUE(ParseTimeLiteral("1:30:15 PM", ms));
  // Times are milliseconds since midnight, and 1 PM counts as hour 13.
  EXPECT_EQ(ms, (13 * 3600 + 30 * 60 + 15) * 1000);
  ASSERT_TRUE(ParseTimeLiteral("12:00 AM", ms));
  // Twelve AM is hour 0, not 12.
  EXPECT_EQ(ms, 0);
  ASSERT_TRUE(ParseTimeLiteral("00:00:01:250", ms));
  // The fourth part is milliseconds: 1 * 1000 + 250.
  EXPECT_EQ(ms, 1250);

  double stamp = 0;
  ASSERT_TRUE(ParseTimeStampLiteral("0001-01-02 00:00:01", stamp));
  // A timestamp is a count of milliseconds with the day number as its base: day 2 times a day's
  // milliseconds, plus one second.
  EXPECT_EQ(stamp, 2.0 * kMillisecondsPerDay + 1000);

  // DECIMAL text keeps 4 places, the fifth rounds half away from zero.
  int64_t fixed = 0;
  ASSERT_TRUE(ParseFixedPointLiteral("1.23455", fixed));
  // The value is scaled by 10000, so 1.23455 is 12345.5 and goes to 12346; the negative twin moves
  // away from zero as well.
  EXPECT_EQ(fixed, 12346);
  ASSERT_TRUE(ParseFixedPointLiteral("-1.23455", fixed));
  EXPECT_EQ(fixed, -12346);
  ASSERT_TRUE(ParseFixedPointLiteral("1.23454", fixed));
  EXPECT_EQ(fixed, 12345);
  ASSERT_TRUE(ParseFixedPointLiteral("7", fixed));
  EXPECT_EQ(fixed, 70000);
}

TEST(DataLiterals, PackedDecimalLayoutAndRounding) {
  uint8_t packed[kPackedDecimalSize];
  // -1.235 with 2 places rounds half away from zero to -1.24.
  ASSERT_TRUE(EncodePackedDecimal(-12350, 2, packed));
  EXPECT_EQ(packed[0], 32);
  // The top bit is the sign and the low bits hold the number of places.
  EXPECT_EQ(packed[1], 0x80 | 2);
  // Digits are packed two to a byte and aligned to the right, so 124 is preceded by 29 zeros and
  // the first fourteen digit bytes are empty.
  for (int i = 2; i < 16; ++i) EXPECT_EQ(packed[i], 0) << i;
  EXPECT_EQ(packed[16], 0x01);  // digits 29 and 30 of 32: 0, 1
  EXPECT_EQ(packed[17], 0x24);  // digits 31 and 32: 2, 4
  // Two places were kept, so reading back in four gives -1.2400 and not the original -1.2350.
  EXPECT_EQ(PackedDecimalToFixed(packed), -12400);

  // 0.12345 stored with 5 places reads back as 0.1235 (half away from zero).
  uint8_t five[kPackedDecimalSize] = {5, 5, 0x12, 0x34, 0x50};
  EXPECT_EQ(PackedDecimalToFixed(five), 1235);
  // Setting just the sign bit must give the same magnitude, rounded the same way.
  five[1] = 0x80 | 5;
  EXPECT_EQ(PackedDecimalToFixed(five), -1235);
  // A packed value of zero bytes has precision 0 and must read as 0.
  uint8_t zero[kPackedDecimalSize] = {};
  EXPECT_EQ(PackedDecimalToFixed(zero), 0);
}

// Goes through all 256 byte values, so a byte that should stay as it is gets checked too.
TEST(DataAnsiText, PlainUpperCasingChangesExactlyTheLetters) {
  for (int b = 0; b < 256; ++b) {
    int expected = b;
    if (b >= 'a' && b <= 'z') expected = b - 32;
    // The accented letters lie 32 above their capitals, as in ASCII; 0xF7 sits inside that range
    // but is not a letter.
    if (b >= 0xE0 && b <= 0xFE && b != 0xF7) expected = b - 32;
    // This letter and the three below do not follow the distance of 32 and need their own mapping.
    if (b == 0xFF) expected = 0x9F;
    if (b == 0x9A || b == 0x9C || b == 0x9E) expected = b - 0x10;
    EXPECT_EQ(static_cast<uint8_t>(AnsiUpperChar(static_cast<char>(b))), expected) << b;
    // Lower casing is tested only for bytes that changed, by going back from the capital to the
    // original.
    if (expected != b) {
      EXPECT_EQ(static_cast<uint8_t>(AnsiLowerChar(static_cast<char>(expected))), b) << b;
    }
  }
  EXPECT_TRUE(AnsiSameText("\xE9t\xE9", "\xC9T\xC9"));
}

// Gives every test a fresh record of seven fields, reached by position through F(0) to F(6) in the
// order of SetUp.
class DataFieldRules : public ::testing::Test {
 protected:
  void SetUp() override {
    FFields = {Field("Text", kFieldTypeVarChar, 5), Field("Fixed", kFieldTypeVarChar, 5, kSubTypeFixedChar),
               Field("Upper", kFieldTypeVarChar, 5), Field("Lower", kFieldTypeVarChar, 5),
               Field("Flag", kFieldTypeBoolean), Field("Blob", kFieldTypeBlob),
               Field("Count", kFieldTypeInteger)};
    FFields[2].CharCase = kCharCaseUpper;
    FFields[3].CharCase = kCharCaseLower;
    // The call sets the offsets in FFields and returns the record length; the zero fill makes
    // every field NULL at the start.
    FRecord.assign(AssignFieldLayout(FFields), 0);
  }
  const TFieldDefinition& F(size_t i) const { return FFields[i]; }
  uint8_t* R() { return FRecord.data(); }

  TFieldDefinitions FFields;
  std::vector<uint8_t> FRecord;
};

// Text is stored behind the null flag with a terminator, so a 5-character field has a DataSize of
// 6.
TEST_F(DataFieldRules, TextPutRules) {
  PutFieldText(F(0), R(), "ab  ");
  EXPECT_EQ(GetFieldText(F(0), R()), "ab");
  PutFieldText(F(0), R(), "    ");
  EXPECT_TRUE(IsFieldBlank(F(0), R())) << "only spaces is NULL";
  PutFieldText(F(0), R(), "");
  EXPECT_TRUE(IsFieldBlank(F(0), R())) << "the empty string is NULL";
  PutFieldText(F(0), R(), "abcdefgh");
  EXPECT_EQ(GetFieldText(F(0), R()), "abcde") << "cut at DataSize - 1";
  // The flag is at +0 and the five characters at +1 to +5, which puts the terminator at +6.
  EXPECT_EQ(R()[F(0).Offset + 6], 0) << "zero terminator kept";
  PutFieldText(F(1), R(), "  ");
  EXPECT_FALSE(IsFieldBlank(F(1), R())) << "CHAR keeps trailing spaces";
  EXPECT_EQ(GetFieldText(F(1), R()), "  ");
  // The field's case rule is applied on storing and includes letters above 127: 0xE0 becomes 0xC0,
  // 0xFF becomes 0x9F and 0x9A becomes 0x8A.
  PutFieldText(F(2), R(), "\xE0z\xFF\x9A");
  EXPECT_EQ(GetFieldText(F(2), R()), "\xC0Z\x9F\x8A");
  PutFieldText(F(3), R(), "AB\xC7");
  EXPECT_EQ(GetFieldText(F(3), R()), "ab\xE7");
  PutFieldNull(F(0), R());
  // Runs up to and including DataSize, since the flag adds one byte: NULL must wipe the old text
  // as well as the flag.
  for (int i = 0; i <= F(0).DataSize; ++i) EXPECT_EQ(R()[F(0).Offset + i], 0);
}

TEST_F(DataFieldRules, BooleanBlobAndPseudoFields) {
  // Any nonzero Boolean is stored as 1, so 7 does not survive.
  const uint8_t seven[2] = {7, 0};
  PutFieldValue(F(4), R(), seven, 2);
  EXPECT_EQ(GetUInt16LE(R() + F(4).Offset + 1), 1);
  EXPECT_EQ(R()[F(4).Offset], 1);

  uint8_t ref[4];
  // The sign of a blob reference tells its kind: positive 12 is a stored blob, negative -3 one
  // held in memory.
  PutInt32LE(ref, 12);
  PutFieldValue(F(5), R(), ref, 4, nullptr, /*blobIsBlank=*/false);
  EXPECT_EQ(R()[F(5).Offset], 0) << "a stored reference leaves the flag alone";
  PutInt32LE(ref, -3);
  PutFieldValue(F(5), R(), ref, 4, nullptr, false);
  EXPECT_EQ(R()[F(5).Offset], 1) << "an in-memory blob takes the caller's blank indication";
  uint8_t got[4];
  GetFieldValue(F(5), R(), got);
  EXPECT_EQ(GetInt32LE(got), -3);

  // RecordID lives in the record header and is read through a definition of its own, not one from
  // FFields.
  PutInt32LE(R() + kRecordIDOffset, 99);
  EXPECT_FALSE(IsFieldBlank(RecordIDFieldDefinition(), R()));
  EXPECT_EQ(GetFieldInt32(RecordIDFieldDefinition(), R()), 99);
}

// InitRecordImage must fill a record from the defaults alone, with the current date and time
// passed in so that the results are fixed.
TEST(DataRecordDefaults, InitRecordAppliesDefaultsAndKeywords) {
  TFieldDefinitions fields = {Field("Guid", kFieldTypeVarChar, 38, kSubTypeGuid), Field("D", kFieldTypeDate),
                              Field("T", kFieldTypeTime),           Field("TS1", kFieldTypeTimeStamp),
                              Field("TS2", kFieldTypeTimeStamp),    Field("TS3", kFieldTypeTimeStamp),
                              Field("N", kFieldTypeInteger),        Field("B", kFieldTypeBoolean),
                              Field("Dec", kFieldTypeDecimal),      Field("Memo", kFieldTypeBlob),
                              Field("Plain", kFieldTypeVarChar, 10), Field("Empty", kFieldTypeInteger)};
  fields[0].Default = "current_guid";
  fields[1].Default = "CURRENT_DATE";
  fields[2].Default = "CURRENT_TIME";
  fields[3].Default = "CURRENT_TIMESTAMP";
  // A timestamp accepts all three keywords; this one and the next supply only half of the value,
  // and the checks below show what takes the place of the other half.
  fields[4].Default = "current_date";
  fields[5].Default = "CURRENT_TIME";
  fields[6].Default = "42";
  fields[7].Default = "True";
  fields[8].Default = "2.505";
  fields[8].Decimals = 2;
  fields[10].Default = "hello";
  // The fill of 0xAB makes any byte that is not initialised stand out, in the header and in the
  // fields left NULL.
  std::vector<uint8_t> record(AssignFieldLayout(fields), 0xAB);
  // Day number and milliseconds since midnight; 45296789 is 12:34:56.789.
  const TLocalDateTime now{738000, 45296789};
  InitRecordImage(fields, record.data(), record.size(), now);

  EXPECT_EQ(record[0], 0) << "header bytes zero";
  // Braces, 32 hex digits and 4 hyphens make 38 characters, exactly the length of the field.
  EXPECT_TRUE(std::regex_match(GetFieldText(fields[0], record.data()),
                               std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})")));
  EXPECT_EQ(GetFieldInt32(fields[1], record.data()), 738000);
  EXPECT_EQ(GetFieldInt32(fields[2], record.data()), 45296789);
  // Skips the null flag, which stands before the value.
  auto stamp = [&](int i) { return GetDoubleLE(record.data() + fields[i].Offset + 1); };
  EXPECT_EQ(stamp(3), 738000.0 * kMillisecondsPerDay + 45296789);
  // A date alone gives midnight of that day.
  EXPECT_EQ(stamp(4), 738000.0 * kMillisecondsPerDay);
  // A time alone falls on day kDateTimeDayOffset, 1899-12-30, and not on today.
  EXPECT_EQ(stamp(5), double(kDateTimeDayOffset) * kMillisecondsPerDay + 45296789);
  EXPECT_EQ(GetFieldInt32(fields[6], record.data()), 42);
  EXPECT_EQ(GetUInt16LE(record.data() + fields[7].Offset + 1), 1);
  EXPECT_EQ(PackedDecimalToFixed(record.data() + fields[8].Offset + 1), 25100) << "2.505 -> 2.51";
  // A field without a default stays NULL, as does the last one below.
  EXPECT_TRUE(IsFieldBlank(fields[9], record.data()));
  EXPECT_EQ(GetFieldText(fields[10], record.data()), "hello");
  EXPECT_TRUE(IsFieldBlank(fields[11], record.data()));
}

TEST(DataRecordValidity, RequiredMinimumAndMaximum) {
  TFieldDefinitions fields = {Field("Name", kFieldTypeVarChar, 10), Field("Qty", kFieldTypeInteger),
                              Field("Code", kFieldTypeVarChar, 5)};
  fields[0].Required = true;
  fields[1].Minimum = "1";
  fields[1].Maximum = "10";
  fields[2].Minimum = "B";
  std::vector<uint8_t> record(AssignFieldLayout(fields), 0);
  TDataEngine engine;
  const TLocalDateTime now{738000, 0};
  // Validates the record as it stands at that moment, so the steps below build on each other and
  // cannot be reordered.
  auto check = [&] { return ErrorCodeOf([&] { CheckRecordValidity(engine, "T", fields, record.data(), now); }); };

  // The blank Code would break its minimum too, but the missing required Name is what gets
  // reported.
  EXPECT_EQ(check(), QDB_REQDERR);
  PutFieldText(fields[0], record.data(), "x");
  EXPECT_EQ(check(), QDB_MINVALERR) << "a blank text field compares as the empty text";
  PutFieldText(fields[2], record.data(), "C");
  EXPECT_EQ(check(), 0) << "a blank number is not compared";
  PutFieldInt32(fields[1], record.data(), 0);
  EXPECT_EQ(check(), QDB_MINVALERR);
  PutFieldInt32(fields[1], record.data(), 11);
  EXPECT_EQ(check(), QDB_MAXVALERR);
  // The bounds are inclusive: 10 passes where 11 has just failed.
  PutFieldInt32(fields[1], record.data(), 10);
  EXPECT_EQ(check(), 0);
  // Repeats the failure without ErrorCodeOf, because the field and table names are on the
  // exception itself; FAIL catches the case that nothing is thrown.
  try {
    PutFieldInt32(fields[1], record.data(), 11);
    CheckRecordValidity(engine, "Stock", fields, record.data(), now);
    FAIL();
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.ErrorFieldName(), "Qty");
    EXPECT_EQ(e.ErrorTableName(), "Stock");
  }
}

}  // namespace
}  // namespace qdb
