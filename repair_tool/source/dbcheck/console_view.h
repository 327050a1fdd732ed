// quan_dbcheck's view of a check run: the log lines on standard output as they
// come. Text format: two spaces per indent level, the kind shown by colour on
// a terminal and by a marker otherwise; tsv: "indent<TAB>kind<TAB>text" per
// line; json: one object per line as app/check_json.h describes them, with
// the same indent and kind (UTF-8; the closing message has the kind
// "message"). Lines beside the
// window's log (the engine's, deep findings, summaries) go one level below the
// last line. On a terminal a progress bar runs on standard error.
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
  // a deep finding, a summary.
  void PrintExtra(const char* tsvKind, const char* marker, const std::string& line);
  void OperationProgress(const std::string& table, const std::string& step, uint16_t percent) override;
  void TableCoverage(const std::string& table, const std::string& line) override;
  void ClearLog() override { Log.Clear(); }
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
  void FlushOutput();
  void PollInterrupt();

  const TDbCheckOptions& FOptions;
  TRepairLogFiles& FFiles;
  bool FColour;
  TProgressBar FBar;
  unsigned FLastIndent = 0;
  int FOutputError = 0;
  std::string FLineTable;  // the table of the engine line or summary being printed (json)
};

}  // namespace quan
