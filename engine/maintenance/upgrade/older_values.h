// Values of the older formats that the upgrade rewrites into the engine's own
// forms: the DECIMAL value of formats before "3.00" and the minimum, maximum
// and default texts of their date, time, timestamp, float and DECIMAL fields,
// which were kept in the table locale's own notation.
#pragma once

#include <cstdint>
#include <string>

namespace qdb::older {

// The DECIMAL value of formats before "3.00": an Int64 whose last decimal
// digit d is the number of decimal places of the digits before it ("12345"
// with d = 2 reads 123.45). Writes the 34-byte packed decimal with `places`
// decimal places (further places rounded half away from zero); false when the
// value does not fit (the caller stores 0).
bool DecimalOfOlderValue(int64_t value, uint8_t places, uint8_t* out34);

// The locale conventions a literal of the older formats was written in,
// derived from the table's locale identifier: the order of day, month and
// year in a date and the decimal separator. Locale 0 (the built-in collation)
// and U.S. English read month/day/year with a ".".
struct TOlderLocaleNotation {
  enum class TDateOrder : uint8_t { MonthDayYear, DayMonthYear, YearMonthDay };
  TDateOrder DateOrder = TDateOrder::MonthDayYear;
  char DecimalSeparator = '.';
};
TOlderLocaleNotation OlderLocaleNotation(int32_t localeID) noexcept;

// A minimum, maximum or default text of a field of `dataType` (date 2, float
// 7, DECIMAL 8, time 10, timestamp 11) in the engine's notation: "DATE",
// "TIME" and (timestamps) "NOW" become the CURRENT_ keywords; other texts are
// read in the locale's notation. The empty text stays empty; a text that
// cannot be read gives the empty text (no limit, no default). Texts of other
// types are returned unchanged.
std::string EngineLiteralOfOlderText(uint8_t dataType, const std::string& text, const TOlderLocaleNotation& notation);

}  // namespace qdb::older
