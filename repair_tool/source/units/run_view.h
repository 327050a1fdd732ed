// What a check run asks of the program that shows it: the user's choices, the
// log, the busy and step indicators and the message boxes. The window and the
// headless runner quan_dbcheck each implement it.
#pragma once

#include <cstdint>
#include <string>

#include "repair_tool/source/units/message_boxes.h"

namespace quan {

enum class TRunMode { CheckOnly, CheckNOptimize, RepairNOptimize };

struct TRunChoices {
  bool CheckJobs = true;
  bool CheckLibrary = true;
  TRunMode Mode = TRunMode::CheckOnly;
  bool ReconstructIndexes = false;  // repair mode only
  int Jobs = 0;
};

class IRunView {
 public:
  virtual ~IRunView() = default;
  // Read when the run starts, and again for each table (the reconstruct choice
  // may change during a run).
  virtual TRunChoices Choices() = 0;
  virtual void AddLogLine(uint16_t indent, uint16_t kind, const std::string& text) = 0;
  virtual void ClearLog() = 0;
  virtual void AutoSaveLog() = 0;
  virtual void BeginBusy(const std::string& text, int steps) = 0;
  virtual void StepBusy() = 0;
  virtual void EndBusy() = 0;
  // The step indicator; each call lets pending window events run (Stop).
  virtual void StartStep(int units) = 0;
  virtual void StepDone() = 0;
  virtual void EndStep() = 0;
  virtual void ShowMessage(TMessageKind kind, const std::string& text) = 0;
  // The databases are locked and the run begins; the run has ended (also on
  // error), before the databases are unlocked.
  virtual void RunStarted() {}
  virtual void RunEnded() {}
  // The engine's own verify and repair lines of the table being processed; the
  // window keeps them out of its log.
  virtual void EngineLogLine(const std::string& /*table*/, const std::string& /*line*/) {}

  // The physical phase of one table, in the order of the database's list:
  // TableStarted (the table's place among the `count` tables of `database`,
  // 0-based), then the engine's lines (EngineLogLine), its progress through
  // each operation ("step" is the engine's step text, `percent` 0..100) and
  // its coverage line, then TableEnded: whether the table passed its verify
  // or repair and its optimize.
  virtual void TableStarted(const std::string& /*database*/, const std::string& /*table*/, int /*index*/,
                            int /*count*/) {}
  virtual void OperationProgress(const std::string& /*table*/, const std::string& /*step*/,
                                 uint16_t /*percent*/) {}
  virtual void TableCoverage(const std::string& /*table*/, const std::string& /*line*/) {}
  virtual void TableEnded(const std::string& /*table*/, bool /*passed*/) {}
};

}  // namespace quan
