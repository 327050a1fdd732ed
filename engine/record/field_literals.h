// Literals of field definitions: the texts of `Default`, `Minimum` and
// `Maximum` in the engine's own notation, their validation and their
// conversion to the value bytes of a record.
//
// Notation:
//   DATE       year-month-day, e.g. "2024-02-29" (year 1-9999)
//   TIME       hours:minutes[:seconds[:milliseconds]] with an optional "AM" or
//              "PM" (one space before it allowed); "." is also read before the
//              milliseconds; 24-hour form without AM/PM
//   TIMESTAMP  a date, one space, a time
//   keywords   "CURRENT_DATE" (DATE, TIMESTAMP), "CURRENT_TIME" (TIME,
//              TIMESTAMP), "CURRENT_TIMESTAMP" (TIMESTAMP), any letter case;
//              "CURRENT_GUID" as a text default makes a new GUID
//   BOOLEAN    "TRUE" or "FALSE", any letter case
//   SMALLINT, INTEGER, WORD, LARGEINT
//              optional sign and decimal digits within the type's range
//   FLOAT      optional sign, digits with an optional "." fraction and an
//              optional exponent ("1.5", "-2e3", ".25")
//   DECIMAL    optional sign, digits with an optional "." fraction; kept as
//              a 4-place fixed-point value, further places rounded half away
//              from zero
//   text and byte types: any text (byte types store its bytes)
//   BLOB       no literal at all
// Leading and trailing blanks of a literal are ignored; the empty text means
// "none".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/record/field_definition.h"
#include "engine/record/field_values.h"

namespace qdb {

// True when `text` is a valid literal of the field's type (the empty text
// is valid everywhere except that a blob field may have none of the three).
bool IsValidFieldLiteral(const TFieldDefinition& definition, std::string_view text);

// The value a literal stands for, in the form the put rules take: for text
// fields the text itself (a new GUID for a "CURRENT_GUID" default), for byte
// fields the text's bytes, for every other type its DataSize storage bytes.
// Keywords are evaluated against `now`. Returns false for an invalid literal.
bool FieldLiteralValue(const TFieldDefinition& definition, std::string_view text, const TLocalDateTime& now,
                       bool isDefault, std::string& value);

// Parsers of the single notations (exposed for keys and filters).
bool ParseDateLiteral(std::string_view text, int32_t& dayNumber);
bool ParseTimeLiteral(std::string_view text, int32_t& milliseconds);
bool ParseTimeStampLiteral(std::string_view text, double& milliseconds);
bool ParseIntegerLiteral(std::string_view text, int64_t minimum, int64_t maximum, int64_t& value);
bool ParseFloatLiteral(std::string_view text, double& value);
bool ParseFixedPointLiteral(std::string_view text, int64_t& fixed4);
bool ParseBooleanLiteral(std::string_view text, bool& value);

// A new GUID in its 38-character text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// with upper-case hexadecimal digits.
std::string NewGuidText();

}  // namespace qdb
