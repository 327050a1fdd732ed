// The engine's findings of the tables that did not pass a run's physical
// phase, kept beside the repair log (whose lines keep the phase's own texts
// only) so that the window and quan_dbcheck can show why a table failed.
//
// A table's findings are the engine lines that come between its TableStarted
// and its TableEnded (run_view.h); the lines of a table that passed are not
// kept.
//
// Companion file: the findings of a saved log go to the file beside it whose
// name is the log's with ".log" replaced by ".findings.txt" ("Repair Log
// 20270104 231500.findings.txt"): it matches neither the automatic logs' mask
// nor any other log name, so the ten-newest clean-up and the export list never
// take it for a log. It is UTF-8 text, each line ended by CR LF, written only
// when some table did not pass:
//
//   Table <Items> of the Jobs database did not pass (log line 0005):
//     <the engine's first line>
//     <...>
//   <empty line between tables>
#pragma once

#include <string>
#include <vector>

namespace quan {

struct TTableFindings {
  std::string Database;  // "Jobs", "Library"
  std::string Table;
  int Row = -1;  // the 0-based log line of the table's own line ("Verifying table <...>")
  bool Passed = true;
  std::vector<std::string> Lines;  // the engine's lines, UTF-8
};

class TRunFindings {
 public:
  void Clear();
  // `logRow`: the log line the table's own line will take (the log's count
  // when the table starts).
  void TableStarted(const std::string& database, const std::string& table, int logRow);
  void EngineLine(const std::string& table, const std::string& line);
  // The table's record, kept when it did not pass (nullptr when it passed or
  // was never started).
  const TTableFindings* TableEnded(const std::string& table, bool passed);

  // The tables that did not pass, in the order they ended.
  const std::vector<TTableFindings>& Failed() const { return FFailed; }
  // The failed table whose own line is log line `row` (nullptr: none).
  const TTableFindings* AtRow(int row) const;
  // The table in progress (nullptr between tables).
  const TTableFindings* Current() const { return FOpen ? &FCurrent : nullptr; }

 private:
  TTableFindings FCurrent;
  bool FOpen = false;
  std::vector<TTableFindings> FFailed;
};

// "<log path less .log>.findings.txt" (or the path with ".findings.txt" added).
std::string FindingsPathFor(const std::string& logPath);
// The companion file's text (format above).
std::string FindingsFileText(const std::vector<TTableFindings>& failed);
// Writes the companion file of `logPath`, replacing one that exists; removes
// a stale one when `failed` is empty. Raises qdb::Exception with the system's
// message when it cannot be written.
void WriteFindingsFile(const std::vector<TTableFindings>& failed, const std::string& logPath);

}  // namespace quan
