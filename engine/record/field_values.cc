#include "engine/record/field_values.h"

#include <chrono>
#include <cstring>
#include <ctime>

#include "engine/base/coding.h"

namespace qdb {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) noexcept {
  // Years are counted from March, which puts the leap day at the end of the year; January and
  // February belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day within the March-based year, from 0: for 1 January, (153 * 10 + 2) / 5 is 306, plus 1 - 1.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years, or 146097 days. For 1970-01-01 era is 4 and doe 135080, and 584388 +
  // 135080 - 719468 gives 0.
  return era * 146097 + doe - 719468;
}

constexpr int64_t kUnixEpochDayNumber = 719163;  // day number of 1970-01-01

bool IsLeapYear(int y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) noexcept {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

template <typename T>
int Compare3(T a, T b) noexcept {
  // Equality is what remains when neither is less, so a NaN compares equal to any number.
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

bool EncodeDayNumber(int year, int month, int day, int32_t& dayNumber) noexcept {
  // The month range must be tested before DaysInMonth, which uses the month as an index into a
  // 12-entry table.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  dayNumber = static_cast<int32_t>(DaysFromCivil(year, month, day) + kUnixEpochDayNumber);
  return true;
}

void DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day) noexcept {
  // Back to days counted from 0000-03-01. Day 1 becomes 306, which decodes to yoe 0, mp 10 and so
  // to 1 January of year 1.
  int64_t z = static_cast<int64_t>(dayNumber) - kUnixEpochDayNumber + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Taking out the leap days leaves years of 365 days to divide by. The last term keeps the final
  // day of an era, doe 146096, in year 399 instead of 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

TLocalDateTime CurrentLocalDateTime() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  // The reentrant form: std::localtime shares one result buffer and looks
  // at the time-zone file again on every call (a file-system call per
  // record initialised). The conversion of the last second is kept: a load
  // initialises thousands of records within one second.
  thread_local std::time_t lastSecond = -1;
  thread_local std::tm lastLocal{};
  if (t != lastSecond) {
    localtime_r(&t, &lastLocal);
    lastSecond = t;
  }
  const std::tm& local = lastLocal;
  TLocalDateTime result;
  EncodeDayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, result.Day);
  result.Milliseconds = ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 + static_cast<int32_t>(ms);
  return result;
}

double ToDateTime(const TLocalDateTime& value) noexcept {
  // Day 693595 at noon gives 1.5. The time is added before the offset day too, so 1899-12-29 at
  // noon gives -0.5.
  return static_cast<double>(value.Day - kDateTimeDayOffset) +
         static_cast<double>(value.Milliseconds) / kMillisecondsPerDay;
}

bool EncodePackedDecimal(int64_t fixed4, uint8_t places, uint8_t* out) noexcept {
  if (places > kPackedDecimalPrecision) return false;
  const bool negative = fixed4 < 0;
  // Negated as unsigned, because the smallest Int64 has no positive counterpart.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(fixed4) : static_cast<uint64_t>(fixed4);
  std::string digits;
  if (places < kFixedPointPlaces) {
    uint64_t divisor = 1;
    // Example: 12350 (1.2350) at 2 places has divisor 100, giving 123 with remainder 50, which
    // rounds up to 124 (1.24).
    for (int i = places; i < kFixedPointPlaces; ++i) divisor *= 10;
    const uint64_t remainder = magnitude % divisor;
    magnitude /= divisor;
    if (remainder * 2 >= divisor) ++magnitude;  // half away from zero
    digits = std::to_string(magnitude);
  } else {
    digits = std::to_string(magnitude) + std::string(places - kFixedPointPlaces, '0');
  }
  // Leading zeros beyond the integer part do not count against the precision.
  const size_t firstNonZero = digits.find_first_not_of('0');
  // At 32 places 28 zeros follow the number, so 9999 (0.9999) just fits and 10000 is refused.
  const size_t significant = firstNonZero == std::string::npos ? 0 : digits.size() - firstNonZero;
  if (significant > kPackedDecimalPrecision) return false;
  if (digits.size() > kPackedDecimalPrecision) digits.erase(0, digits.size() - kPackedDecimalPrecision);
  digits.insert(0, kPackedDecimalPrecision - digits.size(), '0');

  std::memset(out, 0, kPackedDecimalSize);
  out[0] = kPackedDecimalPrecision;
  // A negative value that rounds to zero loses its sign, as -0.0001 does at 2 places.
  out[1] = static_cast<uint8_t>((negative && magnitude != 0 ? 0x80 : 0) | (places & 0x3F));
  for (size_t i = 0; i < kPackedDecimalPrecision; ++i) {
    const auto nibble = static_cast<uint8_t>(digits[i] - '0');
    out[2 + i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? nibble << 4 : nibble);
  }
  return true;
}

int64_t PackedDecimalToFixed(const uint8_t* in) noexcept {
  // The 32 digit bytes hold at most 64 nibbles; the cap keeps the loop inside the 34-byte area.
  const int precision = in[0] > 64 ? 64 : in[0];
  const int places = in[1] & 0x3F;
  const bool negative = (in[1] & 0x80) != 0;
  if (precision == 0) return 0;
  // Digits of the value scaled to 4 places; digits beyond the 4th place only
  // decide the rounding (half away from zero).
  const int keep = precision - places + kFixedPointPlaces;  // digits that land left of the cut
  constexpr uint64_t kLimit = static_cast<uint64_t>(INT64_MAX);
  uint64_t value = 0;
  bool saturated = false;
  bool roundUp = false;
  // Runs on with zero digits when fewer than 4 places are stored: digits 125 with 2 places give
  // keep 5 and the value 12500. With a negative keep no digit counts and the result is 0.
  for (int i = 0; i < precision || i < keep; ++i) {
    int digit = 0;
    if (i < precision) digit = (i % 2 == 0) ? in[2 + i / 2] >> 4 : in[2 + i / 2] & 0x0F;
    if (digit > 9) digit = 9;
    if (i < keep) {
      // Tested before multiplying, so the new value cannot pass the limit or wrap around.
      if (value > (kLimit - static_cast<uint64_t>(digit)) / 10) {
        saturated = true;
        value = kLimit;
      } else if (!saturated) {
        value = value * 10 + static_cast<uint64_t>(digit);
      }
    } else if (i == keep) {
      roundUp = digit >= 5;
    }
  }
  // The value stays at or below INT64_MAX, so the negation below cannot overflow; the lowest
  // result is -INT64_MAX.
  if (roundUp && !saturated && value < kLimit) ++value;
  return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

int CompareFieldValues(const TFieldDefinition& d, const uint8_t* a, const uint8_t* b) noexcept {
  switch (d.DataType) {
    case kFieldTypeVarChar: {
      // The length is bounded by DataSize, so text without a terminator is not read past its area.
      // When one text is the start of the other, the shorter sorts first.
      const size_t na = strnlen(reinterpret_cast<const char*>(a), d.DataSize);
      const size_t nb = strnlen(reinterpret_cast<const char*>(b), d.DataSize);
      const int c = std::memcmp(a, b, na < nb ? na : nb);
      if (c != 0) return c < 0 ? -1 : 1;
      return Compare3(na, nb);
    }
    case kFieldTypeDate:
    case kFieldTypeInteger:
    case kFieldTypeTime: return Compare3(GetInt32LE(a), GetInt32LE(b));
    case kFieldTypeSmallInt: return Compare3(GetInt16LE(a), GetInt16LE(b));
    case kFieldTypeBoolean:
    case kFieldTypeWord: return Compare3(GetUInt16LE(a), GetUInt16LE(b));
    case kFieldTypeLargeInt: return Compare3(GetInt64LE(a), GetInt64LE(b));
    case kFieldTypeFloat:
    case kFieldTypeTimeStamp: return Compare3(GetDoubleLE(a), GetDoubleLE(b));
    // Values stored with different precision or places compare by number; differences that vanish
    // in rounding to 4 places count as equal.
    case kFieldTypeDecimal: return Compare3(PackedDecimalToFixed(a), PackedDecimalToFixed(b));
    default: {
      const int c = std::memcmp(a, b, d.DataSize);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
  }
}

}  // namespace qdb
