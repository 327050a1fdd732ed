// The one JSON writer of the programs (qdbtool's --json, dump and side files;
// quan_dbcheck's json format): string literals and one-line objects.
//
// Its output is always valid UTF-8, whatever bytes it is given. The texts
// reach it from three places: the programs' own messages and the user's
// command line (UTF-8), the engine's messages and names (Windows-1252,
// converted by the caller through qdb::MessageToUtf8) and file names, which
// on Linux are any bytes (a folder named in Latin-1 by an older system). A
// well-formed UTF-8 sequence is written as it is; every other byte (a stray
// continuation byte, a cut or overlong sequence, an encoded surrogate, a code
// point past U+10FFFF) is read as Windows-1252 and written as the UTF-8 of
// that character, as the engine reads its own texts. The same bytes always
// give the same text, and a Latin-1 "é" reads as "é".
//
// The JSON lines these build, and their schema, are described in
// app/check_json.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace quan {

// `text` as a JSON string literal, quotes included: the quote, the backslash
// and control characters escaped, and bytes that are not UTF-8 converted as
// the header says.
std::string JsonString(std::string_view text);

// One JSON object on one line, its members in the order they are added:
//   TJsonObject().Add("type", "summary").Add("slots", 6).Str()
//     == R"({"type":"summary","slots":6})"
class TJsonObject {
 public:
  TJsonObject& Add(std::string_view key, std::string_view text);
  TJsonObject& Add(std::string_view key, const char* text) { return Add(key, std::string_view(text)); }
  TJsonObject& Add(std::string_view key, const std::string& text) { return Add(key, std::string_view(text)); }
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  TJsonObject& Add(std::string_view key, T number) {
    return Number(key, static_cast<int64_t>(number));
  }
  TJsonObject& Add(std::string_view key, bool value);
  // A value that is JSON already (a nested object or array, null).
  TJsonObject& AddJson(std::string_view key, std::string_view json);
  std::string Str() const { return FText + "}"; }

 private:
  TJsonObject& Key(std::string_view key);
  TJsonObject& Number(std::string_view key, int64_t number);
  std::string FText = "{";
};

// `when` (seconds since the epoch) as ISO 8601 local time with its offset
// from UTC: "2027-01-04T19:16:46+01:00".
std::string IsoLocalTime(int64_t when);
// The current time so.
std::string IsoLocalTimeNow();

}  // namespace quan
