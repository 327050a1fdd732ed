// Storage forms of field values inside a record image and the conversions the
// engine makes itself (defaults, literals, comparisons, keys).
//
//   DATE       Int32 day number, 0001-01-01 = day 1 (1899-12-30 = day 693594)
//   TIME       Int32 milliseconds since midnight
//   TIMESTAMP  Float64 day number * 86,400,000 + milliseconds since midnight
//   DECIMAL    34-byte packed decimal:
//                OFFSET SIZE MEANING
//                     0    1 precision (number of digits; 0 = the value 0)
//                     1    1 bit 7 sign (1 negative), bit 6 special, bits 0-5 places
//                     2   32 digits as 4-bit nibbles, most significant digit in
//                            the high nibble of byte 2
//              Where the engine needs the number it uses the 4-place fixed-point
//              form (value * 10,000 as Int64), rounding half away from zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/record/field_definition.h"

namespace qdb {

constexpr int32_t kMillisecondsPerDay = 86400000;
// Day number of 1899-12-30, day 0 of the date-time scale (days as a Float64
// with the time of day as the fraction).
constexpr int32_t kDateTimeDayOffset = 693594;
constexpr size_t kPackedDecimalSize = 34;
constexpr uint8_t kPackedDecimalPrecision = 32;
constexpr int kFixedPointPlaces = 4;

// Day number of a calendar date (year 1-9999); false for an invalid date.
bool EncodeDayNumber(int year, int month, int day, int32_t& dayNumber) noexcept;
// Calendar date of a day number >= 1.
void DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day) noexcept;

// A local date and time in storage terms; the clock of defaults and keywords.
struct TLocalDateTime {
  int32_t Day = 0;           // day number (0001-01-01 = 1)
  int32_t Milliseconds = 0;  // since midnight
};
TLocalDateTime CurrentLocalDateTime();

// The date-time scale: days since 1899-12-30 with the time as the fraction.
double ToDateTime(const TLocalDateTime& value) noexcept;

// Packed decimal <-> 4-place fixed point. Encoding writes precision 32 with
// `places` decimal places (0-32) and fails when the value needs more than 32
// digits; decoding saturates at the Int64 range.
bool EncodePackedDecimal(int64_t fixed4, uint8_t places, uint8_t* out34) noexcept;
int64_t PackedDecimalToFixed(const uint8_t* packed34) noexcept;

// Compare two value areas (DataSize bytes each, as after the null flag) by the
// field type's ordering: numbers numerically, DECIMAL through the fixed-point
// form, text as zero-terminated unsigned bytes, byte types byte-wise.
int CompareFieldValues(const TFieldDefinition& definition, const uint8_t* a, const uint8_t* b) noexcept;

}  // namespace qdb
