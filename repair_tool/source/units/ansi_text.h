// Conversion between UTF-8 and Windows-1252, the 8-bit code page of repair-log
// files and engine texts. 0x80-0x9F use the code page's own table; the rest is
// Latin-1. A character the code page cannot hold becomes "?"; a byte sequence that
// is not UTF-8 is taken byte by byte as Windows-1252.
#pragma once

#include <string>
#include <string_view>

namespace quan {

std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);
bool IsValidUtf8(std::string_view text);
// Messages of engine errors are Windows-1252, the program's own are UTF-8 (plain
// ASCII is both): gives UTF-8 for either.
std::string MessageToUtf8(std::string_view message);

}  // namespace quan
