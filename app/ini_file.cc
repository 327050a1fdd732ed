#include "app/ini_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

#include "app/settings_file.h"
#include "engine/access/qdb_text.h"

namespace quan {
namespace {

// Section and key names compare without regard to case (Windows-1252).
std::string Lower(const std::string& s) { return qdb::AnsiLowerCase(s); }

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

TIniFile::TIniFile(const std::string& path) : FFileName(path) {
  const TSettingsFileText file = ReadSettingsFile(path);
  FExists = file.Exists;
  FReadError = file.Error;
  if (file.Exists && file.Error.empty()) Parse(file.Text);
}

TIniFile TIniFile::FromText(const std::string& text) {
  TIniFile ini;
  ini.FExists = true;
  ini.Parse(text);
  return ini;
}

void TIniFile::Parse(const std::string& text) {
  std::string body = text;
  if (body.starts_with("\xEF\xBB\xBF")) body.erase(0, 3);
  std::istringstream lines(body);
  std::string line;
  std::map<std::string, std::string>* section = nullptr;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const auto close = line.find(']');
      section = close == std::string::npos ? nullptr
                                           : &FSections[Lower(Trim(line.substr(1, close - 1)))];
      if (section == nullptr) FMalformedLines.push_back(number);
      continue;
    }
    const auto eq = line.find('=');
    if (section == nullptr || eq == std::string::npos || eq == 0) {
      FMalformedLines.push_back(number);
      continue;
    }
    const std::string key = Lower(Trim(line.substr(0, eq)));
    std::string value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (!key.empty()) section->emplace(key, value);
  }
}

bool TIniFile::SectionExists(const std::string& section) const {
  return FSections.contains(Lower(section));
}

std::optional<std::string> TIniFile::Find(const std::string& section, const std::string& key) const {
  const auto s = FSections.find(Lower(section));
  if (s == FSections.end()) return std::nullopt;
  const auto k = s->second.find(Lower(key));
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
  return Find(section, key).has_value();
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
  return Find(section, key).value_or(defaultValue);
}

double TIniFile::ReadFloat(const std::string& section, const std::string& key,
                           double defaultValue) const {
  const auto value = Find(section, key);
  if (!value || value->empty()) return defaultValue;
  const char* first = value->data();
  const char* last = first + value->size();
  // from_chars does not accept a leading plus sign.
  if (*first == '+') ++first;
  double result = 0;
  const auto [end, ec] = std::from_chars(first, last, result);
  // Leftover characters reject the whole value: "8.5h" gives the default, not 8.5.
  if (ec != std::errc() || end != last) return defaultValue;
  return result;
}

}  // namespace quan
