#include "app/json_record.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/access/qdb_record_image.h"
#include "engine/access/qdb_text.h"

namespace quan {
namespace {

using namespace qdb;

// Day number of 9999-12-31, the last day of the calendar.
constexpr int32_t kLastDayNumber = 3652059;

bool FormatDate(int32_t dayNumber, std::string& out) {
  if (dayNumber < 1 || dayNumber > kLastDayNumber) return false;
  int year = 0, month = 0, day = 0;
  DecodeDayNumber(dayNumber, year, month, day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  out += text;
  return true;
}

bool FormatTime(int64_t milliseconds, std::string& out) {
  if (milliseconds < 0 || milliseconds >= kMillisecondsPerDay) return false;
  const auto ms = static_cast<int>(milliseconds);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  out += text;
  return true;
}

std::string Quoted(const std::string& text) { return '"' + text + '"'; }

// A quoted text, or null for an empty one.
std::string QuotedOrNull(const std::string& text) { return text.empty() ? "null" : Quoted(text); }

std::string TextJson(std::string_view ansi) { return JsonString(AnsiToUtf8(ansi)); }

}  // namespace

std::string DateText(int32_t dayNumber) {
  std::string text;
  FormatDate(dayNumber, text);
  return text;
}

std::string TimeText(int32_t milliseconds) {
  std::string text;
  FormatTime(milliseconds, text);
  return text;
}

std::string TimeStampText(double milliseconds) {
  if (!std::isfinite(milliseconds)) return {};
  const double rounded = std::round(milliseconds);
  if (rounded < kMillisecondsPerDay || rounded >= (static_cast<double>(kLastDayNumber) + 1) * kMillisecondsPerDay)
    return {};
  const auto total = static_cast<int64_t>(rounded);
  std::string text;
  FormatDate(static_cast<int32_t>(total / kMillisecondsPerDay), text);
  text += 'T';
  FormatTime(total % kMillisecondsPerDay, text);
  return text;
}

std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string HexText(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    out += kHex[static_cast<uint8_t>(c) >> 4];
    out += kHex[static_cast<uint8_t>(c) & 0x0F];
  }
  return out;
}

// Byte 0 holds the number of digits (at most the 64 nibbles of bytes 2-33),
// bits 0-5 of byte 1 the places after the decimal point and bit 7 the sign. A
// nibble above 9 reads as 9, as everywhere the engine reads these digits.
std::string PackedDecimalText(const uint8_t* packed) {
  const int precision = packed[0] > 64 ? 64 : packed[0];
  const int places = packed[1] & 0x3F;
  std::string digits;
  for (int i = 0; i < precision; ++i) {
    const int nibble = i % 2 == 0 ? packed[2 + i / 2] >> 4 : packed[2 + i / 2] & 0x0F;
    digits += static_cast<char>('0' + (nibble > 9 ? 9 : nibble));
  }
  if (static_cast<int>(digits.size()) <= places) digits.insert(0, places + 1 - digits.size(), '0');
  std::string whole = digits.substr(0, digits.size() - places);
  const size_t first = whole.find_first_not_of('0');
  whole = first == std::string::npos ? "0" : whole.substr(first);
  std::string text = whole;
  if (places > 0) text += '.' + digits.substr(digits.size() - places);
  const bool negative = (packed[1] & 0x80) != 0 && digits.find_first_not_of('0') != std::string::npos;
  return negative ? '-' + text : text;
}

std::string FieldJson(const TFieldDefinition& field, const uint8_t* record, const TBlobReader& readBlob) {
  if (IsFieldBlank(field, record)) return "null";
  const uint8_t* value = record + field.Offset + 1;
  switch (field.DataType) {
    case kFieldTypeVarChar: return TextJson(GetFieldText(field, record));
    case kFieldTypeDate: return QuotedOrNull(DateText(GetInt32LE(value)));
    case kFieldTypeBlob: {
      const std::string bytes = readBlob(field);
      return field.SubType == kSubTypeMemo ? TextJson(bytes) : Quoted(HexText(bytes));
    }
    case kFieldTypeBoolean: return GetUInt16LE(value) != 0 ? "true" : "false";
    case kFieldTypeSmallInt: return std::to_string(GetInt16LE(value));
    case kFieldTypeInteger: return std::to_string(GetInt32LE(value));
    case kFieldTypeFloat: return JsonNumber(GetDoubleLE(value));
    case kFieldTypeDecimal: return Quoted(PackedDecimalText(value));
    case kFieldTypeTime: return QuotedOrNull(TimeText(GetInt32LE(value)));
    case kFieldTypeTimeStamp: return QuotedOrNull(TimeStampText(GetDoubleLE(value)));
    case kFieldTypeWord: return std::to_string(GetUInt16LE(value));
    case kFieldTypeLargeInt: return std::to_string(GetInt64LE(value));
    case kFieldTypeBytes:
    case kFieldTypeVarBytes:
      return Quoted(HexText(std::string_view(reinterpret_cast<const char*>(value), field.DataSize)));
    default: return "null";
  }
}

std::string RecordJson(const TFieldDefinitions& fields, const uint8_t* record, const TBlobReader& readBlob) {
  std::string line = "{";
  for (const TFieldDefinition& field : fields) {
    if (field.IsPseudoField() || field.ExpressionField) continue;
    if (line.size() > 1) line += ',';
    line += TextJson(field.FieldName);
    line += ':';
    line += FieldJson(field, record, readBlob);
  }
  line += '}';
  return line;
}

}  // namespace quan
