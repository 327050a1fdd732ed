/*
 * Derives how each field of a table is stored and moves field definitions to and from their
 * fixed-size disk slots. The type helpers turn a type, sub-type and declared length into a byte
 * size, and the layout pass uses that size to place the fields one after another in a record.
 * Encoding writes whatever size and offset the definition holds, so layout has to run before a new
 * definition is encoded. The two pseudo-fields sit at fixed places ahead of the laid-out fields.
 */
#include "engine/record/field_definition.h"

#include <cstring>

#include "engine/base/coding.h"

namespace qdb {

// The range test relies on codes 1 to 12 being contiguous; 13, 14, 16 and 17 are rejected, as is
// 0, the DataType of a default-constructed definition.
bool IsValidFieldType(uint8_t dataType) noexcept {
  return (dataType >= kFieldTypeVarChar && dataType <= kFieldTypeWord) || dataType == kFieldTypeVarBytes ||
         dataType == kFieldTypeLargeInt;
}

bool FieldTypeHasLength(uint8_t dataType) noexcept {
  return dataType == kFieldTypeVarChar || dataType == kFieldTypeBytes || dataType == kFieldTypeVarBytes;
}

uint16_t MaxFieldLength(uint8_t dataType, uint8_t subType) noexcept {
  if (!FieldTypeHasLength(dataType)) return 0;
  // The halved limit keeps both kinds of text within the same room: 2 * 256 + 1 and 512 + 1 are
  // both 513 bytes.
  if (dataType == kFieldTypeVarChar && subType == kSubTypeWideChar) return kMaxWideStringLength;
  return kMaxStringLength;
}

uint16_t FieldDataSize(uint8_t dataType, uint8_t subType, uint16_t length) noexcept {
  switch (dataType) {
    case kFieldTypeVarChar:
      // The sum is computed as int and then narrowed to 16 bits, so lengths should already be
      // within MaxFieldLength.
      return static_cast<uint16_t>(subType == kSubTypeWideChar ? 2 * length + 1 : length + 1);
    case kFieldTypeDate: return 4;
    case kFieldTypeBlob: return 8;
    case kFieldTypeBoolean: return 2;
    case kFieldTypeSmallInt: return 2;
    case kFieldTypeInteger: return 4;
    case kFieldTypeFloat: return 8;
    case kFieldTypeDecimal: return 34;
    case kFieldTypeBytes: return length;
    case kFieldTypeTime: return 4;
    case kFieldTypeTimeStamp: return 8;
    case kFieldTypeWord: return 2;
    case kFieldTypeVarBytes: return length;
    case kFieldTypeLargeInt: return 8;
    default: return 0;
  }
}

std::string FieldTypeName(const TFieldDefinition& d) {
  auto sized = [&d](const char* name) {
    std::string text(name);
    text += '(';
    text += std::to_string(d.Length);
    text += ')';
    return text;
  };
  switch (d.DataType) {
    case kFieldTypeVarChar:
      if (d.SubType == kSubTypeFixedChar) return sized("CHAR");
      if (d.SubType == kSubTypeWideChar) return sized("WIDECHAR");
      if (d.SubType == kSubTypeGuid) return "GUID";
      return sized("VARCHAR");
    case kFieldTypeDate: return "DATE";
    case kFieldTypeBlob:
      if (d.SubType == kSubTypeMemo) return "MEMO";
      if (d.SubType == kSubTypeGraphic) return "GRAPHIC";
      return "BLOB";
    case kFieldTypeBoolean: return "BOOLEAN";
    case kFieldTypeSmallInt: return "SMALLINT";
    case kFieldTypeInteger: return d.SubType == kSubTypeAutoInc ? "AUTOINC" : "INTEGER";
    case kFieldTypeFloat: return d.SubType == kSubTypeMoney ? "MONEY" : "FLOAT";
    case kFieldTypeDecimal: {
      // The leading 0 is fixed text, and only the scale varies: Decimals 2 gives "DECIMAL(0,2)".
      std::string text("DECIMAL(0,");
      text += std::to_string(d.Decimals);
      text += ')';
      return text;
    }
    case kFieldTypeBytes: return sized("BYTES");
    case kFieldTypeTime: return "TIME";
    case kFieldTypeTimeStamp: return "TIMESTAMP";
    case kFieldTypeWord: return "WORD";
    case kFieldTypeVarBytes: return sized("VARBYTES");
    case kFieldTypeLargeInt: return "LARGEINT";
    default: return "UNKNOWN";
  }
}

// Walks the fields in vector order, so reordering the vector moves the data. INTEGER followed by
// VARCHAR(10) gives offsets 25 and 30: 25 + (4 + 1) = 30, then 30 + (11 + 1) = 42, which rounds up
// to a record length of 48.
uint32_t AssignFieldLayout(TFieldDefinitions& definitions) noexcept {
  uint32_t running = kRecordFieldsOffset;
  for (TFieldDefinition& d : definitions) {
    d.DataSize = FieldDataSize(d.DataType, d.SubType, d.Length);
    d.DataDecimals = d.Decimals;
    if (d.ExpressionField) {
      d.Offset = 0;
      continue;
    }
    // The offset is cut to 16 bits while the running total keeps 32, so an oversized record still
    // returns its true length. Offsets may be used only once that length has passed the limit
    // check.
    d.Offset = static_cast<uint16_t>(running);
    running += d.DataSize + 1u;
  }
  return RoundRecordLength(running);
}

namespace {

TFieldDefinition MakePseudoField(int32_t num, std::string_view name, uint8_t type, uint8_t subType,
                                 uint16_t length, uint16_t dataSize, uint16_t offset) {
  TFieldDefinition d;
  d.FieldNum = num;
  d.FieldName = std::string(name);
  d.DataType = type;
  d.SubType = subType;
  d.Length = length;
  d.DataSize = dataSize;
  d.Offset = offset;
  return d;
}

}  // namespace

const TFieldDefinition& RecordIDFieldDefinition() noexcept {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  // C++ makes this initialization thread-safe.
  static const TFieldDefinition d =
      MakePseudoField(kRecordIDFieldNum, kRecordIDFieldName, kFieldTypeInteger, kSubTypeNone, 0, 4, kRecordIDOffset);
  return d;
}

const TFieldDefinition& RecordHashFieldDefinition() noexcept {
  static const TFieldDefinition d = MakePseudoField(kRecordHashFieldNum, kRecordHashFieldName, kFieldTypeBytes,
                                                    kSubTypeRecordHash, 16, 16, kRecordHashOffset);
  return d;
}

void EncodeFieldDefinition(const TFieldDefinition& d, uint8_t* slot) noexcept {
  // Clears the working fields, which none of the writes below touch.
  std::memset(slot, 0, kFieldDefinitionSize);
  // Only the low 16 bits are kept, so a pseudo-field number such as -1 would come back from
  // decoding as 65535.
  PutUInt16LE(slot + kFieldDefFieldNumOffset, static_cast<uint16_t>(d.FieldNum));
  PutCountedText(slot + kFieldDefFieldNameOffset, kMaxFieldNameLength, d.FieldName);
  PutCountedText(slot + kFieldDefDescriptionOffset, kMaxDefinitionTextLength, d.Description);
  PutUInt8(slot + kFieldDefDataTypeOffset, d.DataType);
  PutUInt8(slot + kFieldDefSubTypeOffset, d.SubType);
  PutUInt16LE(slot + kFieldDefLengthOffset, d.Length);
  PutUInt8(slot + kFieldDefDecimalsOffset, d.Decimals);
  PutUInt16LE(slot + kFieldDefDataSizeOffset, d.DataSize);
  PutUInt8(slot + kFieldDefDataDecimalsOffset, d.DataDecimals);
  PutUInt16LE(slot + kFieldDefOffsetOffset, d.Offset);
  PutBool(slot + kFieldDefRequiredOffset, d.Required);
  PutUInt8(slot + kFieldDefCharCaseOffset, d.CharCase);
  PutCountedText(slot + kFieldDefMinimumOffset, kMaxDefinitionTextLength, d.Minimum);
  PutCountedText(slot + kFieldDefMaximumOffset, kMaxDefinitionTextLength, d.Maximum);
  PutCountedText(slot + kFieldDefDefaultOffset, kMaxDefinitionTextLength, d.Default);
  PutUInt8(slot + kFieldDefCompressionOffset, d.Compression);
  PutBool(slot + kFieldDefHiddenOffset, d.Hidden);
}

// Offsets and text limits must stay in step with EncodeFieldDefinition. Type codes, sizes and
// offsets are taken as stored, without checking; IsValidFieldType can judge the type afterwards.
TFieldDefinition DecodeFieldDefinition(const uint8_t* slot) {
  TFieldDefinition d;
  d.FieldNum = GetUInt16LE(slot + kFieldDefFieldNumOffset);
  d.FieldName = GetCountedText(slot + kFieldDefFieldNameOffset, kMaxFieldNameLength);
  d.Description = GetCountedText(slot + kFieldDefDescriptionOffset, kMaxDefinitionTextLength);
  d.DataType = GetUInt8(slot + kFieldDefDataTypeOffset);
  d.SubType = GetUInt8(slot + kFieldDefSubTypeOffset);
  d.Length = GetUInt16LE(slot + kFieldDefLengthOffset);
  d.Decimals = GetUInt8(slot + kFieldDefDecimalsOffset);
  d.DataSize = GetUInt16LE(slot + kFieldDefDataSizeOffset);
  d.DataDecimals = GetUInt8(slot + kFieldDefDataDecimalsOffset);
  d.Offset = GetUInt16LE(slot + kFieldDefOffsetOffset);
  d.Required = GetBool(slot + kFieldDefRequiredOffset);
  d.CharCase = GetUInt8(slot + kFieldDefCharCaseOffset);
  d.Minimum = GetCountedText(slot + kFieldDefMinimumOffset, kMaxDefinitionTextLength);
  d.Maximum = GetCountedText(slot + kFieldDefMaximumOffset, kMaxDefinitionTextLength);
  d.Default = GetCountedText(slot + kFieldDefDefaultOffset, kMaxDefinitionTextLength);
  d.Compression = GetUInt8(slot + kFieldDefCompressionOffset);
  d.Hidden = GetBool(slot + kFieldDefHiddenOffset);
  return d;
}

}  // namespace qdb
