/*
 * Converts, compares and trims single-byte text in Windows-1252 with fixed rules, independent of
 * the process locale. The two character functions hold the case mapping; the string functions
 * apply them byte by byte, and AnsiCompareText folds both sides to upper case before comparing.
 */
#include "engine/storage/ansi_text.h"

#include <cstdint>

namespace qdb {

char AnsiUpperChar(char c) noexcept {
  const auto b = static_cast<uint8_t>(c);
  if (b >= 'a' && b <= 'z') return static_cast<char>(b - 0x20);
  if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return static_cast<char>(b - 0x20);
  switch (b) {
    // 0xFF is kept out of the range above because subtracting 0x20 would give 0xDF, the sharp s;
    // its capital is 0x9F.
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
    // Unsigned bytes put accented letters after ASCII; folding upward puts '_' (0x5F) after the
    // ASCII letters, so "ab" sorts before "a_".
    const auto x = static_cast<uint8_t>(AnsiUpperChar(a[i]));
    const auto y = static_cast<uint8_t>(AnsiUpperChar(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// The result points into the caller's buffer; text of blanks only gives an empty view.
std::string_view AnsiTrim(std::string_view text) noexcept {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<uint8_t>(text[begin]) < 33) ++begin;
  while (end > begin && static_cast<uint8_t>(text[end - 1]) < 33) --end;
  return text.substr(begin, end - begin);
}

}  // namespace qdb
