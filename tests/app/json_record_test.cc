// JSON values of the dump where the forms have edges of their own: packed
// decimals, floats that must read back exactly, the calendar limits of
// dates and timestamps, and string escapes of Windows-1252 text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "app/json_record.h"
#include "engine/base/ansi_text.h"
#include "engine/record/field_values.h"

namespace quan {
namespace {

std::vector<uint8_t> Packed(uint8_t precision, uint8_t signAndPlaces, const std::string& nibbles) {
  std::vector<uint8_t> p(qdb::kPackedDecimalSize, 0);
  p[0] = precision;
  p[1] = signAndPlaces;
  for (size_t i = 0; i < nibbles.size(); ++i) {
    const auto v = static_cast<uint8_t>(std::strtol(nibbles.substr(i, 1).c_str(), nullptr, 16));
    p[2 + i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? v << 4 : v);
  }
  return p;
}

TEST(JsonRecord, PackedDecimalText) {
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {Packed(0, 0, ""), "0"},
      {Packed(0, 2, ""), "0.00"},
      {Packed(5, 2, "12345"), "123.45"},
      {Packed(5, 0x82, "12345"), "-123.45"},
      {Packed(4, 0x84, "0000"), "0.0000"},   // negative zero has no sign
      {Packed(3, 5, "123"), "0.00123"},      // more places than digits
      {Packed(6, 0, "000700"), "700"},
      {Packed(2, 1, "1F"), "1.9"},           // a nibble above 9 reads as 9
  };
  for (const auto& [packed, text] : cases) EXPECT_EQ(PackedDecimalText(packed.data()), text);
  uint8_t engine[qdb::kPackedDecimalSize];
  ASSERT_TRUE(qdb::EncodePackedDecimal(-98765432, 2, engine));  // -9876.5432 at 2 places
  EXPECT_EQ(PackedDecimalText(engine), "-9876.54");
}

TEST(JsonRecord, FloatsReadBackExactly) {
  for (const double v : {0.1, 1.0 / 3.0, -2.5, 1e300, 5e-324, 123456789012345680.0, 0.0}) {
    const std::string text = JsonNumber(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
  EXPECT_EQ(JsonNumber(0.1), "0.1");
  EXPECT_EQ(JsonNumber(3.0), "3");
  EXPECT_EQ(JsonNumber(std::nan("")), "null");
  EXPECT_EQ(JsonNumber(-std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonRecord, CalendarLimits) {
  EXPECT_EQ(DateText(1), "0001-01-01");
  EXPECT_EQ(DateText(3652059), "9999-12-31");
  EXPECT_EQ(DateText(0), "");
  EXPECT_EQ(DateText(3652060), "");
  EXPECT_EQ(TimeText(0), "00:00:00.000");
  EXPECT_EQ(TimeText(86399999), "23:59:59.999");
  EXPECT_EQ(TimeText(86400000), "");
  EXPECT_EQ(TimeText(-1), "");
  const double day = qdb::kMillisecondsPerDay;
  EXPECT_EQ(TimeStampText(day * 693594 + 1), "1899-12-30T00:00:00.001");
  EXPECT_EQ(TimeStampText(day * 3652060 - 1), "9999-12-31T23:59:59.999");
  EXPECT_EQ(TimeStampText(day * 3652060), "");
  EXPECT_EQ(TimeStampText(day - 1), "");
  EXPECT_EQ(TimeStampText(std::nan("")), "");
}

TEST(JsonRecord, StringEscapesOfAnsiText) {
  EXPECT_EQ(JsonString(qdb::AnsiToUtf8("Caf\xE9 \"x\" \\ \x80\x9F\x81")), "\"Café \\\"x\\\" \\\\ €Ÿ\xC2\x81\"");
  EXPECT_EQ(JsonString(std::string("\b\f\n\r\t\x01\x1F\x7F/", 9)), "\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7F/\"");
  EXPECT_EQ(JsonString(std::string("a\0b", 3)), "\"a\\u0000b\"");
}

}  // namespace
}  // namespace quan
