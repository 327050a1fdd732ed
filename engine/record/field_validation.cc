#include "engine/record/field_validation.h"

#include <cstdint>

#include "engine/base/ansi_text.h"
#include "engine/core/data_engine.h"
#include "engine/record/field_literals.h"

namespace qdb {

bool IsValidFieldName(std::string_view name) noexcept {
  if (name.empty() || name.size() > kMaxFieldNameLength) return false;
  const auto c = static_cast<uint8_t>(name[0]);
  // The byte is compared unsigned, so 128 to 254 match even where char is signed. Only the first
  // byte is restricted.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

void ValidateFieldDefinitions(TDataEngine& engine, const std::string& tableName, TFieldDefinitions& definitions) {
  auto raise = [&](uint16_t code, const std::string& field) {
    engine.RaiseError(code, {}, {}, {}, tableName, field);
  };
  if (definitions.empty() || definitions.size() > static_cast<size_t>(kMaxFieldCount))
    engine.RaiseTableError(QDB_FLDLIMIT, tableName);
  int blobFields = 0;
  for (size_t i = 0; i < definitions.size(); ++i) {
    TFieldDefinition& d = definitions[i];
    d.FieldName = std::string(AnsiTrim(d.FieldName));
    if (!IsValidFieldName(d.FieldName) || AnsiSameText(d.FieldName, kRecordIDFieldName) ||
        AnsiSameText(d.FieldName, kRecordHashFieldName))
      raise(QDB_INVALIDFIELDNAME, d.FieldName);
    // Earlier names are already trimmed here, so "id " followed by "ID" is caught as a duplicate.
    for (size_t j = 0; j < i; ++j)
      if (AnsiSameText(definitions[j].FieldName, d.FieldName)) raise(QDB_INVALIDFIELDNAME, d.FieldName);
    const auto position = static_cast<int32_t>(i + 1);
    if (d.FieldNum == 0) d.FieldNum = position;
    // Equality with the position also rules out duplicates: a second field numbered 1 fails
    // against 2.
    if (d.FieldNum != position) raise(QDB_INVALIDFLDTYPE, d.FieldName);
    if (!IsValidFieldType(d.DataType) || d.ExpressionField) raise(QDB_INVALIDFLDTYPE, d.FieldName);
    if (FieldTypeHasLength(d.DataType)) {
      if (d.Length < 1 || d.Length > MaxFieldLength(d.DataType, d.SubType)) raise(QDB_INVALIDFLDTYPE, d.FieldName);
    } else {
      d.Length = 0;
    }
    // Cleared first, so the limit below can reject only a DECIMAL field.
    if (d.DataType != kFieldTypeDecimal) d.Decimals = 0;
    if (d.Decimals > 32) raise(QDB_INVALIDFLDTYPE, d.FieldName);
    if (!IsValidFieldLiteral(d, d.Default) || !IsValidFieldLiteral(d, d.Minimum) ||
        !IsValidFieldLiteral(d, d.Maximum))
      raise(QDB_INVALIDVCHKSTRUCT, d.FieldName);
    if (d.Compression != 0 && (d.DataType != kFieldTypeBlob || d.Compression > kMaxCompression))
      raise(QDB_INVALIDFLDTYPE, d.FieldName);
    if (d.DataType == kFieldTypeBlob && ++blobFields > kMaxBlobFieldCount)
      engine.RaiseTableError(QDB_BLOBLIMIT, tableName);
  }
  if (AssignFieldLayout(definitions) > kMaxRecordLength) engine.RaiseTableError(QDB_RECTOOBIG, tableName);
}

}  // namespace qdb
