#include "app/json_text.h"

#include <ctime>

#include "engine/access/qdb_text.h"

namespace quan {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 when
// the first byte does not begin one: the shortest form only, no surrogates
// (U+D800-U+DFFF), nothing past U+10FFFF.
size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const auto continuation = [&](size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (lead == 0xED && byte(1) >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::string JsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) {
      out += qdb::AnsiToUtf8(text.substr(i, 1));
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<uint8_t>(c) < 0x20) {
          out += "\\u00";
          out += kHex[static_cast<uint8_t>(c) >> 4];
          out += kHex[static_cast<uint8_t>(c) & 0x0F];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

TJsonObject& TJsonObject::Key(std::string_view key) {
  if (FText.size() > 1) FText += ',';
  FText += JsonString(key);
  FText += ':';
  return *this;
}

TJsonObject& TJsonObject::Add(std::string_view key, std::string_view text) {
  Key(key).FText += JsonString(text);
  return *this;
}

TJsonObject& TJsonObject::Number(std::string_view key, int64_t number) {
  Key(key).FText += std::to_string(number);
  return *this;
}

TJsonObject& TJsonObject::Add(std::string_view key, bool value) {
  Key(key).FText += value ? "true" : "false";
  return *this;
}

TJsonObject& TJsonObject::AddJson(std::string_view key, std::string_view json) {
  Key(key).FText += json;
  return *this;
}

std::string IsoLocalTime(int64_t when) {
  const auto seconds = static_cast<std::time_t>(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string iso(text, n);
  // strftime's offset is "+0100"; ISO 8601's extended form wants "+01:00".
  if (iso.size() >= 5) iso.insert(iso.size() - 2, ":");
  return iso;
}

std::string IsoLocalTimeNow() { return IsoLocalTime(static_cast<int64_t>(std::time(nullptr))); }

}  // namespace quan
