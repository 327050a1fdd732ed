// Read-only INI files.
//
// Section and key names are compared without regard to case; the first of two
// equal keys wins; blanks around names and values are dropped, and a value in
// double quotes loses them. Lines that are neither "[section]" nor "key=value",
// and lines before the first section, are ignored (and counted as malformed).
// A missing, unreadable or malformed file reads as a file without keys; only a
// regular file of at most kMaxSettingsFileSize bytes is read
// (app/settings_file.h), so a FIFO in its place reads as unreadable.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quan {

class TIniFile {
 public:
  TIniFile() = default;
  explicit TIniFile(const std::string& path);
  static TIniFile FromText(const std::string& text);

  const std::string& FileName() const { return FFileName; }
  // Whether the file exists, and why an existing file could not be read
  // (empty when it was read).
  bool Exists() const { return FExists; }
  const std::string& ReadError() const { return FReadError; }
  // The 1-based numbers of lines that are neither a comment, a "[section]"
  // nor a "key=value" line within a section.
  const std::vector<int>& MalformedLines() const { return FMalformedLines; }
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
  bool FExists = false;
  std::string FReadError;
  std::vector<int> FMalformedLines;
  std::map<std::string, std::map<std::string, std::string>> FSections;  // lower-case names
};

}  // namespace quan
