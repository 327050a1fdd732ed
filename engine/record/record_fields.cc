#include "engine/record/record_fields.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "engine/base/ansi_text.h"
#include "engine/base/coding.h"
#include "engine/base/locale_collation.h"
#include "engine/core/data_engine.h"
#include "engine/record/field_literals.h"

namespace qdb {

bool IsFieldBlank(const TFieldDefinition& d, const uint8_t* record) noexcept {
  // Has to come first: a pseudo-field has its value where others have the flag, so a RecordID of
  // 256, whose low byte is 0, would look blank.
  if (d.IsPseudoField()) return false;
  return record[d.Offset] == 0;
}

bool GetFieldValue(const TFieldDefinition& d, const uint8_t* record, uint8_t* value) noexcept {
  if (d.IsPseudoField()) {
    if (value != nullptr) std::memcpy(value, record + d.Offset, d.DataSize);
    return false;
  }
  // The bytes are copied for a blank field too; only the result tells whether they count.
  if (value != nullptr) {
    const size_t size = d.DataType == kFieldTypeBlob ? 4 : d.DataSize;
    std::memcpy(value, record + d.Offset + 1, size);
  }
  return record[d.Offset] == 0;
}

void PutFieldValue(const TFieldDefinition& d, uint8_t* record, const void* value, size_t length,
                   const TLocaleCollation* collation, bool blobIsBlank) {
  if (d.IsPseudoField()) {
    // Without a value nothing happens: a pseudo-field cannot be made NULL.
    if (value != nullptr) std::memcpy(record + d.Offset, value, d.DataSize);
    return;
  }
  uint8_t* flag = record + d.Offset;
  uint8_t* data = flag + 1;
  if (value == nullptr) {
    // A blob set to NULL keeps its reference bytes; only the flag is cleared.
    if (d.DataType != kFieldTypeBlob) std::memset(data, 0, d.DataSize);
    *flag = 0;
    return;
  }
  switch (d.DataType) {
    case kFieldTypeVarChar: {
      // Clearing the whole area removes the rest of a longer old text and supplies the terminator.
      // The value must not point into this field, since it is read only afterwards.
      std::memset(data, 0, d.DataSize);
      size_t n = length < static_cast<size_t>(d.DataSize - 1) ? length : static_cast<size_t>(d.DataSize - 1);
      // The value is zero-terminated text: stop at an embedded zero byte.
      const void* zero = std::memchr(value, 0, n);
      if (zero != nullptr) n = static_cast<size_t>(static_cast<const uint8_t*>(zero) - static_cast<const uint8_t*>(value));
      std::memcpy(data, value, n);
      // Trimming follows the cut to size: with DataSize 4, "ab cd" is cut to "ab " and stored as
      // "ab". Text made only of spaces ends up empty and therefore NULL.
      if (d.SubType != kSubTypeFixedChar) {
        while (n > 0 && data[n - 1] == ' ') data[--n] = 0;
      }
      if (d.CharCase == kCharCaseUpper) {
        for (size_t i = 0; i < n; ++i)
          data[i] = collation != nullptr ? collation->UpperChar(data[i])
                                         : static_cast<uint8_t>(AnsiUpperChar(static_cast<char>(data[i])));
      } else if (d.CharCase == kCharCaseLower) {
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(AnsiLowerChar(static_cast<char>(data[i])));
      }
      *flag = n > 0 ? 1 : 0;
      return;
    }
    case kFieldTypeBlob: {
      std::memcpy(data, value, 4);
      // A reference of 0 or more leaves the flag as it was, whatever blobIsBlank says.
      if (GetInt32LE(data) < 0) *flag = blobIsBlank ? 0 : 1;
      return;
    }
    case kFieldTypeBoolean: {
      const auto* bytes = static_cast<const uint8_t*>(value);
      // Two bytes are read as one number, so a set high byte alone is also true. Length 0 stores
      // false, not NULL.
      const bool truth = length >= 2 ? GetUInt16LE(bytes) != 0 : (length == 1 && bytes[0] != 0);
      PutUInt16LE(data, truth ? 1 : 0);
      *flag = 1;
      return;
    }
    default: {
      // The copy below takes DataSize bytes regardless of `length`, so the caller must supply that
      // many.
      assert(length >= d.DataSize);
      std::memcpy(data, value, d.DataSize);
      *flag = 1;
      return;
    }
  }
}

void PutFieldText(const TFieldDefinition& d, uint8_t* record, std::string_view text,
                  const TLocaleCollation* collation) {
  // A view with a null data pointer takes the NULL path; for VARCHAR an empty text ends up blank
  // either way.
  PutFieldValue(d, record, text.data(), text.size(), collation);
}

std::string GetFieldText(const TFieldDefinition& d, const uint8_t* record) {
  if (IsFieldBlank(d, record)) return {};
  const auto* data = reinterpret_cast<const char*>(record + d.Offset + 1);
  return std::string(data, strnlen(data, d.DataSize));
}

void PutFieldInt32(const TFieldDefinition& d, uint8_t* record, int32_t value) {
  uint8_t bytes[4];
  PutInt32LE(bytes, value);
  // Meant for types of at most 4 value bytes, as DataSize bytes are copied out of this array for
  // most types.
  PutFieldValue(d, record, bytes, 4);
}

int32_t GetFieldInt32(const TFieldDefinition& d, const uint8_t* record) {
  // The first four value bytes, whatever the field's size: a definition of
  // another type must not overrun the buffer.
  uint8_t bytes[4] = {};
  const size_t offset = d.IsPseudoField() ? d.Offset : d.Offset + 1u;
  // Narrower values are filled up with zeros, not sign-extended: a 2-byte -1 comes back as 65535.
  // The flag is not consulted.
  std::memcpy(bytes, record + offset, std::min<size_t>(d.DataSize, sizeof bytes));
  return GetInt32LE(bytes);
}

bool HasFieldDefaults(const TFieldDefinitions& definitions) noexcept {
  for (const TFieldDefinition& d : definitions)
    if (!d.Default.empty()) return true;
  return false;
}

void InitRecordImage(const TFieldDefinitions& definitions, uint8_t* record, size_t recordLength,
                     const TLocalDateTime& now, const TLocaleCollation* collation) {
  std::memset(record, 0, recordLength);
  for (const TFieldDefinition& d : definitions) {
    if (d.DataType == kFieldTypeBlob || d.Default.empty() || d.ExpressionField) continue;
    std::string value;
    // Definitions were validated at creation; a literal that no longer parses
    // leaves the field NULL rather than storing garbage.
    if (!FieldLiteralValue(d, d.Default, now, true, value)) continue;
    // The pointer of an empty std::string is not null, so an empty text goes through the text
    // rules and still ends as NULL.
    PutFieldValue(d, record, value.data(), value.size(), collation);
  }
}

// Computed fields are not left out here, so this can be true for a table where CheckRecordValidity
// skips every field.
bool HasValidityChecks(const TFieldDefinitions& definitions) noexcept {
  for (const TFieldDefinition& d : definitions)
    if (d.Required || !d.Minimum.empty() || !d.Maximum.empty()) return true;
  return false;
}

void CheckRecordValidity(TDataEngine& engine, const std::string& tableName, const TFieldDefinitions& definitions,
                         const uint8_t* record, const TLocalDateTime& now) {
  std::vector<uint8_t> limit;
  for (const TFieldDefinition& d : definitions) {
    if (d.ExpressionField || (!d.Required && d.Minimum.empty() && d.Maximum.empty())) continue;
    const bool blank = IsFieldBlank(d, record);
    if (blank && d.Required) engine.RaiseError(QDB_REQDERR, {}, {}, {}, tableName, d.FieldName);
    if (blank && d.DataType != kFieldTypeVarChar) continue;
    // Only Required applies to a blob; its value is not compared.
    if (d.DataType == kFieldTypeBlob) continue;
    const uint8_t* value = record + d.Offset + 1;  // a blank text field reads as the empty text
    auto compareWith = [&](const std::string& literal) {
      std::string bytes;
      // A literal that does not convert counts as equal, so that limit rejects nothing.
      if (!FieldLiteralValue(d, literal, now, false, bytes)) return 0;
      limit.assign(d.DataSize, 0);
      if (d.DataType == kFieldTypeVarChar) {
        // The limit is compared as the put rules would store it.
        std::vector<uint8_t> image(static_cast<size_t>(d.Offset) + 1 + d.DataSize, 0);
        // Gives the limit the same cut, trimming and zero fill as a stored text; otherwise
        // trailing spaces in the literal could change the result.
        PutFieldValue(d, image.data(), bytes.data(), bytes.size());
        std::memcpy(limit.data(), image.data() + d.Offset + 1, d.DataSize);
      } else {
        std::memcpy(limit.data(), bytes.data(), bytes.size() < d.DataSize ? bytes.size() : d.DataSize);
      }
      return CompareFieldValues(d, value, limit.data());
    };
    // A limit of blanks only means none, though it passes the empty() test above. Both limits are
    // inclusive: a value equal to one is accepted.
    if (!AnsiTrim(d.Minimum).empty() && compareWith(d.Minimum) < 0)
      engine.RaiseError(QDB_MINVALERR, {}, {}, {}, tableName, d.FieldName);
    if (!AnsiTrim(d.Maximum).empty() && compareWith(d.Maximum) > 0)
      engine.RaiseError(QDB_MAXVALERR, {}, {}, {}, tableName, d.FieldName);
  }
}

}  // namespace qdb
