#include "repair_tool/source/dbcheck/console_view.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>

#include "app/check_json.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/dbcheck/interrupts.h"

namespace quan {
namespace {

// Marker and colour of each log kind (0 plain ... 6 repair done).
struct TKindLook {
  const char* Marker;
  const char* Colour;
  const char* TsvName;
};
constexpr TKindLook kLooks[] = {
    {"    ", "", "plain"},          {"=== ", "\033[1m", "title"},     {"--- ", "\033[1;34m", "section"},
    {"!!! ", "\033[31m", "caught"}, {"ERR ", "\033[1;31m", "error"},  {"WRN ", "\033[33m", "warning"},
    {"FIX ", "\033[32m", "repair"},
};

// One line as JSON (app/check_json.h): the window's log lines as "log", the
// closing message as "message", the engine's lines, deep findings, the
// findings of a table that did not pass and summaries of table `table` as the engine's types. The texts are UTF-8 or,
// for the engine's messages, Windows-1252.
void PrintJson(unsigned indent, const char* kind, const std::string& text, const std::string& table = {}) {
  const TLogPlace place{indent, kind};
  const std::string k = kind;
  std::string json;
  if (k == "engine" || k == "deep" || k == "finding") json = LineJson(table, text, std::time(nullptr), &place);
  else if (k == "summary") json = CoverageLineJson(table, text, place);
  else json = LogLineJson(k == "message" ? "message" : "log", place, text);
  std::printf("%s\n", json.c_str());
}

// Colour only on a terminal that can show it, and never when the user asked
// for none (NO_COLOR set to anything, or a dumb terminal).
bool ColourWanted() {
  const char* noColour = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  if (noColour != nullptr && *noColour != 0) return false;
  return term == nullptr || std::string(term) != "dumb";
}

}  // namespace

TConsoleRunView::TConsoleRunView(const TDbCheckOptions& options, TRepairLogFiles& files)
    : FOptions(options),
      FFiles(files),
      FColour(!options.Tsv && !options.Json && ::isatty(STDOUT_FILENO) == 1 && ColourWanted()),
      FBar(std::cerr, ::isatty(STDERR_FILENO) == 1) {}

void TConsoleRunView::AddLogLine(uint16_t indent, uint16_t kind, const std::string& text) {
  Log.Add(indent, kind, text);
  FLastIndent = indent;
  // Quiet: the findings only (caught errors, errors, warnings, repairs), a
  // table's line before the first of them that is the table's.
  if (FOptions.Quiet && kind < 3) return;
  if (FOptions.Quiet) PrintTableLine();
  PrintLogLine(indent, kind, text);
}

void TConsoleRunView::PrintLogLine(uint16_t indent, uint16_t kind, const std::string& text) {
  if (!OutputOpen()) return;
  FBar.Clear();
  const TKindLook& look = kLooks[kind < 7 ? kind : 0];
  if (FOptions.Json) {
    PrintJson(indent, look.TsvName, text);
  } else if (FOptions.Tsv) {
    std::printf("%u\t%s\t%s\n", indent, look.TsvName, text.c_str());
  } else {
    const std::string pad(2u * indent, ' ');
    if (FColour) std::printf("%s%s%s\033[0m\n", pad.c_str(), look.Colour, text.c_str());
    else std::printf("%s%s%s\n", look.Marker, pad.c_str(), text.c_str());
  }
  FPrinted = true;
  FlushOutput();
}

void TConsoleRunView::PrintTableLine() {
  const TTableFindings* current = FFindings.Current();
  if (current == nullptr || FTableLinePrinted || current->Row < 0 || current->Row >= Log.Count()) return;
  FTableLinePrinted = true;
  const TLogLine& line = Log.Line(current->Row);
  if (line.Kind() < 3) PrintLogLine(line.Indent(), line.Kind(), line.Text);
}

void TConsoleRunView::EngineLogLine(const std::string& table, const std::string& line) {
  FFindings.EngineLine(table, line);
  FLineTable = table;
  const bool deep = line.rfind("Deep: ", 0) == 0;
  if (deep) ++DeepFindings;
  if (!FOptions.EngineLog && !deep) return;
  if (FOptions.Quiet) PrintTableLine();
  PrintExtra(deep ? "deep" : "engine", deep ? "DEEP" : "    ", line);
}

void TConsoleRunView::PrintExtra(const char* tsvKind, const char* marker, const std::string& line) {
  PrintExtra(tsvKind, marker, line, FLastIndent + 1u);
}

void TConsoleRunView::PrintExtra(const char* tsvKind, const char* marker, const std::string& line, unsigned indent) {
  if (!OutputOpen()) return;
  FBar.Clear();
  if (FOptions.Json) PrintJson(indent, tsvKind, line, FLineTable);
  else if (FOptions.Tsv) std::printf("%u\t%s\t%s\n", indent, tsvKind, line.c_str());
  else std::printf("%s%s%s\n", FColour ? "" : marker, std::string(2u * indent, ' ').c_str(), line.c_str());
  FPrinted = true;
  FlushOutput();
}

void TConsoleRunView::TableStarted(const std::string& database, const std::string& table, int index, int count) {
  FFindings.TableStarted(database, table, Log.Count());
  FTableLinePrinted = false;
  FCoverage.clear();
  FProgress.TableStarted(database, table, index, count);
  DrawProgress();
}

void TConsoleRunView::OperationProgress(const std::string&, const std::string& step, uint16_t percent) {
  FProgress.Operation(step, percent);
  DrawProgress();
}

// "Jobs 3/12 <Items> Verifying records 47% [####----]  0:12 left": the bar
// and the time left are those of the database's tables.
void TConsoleRunView::DrawProgress() {
  if (!FProgress.Active()) return;
  const long left = FProgress.SecondsLeft();
  FBar.Report(TProgressLine{FProgress.Text(), static_cast<uint16_t>(FProgress.Fraction() * 100),
                            left >= 0 ? TimeLeftText(left) : std::string()});
}

void TConsoleRunView::TableCoverage(const std::string& table, const std::string& line) {
  FLineTable = table;
  // Quiet keeps it for a table that does not pass.
  if (FOptions.Quiet) FCoverage = line;
  else PrintExtra("summary", "SUM ", line);
}

// A table that did not pass: its line (quiet), its findings (unless every
// engine line was printed as it came; deep findings always were) and, quiet,
// its coverage line.
void TConsoleRunView::TableEnded(const std::string& table, bool passed) {
  const TTableFindings* failed = FFindings.TableEnded(table, passed);
  if (failed == nullptr) return;
  FLineTable = table;
  if (FOptions.Quiet) {
    // TableEnded closed the table in progress: its line is printed by hand.
    if (!FTableLinePrinted && failed->Row >= 0 && failed->Row < Log.Count()) {
      const TLogLine& line = Log.Line(failed->Row);
      if (line.Kind() < 3) PrintLogLine(line.Indent(), line.Kind(), line.Text);
    }
    FTableLinePrinted = true;
  }
  const unsigned indent =
      (failed->Row >= 0 && failed->Row < Log.Count() ? Log.Line(failed->Row).Indent() : FLastIndent) + 1u;
  if (!FOptions.EngineLog)
    for (const std::string& line : failed->Lines)
      if (line.rfind("Deep: ", 0) != 0) PrintExtra("finding", "  > ", line, indent);
  if (FOptions.Quiet && !FCoverage.empty()) PrintExtra("summary", "SUM ", FCoverage, indent);
  FCoverage.clear();
}

void TConsoleRunView::AutoSaveLog() { Saved = FFiles.AutoSaveLog(Log, std::time(nullptr)); }

// After a repair, where its backups and side files are, then the closing
// message (the last line). Quiet: nothing for a clean run (an information
// with nothing printed before it and no backup kept).
void TConsoleRunView::ShowMessage(TMessageKind kind, const std::string& text) {
  const bool kept = Run != nullptr && (!Run->Backups().KeptFolders().empty() || !Run->Backups().SideFilePaths().empty());
  if (FOptions.Quiet && kind == TMessageKind::Information && !FPrinted && !kept) return;
  if (Run != nullptr) {
    for (const std::string& folder : Run->Backups().KeptFolders())
      PrintExtra("backup", "    ", "Backup set: <" + folder + ">", 1);
    for (const std::string& side : Run->Backups().SideFilePaths())
      PrintExtra("backup", "    ", "Side file: <" + side + ">", 1);
  }
  if (!OutputOpen()) return;
  FBar.Clear();
  if (FOptions.Json) PrintJson(0, "message", text);
  else std::printf("%s\n", text.c_str());
  FPrinted = true;
  FlushOutput();
}

// A line is out only when it reached the reader: a write that failed (the
// reader went away, the disk is full) closes standard output for the rest
// of the run and asks the run to stop after the current table.
void TConsoleRunView::FlushOutput() {
  const int before = errno;
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    FOutputError = errno != 0 ? errno : EIO;
    if (Run != nullptr) Run->RequestStop();
    return;
  }
  errno = before;
}

void TConsoleRunView::PollInterrupt() {
  if (Interrupted() && Run != nullptr && !Run->StopChecking()) {
    std::fprintf(stderr, "quan_dbcheck: stopping after the current table\n");
    Run->RequestStop();
  }
}

}  // namespace quan
