#include "engine/maintenance/upgrade/older_values.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "engine/base/ansi_text.h"
#include "engine/record/field_definition.h"
#include "engine/record/field_literals.h"
#include "engine/record/field_values.h"

namespace qdb::older {

bool DecimalOfOlderValue(int64_t value, uint8_t places, uint8_t* out34) {
  std::string digits = std::to_string(value);
  const bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.erase(0, 1);
  const size_t decimals = static_cast<size_t>(digits.back() - '0');
  digits.pop_back();
  if (digits.size() < decimals) digits.insert(0, decimals - digits.size(), '0');
  const size_t whole = digits.size() - decimals;
  std::string text;
  if (negative) text.push_back('-');
  if (whole == 0) text.push_back('0');
  text.append(digits, 0, whole);
  if (decimals > 0) {
    text.push_back('.');
    text.append(digits, whole, decimals);
  }
  int64_t fixed4 = 0;
  if (!ParseFixedPointLiteral(text, fixed4)) return false;
  return EncodePackedDecimal(fixed4, places, out34);
}

TOlderLocaleNotation OlderLocaleNotation(int32_t localeID) noexcept {
  TOlderLocaleNotation n;
  const int32_t language = localeID & 0xFFFF;
  const int32_t primary = language & 0x3FF;
  using TOrder = TOlderLocaleNotation::TDateOrder;
  if (localeID == 0 || language == 0x0409) {
    n.DateOrder = TOrder::MonthDayYear;
  } else if (primary == 0x04 || primary == 0x11 || primary == 0x12 || primary == 0x0E) {
    n.DateOrder = TOrder::YearMonthDay;  // Chinese, Japanese, Korean, Hungarian
  } else {
    n.DateOrder = TOrder::DayMonthYear;
  }
  const bool pointDecimal = localeID == 0 || primary == 0x09 || primary == 0x04 || primary == 0x11 ||
                            primary == 0x12 || primary == 0x0D || primary == 0x1E;
  n.DecimalSeparator = pointDecimal ? '.' : ',';
  return n;
}

namespace {

std::vector<std::string> SplitDate(std::string_view s) {
  std::vector<std::string> parts(1);
  for (char c : s) {
    if (c == '/' || c == '.' || c == '-') {
      parts.emplace_back();
    } else if (c >= '0' && c <= '9') {
      parts.back() += c;
    } else {
      return {};
    }
  }
  for (const std::string& p : parts)
    if (p.empty() || p.size() > 4) return {};
  return parts;
}

// A date in the locale's order as "yyyy-mm-dd"; "" when it is none.
std::string EngineDate(std::string_view s, const TOlderLocaleNotation& n) {
  const std::vector<std::string> parts = SplitDate(AnsiTrim(s));
  if (parts.size() != 3) return {};
  int y = 0, m = 0, d = 0;
  using TOrder = TOlderLocaleNotation::TDateOrder;
  switch (n.DateOrder) {
    case TOrder::MonthDayYear: m = std::stoi(parts[0]), d = std::stoi(parts[1]), y = std::stoi(parts[2]); break;
    case TOrder::DayMonthYear: d = std::stoi(parts[0]), m = std::stoi(parts[1]), y = std::stoi(parts[2]); break;
    case TOrder::YearMonthDay: y = std::stoi(parts[0]), m = std::stoi(parts[1]), d = std::stoi(parts[2]); break;
  }
  const size_t yearDigits = parts[n.DateOrder == TOrder::YearMonthDay ? 0 : 2].size();
  if (yearDigits <= 2) y += y < 50 ? 2000 : 1900;
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  int32_t day = 0;
  return ParseDateLiteral(text, day) ? std::string(text) : std::string();
}

std::string EngineTime(std::string_view s) {
  int32_t ms = 0;
  if (!ParseTimeLiteral(s, ms)) return {};
  char text[24];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d:%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return text;
}

// A number with the locale's decimal separator (and its grouping character,
// the other of "." and ",") in engine notation; "" when it is none.
std::string EngineNumber(std::string_view s, const TOlderLocaleNotation& n, bool fixedPoint) {
  const char grouping = n.DecimalSeparator == '.' ? ',' : '.';
  std::string text;
  for (char c : AnsiTrim(s)) {
    if (c == grouping || c == ' ') continue;
    text += c == n.DecimalSeparator ? '.' : c;
  }
  if (fixedPoint) {
    int64_t v = 0;
    return ParseFixedPointLiteral(text, v) ? text : std::string();
  }
  double v = 0;
  return ParseFloatLiteral(text, v) ? text : std::string();
}

}  // namespace

std::string EngineLiteralOfOlderText(uint8_t dataType, const std::string& text, const TOlderLocaleNotation& n) {
  const std::string_view trimmed = AnsiTrim(text);
  if (trimmed.empty()) return {};
  const std::string upper = AnsiUpperCase(trimmed);
  switch (dataType) {
    case kFieldTypeDate:
    case kFieldTypeTime:
    case kFieldTypeTimeStamp:
      if (upper == "DATE") return "CURRENT_DATE";
      if (upper == "TIME") return "CURRENT_TIME";
      if (dataType == kFieldTypeTimeStamp && upper == "NOW") return "CURRENT_TIMESTAMP";
      break;
    case kFieldTypeFloat: return EngineNumber(trimmed, n, false);
    case kFieldTypeDecimal: return EngineNumber(trimmed, n, true);
    default: return text;
  }
  if (dataType == kFieldTypeDate) return EngineDate(trimmed, n);
  if (dataType == kFieldTypeTime) return EngineTime(trimmed);
  const size_t space = trimmed.find(' ');
  if (space == std::string_view::npos) {
    const std::string date = EngineDate(trimmed, n);
    return date.empty() ? std::string() : date + " 00:00:00:000";
  }
  const std::string date = EngineDate(trimmed.substr(0, space), n);
  const std::string time = EngineTime(trimmed.substr(space + 1));
  return date.empty() || time.empty() ? std::string() : date + " " + time;
}

}  // namespace qdb::older
