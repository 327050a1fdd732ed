// The one JSON writer: whatever bytes it is given, its output is valid UTF-8
// (bytes that are not UTF-8 are read as Windows-1252), escapes what JSON
// needs escaped, and writes times in ISO 8601 with their offset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "app/json_text.h"
#include "engine/access/qdb_text.h"

namespace quan {
namespace {

TEST(JsonText, BytesThatAreNotUtf8AreReadAsWindows1252AndUtf8StaysAsItIs) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", "\"plain text\""},
      {"Caf\xe9 Daten", "\"Caf\xc3\xa9 Daten\""},                      // Latin-1 é
      {"Caf\xc3\xa9", "\"Caf\xc3\xa9\""},                              // UTF-8 é stays
      {"\xe2\x82\xac 5 \x80", "\"\xe2\x82\xac 5 \xe2\x82\xac\""},      // UTF-8 € and 1252 €
      {"\xf0\x9f\x93\x81 ok", "\"\xf0\x9f\x93\x81 ok\""},              // four bytes stay
      {"cut \xc3", "\"cut \xc3\x83\""},                                // a lead byte at the end
      {"\xe2\x82x", "\"\xc3\xa2\xe2\x80\x9ax\""},                      // a cut three-byte sequence
      {"\xc0\xaf", "\"\xc3\x80\xc2\xaf\""},                            // overlong "/"
      {"\xed\xa0\x80", "\"\xc3\xad\xc2\xa0\xe2\x82\xac\""},            // an encoded surrogate
      {"\xf4\x90\x80\x80", "\"\xc3\xb4\xc2\x90\xe2\x82\xac\xe2\x82\xac\""},  // past U+10FFFF
      {"\xbf stray", "\"\xc2\xbf stray\""},                            // a lone continuation byte
      {"q\"b\\n\nt\tc\x01", "\"q\\\"b\\\\n\\nt\\tc\\u0001\""},         // escapes
  };
  for (const auto& [bytes, literal] : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_EQ(JsonString(bytes), literal);
  }
}

TEST(JsonText, AnyBytesGiveValidUtf8) {
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_TRUE(qdb::IsValidUtf8(JsonString(one))) << b;
  }
  std::mt19937 random(20270104);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(1 + random() % 24, '\0');
    for (char& c : bytes) c = static_cast<char>(random() % 256);
    const std::string literal = JsonString(bytes);
    ASSERT_TRUE(qdb::IsValidUtf8(literal)) << testing::PrintToString(bytes);
    EXPECT_EQ(JsonString(bytes), literal) << "the same bytes give the same text";
  }
}

TEST(JsonText, ObjectsKeepTheirOrderAndTimesCarryTheirOffset) {
  EXPECT_EQ(TJsonObject()
                .Add("type", "summary")
                .Add("slots", 6)
                .Add("big", int64_t{1} << 40)
                .Add("deep", false)
                .AddJson("keys", "{\"Primary\":null}")
                .Add("path", std::string("/a/Caf\xe9"))
                .Str(),
            "{\"type\":\"summary\",\"slots\":6,\"big\":1099511627776,\"deep\":false,\"keys\":{\"Primary\":null},"
            "\"path\":\"/a/Caf\xc3\xa9\"}");
  EXPECT_EQ(TJsonObject().Str(), "{}");

  const char* saved = std::getenv("TZ");
  const std::string before = saved != nullptr ? saved : "";
  const std::vector<std::pair<const char*, const char*>> zones = {
      {"UTC0", "2027-01-04T19:16:46+00:00"}, {"CET-1", "2027-01-04T20:16:46+01:00"},
      {"EST5", "2027-01-04T14:16:46-05:00"}, {"IST-5:30", "2027-01-05T00:46:46+05:30"}};
  for (const auto& [zone, iso] : zones) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    EXPECT_EQ(IsoLocalTime(1799090206), iso) << zone;
  }
  if (saved != nullptr) ::setenv("TZ", before.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace quan
