// The check run: the controller that turns Start into a complete run, the
// physical integrity phase and the logical checks, as a plain class without
// widgets. The window (and the headless runner quan_dbcheck) drives it through
// IRunView: the user's choices, the log, the busy and step indicators and the
// message boxes; the stop flag lives here and is set by RequestStop, which the
// window calls from the Stop click that its step indicator lets through.
//
// A run (StartCheck):
//   1. LockDatabases: the held main tables "Jobs" and "Sections" are opened
//      exclusively (engine error 11013 → the lock messages; nothing is logged).
//   2. The log is cleared; per database: a "Started" title, the physical phase
//      (verify, or repair, then optimize, per table of the database's list)
//      and, when every table passed, the logical checks in their fixed order;
//      then the "Finished" or "Aborted" title.
//   3. The summary message, the automatic save of the log; the held tables are
//      released on every way out. A run that was stopped before it finished
//      says so in its summary (StoppedMessage) instead of the four texts that
//      judge a whole run.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/app_schema.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_table.h"
#include "repair_tool/source/units/jobs_working_lists.h"
#include "repair_tool/source/units/message_boxes.h"
#include "repair_tool/source/units/repair_backups.h"

namespace quan {

enum class TRunMode { CheckOnly, CheckNOptimize, RepairNOptimize };

struct TRunChoices {
  bool CheckJobs = true;
  bool CheckLibrary = true;
  TRunMode Mode = TRunMode::CheckOnly;
  bool ReconstructIndexes = false;  // repair mode only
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
};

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

// What a stopped run had done last: the database's name and a table of its
// physical phase, or the title of one of its logical checks.
struct TRunPoint {
  std::string Database;  // "Jobs", "Library"; empty: nothing was done
  std::string Table;
  std::string Check;
};

// The summary of a run that was stopped before it finished, one sentence:
// "The run was stopped before it finished: Jobs database, table <Items> was
// the last one checked." (or the check's title, or that no table was checked).
std::string StoppedMessage(const TRunPoint& last);

class TCheckRun {
 public:
  // The database components "JobsDatabase" and "LibraryDatabase" must be
  // connected in `engine`'s default session (TDatabasesDM).
  TCheckRun(IRunView& view, TRunDatabases databases, qdb::TQdbEngine& engine = qdb::TQdbEngine::Default());
  ~TCheckRun();
  TCheckRun(const TCheckRun&) = delete;
  TCheckRun& operator=(const TCheckRun&) = delete;

  // The whole run. Raises when the databases cannot be locked (the run did not
  // start) and when an error escapes the run; returns whether no error remains.
  bool StartCheck();
  void RequestStop() { FStopChecking = true; }
  void LockDatabases();
  void UnlockDatabases();
  // The per-database sequence; returns whether no error remains.
  bool RunCheck();

  bool Checking() const { return FChecking; }
  bool StopChecking() const { return FStopChecking; }
  bool Repairing() const { return FRepairing; }
  // The summary of the last run that ended (empty before).
  const std::string& Summary() const { return FSummary; }
  // The repair's backups and side files (repair_backups.h).
  TRunBackups& Backups() { return FBackups; }
  // The last run that ended was stopped before it finished.
  bool Stopped() const { return FStopped; }

  // The held main tables and the work table.
  qdb::TQdbTable tblJobs;
  qdb::TQdbTable tblLibSections;
  qdb::TQdbTable tbl2;

  // The physical phase of one database; true when every table passed.
  bool CheckPhysicalIntegrity(TAppDatabase db, const std::string& folderWithSeparator,
                              std::span<const TTableInfoRec> tables);

  // The logical checks; each may only set its errors flag.
  void CheckJobFolders(bool& errors);
  void CheckUserAccounts(bool& errors);
  void CheckJobs(bool& errors);
  void CheckOrphanResources(bool& errors);
  void CheckOrphanItems(bool& errors);
  void CheckOrphanSubJobs(bool& errors);
  void CheckFolderContents(bool& errors);
  void CheckLabourRates(bool& errors);
  void CheckItemOrder(bool& errors);
  void CheckResourceOrder(bool& errors);
  void CheckSubJobOrder(bool& errors);
  void CheckJobLocks(bool& errors);
  void CheckMissingSections(bool& errors);
  void CheckSuppliers(bool& errors);
  void CheckOrphanItemResources(bool& errors);
  // The folder and job lists the Jobs checks build.
  void FreeWorkingLists();

  // The first line of a job's Description, abbreviated to 40 characters, as
  // UTF-8 for the log; "???" when there is no such job or no Description.
  // Looks the job up in tblJobs without moving its current record.
  std::string GetJobDescription(int32_t jobID);

  // The working lists of the Jobs run (valid from the folder check on).
  TJFolderList FJFolders;  // FJFolderIDs and FJFolderData at the same positions
  int32_t FSUfid = 0;      // the SuperUser folder, 0 = none
  TJobIDList FJobIDs;
  TResourceOrders FResourceOrders;

 private:
  bool RunDatabaseBlock(TAppDatabase db, const std::string& folder, int busySteps,
                        const std::function<bool()>& logicalChecks);
  bool RunJobsChecks();
  bool RunLibraryChecks();
  void LogStarted(const std::string& db, const std::string& folder);
  void LogEnded(const std::string& db);
  void ProcessTable(const TTableInfoRec& row, const std::string& folder, const std::string& zipPath,
                    bool& result);

  // The frame of every logical check: the title, one level deeper for its
  // lines; any exception cancels pending changes of tbl2 and tblJobs, is logged
  // at kind 3 and sets `errors`; on every way out the level is restored,
  // `atExit` runs and the work table is closed.
  void LogicalCheck(const std::string& title, bool& errors, const std::function<void()>& body,
                    const std::function<void()>& atExit = {});
  void Log(uint16_t kind, const std::string& text);
  // Writes the held main tables' changes to disk; a failure is logged (kind 3)
  // and sets `errors`.
  void FlushHeldTables(bool& errors);
  void OpenWorkTable(const std::string& tableName, const std::string& indexName = {});
  // The work table on that table, closed (a check that may not need to read it
  // opens it when it does).
  void PointWorkTable(const std::string& tableName, const std::string& indexName = {});
  // A table component of its own on a table of the Jobs (or Library) database.
  std::unique_ptr<qdb::TQdbTable> PrivateJobsTable(const std::string& tableName,
                                                   TAppDatabase db = TAppDatabase::Jobs);
  // The folder operations of the folder and user checks.
  void MoveFolder(int32_t folderID, int32_t newParentID, const std::string& destination);
  int32_t CreateUserRootFolder(const std::string& name, qdb::TQdbTable* table);
  void ConvertToNormalFolder(const std::string& name);
  void FolderWalks(bool& errors);
  void NoteOrphanJobMoved(int32_t jobID);
  // Judges the display orders of one group of records of the work table (read
  // in the order a range on the group's values shows them) and, in repair mode,
  // renumbers them inside that range. `context` names the group in the log; it
  // is asked for only when there is something to log.
  void CheckDisplayOrder(std::vector<TCDORec>& list, const std::function<std::string()>& context,
                         const std::string& keyFieldName, const std::vector<qdb::TQdbVariant>& range, bool& errors);
  // CheckItemOrder and CheckSubJobOrder: the records of each job in turn.
  void CheckJobGroupsOrder(const std::string& title, const std::string& table, const std::string& indexName,
                           const std::string& keyFieldName, bool& errors);
  // Inserts a container job with `jobID` into tblJobs.
  void InsertContainerJob(int32_t jobID, const std::string& description, bool masterJob);
  // CheckOrphanItems and CheckOrphanSubJobs: the records of `table` whose JobID
  // is no known job.
  struct TOrphanParentCheck {
    const char* Title;
    const char* Table;
    const char* DescriptionField;
    int FirstReference;
    const char* OrphanLine;
    const char* ContainerDescription;
    bool MasterJob;
    const char* RepairLine;
  };
  void CheckOrphanJobRecords(const TOrphanParentCheck& check, bool& errors);

  IRunView& FView;
  TRunDatabases FDatabases;
  qdb::TQdbEngine& FEngine;
  TRunChoices FChoices;
  bool FChecking = false;
  bool FStopChecking = false;
  bool FRepairing = false;
  int FCurrentLevel = 0;
  std::string FSummary;
  TRunBackups FBackups{tbl2};
  bool FStopped = false;
  // The database block that runs, and the last table or check it finished
  // (or began, for a check that a stop cut short).
  std::string FCurrentDatabase;
  TRunPoint FLastDone;
};

// The current local date and time as the log's titles show it.
std::string LogDateTime(std::time_t when = std::time(nullptr));

}  // namespace quan
