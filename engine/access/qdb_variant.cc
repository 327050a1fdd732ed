#include "engine/access/qdb_variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/base/database_error.h"
#include "engine/base/ansi_text.h"
#include "engine/record/field_values.h"

namespace qdb {
namespace {

// Leaves `value` untouched on failure, so a caller can go on to another reading of the same text.
bool ParseInt64(const std::string& text, int64_t& value) {
  // AnsiTrim returns a view, while strtoll needs a terminated string; trimming also keeps trailing
  // blanks from failing the end test below.
  const std::string t(AnsiTrim(text));
  if (t.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  value = v;
  return true;
}

bool ParseDouble(const std::string& text, double& value) {
  const std::string t(AnsiTrim(text));
  if (t.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // An end short of the terminator means trailing characters, as in "12x". The finite test turns
  // away "inf", "nan" and overflows such as "1e999", which strtod itself accepts.
  if (end == nullptr || *end != '\0' || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// Under the default rounding mode 2.5 gives 2 and 3.5 gives 4. The upper bound is exclusive
// because 2^63 is a double but does not fit int64_t; casting it, or a NaN, would be undefined.
int64_t RoundToInt64(double value, bool& ok) {
  const double r = std::nearbyint(value);
  ok = std::isfinite(r) && r >= -9223372036854775808.0 && r < 9223372036854775808.0;
  return ok ? static_cast<int64_t>(r) : 0;
}

}  // namespace

// Sets the type by hand, since the constructor taking a double makes a Float.
TQdbVariant TQdbVariant::DateTime(double days) {
  TQdbVariant v;
  v.FType = TQdbVarType::DateTime;
  v.FFloat = days;
  return v;
}

const char* TQdbVariant::TypeName(TQdbVarType type) noexcept {
  switch (type) {
    case TQdbVarType::Null: return "Null";
    case TQdbVarType::Integer: return "Integer";
    case TQdbVarType::Int64: return "Int64";
    case TQdbVarType::Float: return "Double";
    case TQdbVarType::Boolean: return "Boolean";
    case TQdbVarType::String: return "String";
    case TQdbVarType::DateTime: return "Date";
    case TQdbVarType::Array: return "Array";
  }
  return "Unknown";
}

void TQdbVariant::ConversionError(TQdbVarType target) const {
  throw EDatabaseError(std::string("Could not convert variant of type (") + TypeName(FType) + ") into type (" +
                       TypeName(target) + ")");
}

// `target` serves the error text alone: AsInteger passes Integer, so a failure names the type the
// caller asked for.
int64_t TQdbVariant::ToInt64(TQdbVarType target) const {
  switch (FType) {
    case TQdbVarType::Integer:
    case TQdbVarType::Int64: return FInt;
    case TQdbVarType::Boolean: return FInt != 0 ? -1 : 0;
    case TQdbVarType::Float:
    case TQdbVarType::DateTime: {
      bool ok = false;
      const int64_t v = RoundToInt64(FFloat, ok);
      if (ok) return v;
      break;
    }
    case TQdbVarType::String: {
      int64_t v = 0;
      // The integer reading comes first because a double holds whole numbers exactly only up to
      // 2^53: 9007199254740993 would come back as 9007199254740992.
      if (ParseInt64(FString, v)) return v;
      double d = 0;
      bool ok = false;
      // The comma expression stores the rounded value and then tests `ok`, so "1e3" gives 1000 and
      // "2.5" gives 2.
      if (ParseDouble(FString, d) && (v = RoundToInt64(d, ok), ok)) return v;
      break;
    }
    default: break;
  }
  // ConversionError does not return, which is why no return statement follows it here or in the
  // other conversions.
  ConversionError(target);
}

int64_t TQdbVariant::AsInt64() const { return ToInt64(TQdbVarType::Int64); }

int32_t TQdbVariant::AsInteger() const {
  const int64_t v = ToInt64(TQdbVarType::Integer);
  // Checked before narrowing: 5000000000 raises the error instead of wrapping to another number.
  if (v < INT32_MIN || v > INT32_MAX) ConversionError(TQdbVarType::Integer);
  return static_cast<int32_t>(v);
}

double TQdbVariant::AsFloat() const {
  switch (FType) {
    case TQdbVarType::Integer:
    case TQdbVarType::Int64: return static_cast<double>(FInt);
    case TQdbVarType::Boolean: return FInt != 0 ? -1.0 : 0.0;
    case TQdbVarType::Float:
    case TQdbVarType::DateTime: return FFloat;
    case TQdbVarType::String: {
      double d = 0;
      if (ParseDouble(FString, d)) return d;
      break;
    }
    default: break;
  }
  ConversionError(TQdbVarType::Float);
}

bool TQdbVariant::AsBoolean() const {
  switch (FType) {
    case TQdbVarType::Integer:
    case TQdbVarType::Int64:
    case TQdbVarType::Boolean: return FInt != 0;
    case TQdbVarType::Float:
    case TQdbVarType::DateTime: return FFloat != 0;
    case TQdbVarType::String: {
      const std::string t(AnsiTrim(FString));
      // The words are tried before the number and in any letter case; after that "0" is false and
      // "0.5" is true.
      if (AnsiSameText(t, "True")) return true;
      if (AnsiSameText(t, "False")) return false;
      double d = 0;
      if (ParseDouble(t, d)) return d != 0;
      break;
    }
    default: break;
  }
  ConversionError(TQdbVarType::Boolean);
}

std::string TQdbVariant::AsString() const {
  switch (FType) {
    case TQdbVarType::Integer:
    case TQdbVarType::Int64: return std::to_string(FInt);
    case TQdbVarType::Boolean: return FInt != 0 ? "True" : "False";
    case TQdbVarType::Float: {
      char buffer[40];
      // Fifteen significant digits hide binary noise, so 0.1 prints as "0.1".
      std::snprintf(buffer, sizeof buffer, "%.15g", FFloat);
      return buffer;
    }
    case TQdbVarType::DateTime: return DateTimeToText(FFloat);
    case TQdbVarType::String: return FString;
    default: break;
  }
  ConversionError(TQdbVarType::String);
}

// Text is read as a date-time here, not as a plain number. Booleans, Null and arrays raise the
// error, although AsFloat would take a Boolean.
double TQdbVariant::AsDateTime() const {
  switch (FType) {
    case TQdbVarType::String: {
      double days = 0;
      if (TextToDateTime(FString, days)) return days;
      break;
    }
    case TQdbVarType::Integer:
    case TQdbVarType::Int64:
    case TQdbVarType::Float:
    case TQdbVarType::DateTime: return AsFloat();
    default: break;
  }
  ConversionError(TQdbVarType::DateTime);
}

// Apart from the two integer types nothing compares across types: Integer 1 differs from Float
// 1.0, and a Float differs from a DateTime holding the same number.
bool TQdbVariant::operator==(const TQdbVariant& other) const {
  const bool intLike = (FType == TQdbVarType::Integer || FType == TQdbVarType::Int64);
  const bool otherIntLike = (other.FType == TQdbVarType::Integer || other.FType == TQdbVarType::Int64);
  if (intLike && otherIntLike) return FInt == other.FInt;
  if (FType != other.FType) return false;
  switch (FType) {
    case TQdbVarType::Null: return true;
    case TQdbVarType::Boolean: return FInt == other.FInt;
    case TQdbVarType::Float:
    case TQdbVarType::DateTime: return FFloat == other.FFloat;
    case TQdbVarType::String: return FString == other.FString;
    case TQdbVarType::Array: return FElements == other.FElements;
    default: return false;
  }
}

TDayAndTime SplitDateTime(double days) {
  TDayAndTime split{std::trunc(days), 0};
  split.Milliseconds = std::llround(std::fabs(days - split.WholeDays) * kMillisecondsPerDay);
  if (split.Milliseconds >= kMillisecondsPerDay) {
    split.WholeDays += days < 0 ? -1 : 1;
    split.Milliseconds -= kMillisecondsPerDay;
  }
  return split;
}

std::string DateTimeToText(double days) {
  const auto [whole, ms] = SplitDateTime(days);
  char date[16] = "", time[16] = "";
  const double dayNumber = whole + kDateTimeDayOffset;
  if (dayNumber >= 1 && dayNumber <= 3652059) {
    int y = 0, m = 0, d = 0;
    DecodeDayNumber(static_cast<int32_t>(dayNumber), y, m, d);
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, m, d);
  }
  const int64_t seconds = (ms + 500) / 1000;
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  if (whole == 0 && ms != 0) return time;
  if (ms == 0) return date;
  return std::string(date) + " " + time;
}

// Writes `days` only on success.
bool TextToDateTime(const std::string& text, double& days) {
  const std::string t(AnsiTrim(text));
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  double result = 0;
  const char* rest = t.c_str();
  // %n stores how many characters were read and is not counted in the result, so 3 means that all
  // three numbers matched.
  if (std::sscanf(rest, "%d-%d-%d%n", &y, &mo, &d, &used) == 3) {
    int32_t dayNumber = 0;
    if (!EncodeDayNumber(y, mo, d, dayNumber)) return false;
    result = dayNumber - kDateTimeDayOffset;
    rest += used;
    while (*rest == ' ') ++rest;
    if (*rest == '\0') {
      days = result;
      return true;
    }
  }
  used = 0;
  // `used` is stored after the minutes and again after the seconds: "12:30" stops at 5 with n = 2,
  // "12:30:45" at 8 with n = 3. In "12:30:" it stays at 5, where the leftover colon fails the test
  // below.
  const int n = std::sscanf(rest, "%d:%d%n:%d%n", &h, &mi, &used, &s, &used);
  if (n < 2 || rest[used] != '\0' || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return false;
  const double fraction = (h * 3600.0 + mi * 60.0 + s) / 86400.0;
  // Before day 0 the fraction is subtracted, matching DateTimeToText: day -1 at 06:00 is -1.25.
  days = result < 0 ? result - fraction : result + fraction;
  return true;
}

}  // namespace qdb
