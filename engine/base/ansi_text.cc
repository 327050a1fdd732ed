/*
 * Changes case, compares, trims and converts Windows-1252 text byte by byte, without the C locale.
 * Comparison rests on the upper-casing function, and one table of the characters for 0x80-0x9F
 * serves both directions of the UTF-8 conversion. Decoding goes through a single strict routine
 * that validation and conversion share, so they agree on what counts as UTF-8.
 */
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
  // 0xF7 is the division sign, which lies among the letters but has no case; 0xD7, the
  // multiplication sign, is its counterpart in AnsiLowerChar.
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

// Casts to unsigned because char may be signed, which would sort accented letters before 'A'. When
// one text is the start of the other the shorter comes first: "abc" against "ABCD" gives -1.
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

// The result points into the caller's bytes, so it must not outlive them. A text of blanks alone
// gives an empty view.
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
    // Every value here fits 16 bits, so two or three UTF-8 bytes are enough: 0xE9 becomes C3 A9,
    // and 0x80, as U+20AC, becomes E2 82 AC.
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

namespace {

// Decodes one UTF-8 character at `i`; returns its length, or 0 when the bytes
// there are not a well-formed character.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& cp) {
  // `i` must lie inside the text. `cp` may already be changed when 0 is returned, so callers use
  // it only with a non-zero length.
  const auto b = static_cast<uint8_t>(s[i]);
  size_t len = 0;
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  if ((b & 0xE0) == 0xC0) {
    len = 2;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  // A character cut off by the end of the text is refused before its missing bytes are read.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<uint8_t>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // kMin is indexed by length and refuses overlong forms: C0 80 decodes to 0, below the 0x80 that
  // two bytes must reach. Surrogates and values above 0x10FFFF are refused too.
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

char ToAnsi(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  // Searches the table backwards, from character to byte: U+20AC is found at 0 and gives 0x80.
  for (int k = 0; k < 32; ++k)
    if (kAnsiHighCharacters[k] == cp) return static_cast<char>(0x80 + k);
  return '?';
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  char32_t cp = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t len = DecodeUtf8(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string Utf8ToAnsi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  char32_t cp = 0;
  for (size_t i = 0; i < utf8.size();) {
    const size_t len = DecodeUtf8(utf8, i, cp);
    if (len == 0) {  // not UTF-8: keep the byte as it is
      // Moves on by a single byte, so decoding can pick up again at the next well-formed
      // character.
      out += utf8[i++];
      continue;
    }
    out += ToAnsi(cp);
    i += len;
  }
  return out;
}

std::string MessageToUtf8(std::string_view message) {
  // The bytes alone decide: a lone 0xE9 is not well-formed UTF-8, so it is converted to C3 A9,
  // while plain ASCII passes unchanged.
  return IsValidUtf8(message) ? std::string(message) : AnsiToUtf8(message);
}

}  // namespace qdb
