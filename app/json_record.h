// One record as one line of JSON: an object whose keys are the field names in
// field order. Values by field type:
//
//   NULL (null flag 0, an empty blob)     null
//   SMALLINT, INTEGER, AUTOINC, WORD,     number
//   LARGEINT
//   FLOAT, MONEY                          number, shortest form that reads back
//                                         to the same value; NaN and infinities null
//   BOOLEAN                               true / false
//   DECIMAL                               string of the stored digits ("-12.50")
//   VARCHAR, CHAR, WIDECHAR, GUID, MEMO   string (Windows-1252 converted to UTF-8)
//   DATE                                  "YYYY-MM-DD"
//   TIME                                  "HH:MM:SS.mmm"
//   TIMESTAMP                             "YYYY-MM-DDTHH:MM:SS.mmm"
//   BYTES, VARBYTES, BLOB, GRAPHIC        lower-case hex string
//
// A date, time or timestamp outside the calendar (day number below 1 or after
// 9999-12-31, a time outside the day) cannot be written in those forms and
// is null.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/json_text.h"
#include "engine/access/qdb_record_image.h"

namespace quan {

// The value of a blob field of the record being formatted (its bytes).
using TBlobReader = std::function<std::string(const qdb::TFieldDefinition& field)>;

// The shortest decimal form of `value` that reads back to it; "null" for NaN
// and infinities.
std::string JsonNumber(double value);
// Lower-case hex of the bytes.
std::string HexText(std::string_view bytes);
// "YYYY-MM-DD", "HH:MM:SS.mmm" and "YYYY-MM-DDTHH:MM:SS.mmm" of the storage
// forms (day number; milliseconds since midnight; day number * 86,400,000 +
// milliseconds); empty outside the calendar.
std::string DateText(int32_t dayNumber);
std::string TimeText(int32_t milliseconds);
std::string TimeStampText(double milliseconds);
// The digits of a 34-byte packed decimal as a decimal text.
std::string PackedDecimalText(const uint8_t* packed34);

// The JSON value of one field of a record image.
std::string FieldJson(const qdb::TFieldDefinition& field, const uint8_t* record, const TBlobReader& readBlob);
// The whole record as one JSON object (no line break).
std::string RecordJson(const qdb::TFieldDefinitions& fields, const uint8_t* record, const TBlobReader& readBlob);

}  // namespace quan
