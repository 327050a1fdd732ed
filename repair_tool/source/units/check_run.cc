#include "repair_tool/source/units/check_run.h"

#include <functional>
#include <utility>

#include "app/platform_folders.h"
#include "app/qvant_exception.h"
#include "app/settings_paths.h"
#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/units/databases_dm.h"
#include "repair_tool/source/units/repair_log.h"
#include "repair_tool/source/units/startup.h"

namespace quan {
namespace {

constexpr uint16_t kAccessDenied = 11013;

// Used while unlocking, also from the destructor, where an escaping exception would end the
// program.
void CloseIgnoringErrors(qdb::TQdbTable& table) {
  try {
    if (table.Active()) table.Close();
  } catch (...) {
  }
}

}  // namespace

TRunDatabases ResolvedRunDatabases() {
  TRunDatabases d;
  d.JobsFolder = JobsFolder();
  d.LibraryFolder = LibraryFolder();
  d.JobsBlankZip = BlankZipPath(InstallationKind(), SharedProductFolder(), JobsFolder(), TDatabaseId::Jobs);
  d.LibraryBlankZip =
      BlankZipPath(InstallationKind(), SharedProductFolder(), LibraryFolder(), TDatabaseId::Library);
  d.KeepBackupSets = ReadKeepBackupSets(OptionsIniPath());
  return d;
}

const char* SummaryMessage(bool noErrorRemains, bool repairing) {
  if (noErrorRemains) return repairing ? "Any errors were repaired, none remain." : "No errors were detected.";
  return repairing ? "Errors remain unrepaired." : "Errors were detected.";
}

std::string StoppedMessage(const TRunPoint& last) {
  const std::string opening = "The run was stopped before it finished: ";
  if (last.Database.empty()) return opening + "no table was checked.";
  if (!last.Check.empty()) return opening + last.Database + " database, \"" + last.Check + "\" was the last check run.";
  return opening + last.Database + " database, table <" + last.Table + "> was the last one checked.";
}

TCheckRun::TCheckRun(IRunView& view, TRunDatabases databases, TLogicalSequences sequences, qdb::TQdbEngine& engine)
    : FView(view),
      FDatabases(std::move(databases)),
      FSequences(std::move(sequences)),
      FEngine(engine),
      FContext(view, engine) {
  qdb::TQdbTable& tblJobs = FContext.tblJobs;
  qdb::TQdbTable& tblLibSections = FContext.tblLibSections;
  qdb::TQdbTable& tbl2 = FContext.tbl2;
  tblJobs.SetDatabaseName(TDatabasesDM::kJobsDatabaseName);
  tblJobs.SetTableName("Jobs");
  tblJobs.SetExclusive(true);
  // A held table whose index file is lost is not held (its open would make a
  // fresh index file without the secondary indexes): the physical phase
  // reports it and a repair rebuilds it from the blank database.
  tblJobs.KeepMissingIndexFile = true;
  tblLibSections.SetDatabaseName(TDatabasesDM::kLibraryDatabaseName);
  tblLibSections.SetTableName("Sections");
  tblLibSections.SetExclusive(true);
  tblLibSections.KeepMissingIndexFile = true;
  tbl2.SetExclusive(true);
  RouteTableEvents(tbl2, FView);
  FBackups.KeepSets = FDatabases.KeepBackupSets;
}

TCheckRun::~TCheckRun() { UnlockDatabases(); }

void TCheckRun::UnlockDatabases() {
  CloseIgnoringErrors(FContext.tblJobs);
  CloseIgnoringErrors(FContext.tblLibSections);
}

// A refusal with 11013 (another program holds the table exclusively) stops the
// run before it starts; any other failure to open is left to the physical
// phase, which reports the table's errors.
void TCheckRun::LockDatabases() {
  UnlockDatabases();
  const TRunChoices choices = FView.Choices();
  if (choices.CheckJobs) {
    try {
      FContext.tblJobs.Open();
    } catch (const qdb::EQdbEngineError& e) {
      if (e.ErrorCode() == kAccessDenied)
        throw EDBRepairLockException(
            "Unable to lock the Jobs database for exclusive access.\r\nPlease ensure that no other copies of any "
            "Quantiva program are running, then try again.");
    } catch (const qdb::Exception&) {
    }
  }
  if (choices.CheckLibrary) {
    try {
      FContext.tblLibSections.Open();
    } catch (const qdb::EQdbEngineError& e) {
      if (e.ErrorCode() == kAccessDenied) {
        CloseIgnoringErrors(FContext.tblJobs);
        throw qdb::Exception(
            "Unable to lock the Library database for exclusive access.\r\nPlease ensure that no other copies of "
            "any Quantiva program are running, then try again.");
      }
    } catch (const qdb::Exception&) {
    }
  }
}

bool TCheckRun::StartCheck() {
  LockDatabases();
  struct TAlways {
    TCheckRun& Run;
    ~TAlways() {
      Run.FChecking = false;
      Run.FContext.FStopChecking = false;
      Run.FView.RunEnded();
      Run.UnlockDatabases();
    }
  } always{*this};
  FView.RunStarted();
  FView.ClearLog();
  FChecking = true;
  FContext.FStopChecking = false;
  FStopped = false;
  FContext.FLastDone = {};
  const bool result = RunCheck();
  FView.AutoSaveLog();
  return result;
}

void TCheckRun::LogStarted(const std::string& db, const std::string& folder) {
  FView.AddLogLine(0, lkRunTitle,
                   FillText("Check of %s Database (%s) Started %s",
                            {db, platform::IncludeTrailingPathDelimiter(folder), LogDateTime()}));
}

void TCheckRun::LogEnded(const std::string& db) {
  FView.AddLogLine(
      0, lkRunTitle,
      FillText(FContext.FStopChecking ? "Check of %s Database Aborted %s" : "Check of %s Database Finished %s",
               {db, LogDateTime()}));
}

// One database's block: its titles, the busy indicator, the physical phase and,
// when every table passed, `logicalChecks` (which returns whether the data holds
// errors). Returns whether no error remains in the database.
bool TCheckRun::RunDatabaseBlock(TAppDatabase db, const std::string& folder, int busySteps,
                                 const std::function<bool(TCheckContext&)>& logicalChecks) {
  const std::string name = DatabaseName(db);
  FContext.FCurrentDatabase = name;
  bool result = true;
  FContext.tbl2.SetDatabaseName(db == TAppDatabase::Jobs ? TDatabasesDM::kJobsDatabaseName
                                                         : TDatabasesDM::kLibraryDatabaseName);
  FContext.FCurrentLevel = 0;
  LogStarted(name, folder);
  FView.BeginBusy(FillText("Processing %s Database...", {name}), busySteps);
  struct TAlways {
    TCheckRun& Run;
    ~TAlways() { Run.FView.EndBusy(); }
  };
  {
    TAlways always{*this};
    TCheckContext::TDeeper deeper(FContext);  // level 1 inside the block
    if (!CheckPhysicalIntegrity(db, platform::IncludeTrailingPathDelimiter(folder), TableList(db))) {
      FView.AddLogLine(0, lkError, "Errors were detected during Physical Integrity Check - Cannot proceed further");
      result = false;
    } else {
      FView.StepBusy();
      // The sequence's working lists go when it ends (also by an exception).
      bool errors = logicalChecks && logicalChecks(FContext);
      // The block's writes are on disk before it is reported finished.
      FContext.FlushHeldTables(errors);
      if (errors) {
        FView.AddLogLine(0, lkError, FillText("The %s database contains errors", {name}));
        result = false;
      }
    }
  }
  LogEnded(name);
  return result;
}

bool TCheckRun::RunCheck() {
  FChoices = FView.Choices();
  FContext.FRepairing = FChoices.Mode == TRunMode::RepairNOptimize;
  const bool repairing = FContext.FRepairing;
  FBackups.BeginRun();
  bool r = true;
  // Stop is not tested between the blocks: after a stop each remaining phase
  // and check returns at once, so a chosen Library block still logs its titles.
  if (FChoices.CheckJobs) r = RunDatabaseBlock(TAppDatabase::Jobs, FDatabases.JobsFolder, 16, FSequences.Jobs) && r;
  if (FChoices.CheckLibrary) {
    if (FChoices.CheckJobs) FView.AddLogLine(0, lkPlain, "");
    r = RunDatabaseBlock(TAppDatabase::Library, FDatabases.LibraryFolder, 4, FSequences.Library) && r;
  }
  // A stopped run judges only what it saw before the stop: its summary says
  // that it did not finish, never that no error remains.
  FStopped = FContext.FStopChecking;
  const std::string summary = FStopped ? StoppedMessage(FContext.FLastDone) : SummaryMessage(r, repairing);
  // Where the repair's backups went, as the log's last line (a line of our
  // own; the summary message keeps its text).
  if (repairing && !FBackups.SummaryText().empty()) FView.AddLogLine(0, lkPlain, FBackups.SummaryText());
  FView.ShowMessage(FStopped ? TMessageKind::Warning : TMessageKind::Information, summary);
  return r;
}

}  // namespace quan
