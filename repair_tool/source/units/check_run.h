// The check run: the controller that turns Start into a complete run and the
// physical integrity phase, as a plain class without widgets. The window (and
// the headless runner quan_dbcheck) drives it through IRunView (run_view.h):
// the user's choices, the log, the busy and step indicators and the message
// boxes; the stop flag is set by RequestStop, which the window calls from the
// Stop click that its step indicator lets through. The logical checks of each
// database are handed to it as sequences (checks/check_sequences.h) and reach
// the run through its TCheckContext.
//
// A run (StartCheck):
//   1. LockDatabases: the held main tables "Jobs" and "Sections" are opened
//      exclusively (engine error 11013 → the lock messages; nothing is logged).
//   2. The log is cleared; per database: a "Started" title, the physical phase
//      (verify, or repair, then optimize, per table of the database's list)
//      and, when every table passed, the database's sequence of logical
//      checks; then the "Finished" or "Aborted" title.
//      The physical phase works on TRunChoices::Jobs tables at once (0: the
//      processor count, at most 8; 1: one table after another), each on a
//      worker's engine session of its own, while the log reads exactly as a
//      run of one table after another: a table's lines and view calls are
//      held until its turn and reach the view on the controller's thread.
//   3. The summary message, the automatic save of the log; the held tables are
//      released on every way out. A run that was stopped before it finished
//      says so in its summary (StoppedMessage) instead of the four texts that
//      judge a whole run.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "app/app_schema.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_table.h"
#include "repair_tool/source/units/check_context.h"
#include "repair_tool/source/units/repair_backups.h"
#include "repair_tool/source/units/run_texts.h"
#include "repair_tool/source/units/run_view.h"

namespace quan {

// Where the run finds its databases.
struct TRunDatabases {
  std::string JobsFolder;     // without a trailing separator
  std::string LibraryFolder;  // without a trailing separator
  std::string JobsBlankZip;   // BlankJobs.zip of the installation
  std::string LibraryBlankZip;
  // Run folders of "Repair Backups" kept in each database (repair_backups.h).
  int KeepBackupSets = kDefaultKeepBackupSets;
};

// The databases of the running program (startup.h's resolved paths).
TRunDatabases ResolvedRunDatabases();

// "Summary" texts of a run by (no error remains, repairing).
const char* SummaryMessage(bool noErrorRemains, bool repairing);

// The logical checks of each database, run after its physical phase when
// every table passed; each returns whether the data holds errors.
struct TLogicalSequences {
  std::function<bool(TCheckContext&)> Jobs;
  std::function<bool(TCheckContext&)> Library;
};

// The summary of a run that was stopped before it finished, one sentence:
// "The run was stopped before it finished: Jobs database, table <Items> was
// the last one checked." (or the check's title, or that no table was checked).
std::string StoppedMessage(const TRunPoint& last);

class TCheckRun {
 public:
  // The database components "JobsDatabase" and "LibraryDatabase" must be
  // connected in `engine`'s default session (TDatabasesDM).
  TCheckRun(IRunView& view, TRunDatabases databases, TLogicalSequences sequences,
            qdb::TQdbEngine& engine = qdb::TQdbEngine::Default());
  ~TCheckRun();
  TCheckRun(const TCheckRun&) = delete;
  TCheckRun& operator=(const TCheckRun&) = delete;

  // The whole run. Raises when the databases cannot be locked (the run did not
  // start) and when an error escapes the run; returns whether no error remains.
  bool StartCheck();
  void RequestStop() { FContext.RequestStop(); }

  bool Checking() const { return FChecking; }
  bool StopChecking() const { return FContext.StopChecking(); }
  // The repair's backups and side files (repair_backups.h).
  TRunBackups& Backups() { return FBackups; }
  // The last run that ended was stopped before it finished.
  bool Stopped() const { return FStopped; }
  // The run's tables and state as the checks see them (the held tables, the
  // work table whose engine events a program may follow).
  TCheckContext& Context() { return FContext; }

 private:
  void LockDatabases();
  void UnlockDatabases();
  // The per-database sequence; returns whether no error remains.
  bool RunCheck();
  // The physical phase of one database; true when every table passed.
  bool CheckPhysicalIntegrity(TAppDatabase db, const std::string& folderWithSeparator,
                              std::span<const TTableInfoRec> tables);
  bool RunDatabaseBlock(TAppDatabase db, const std::string& folder, int busySteps,
                        const std::function<bool(TCheckContext&)>& logicalChecks);
  void LogStarted(const std::string& db, const std::string& folder);
  void LogEnded(const std::string& db);
  // One table of the physical phase (physical_phase.cc).
  struct TTableTask;
  struct TPhaseState;
  TTableTask NewTask(const TTableInfoRec& row);
  // The phase's tables one after another, or on `workers` worker threads.
  bool ProcessTables(std::span<const TTableInfoRec> tables, const std::string& folder, const std::string& zipPath);
  bool ProcessTablesOnWorkers(std::span<const TTableInfoRec> tables, const std::string& folder,
                              const std::string& zipPath, int workers);
  void ProcessTable(const TTableInfoRec& row, const std::string& folder, const std::string& zipPath,
                    bool& result);
  // `inTurn` runs the copy of the table's files when the tables before it
  // have taken theirs (the copies are listed in the list's order).
  void PrepareTable(TTableTask& task, IRunView& sink, const std::string& folder, const std::string& zipPath,
                    const std::function<void(const std::function<void()>&)>& inTurn);
  void OperateTable(TTableTask& task, qdb::TQdbTable& table, IRunView& sink, const std::function<void()>& afterRepair);
  void AfterRepair(TTableTask& task);
  void ReleaseHeld(const TTableTask& task);
  void HoldAgain(TTableTask& task, IRunView& sink);
  // The events of a table component the phase works with: its lines,
  // progress and coverage to `sink`, its repair notes to the backups.
  void RouteTableEvents(qdb::TQdbTable& table, IRunView& sink);

  IRunView& FView;
  TRunDatabases FDatabases;
  TLogicalSequences FSequences;
  qdb::TQdbEngine& FEngine;
  TCheckContext FContext;
  TRunChoices FChoices;
  bool FChecking = false;
  TRunBackups FBackups{FContext.tbl2};
  // FBackups and the work table it copies with are used by one thread at a
  // time: the controller, or a worker (a table's copy before its repair, its
  // close after, the repair's notes).
  std::mutex FBackupsSection;
  bool FStopped = false;
};

}  // namespace quan
