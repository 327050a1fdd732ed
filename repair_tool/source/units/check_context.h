// What the logical checks work with, handed to them by the controller
// (check_run.h) that owns it: the run's table components, whether it repairs,
// the stop flag, the indent level of the log's lines, the view and the engine.
// The checks reach the run through it alone; the controller sets the run's
// state, the checks only read it (and go deeper in the log for their lines).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_table.h"
#include "repair_tool/source/units/run_view.h"

namespace quan {

// What a stopped run had done last: the database's name and a table of its
// physical phase, or the title of one of its logical checks.
struct TRunPoint {
  std::string Database;  // "Jobs", "Library"; empty: nothing was done
  std::string Table;
  std::string Check;
};

class TCheckContext {
 public:
  TCheckContext(IRunView& view, qdb::TQdbEngine& engine);
  TCheckContext(const TCheckContext&) = delete;
  TCheckContext& operator=(const TCheckContext&) = delete;

  // The held main tables ("Jobs" and "Sections", open exclusively for the
  // whole run) and the work table, which the controller points at the
  // database under examination and each check at its table.
  qdb::TQdbTable tblJobs;
  qdb::TQdbTable tblLibSections;
  qdb::TQdbTable tbl2;

  IRunView& View() { return FView; }
  qdb::TQdbEngine& Engine() { return FEngine; }
  // The run repairs ("Check, Repair and Optimize").
  bool Repairing() const { return FRepairing; }
  // The user asked the run to stop; every phase and check tests it (the
  // physical phase's workers too, from their threads).
  bool StopChecking() const { return FStopChecking; }
  void RequestStop() { FStopChecking = true; }
  int CurrentLevel() const { return FCurrentLevel; }

  // A line at the current indent level.
  void Log(uint16_t kind, const std::string& text);
  // A logical check of the current database begins (the last one a stopped
  // run names); after a stop nothing is noted.
  void CheckBegun(const std::string& title);
  // Writes the held main tables' changes to disk; a failure is logged (kind
  // 3) and sets `errors`.
  void FlushHeldTables(bool& errors);

  // One indent level deeper while it lives; the level it found is restored on
  // every way out.
  class TDeeper {
   public:
    explicit TDeeper(TCheckContext& context) : FContext(context), FLevel(context.FCurrentLevel) {
      ++context.FCurrentLevel;
    }
    ~TDeeper() { FContext.FCurrentLevel = FLevel; }
    TDeeper(const TDeeper&) = delete;
    TDeeper& operator=(const TDeeper&) = delete;

   private:
    TCheckContext& FContext;
    int FLevel;
  };

 private:
  friend class TCheckRun;  // the controller keeps the run's state

  IRunView& FView;
  qdb::TQdbEngine& FEngine;
  bool FRepairing = false;
  std::atomic<bool> FStopChecking = false;
  int FCurrentLevel = 0;
  // The database block that runs, and the last table or check it finished
  // (or began, for a check that a stop cut short).
  std::string FCurrentDatabase;
  TRunPoint FLastDone;
};

// Cancels a pending edit or insert of `table`; a failure to cancel is ignored.
void CancelPending(qdb::TQdbTable& table) noexcept;

}  // namespace quan
