// TQdbVariant: the value type of the data-access components. It carries one
// of: Null, a 32-bit or 64-bit integer, a double, a Boolean, an 8-bit string,
// a date-time (days since 1899-12-30 with the time of day as the fraction) or
// an array of variants (the values of a multi-field Locate or Lookup, the
// results of a multi-field Lookup).
//
// Conversions follow the platform's variant rules: numbers convert among
// themselves (a float becomes an integer by rounding half to even), strings
// convert to numbers, Booleans and date-times when their text parses, a
// Boolean is -1 / 0 as a number and "True" / "False" as text. Null and arrays
// convert to nothing; a conversion that cannot be made raises EDatabaseError
// "Could not convert variant of type (%s) into type (%s)".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qdb {

enum class TQdbVarType : uint8_t { Null, Integer, Int64, Float, Boolean, String, DateTime, Array };

class TQdbVariant {
 public:
  TQdbVariant() = default;  // Null
  TQdbVariant(int32_t value) : FType(TQdbVarType::Integer), FInt(value) {}
  TQdbVariant(int64_t value) : FType(TQdbVarType::Int64), FInt(value) {}
  TQdbVariant(double value) : FType(TQdbVarType::Float), FFloat(value) {}
  TQdbVariant(bool value) : FType(TQdbVarType::Boolean), FInt(value ? 1 : 0) {}
  TQdbVariant(std::string value) : FType(TQdbVarType::String), FString(std::move(value)) {}
  TQdbVariant(const char* value) : FType(TQdbVarType::String), FString(value) {}
  TQdbVariant(std::vector<TQdbVariant> elements)
      : FType(TQdbVarType::Array), FElements(std::move(elements)) {}

  static TQdbVariant Null() { return {}; }
  static TQdbVariant DateTime(double days);
  static TQdbVariant Array(std::vector<TQdbVariant> elements) { return TQdbVariant(std::move(elements)); }

  TQdbVarType Type() const noexcept { return FType; }
  bool IsNull() const noexcept { return FType == TQdbVarType::Null; }
  bool IsArray() const noexcept { return FType == TQdbVarType::Array; }
  // Elements of an array (empty for any other type).
  const std::vector<TQdbVariant>& Elements() const noexcept { return FElements; }
  size_t Count() const noexcept { return FElements.size(); }
  const TQdbVariant& operator[](size_t i) const { return FElements.at(i); }

  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsFloat() const;
  bool AsBoolean() const;
  std::string AsString() const;
  double AsDateTime() const;

  // Same type and value (Integer and Int64 of one value are equal; arrays
  // element by element).
  bool operator==(const TQdbVariant& other) const;

  // The platform's type name ("Null", "Integer", "Int64", "Double",
  // "Boolean", "String", "Date", "Array").
  static const char* TypeName(TQdbVarType type) noexcept;

 private:
  [[noreturn]] void ConversionError(TQdbVarType target) const;
  int64_t ToInt64(TQdbVarType target) const;

  TQdbVarType FType = TQdbVarType::Null;
  int64_t FInt = 0;
  double FFloat = 0;
  std::string FString;
  std::vector<TQdbVariant> FElements;
};

// Date-time <-> text: "yyyy-mm-dd hh:nn:ss"; the date alone when the time of
// day is 0, the time alone when the day part is 0 (1899-12-30). Reading also
// takes the date or the time alone, and seconds may be left out.
std::string DateTimeToText(double days);
bool TextToDateTime(const std::string& text, double& days);

// A date-time (days since 1899-12-30) as its whole days and the time of day
// in milliseconds, rounded. The time of day is the fraction's absolute
// value (before 1899-12-30 the day part is negative and the fraction still
// counts from midnight); one that rounds to 24:00 carries into the day part.
struct TDayAndTime {
  double WholeDays = 0;
  int64_t Milliseconds = 0;
};
TDayAndTime SplitDateTime(double days);

}  // namespace qdb
