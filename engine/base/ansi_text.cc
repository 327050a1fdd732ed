#include "engine/base/ansi_text.h"

#include <cstdint>

namespace qdb {
namespace {

// Characters of the bytes 0x80-0x9F; an unassigned byte keeps its own number.
constexpr char16_t kAnsiHighCharacters[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

char AnsiUpperChar(char c) noexcept {
  const auto b = static_cast<uint8_t>(c);
  if (b >= 'a' && b <= 'z') return static_cast<char>(b - 0x20);
  if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return static_cast<char>(b - 0x20);
  switch (b) {
    case 0xFF: return static_cast<char>(0x9F);
    case 0x9A: return static_cast<char>(0x8A);
    case 0x9C: return static_cast<char>(0x8C);
    case 0x9E: return static_cast<char>(0x8E);
    default: return c;
  }
}

char AnsiLowerChar(char c) noexcept {
  const auto b = static_cast<uint8_t>(c);
  if (b >= 'A' && b <= 'Z') return static_cast<char>(b + 0x20);
  if (b >= 0xC0 && b <= 0xDE && b != 0xD7) return static_cast<char>(b + 0x20);
  switch (b) {
    case 0x9F: return static_cast<char>(0xFF);
    case 0x8A: return static_cast<char>(0x9A);
    case 0x8C: return static_cast<char>(0x9C);
    case 0x8E: return static_cast<char>(0x9E);
    default: return c;
  }
}

std::string AnsiUpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = AnsiUpperChar(c);
  return result;
}

std::string AnsiLowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = AnsiLowerChar(c);
  return result;
}

int AnsiCompareText(std::string_view a, std::string_view b) noexcept {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<uint8_t>(AnsiUpperChar(a[i]));
    const auto y = static_cast<uint8_t>(AnsiUpperChar(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string_view AnsiTrim(std::string_view text) noexcept {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<uint8_t>(text[begin]) < 33) ++begin;
  while (end > begin && static_cast<uint8_t>(text[end - 1]) < 33) --end;
  return text.substr(begin, end - begin);
}

std::string AnsiToUtf8(std::string_view text) {
  std::string result;
  result.reserve(text.size() + text.size() / 4);
  for (const char c : text) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      result += c;
      continue;
    }
    const char16_t u = b < 0xA0 ? kAnsiHighCharacters[b - 0x80] : char16_t{b};
    if (u < 0x800) {
      result += static_cast<char>(0xC0 | (u >> 6));
    } else {
      result += static_cast<char>(0xE0 | (u >> 12));
      result += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    }
    result += static_cast<char>(0x80 | (u & 0x3F));
  }
  return result;
}

}  // namespace qdb
