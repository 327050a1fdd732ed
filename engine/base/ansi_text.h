// Windows-1252 text helpers shared by the storage layer.
//
// Record images, names and every engine text are 8-bit Windows-1252. Locale 0
// (the built-in "ANSI Standard" collation) uses the plain casing below, which
// changes exactly these bytes and nothing else:
//
//   upper-casing: 'a'-'z' -> 'A'-'Z'; 0xE0-0xFE except 0xF7 -> minus 0x20;
//                 0xFF -> 0x9F; 0x9A -> 0x8A; 0x9C -> 0x8C; 0x9E -> 0x8E
//   lower-casing: the exact inverse of that map
//
// Bytes outside those sets (digits, punctuation, 0xDF, 0xF7, ...) never change.
//
// Text leaves the engine as UTF-8 (the window, tools that print values)
// through AnsiToUtf8: 0x80-0x9F take the code page's own characters, the rest
// is Latin-1. The five bytes the code page leaves unassigned (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) become the control characters of the same number, so that
// no byte is lost; Utf8ToAnsi maps them back, so the round trip keeps every
// byte. A character the code page cannot hold becomes "?"; a byte sequence
// that is not UTF-8 is taken byte by byte as it stands.
#pragma once

#include <string>
#include <string_view>

namespace qdb {

// The plain upper-case form of one Windows-1252 byte.
char AnsiUpperChar(char c) noexcept;
// The plain lower-case form of one Windows-1252 byte (inverse of AnsiUpperChar).
char AnsiLowerChar(char c) noexcept;

std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);

// Case-insensitive comparison of two texts through the plain upper-casing,
// byte-wise unsigned after casing: < 0, 0 or > 0.
int AnsiCompareText(std::string_view a, std::string_view b) noexcept;
inline bool AnsiSameText(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && AnsiCompareText(a, b) == 0;
}

// The text without leading and trailing bytes below code 33 (blanks and
// control characters), as names are compared and stored.
std::string_view AnsiTrim(std::string_view text) noexcept;

// The UTF-8 form of a Windows-1252 text, and back.
std::string AnsiToUtf8(std::string_view text);
std::string Utf8ToAnsi(std::string_view utf8);
bool IsValidUtf8(std::string_view text);
// Messages of engine errors are Windows-1252, the programs' own are UTF-8
// (plain ASCII is both): UTF-8 for either.
std::string MessageToUtf8(std::string_view message);

}  // namespace qdb
