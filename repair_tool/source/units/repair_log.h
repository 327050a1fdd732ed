// The in-memory repair log: numbered, indented, classified lines.
//
// Each line keeps its text (UTF-8, may be empty) and one 32-bit value holding the
// log kind in the upper 16 bits and the indent level in the lower 16 bits.
//
// Log kinds:
//   0 plain progress line          4 error found
//   1 run title                    5 warning of a logical check
//   2 section title                6 repair done by a logical check
//   3 error caught in a phase      other values are not used
//
// File format: one line per log line, Windows-1252, each ended by CR LF, no header
// or trailer. Line i (from 1) is "%4.4u %*s%s" of i, twice its indent, "" and the
// text: at least four digits, a space, two spaces per indent level, the text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quan {

enum TLogKind : uint16_t {
  lkPlain = 0,
  lkRunTitle = 1,
  lkSectionTitle = 2,
  lkCaughtError = 3,
  lkError = 4,
  lkWarning = 5,
  lkRepair = 6,
};

struct TLogLine {
  std::string Text;
  uint32_t KindAndIndent = 0;

  uint16_t Kind() const { return static_cast<uint16_t>(KindAndIndent >> 16); }
  uint16_t Indent() const { return static_cast<uint16_t>(KindAndIndent & 0xFFFF); }
  static uint32_t Pack(uint16_t kind, uint16_t indent) {
    return (static_cast<uint32_t>(kind) << 16) | indent;
  }
};

class TRepairLog {
 public:
  void Add(uint16_t indent, uint16_t kind, std::string text);
  void Clear() { FLines.clear(); }
  int Count() const { return static_cast<int>(FLines.size()); }
  bool Empty() const { return FLines.empty(); }
  const TLogLine& Line(int index) const { return FLines[static_cast<size_t>(index)]; }

 private:
  std::vector<TLogLine> FLines;
};

// "%4.4u %*s%s" of the 1-based `number`, twice `indent`, "" and `text` (UTF-8).
std::string FormatLogLine(unsigned number, uint16_t indent, const std::string& text);

// Creates or replaces `path` with the log in the file format above. Raises
// qdb::Exception with the system's message when the file cannot be written.
// `createNew`: the file must not exist yet (another run's log is never
// replaced); a name that is taken raises with errno EEXIST's message. A new
// file that could not be written whole is removed again.
void WriteLogFile(const TRepairLog& log, const std::string& path, bool createNew = false);

}  // namespace quan
