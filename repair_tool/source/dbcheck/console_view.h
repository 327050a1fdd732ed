// quan_dbcheck's view of a check run: the log lines on standard output as they
// come. Text format: two spaces per indent level, the kind shown by colour on
// a terminal and by a marker otherwise; tsv: "indent<TAB>kind<TAB>text" per
// line; json: one object per line as app/check_json.h describes them, with
// the same indent and kind (UTF-8; the closing message has the kind
// "message"). Lines beside the
// window's log (the engine's, deep findings, summaries) go one level below the
// last line. On a terminal a progress bar runs on standard error: the
// database, the table's place among its tables, the table, the operation and
// its percentage, a bar over the database's tables and the time left of them,
// fitted to the terminal's width.
//
// A table that does not pass gets its engine findings under its lines (kind
// "finding"; with --engine-log every engine line is printed as it comes
// instead). Before the closing message of a repair run the backup sets and
// the side files it wrote are named (kind "backup").
//
// --quiet prints nothing at all on a clean run; otherwise only what a mail
// from a scheduled run should hold: the caught errors, errors, warnings and
// repairs, each table that did not pass with its own line, findings and
// coverage line, and the closing message with the backups.
//
// Standard output that can no longer be written (a reader that went away, a
// full disk) never ends the run at once: nothing more is written there and the
// run is asked to stop after the current table.
#pragma once

#include <cstdint>
#include <string>

#include "app/progress_bar.h"
#include "repair_tool/source/dbcheck/dbcheck_args.h"
#include "repair_tool/source/units/check_run.h"
#include "repair_tool/source/units/repair_log.h"
#include "repair_tool/source/units/repair_log_files.h"
#include "repair_tool/source/units/repair_log_findings.h"
#include "repair_tool/source/units/run_view.h"

namespace quan {

class TConsoleRunView final : public IRunView {
 public:
  TConsoleRunView(const TDbCheckOptions& options, TRepairLogFiles& files);

  TCheckRun* Run = nullptr;
  bool Saved = false;
  TRepairLog Log;
  int DeepFindings = 0;

  TRunChoices Choices() override { return FOptions.Choices; }
  void AddLogLine(uint16_t indent, uint16_t kind, const std::string& text) override;
  void EngineLogLine(const std::string& table, const std::string& line) override;
  // A line beside the window's log, under the table's line: the engine's,
  // a deep finding, a summary (one level below the last log line, or at
  // `indent`).
  void PrintExtra(const char* tsvKind, const char* marker, const std::string& line);
  void PrintExtra(const char* tsvKind, const char* marker, const std::string& line, unsigned indent);
  void TableStarted(const std::string& database, const std::string& table, int index, int count) override;
  void OperationProgress(const std::string& table, const std::string& step, uint16_t percent) override;
  void TableCoverage(const std::string& table, const std::string& line) override;
  void TableEnded(const std::string& table, bool passed) override;
  const TRunFindings& Findings() const { return FFindings; }
  void ClearLog() override {
    Log.Clear();
    FFindings.Clear();
  }
  void AutoSaveLog() override;
  void BeginBusy(const std::string&, int) override {}
  void StepBusy() override {}
  void EndBusy() override {}
  void StartStep(int) override { PollInterrupt(); }
  void StepDone() override { PollInterrupt(); }
  void EndStep() override { PollInterrupt(); }
  void ShowMessage(TMessageKind kind, const std::string& text) override;

  // The error number of the first failed write to standard output (0: none).
  int OutputError() const { return FOutputError; }

 private:
  bool OutputOpen() const { return FOutputError == 0; }
  // Quiet: the own line of the table in progress, once, before the first of
  // its lines that quiet output shows.
  void PrintTableLine();
  void PrintLogLine(uint16_t indent, uint16_t kind, const std::string& text);
  void DrawProgress();
  void FlushOutput();
  void PollInterrupt();

  const TDbCheckOptions& FOptions;
  TRepairLogFiles& FFiles;
  bool FColour;
  TProgressBar FBar;
  unsigned FLastIndent = 0;
  int FOutputError = 0;
  // Anything went to standard output (quiet: whether the closing message does).
  bool FPrinted = false;
  TRunFindings FFindings;
  bool FTableLinePrinted = false;
  std::string FCoverage;  // quiet: the coverage line of the table in progress
  // The physical phase's progress.
  TTablesProgress FProgress;
  std::string FLineTable;  // the table of the engine line or summary being printed (json)
};

}  // namespace quan
