#include "repair_tool/source/checks/check_texts.h"

#include <algorithm>
#include <chrono>

namespace quan {
namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Upper case in the 8-bit code page: ASCII letters and the accented letters
// 0xE0-0xFE (but 0xF7, the division sign) map 0x20 down; 0xFF maps to 0x9F.
unsigned char UpperAnsi(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
  if (c == 0xFF) return 0x9F;
  if (c == 0x9A || c == 0x9C || c == 0x9E) return static_cast<unsigned char>(c - 0x10);
  return c;
}

}  // namespace

std::string AbbreviateText(std::string_view text, int maxLen) {
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  std::string s(text.substr(start));
  if (const size_t cr = s.find('\r'); cr != std::string::npos) s.resize(cr);
  if (maxLen <= 0 || s.size() <= static_cast<size_t>(maxLen)) return s;
  const size_t max = static_cast<size_t>(maxLen);
  size_t cut = max;
  if (s[max] != ' ') {
    // The last space at a position from maxLen down to 1 (counted from 1).
    const size_t space = s.rfind(' ', max - 1);
    if (space != std::string::npos) cut = space + 1;
  }
  s.resize(cut);
  while (!s.empty() && IsBlank(s.back())) s.pop_back();
  return s + "...";
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return UpperAnsi(static_cast<unsigned char>(x)) == UpperAnsi(static_cast<unsigned char>(y));
         });
}

std::string UpperText(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(UpperAnsi(static_cast<unsigned char>(c)));
  return upper;
}

std::string DateTimeText(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  const bool midnight = local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0;
  char text[64];
  std::strftime(text, sizeof text, midnight ? "%x" : "%x %X", &local);
  return text;
}

double TodayDate(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  using namespace std::chrono;
  const sys_days day{year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
                     std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  // 1899-12-30 is day 0 of the date-time values, 25569 days before 1970-01-01.
  return static_cast<double>(day.time_since_epoch().count() + 25569);
}

}  // namespace quan
