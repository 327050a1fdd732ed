// Read-only INI files.
//
// Section and key names are compared without regard to case; the first of two
// equal keys wins; blanks around names and values are dropped, and a value in
// double quotes loses them. Lines that are neither "[section]" nor "key=value",
// and lines before the first section, are ignored. A missing, unreadable or
// malformed file reads as a file without keys.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace quan {

class TIniFile {
 public:
  TIniFile() = default;
  explicit TIniFile(const std::string& path);
  static TIniFile FromText(const std::string& text);

  const std::string& FileName() const { return FFileName; }
  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  std::optional<std::string> Find(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;
  // A missing key, an empty value or one that is not a whole decimal number gives
  // the default.
  double ReadFloat(const std::string& section, const std::string& key, double defaultValue) const;

 private:
  void Parse(const std::string& text);

  std::string FFileName;
  std::map<std::string, std::map<std::string, std::string>> FSections;  // lower-case names
};

}  // namespace quan
