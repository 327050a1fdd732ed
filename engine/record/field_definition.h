// Field definitions of a table: the 768-byte definition slot of the data file,
// the field type codes with their sub-types and storage sizes, and the place of
// each field inside a record image.
//
// Definition slot (768 bytes; slot i lies at data file offset 512 + 768 * (i - 1)).
// Only the fields marked "stored" carry data on disk; the others are working
// fields of a table in memory and are written as zero.
//
//   OFFSET SIZE MEANING                                         STORED
//        0    2 FieldNum       UInt16, 1-based position          yes
//        2   61 FieldName      Text[60]                          yes
//       63  101 Description    Text[100]                         yes
//      164    1 DataType       type code (below)                 yes
//      165    1 SubType        sub-type code                     yes
//      166    2 Length         UInt16, declared length           yes
//      168    1 Decimals       scale (type 8 only)               yes
//      169    2 DataSize       UInt16, value bytes in the record yes
//      171    1 DataDecimals   copy of Decimals                  yes
//      172    2 Offset         UInt16, null-flag byte position   yes
//      174    1 Required       Boolean                           yes
//      175    1 CharCase       0 unchanged, 1 lower, 2 upper     yes
//      176  101 Minimum        Text[100], empty = none           yes
//      277  101 Maximum        Text[100], empty = none           yes
//      378  101 Default        Text[100], empty = none           yes
//      479    1 Compression    zlib level 0-9 (blob fields)      yes
//      480    1 ExpressionField  computed field of a result set  no
//      481    4 ExpressionTokens compiled expression             no
//      485    1 Hidden         Boolean                           yes
//      486  101 FieldOrigin    Text[100]                         no
//      587    2 OriginFieldNum UInt16                            no
//      589    2 FieldPos       UInt16                            no
//      591  101 FieldDatabaseOrigin Text[100]                    no
//      692   76 EmptySpace     zero                              no
//
// Text[n] is a counted text of n + 1 bytes: a length byte followed by n
// character bytes of which the first (length) are used.
//
// Field types (DataType) and their storage in a record (DataSize value bytes
// after a one-byte null flag, 1 = value present, 0 = NULL):
//
//   CODE NAME        SUB-TYPES                         LENGTH   DATASIZE  VALUE BYTES
//      1 VARCHAR     31 CHAR, 32 WIDECHAR, 50 GUID      1-512*   Length+1  zero-terminated text
//      2 DATE                                           0        4         Int32 day, 0001-01-01 = 1
//      3 BLOB        22 MEMO, 26 GRAPHIC                0        8         blob reference
//      4 BOOLEAN                                        0        2         UInt16 0 / 1
//      5 SMALLINT                                       0        2         Int16
//      6 INTEGER     29 AUTOINC                         0        4         Int32
//      7 FLOAT       21 MONEY                           0        8         Float64
//      8 DECIMAL                                        0        34        packed decimal
//      9 BYTES                                          1-512    Length    raw bytes
//     10 TIME                                           0        4         Int32 ms since midnight
//     11 TIMESTAMP                                      0        8         Float64 day * 86400000 + ms
//     12 WORD                                           0        2         UInt16
//     15 VARBYTES                                       1-512    Length    raw bytes
//     18 LARGEINT                                       0        8         Int64
//   * 1-256 and DataSize 2 * Length + 1 for sub-type 32. Any other code is invalid.
//
// Record image (RecordLength bytes, a multiple of 8, at most 65,534):
//
//   OFFSET SIZE MEANING
//        0    1 Status        0 active, 1 deleted, 3 cached update
//        1    4 OriginalNumber / NextFreeNumber (Int32)
//        5    4 "RecordID"    Int32 (pseudo-field -1, no null flag)
//        9   16 "RecordHash"  MD5 digest (pseudo-field -2, no null flag)
//       25    . fields in order: null flag + DataSize value bytes each
//        .    . zero padding to RecordLength
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qdb {

// Field type codes (`DataType`).
constexpr uint8_t kFieldTypeVarChar = 1;
constexpr uint8_t kFieldTypeDate = 2;
constexpr uint8_t kFieldTypeBlob = 3;
constexpr uint8_t kFieldTypeBoolean = 4;
constexpr uint8_t kFieldTypeSmallInt = 5;
constexpr uint8_t kFieldTypeInteger = 6;
constexpr uint8_t kFieldTypeFloat = 7;
constexpr uint8_t kFieldTypeDecimal = 8;
constexpr uint8_t kFieldTypeBytes = 9;
constexpr uint8_t kFieldTypeTime = 10;
constexpr uint8_t kFieldTypeTimeStamp = 11;
constexpr uint8_t kFieldTypeWord = 12;
constexpr uint8_t kFieldTypeVarBytes = 15;
constexpr uint8_t kFieldTypeLargeInt = 18;

// Sub-type codes (`SubType`).
constexpr uint8_t kSubTypeNone = 0;
constexpr uint8_t kSubTypeMoney = 21;      // FLOAT
constexpr uint8_t kSubTypeMemo = 22;       // BLOB
constexpr uint8_t kSubTypeGraphic = 26;    // BLOB
constexpr uint8_t kSubTypeAutoInc = 29;    // INTEGER
constexpr uint8_t kSubTypeFixedChar = 31;  // VARCHAR: CHAR, trailing spaces kept
constexpr uint8_t kSubTypeWideChar = 32;   // VARCHAR: WIDECHAR
constexpr uint8_t kSubTypeGuid = 50;       // VARCHAR: GUID
constexpr uint8_t kSubTypeRecordHash = 100;  // BYTES: the "RecordHash" pseudo-field

// `CharCase` values.
constexpr uint8_t kCharCaseUnchanged = 0;
constexpr uint8_t kCharCaseLower = 1;
constexpr uint8_t kCharCaseUpper = 2;

// Limits of a definition.
constexpr size_t kFieldDefinitionSize = 768;
constexpr int kMaxFieldCount = 1024;
constexpr int kMaxBlobFieldCount = 128;
constexpr size_t kMaxFieldNameLength = 60;
constexpr size_t kMaxDefinitionTextLength = 100;  // Description, Minimum, Maximum, Default
constexpr uint16_t kMaxStringLength = 512;
constexpr uint16_t kMaxWideStringLength = 256;
constexpr uint8_t kMaxCompression = 9;
constexpr uint32_t kMaxRecordLength = 65534;

// Offsets of the definition slot's fields.
constexpr size_t kFieldDefFieldNumOffset = 0;
constexpr size_t kFieldDefFieldNameOffset = 2;
constexpr size_t kFieldDefDescriptionOffset = 63;
constexpr size_t kFieldDefDataTypeOffset = 164;
constexpr size_t kFieldDefSubTypeOffset = 165;
constexpr size_t kFieldDefLengthOffset = 166;
constexpr size_t kFieldDefDecimalsOffset = 168;
constexpr size_t kFieldDefDataSizeOffset = 169;
constexpr size_t kFieldDefDataDecimalsOffset = 171;
constexpr size_t kFieldDefOffsetOffset = 172;
constexpr size_t kFieldDefRequiredOffset = 174;
constexpr size_t kFieldDefCharCaseOffset = 175;
constexpr size_t kFieldDefMinimumOffset = 176;
constexpr size_t kFieldDefMaximumOffset = 277;
constexpr size_t kFieldDefDefaultOffset = 378;
constexpr size_t kFieldDefCompressionOffset = 479;
constexpr size_t kFieldDefExpressionFieldOffset = 480;
constexpr size_t kFieldDefHiddenOffset = 485;
constexpr size_t kFieldDefFieldOriginOffset = 486;
constexpr size_t kFieldDefOriginFieldNumOffset = 587;
constexpr size_t kFieldDefFieldPosOffset = 589;
constexpr size_t kFieldDefFieldDatabaseOriginOffset = 591;

// Record image layout.
constexpr size_t kRecordStatusOffset = 0;
constexpr size_t kRecordNumberOffset = 1;  // OriginalNumber / NextFreeNumber
constexpr size_t kRecordIDOffset = 5;
constexpr size_t kRecordHashOffset = 9;
constexpr size_t kRecordHashSize = 16;
constexpr size_t kRecordFieldsOffset = 25;  // first field's null-flag byte
constexpr uint8_t kRecordStatusActive = 0;
constexpr uint8_t kRecordStatusDeleted = 1;
constexpr uint8_t kRecordStatusError = 2;  // remote record blocks only, never on disk
constexpr uint8_t kRecordStatusCachedUpdate = 3;
// Whether a slot of that Status holds a record. Only Status 1 is free (on the
// free chain); Status 3, written by a cached-updates cursor, holds a record
// that a program wrote and the indexes hold, so the table, the repair and
// optimize all keep it; any other byte is taken as a record too, never
// silently freed.
constexpr bool IsLive(uint8_t status) noexcept { return status != kRecordStatusDeleted; }

// The pseudo-fields every lookup accepts.
constexpr int32_t kRecordIDFieldNum = -1;
constexpr int32_t kRecordHashFieldNum = -2;
inline constexpr std::string_view kRecordIDFieldName = "RecordID";
inline constexpr std::string_view kRecordHashFieldName = "RecordHash";

// One field definition as a table holds it in memory.
struct TFieldDefinition {
  int32_t FieldNum = 0;  // 1-based; -1 / -2 for the pseudo-fields (UInt16 on disk)
  std::string FieldName;
  std::string Description;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint16_t Length = 0;
  uint8_t Decimals = 0;
  uint16_t DataSize = 0;
  uint8_t DataDecimals = 0;
  uint16_t Offset = 0;  // position of the null-flag byte (of the value for pseudo-fields)
  bool Required = false;
  uint8_t CharCase = kCharCaseUnchanged;
  std::string Minimum;
  std::string Maximum;
  std::string Default;
  uint8_t Compression = 0;
  bool ExpressionField = false;
  uint32_t ExpressionTokens = 0;
  bool Hidden = false;
  std::string FieldOrigin;
  uint16_t OriginFieldNum = 0;
  uint16_t FieldPos = 0;
  std::string FieldDatabaseOrigin;

  bool IsPseudoField() const noexcept { return FieldNum < 0; }
  bool IsBlob() const noexcept { return DataType == kFieldTypeBlob; }
  bool IsAutoInc() const noexcept { return DataType == kFieldTypeInteger && SubType == kSubTypeAutoInc; }
};

// The values a definition keeps of its own (not the sizes and offsets a file
// works out from them), copied from a definition of any format that names
// them alike: the current one (a table rewritten), or an older one (a table
// upgraded). What else the copy carries is the caller's.
template <typename TSource>
TFieldDefinition StoredFieldValues(const TSource& s) {
  TFieldDefinition d;
  d.FieldNum = s.FieldNum;
  d.FieldName = s.FieldName;
  d.Description = s.Description;
  d.DataType = s.DataType;
  d.SubType = s.SubType;
  d.Length = s.Length;
  d.Decimals = s.Decimals;
  d.Required = s.Required;
  d.CharCase = s.CharCase;
  d.Minimum = s.Minimum;
  d.Maximum = s.Maximum;
  d.Default = s.Default;
  return d;
}

using TFieldDefinitions = std::vector<TFieldDefinition>;

// True for the type codes 1-12, 15 and 18 of the table above.
bool IsValidFieldType(uint8_t dataType) noexcept;

// `DataSize` derived from type, sub-type and `Length`; 0 for an invalid type.
uint16_t FieldDataSize(uint8_t dataType, uint8_t subType, uint16_t length) noexcept;

// Whether the type takes a `Length` (1, 9 and 15) and its largest value.
bool FieldTypeHasLength(uint8_t dataType) noexcept;
uint16_t MaxFieldLength(uint8_t dataType, uint8_t subType) noexcept;

// The engine's type name ("VARCHAR", "CHAR", "AUTOINC", "MEMO", ...); with the
// length in parentheses for the sized text and byte types and "DECIMAL(0,n)".
std::string FieldTypeName(const TFieldDefinition& definition);

// Recompute `DataSize`, `DataDecimals` and `Offset` of every definition in
// order (computed fields take no room) and return the record length: 25 plus
// (DataSize + 1) per stored field, rounded up to a multiple of 8. The caller
// checks the result against kMaxRecordLength.
uint32_t AssignFieldLayout(TFieldDefinitions& definitions) noexcept;

// Round a running record size up to the slot size (a multiple of 8).
constexpr uint32_t RoundRecordLength(uint32_t size) noexcept { return (size + 7) / 8 * 8; }

// The pseudo-field definitions "RecordID" (type 6, DataSize 4, Offset 5) and
// "RecordHash" (type 9, sub-type 100, Length and DataSize 16, Offset 9).
const TFieldDefinition& RecordIDFieldDefinition() noexcept;
const TFieldDefinition& RecordHashFieldDefinition() noexcept;

// Encode the stored fields of a definition into a 768-byte slot (the working
// fields are written as zero). Texts longer than their Text[n] are cut at n.
void EncodeFieldDefinition(const TFieldDefinition& definition, uint8_t* slot) noexcept;
// Decode the stored fields of a 768-byte slot; the working fields stay zero
// and `DataSize` keeps the stored value (callers recompute it).
TFieldDefinition DecodeFieldDefinition(const uint8_t* slot);

}  // namespace qdb
