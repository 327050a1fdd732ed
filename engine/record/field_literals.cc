/*
 * Converts the text form of a field value, such as a default or a limit, into the bytes a record
 * stores. FieldLiteralValue picks a parser by field type and packs the parsed number with one of
 * the little-endian byte helpers. IsValidFieldLiteral runs that same conversion and drops the
 * result, so checking and converting follow the same grammar. Failure is reported by a false
 * return, and an output argument may already have been changed by then.
 */
#include "engine/record/field_literals.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "engine/base/ansi_text.h"
#include "engine/base/coding.h"

namespace qdb {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 to maxDigits decimal digits at `pos`.
bool ReadNumber(std::string_view s, size_t& pos, size_t maxDigits, int64_t& value) {
  const size_t start = pos;
  value = 0;
  while (pos < s.size() && IsDigit(s[pos]) && pos - start < maxDigits) value = value * 10 + (s[pos++] - '0');
  // A digit left over after maxDigits is a failure, not the start of the next part: with a limit
  // of 4, "20245" stops after 2024 and is refused. The position moves even when the read fails.
  return pos > start && (pos >= s.size() || !IsDigit(s[pos]));
}

bool IsKeyword(std::string_view text, std::string_view keyword) { return AnsiSameText(text, keyword); }

constexpr std::string_view kCurrentDate = "CURRENT_DATE";
constexpr std::string_view kCurrentTime = "CURRENT_TIME";
constexpr std::string_view kCurrentTimeStamp = "CURRENT_TIMESTAMP";
constexpr std::string_view kCurrentGuid = "CURRENT_GUID";

// The string serves as a byte buffer of fixed size. It may contain zero bytes, so use its size and
// not a C-string length.
std::string Bytes16(uint16_t v) {
  std::string s(2, '\0');
  PutUInt16LE(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}
std::string Bytes32(int32_t v) {
  std::string s(4, '\0');
  PutInt32LE(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}
std::string Bytes64(int64_t v) {
  std::string s(8, '\0');
  PutInt64LE(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}
std::string BytesDouble(double v) {
  std::string s(8, '\0');
  PutDoubleLE(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}

}  // namespace

bool ParseDateLiteral(std::string_view text, int32_t& dayNumber) {
  const std::string_view s = AnsiTrim(text);
  size_t pos = 0;
  int64_t y, m, d;
  // Each part may have fewer digits than its limit, so "2024-1-5" is well formed. The bounds test
  // must precede s[pos++], which would otherwise read past the view.
  if (!ReadNumber(s, pos, 4, y) || pos >= s.size() || s[pos++] != '-') return false;
  if (!ReadNumber(s, pos, 2, m) || pos >= s.size() || s[pos++] != '-') return false;
  if (!ReadNumber(s, pos, 2, d) || pos != s.size()) return false;
  // Only the digit counts have been checked so far; whether the parts form an acceptable date is
  // left to this call's result.
  return EncodeDayNumber(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d), dayNumber);
}

bool ParseTimeLiteral(std::string_view text, int32_t& milliseconds) {
  std::string_view s = AnsiTrim(text);
  int meridiem = 0;  // 1 AM, 2 PM
  if (s.size() >= 2) {
    const std::string_view tail = s.substr(s.size() - 2);
    if (AnsiSameText(tail, "AM")) meridiem = 1;
    if (AnsiSameText(tail, "PM")) meridiem = 2;
    if (meridiem != 0) {
      s.remove_suffix(2);
      // At most one space may stand before the marker: "1:30PM" and "1:30 PM" pass, while a second
      // space stays in the text and fails below.
      if (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    }
  }
  size_t pos = 0;
  int64_t h, m, sec = 0, ms = 0;
  if (!ReadNumber(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':') return false;
  if (!ReadNumber(s, pos, 2, m)) return false;
  if (pos < s.size()) {
    if (s[pos++] != ':' || !ReadNumber(s, pos, 2, sec)) return false;
    if (pos < s.size()) {
      // The last part is a count of milliseconds, not a decimal fraction, so ".5" means 5 ms. The
      // increment must be the prefix form, because ReadNumber takes the position by reference.
      if ((s[pos] != ':' && s[pos] != '.') || !ReadNumber(s, ++pos, 3, ms)) return false;
    }
  }
  if (pos != s.size()) return false;
  if (meridiem != 0) {
    if (h < 1 || h > 12) return false;
    // Taking 12 as 0 before adding the PM half-day makes 12 AM hour 0 and 12 PM hour 12; 1 PM
    // becomes 13.
    if (h == 12) h = 0;
    if (meridiem == 2) h += 12;
  }
  if (h > 23 || m > 59 || sec > 59 || ms > 999) return false;
  // "1:30 PM" gives (13 * 60 + 30) * 60 * 1000 = 48,600,000. The largest result is 86,399,999,
  // which fits in 32 bits.
  milliseconds = static_cast<int32_t>(((h * 60 + m) * 60 + sec) * 1000 + ms);
  return true;
}

bool ParseTimeStampLiteral(std::string_view text, double& milliseconds) {
  const std::string_view s = AnsiTrim(text);
  // Splitting at the first space leaves a later one, as in "2024-01-05 1:30 PM", to the time
  // parser.
  const size_t space = s.find(' ');
  if (space == std::string_view::npos) return false;
  int32_t day, ms;
  if (!ParseDateLiteral(s.substr(0, space), day)) return false;
  const std::string_view time = s.substr(space + 1);
  // A second space is refused here because ParseTimeLiteral trims its input and would let it
  // through.
  if (time.empty() || time.front() == ' ' || !ParseTimeLiteral(time, ms)) return false;
  milliseconds = static_cast<double>(day) * kMillisecondsPerDay + ms;
  return true;
}

bool ParseIntegerLiteral(std::string_view text, int64_t minimum, int64_t maximum, int64_t& value) {
  const std::string_view s = AnsiTrim(text);
  size_t pos = 0;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  if (pos >= s.size()) return false;
  uint64_t magnitude = 0;
  for (; pos < s.size(); ++pos) {
    if (!IsDigit(s[pos])) return false;
    const auto digit = static_cast<uint64_t>(s[pos] - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return false;
    // The magnitude of INT64_MIN is one more than INT64_MAX and cannot be negated as an int64_t,
    // so it gets its own case.
    value = magnitude == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
    value = static_cast<int64_t>(magnitude);
  }
  return value >= minimum && value <= maximum;
}

bool ParseFloatLiteral(std::string_view text, double& value) {
  const std::string_view s = AnsiTrim(text);
  // Check the grammar first so that strtod's own extras (hex, inf, nan,
  // locale separators) are never accepted.
  size_t pos = 0;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
  size_t digits = 0;
  while (pos < s.size() && IsDigit(s[pos])) ++pos, ++digits;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && IsDigit(s[pos])) ++pos, ++digits;
  }
  // Digits on either side of the point count together: ".5" and "5." pass, a lone "." or sign does
  // not.
  if (digits == 0) return false;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    size_t expDigits = 0;
    while (pos < s.size() && IsDigit(s[pos])) ++pos, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (pos != s.size()) return false;
  // strtod needs a terminating zero, which a string_view does not promise.
  const std::string copy(s);
  // strtod sets errno on a range error but does not reset it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  value = std::strtod(copy.c_str(), nullptr);
  return errno != ERANGE && std::isfinite(value);
}

// Builds an integer scaled by 10 to the power of kFixedPointPlaces, without going through floating
// point. With four places, "1.23456" collects 12345, drops the 6 and rounds up to 12346.
bool ParseFixedPointLiteral(std::string_view text, int64_t& fixed4) {
  const std::string_view s = AnsiTrim(text);
  size_t pos = 0;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  // The same limit holds for both signs, so the final negation cannot overflow.
  constexpr uint64_t kLimit = static_cast<uint64_t>(INT64_MAX);
  uint64_t magnitude = 0;
  size_t digits = 0;
  int places = 0;
  bool seenPoint = false;
  bool roundUp = false;
  for (; pos < s.size(); ++pos) {
    if (s[pos] == '.' && !seenPoint) {
      seenPoint = true;
      continue;
    }
    if (!IsDigit(s[pos])) return false;
    ++digits;
    const auto digit = static_cast<uint64_t>(s[pos] - '0');
    if (seenPoint && places >= kFixedPointPlaces) {
      if (places == kFixedPointPlaces) roundUp = digit >= 5;  // first dropped digit decides
      // Counting on past the limit ensures that only the first dropped digit sets roundUp; later
      // ones are merely checked to be digits.
      ++places;
      continue;
    }
    if (magnitude > (kLimit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
    if (seenPoint) ++places;
  }
  if (digits == 0) return false;
  // Scales up short fractions: with four places, "2.5" arrives as 25 with one place and becomes
  // 25000.
  for (; places < kFixedPointPlaces; ++places) {
    if (magnitude > kLimit / 10) return false;
    magnitude *= 10;
  }
  // Rounding acts on the magnitude before the sign is applied, so halves go away from zero for
  // both signs.
  if (roundUp) {
    if (magnitude == kLimit) return false;
    ++magnitude;
  }
  fixed4 = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool ParseBooleanLiteral(std::string_view text, bool& value) {
  const std::string_view s = AnsiTrim(text);
  if (AnsiSameText(s, "TRUE")) {
    value = true;
    return true;
  }
  if (AnsiSameText(s, "FALSE")) {
    value = false;
    return true;
  }
  return false;
}

std::string NewGuidText() {
  // One generator per thread, so concurrent calls need no lock.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  uint8_t bytes[16];
  const uint64_t a = generator(), b = generator();
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<uint8_t>(a >> (8 * i));
    bytes[8 + i] = static_cast<uint8_t>(b >> (8 * i));
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "{";
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 38 characters with the
    // braces.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  text += '}';
  return text;
}

// The date and time keywords take their moment from the caller, so calls given the same one agree.
// They work whether or not the text is a default; only CURRENT_GUID depends on isDefault.
bool FieldLiteralValue(const TFieldDefinition& d, std::string_view text, const TLocalDateTime& now, bool isDefault,
                       std::string& value) {
  const std::string_view s = AnsiTrim(text);
  switch (d.DataType) {
    case kFieldTypeVarChar:
      // Text is stored untrimmed, and it is neither checked against Length nor fitted to DataSize
      // here.
      value = isDefault && IsKeyword(s, kCurrentGuid) ? NewGuidText() : std::string(text);
      return true;
    case kFieldTypeBytes:
    case kFieldTypeVarBytes:
      value = std::string(text);
      // Pads with zeros or cuts to DataSize, which must therefore be set before the call.
      value.resize(d.DataSize, '\0');
      return true;
    case kFieldTypeBlob: return false;
    case kFieldTypeDate: {
      int32_t day = now.Day;
      if (!IsKeyword(s, kCurrentDate) && !ParseDateLiteral(s, day)) return false;
      value = Bytes32(day);
      return true;
    }
    case kFieldTypeTime: {
      int32_t ms = now.Milliseconds;
      if (!IsKeyword(s, kCurrentTime) && !ParseTimeLiteral(s, ms)) return false;
      value = Bytes32(ms);
      return true;
    }
    case kFieldTypeTimeStamp: {
      double ms;
      if (IsKeyword(s, kCurrentTimeStamp)) {
        ms = static_cast<double>(now.Day) * kMillisecondsPerDay + now.Milliseconds;
      } else if (IsKeyword(s, kCurrentDate)) {
        ms = static_cast<double>(now.Day) * kMillisecondsPerDay;
      } else if (IsKeyword(s, kCurrentTime)) {
        // A bare time carries no date, so it is placed on the fixed day kDateTimeDayOffset, not on
        // today.
        ms = static_cast<double>(kDateTimeDayOffset) * kMillisecondsPerDay + now.Milliseconds;
      } else if (!ParseTimeStampLiteral(s, ms)) {
        return false;
      }
      value = BytesDouble(ms);
      return true;
    }
    case kFieldTypeBoolean: {
      bool b;
      if (!ParseBooleanLiteral(s, b)) return false;
      value = Bytes16(b ? 1 : 0);
      return true;
    }
    case kFieldTypeSmallInt: {
      int64_t v;
      if (!ParseIntegerLiteral(s, INT16_MIN, INT16_MAX, v)) return false;
      // Going through int16_t and then uint16_t keeps the two's complement bits: -1 is stored as
      // FF FF.
      value = Bytes16(static_cast<uint16_t>(static_cast<int16_t>(v)));
      return true;
    }
    case kFieldTypeWord: {
      int64_t v;
      if (!ParseIntegerLiteral(s, 0, UINT16_MAX, v)) return false;
      value = Bytes16(static_cast<uint16_t>(v));
      return true;
    }
    case kFieldTypeInteger: {
      int64_t v;
      if (!ParseIntegerLiteral(s, INT32_MIN, INT32_MAX, v)) return false;
      value = Bytes32(static_cast<int32_t>(v));
      return true;
    }
    case kFieldTypeLargeInt: {
      int64_t v;
      if (!ParseIntegerLiteral(s, INT64_MIN, INT64_MAX, v)) return false;
      value = Bytes64(v);
      return true;
    }
    case kFieldTypeFloat: {
      double v;
      if (!ParseFloatLiteral(s, v)) return false;
      value = BytesDouble(v);
      return true;
    }
    case kFieldTypeDecimal: {
      int64_t fixed4;
      if (!ParseFixedPointLiteral(s, fixed4)) return false;
      // The buffer must have its full size first, because the encoder writes through a raw
      // pointer.
      value.assign(kPackedDecimalSize, '\0');
      return EncodePackedDecimal(fixed4, d.Decimals, reinterpret_cast<uint8_t*>(value.data()));
    }
    default: return false;
  }
}

bool IsValidFieldLiteral(const TFieldDefinition& d, std::string_view text) {
  if (d.DataType == kFieldTypeBlob) return text.empty();
  // Blank text means no value. It has to be accepted before the conversion, where the numeric and
  // date parsers would refuse it.
  if (AnsiTrim(text).empty()) return true;
  TFieldDefinition sized = d;
  // The size is recomputed on a copy, so a definition can be checked before AssignFieldLayout has
  // run on it.
  sized.DataSize = FieldDataSize(d.DataType, d.SubType, d.Length);
  std::string value;
  // The converted value is discarded, so a fixed moment is enough for the keywords. With isDefault
  // false, CURRENT_GUID passes as ordinary text in a VARCHAR and no GUID is generated.
  return FieldLiteralValue(sized, text, TLocalDateTime{1, 0}, false, value);
}

}  // namespace qdb
