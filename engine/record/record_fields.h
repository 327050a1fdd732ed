// Field values inside a record image: get and put with the engine's storage
// rules, the initial image of a new record (defaults) and the validity checks
// of a record about to be written (required, minimum, maximum).
//
// Rules of put (value given):
//   VARCHAR  the value bytes are zero-filled, at most DataSize - 1 bytes of the
//            text are copied, trailing spaces are removed unless the sub-type
//            is CHAR (31), CharCase is applied (1 lower, 2 upper; the table
//            locale's casing, the plain casing of ansi_text.h for locale 0),
//            and the null flag is set only when the text is not empty: an
//            empty string is NULL
//   BLOB     the 4-byte reference is stored; the null flag follows the caller's
//            blank indication only for a negative (in-memory) reference
//   BOOLEAN  0 or 1 (any non-zero value is stored as 1)
//   others   DataSize bytes copied, null flag 1
// Put without a value zeroes the value bytes (not for BLOB) and the flag.
// The pseudo-fields "RecordID" and "RecordHash" have no flag and are never blank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/record/field_definition.h"
#include "engine/record/field_values.h"

namespace qdb {

class TDataEngine;
class TLocaleCollation;

// Copies the field's value bytes (DataSize; 4 for a blob field) into `value`
// when not null. Returns true when the field is blank (NULL).
bool GetFieldValue(const TFieldDefinition& definition, const uint8_t* record, uint8_t* value) noexcept;
// Whether the field is blank without copying.
bool IsFieldBlank(const TFieldDefinition& definition, const uint8_t* record) noexcept;

// Put a value (`value` of `length` bytes; for VARCHAR the text, for other
// types at least DataSize bytes, for BLOB 4 bytes) or, with `value` null, NULL.
// `collation` is the table locale's casing (null = locale 0).
void PutFieldValue(const TFieldDefinition& definition, uint8_t* record, const void* value, size_t length,
                   const TLocaleCollation* collation = nullptr, bool blobIsBlank = false);
inline void PutFieldNull(const TFieldDefinition& definition, uint8_t* record) {
  PutFieldValue(definition, record, nullptr, 0);
}

// Typed conveniences over the rules above.
void PutFieldText(const TFieldDefinition& definition, uint8_t* record, std::string_view text,
                  const TLocaleCollation* collation = nullptr);
std::string GetFieldText(const TFieldDefinition& definition, const uint8_t* record);
void PutFieldInt32(const TFieldDefinition& definition, uint8_t* record, int32_t value);
int32_t GetFieldInt32(const TFieldDefinition& definition, const uint8_t* record);

// Algorithm: initialise a new record image.
//  1. Zero-fill the image: every field NULL, the slot header bytes 0.
//  2. For each field other than BLOB whose Default is not empty: convert the
//     Default literal (keywords evaluated against `now`, "CURRENT_GUID" making
//     a new GUID) and store it through the put rules.
void InitRecordImage(const TFieldDefinitions& definitions, uint8_t* record, size_t recordLength,
                     const TLocalDateTime& now, const TLocaleCollation* collation = nullptr);
// Whether any field has a Default (InitRecordImage then does more than zero).
bool HasFieldDefaults(const TFieldDefinitions& definitions) noexcept;

// Algorithm: validity checks of a record about to be inserted or updated.
// For each field with Required, Minimum or Maximum:
//  1. blank and Required -> 9732;
//  2. not blank, or a blank text field (compared as the empty text): below
//     Minimum -> 9730, above Maximum -> 9731 (the type's ordering; keywords
//     evaluated against `now`).
// Raises through `engine` naming the field and `tableName`.
void CheckRecordValidity(TDataEngine& engine, const std::string& tableName, const TFieldDefinitions& definitions,
                         const uint8_t* record, const TLocalDateTime& now);
bool HasValidityChecks(const TFieldDefinitions& definitions) noexcept;

}  // namespace qdb
