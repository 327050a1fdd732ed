// The physical integrity phase of one database: each table of the database's
// list is verified, or repaired (after its index file was optionally replaced
// from the blank-database archive), and then optimized; the lines logged here
// are the phase's own, the engine's findings go to IRunView::EngineLogLine.
#include <filesystem>

#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/units/blank_index.h"
#include "repair_tool/source/units/check_run.h"
#include "repair_tool/source/units/reference_repair.h"
#include "repair_tool/source/units/repair_log.h"
#include "repair_tool/source/units/run_texts.h"

namespace quan {
bool TCheckRun::CheckPhysicalIntegrity(TAppDatabase db, const std::string& folderWithSeparator,
                                       std::span<const TTableInfoRec> tables) {
  bool result = true;
  FContext.Log(lkSectionTitle, "Physical Data Integrity Check");
  TCheckContext::TDeeper deeper(FContext);

  const std::string zipPath = db == TAppDatabase::Jobs ? FDatabases.JobsBlankZip : FDatabases.LibraryBlankZip;
  if (!FContext.StopChecking() && FContext.Repairing() && FView.Choices().ReconstructIndexes &&
      !std::filesystem::exists(zipPath)) {
    FContext.Log(lkError, FillText("The ZIP file containing blank database files <%s> does not exist", {zipPath}));
    return false;
  }
  if (FContext.Repairing()) FBackups.BeginDatabase(folderWithSeparator);
  const int count = static_cast<int>(tables.size());
  for (int index = 0; index < count; ++index) {
    if (FContext.StopChecking()) break;
    FView.TableStarted(FContext.FCurrentDatabase, tables[index].TableName, index, count);
    bool passed = true;
    ProcessTable(tables[index], folderWithSeparator, zipPath, passed);
    FView.TableEnded(tables[index].TableName, passed);
    if (!passed) result = false;
  }
  if (FChoices.Mode != TRunMode::CheckOnly) {
    FContext.Log(lkPlain, "Cleaning up");
    DeleteEngineBackups(folderWithSeparator, {[this](int units) { FView.StartStep(units); },
                                              [this] { FView.StepDone(); }, [this] { FView.EndStep(); }},
                        FEngine.LockFileName());
  }
  // Lines of our own: what the repair's backups and side files kept, and where.
  if (FContext.Repairing())
    for (const std::string& line : FBackups.EndDatabase()) FContext.Log(lkPlain, line);
  return result;
}

void TCheckRun::ProcessTable(const TTableInfoRec& row, const std::string& folder, const std::string& zipPath,
                             bool& result) {
  const uint16_t indent = static_cast<uint16_t>(FContext.CurrentLevel());
  qdb::TQdbTable& tbl2 = FContext.tbl2;
  const std::string table = row.TableName;
  FView.StartStep(100);
  tbl2.SetTableName(table);
  // The held main table is released while its own row is processed, for each
  // engine operation only and after the operation's line is logged (a log
  // line may wait on the window or on a slow reader of standard output), so
  // that the only moments another program could take the table are the
  // operations' own opens. A program that took it meanwhile makes the held
  // table's open fail: the run no longer holds the database and stops.
  qdb::TQdbTable* held = nullptr;
  for (qdb::TQdbTable* main : {&FContext.tblJobs, &FContext.tblLibSections})
    if (table == main->TableName() && tbl2.DatabaseName() == main->DatabaseName()) held = main;
  const auto release = [held] {
    if (held != nullptr && held->Active()) held->Close();
  };
  const auto holdAgain = [&] {
    if (held == nullptr || held->Active()) return;
    try {
      held->Open();
    } catch (const qdb::EQdbEngineError& e) {
      if (e.ErrorCode() != 11013) return;  // any other failure: the phase reports the table's errors
      FView.AddLogLine(indent, lkError,
                       "Another program opened table <" + table + "> while it was processed: the " +
                           FContext.FCurrentDatabase + " database is no longer held exclusively and the run stops");
      result = false;
      RequestStop();
    } catch (...) {
    }
  };

  bool passed = false;
  const TTableLineSink tableLine = [&](uint16_t kind, const std::string& text) {
    FView.AddLogLine(static_cast<uint16_t>(indent + 1), kind, text);
  };
  // After the repair (also one that failed): the table's side file closed,
  // its copy dropped when the table came out byte-identical.
  struct TAfterRepair {
    TRunBackups* Backups;
    const std::string& Table;
    bool FoundNothing = false;
    ~TAfterRepair() {
      if (Backups != nullptr) Backups->AfterTable(Table, FoundNothing);
    }
  };
  try {
    if (FContext.Repairing()) {
      const bool reconstruct = FView.Choices().ReconstructIndexes;
      if (reconstruct)
        FView.AddLogLine(indent, lkPlain, FillText("Repairing and Reconstructing Index of table <%s>", {table}));
      else
        FView.AddLogLine(indent, lkPlain, FillText("Repairing table <%s>", {table}));
      {
        // The copy is taken before anything of the table is replaced.
        TAfterRepair after{nullptr, table};
        release();
        FBackups.BeforeTable(table);
        after.Backups = &FBackups;
        if (reconstruct) ExtractBlankIndex(zipPath, folder, table, FEngine.TableIndexExtension());
        TReferenceRepair repaired{.Passed = true};
        if (!FContext.StopChecking()) {
          FContext.FLastDone = {FContext.FCurrentDatabase, table, {}};
          repaired = RepairTableWithReference(tbl2, zipPath, tableLine);
          after.FoundNothing = repaired.FoundNothing && !reconstruct;
        }
        passed = repaired.Passed;  // whatever the repair reports
      }
    } else {
      FView.AddLogLine(indent, lkPlain, FillText("Verifying table <%s>", {table}));
      FContext.FLastDone = {FContext.FCurrentDatabase, table, {}};
      release();
      CompareTableWithReference(tbl2, zipPath, tableLine);
      passed = tbl2.VerifyTable();
    }
    holdAgain();
    if (passed && FChoices.Mode != TRunMode::CheckOnly && !FContext.StopChecking()) {
      FView.AddLogLine(indent, lkPlain, FillText("Optimizing table <%s>", {table}));
      release();
      tbl2.OptimizeTable(row.OptimizeIX, false);
    }
  } catch (const std::exception& e) {
    FView.AddLogLine(static_cast<uint16_t>(indent + 1), lkCaughtError, qdb::MessageToUtf8(e.what()));
    result = false;
  }
  if (!passed) result = false;
  holdAgain();
  FView.EndStep();
}

}  // namespace quan
