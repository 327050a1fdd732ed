// The physical integrity phase of one database: each table of the database's
// list is verified, or repaired (after its index file was optionally replaced
// from the blank-database archive), and then optimized; the lines logged here
// are the phase's own, the engine's findings go to IRunView::EngineLogLine.
//
// The tables may be processed several at once, each on a worker thread with
// an engine session of its own (table_workers.h). What the view sees is the
// same as when they are processed one after another: a table's calls are held
// (held_run_view.h) until every table before it has been handed on, and all
// of them reach the view on the controller's thread. What the run's backups
// keep comes out as in a run of one table after another too: the copies of
// the tables before their repairs are taken in the list's order, and so are
// the closes of the repairs (side file closed, unchanged copy dropped), each
// before its table's optimize; the work table and the backups they use serve
// one thread at a time. A held main table's row is processed by the
// controller alone, once the tables before it are done and before any after
// it starts, so that the held table is released only for its own operations.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/units/blank_index.h"
#include "repair_tool/source/units/check_run.h"
#include "repair_tool/source/units/held_run_view.h"
#include "repair_tool/source/units/reference_repair.h"
#include "repair_tool/source/units/repair_log.h"
#include "repair_tool/source/units/run_texts.h"
#include "repair_tool/source/units/table_workers.h"

namespace quan {

// One table's way through the phase.
struct TCheckRun::TTableTask {
  const TTableInfoRec* Row = nullptr;
  std::string Table;
  uint16_t Indent = 0;
  qdb::TQdbTable* Held = nullptr;  // the held main table of this row, if any
  bool Reconstruct = false;
  std::string ZipPath;        // the database's blank archive: the table's reference
  bool Ready = false;         // prepared: its operations may run
  bool BackedUp = false;      // the copy was taken: the repair's close is owed
  bool FoundNothing = false;  // the repair found nothing (and no index was replaced)
  bool Begun = false;         // its verify or repair began (what a stopped run names)
  bool Passed = false;
  bool Failed = false;
};

// What the controller and the workers share while a database's tables run,
// under one mutex.
struct TCheckRun::TPhaseState {
  // A table's repair close: not reached yet, made, or not owed (no copy was
  // taken: no repair, or its copy was refused).
  enum class TAfter { NotYet, Done, NotOwed };
  struct TSlot {
    TTableTask Task;
    std::unique_ptr<THeldRunView> View;
    TAfter After = TAfter::NotYet;
    bool Done = false;
    bool Started = false;  // TableStarted was called
  };
  std::mutex Section;
  std::condition_variable Changed;
  bool News = false;
  int CopyTurn = 0;   // the table whose copy may be taken
  int CloseTurn = 0;  // every table before it is closed (or owes no close)
  std::vector<std::unique_ptr<TSlot>> Slots;

  void Notify() {
    {
      const std::lock_guard<std::mutex> guard(Section);
      News = true;
    }
    Changed.notify_all();
  }
  // REQUIRES: Section held.
  void AdvanceCloses() {
    while (CloseTurn < static_cast<int>(Slots.size()) && Slots[CloseTurn]->After != TAfter::NotYet) ++CloseTurn;
    News = true;
  }
};

bool TCheckRun::CheckPhysicalIntegrity(TAppDatabase db, const std::string& folderWithSeparator,
                                       std::span<const TTableInfoRec> tables) {
  FContext.Log(lkSectionTitle, "Physical Data Integrity Check");
  TCheckContext::TDeeper deeper(FContext);

  const std::string zipPath = db == TAppDatabase::Jobs ? FDatabases.JobsBlankZip : FDatabases.LibraryBlankZip;
  if (!FContext.StopChecking() && FContext.Repairing() && FView.Choices().ReconstructIndexes &&
      !std::filesystem::exists(zipPath)) {
    FContext.Log(lkError, FillText("The ZIP file containing blank database files <%s> does not exist", {zipPath}));
    return false;
  }
  if (FContext.Repairing()) FBackups.BeginDatabase(folderWithSeparator);
  const bool result = ProcessTables(tables, folderWithSeparator, zipPath);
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

bool TCheckRun::ProcessTables(std::span<const TTableInfoRec> tables, const std::string& folder,
                              const std::string& zipPath) {
  const int workers = std::min(PhysicalPhaseWorkers(FChoices.Jobs), static_cast<int>(tables.size()));
  if (workers > 1 && !FContext.StopChecking()) return ProcessTablesOnWorkers(tables, folder, zipPath, workers);
  bool result = true;
  const int count = static_cast<int>(tables.size());
  for (int index = 0; index < count; ++index) {
    if (FContext.StopChecking()) break;
    FView.TableStarted(FContext.FCurrentDatabase, tables[index].TableName, index, count);
    bool passed = true;
    ProcessTable(tables[index], folder, zipPath, passed);
    FView.TableEnded(tables[index].TableName, passed);
    if (!passed) result = false;
  }
  return result;
}

// Algorithm: the tables on worker threads, their calls to the view in the
// list's order.
//  1. The workers are made for the database (each a session, a database and
//     a table component of its own).
//  2. While no stop was asked for and a worker is free, the next table is
//     handed to it: its first line, for a repair its copy (once the table
//     before it has taken its copy) and archive index, its verify or repair,
//     for a repair its close (once every table before it is closed), and its
//     optimize; its lines and view calls are held. A held main table's row
//     is not handed on: once every table before it is done the controller
//     processes it alone, as one after another would.
//  3. The first table not yet handed on to the view (the head) is started
//     there; what it holds is handed on as it comes, and while the head runs
//     the step indicator is called regularly (the window's Stop, quan_dbcheck's
//     interrupts). When the head is done its last calls, its step's end and
//     its outcome follow, and the next table is the head.
//  4. After a stop no table is handed on; those that run finish and are
//     handed on in their order, then the phase ends.
bool TCheckRun::ProcessTablesOnWorkers(std::span<const TTableInfoRec> tables, const std::string& folder,
                                       const std::string& zipPath, int workerCount) {
  using TSlot = TPhaseState::TSlot;
  using TAfter = TPhaseState::TAfter;
  TPhaseState state;
  const int count = static_cast<int>(tables.size());
  for (int i = 0; i < count; ++i) {
    state.Slots.push_back(std::make_unique<TSlot>());
    state.Slots.back()->Task = NewTask(tables[i]);
  }
  // Step 1. The workers are ended (their running tables finished) on every
  // way out.
  TTableWorkers workers(FEngine, FContext.tbl2, workerCount, [&state] { state.Notify(); });

  int next = 0;  // the next table to hand to a worker
  int head = 0;  // the next table to hand on to the view
  bool result = true;
  while (head < count) {
    // Step 2.
    while (next < count && !FContext.StopChecking() && state.Slots[next]->Task.Held == nullptr && workers.Free()) {
      const int index = next++;
      TSlot& slot = *state.Slots[index];
      slot.View = std::make_unique<THeldRunView>(FView.Choices(), [&state] { state.Notify(); });
      slot.Task.Reconstruct = FContext.Repairing() && FView.Choices().ReconstructIndexes;
      slot.View->StartStep(100);
      workers.Start([this, &state, &slot, index, folder, zipPath](qdb::TQdbTable& table) {
        bool copyTurnPassed = false;
        const auto passCopyTurn = [&] {
          {
            const std::lock_guard<std::mutex> guard(state.Section);
            state.CopyTurn = index + 1;
          }
          state.Changed.notify_all();
          copyTurnPassed = true;
        };
        const auto inCopyTurn = [&](const std::function<void()>& copy) {
          {
            std::unique_lock<std::mutex> lock(state.Section);
            state.Changed.wait(lock, [&] { return state.CopyTurn == index; });
          }
          struct TPass {
            const decltype(passCopyTurn)& Pass;
            ~TPass() { Pass(); }
          } pass{passCopyTurn};
          copy();
        };
        const auto close = [&] {
          {
            std::unique_lock<std::mutex> lock(state.Section);
            state.Changed.wait(lock, [&] { return state.CloseTurn == index; });
          }
          AfterRepair(slot.Task);
          {
            const std::lock_guard<std::mutex> guard(state.Section);
            slot.After = TAfter::Done;
            state.AdvanceCloses();
          }
          state.Changed.notify_all();
        };
        try {
          PrepareTable(slot.Task, *slot.View, folder, zipPath, inCopyTurn);
          if (FContext.Repairing() && !copyTurnPassed) inCopyTurn([] {});
          if (slot.Task.Ready) {
            table.SetTableName(slot.Task.Table);
            RouteTableEvents(table, *slot.View);
            OperateTable(slot.Task, table, *slot.View, close);
          } else if (slot.Task.BackedUp) {
            close();
          }
        } catch (...) {
          slot.Task.Failed = true;
          // The tables after it wait for its turn to pass.
          if (FContext.Repairing() && !copyTurnPassed) inCopyTurn([] {});
        }
        {
          const std::lock_guard<std::mutex> guard(state.Section);
          // No copy, or a close left out by a stray exception (the copy then
          // stays: one too many loses nothing).
          if (slot.After == TAfter::NotYet) slot.After = TAfter::NotOwed;
          state.AdvanceCloses();
          slot.Done = true;
          state.News = true;
        }
        state.Changed.notify_all();
      });
    }
    if (head == next && (next == count || FContext.StopChecking())) break;
    if (head == next && state.Slots[next]->Task.Held == nullptr) {
      // Every table handed on is done; its worker is about to be free.
      std::unique_lock<std::mutex> lock(state.Section);
      state.Changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return state.News; });
      state.News = false;
      continue;
    }
    if (head == next) {
      // A held main table's row, with nothing else running.
      TSlot& slot = *state.Slots[next];
      FView.TableStarted(FContext.FCurrentDatabase, slot.Task.Table, next, count);
      bool passed = true;
      ProcessTable(*slot.Task.Row, folder, zipPath, passed);
      FView.TableEnded(slot.Task.Table, passed);
      if (!passed) result = false;
      {
        const std::lock_guard<std::mutex> guard(state.Section);
        state.CopyTurn = next + 1;
        slot.After = TAfter::Done;
        state.AdvanceCloses();
        slot.Done = true;
      }
      ++next;
      ++head;
      continue;
    }
    // Step 3.
    TSlot& slot = *state.Slots[head];
    if (!slot.Started) {
      FView.TableStarted(FContext.FCurrentDatabase, slot.Task.Table, head, count);
      slot.Started = true;
    }
    slot.View->Release(FView);
    bool done;
    {
      const std::lock_guard<std::mutex> guard(state.Section);
      done = slot.Done;
    }
    if (done) {
      slot.View->Release(FView);
      FView.EndStep();
      if (slot.Task.Begun) FContext.FLastDone = {FContext.FCurrentDatabase, slot.Task.Table, {}};
      FView.TableEnded(slot.Task.Table, !slot.Task.Failed);
      if (slot.Task.Failed) result = false;
      ++head;
      continue;
    }
    FView.StepDone();
    std::unique_lock<std::mutex> lock(state.Section);
    state.Changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return state.News; });
    state.News = false;
  }
  return result;
}

TCheckRun::TTableTask TCheckRun::NewTask(const TTableInfoRec& row) {
  TTableTask task;
  task.Row = &row;
  task.Table = row.TableName;
  task.Indent = static_cast<uint16_t>(FContext.CurrentLevel());
  for (qdb::TQdbTable* main : {&FContext.tblJobs, &FContext.tblLibSections})
    if (task.Table == main->TableName() && FContext.tbl2.DatabaseName() == main->DatabaseName()) task.Held = main;
  return task;
}

void TCheckRun::RouteTableEvents(qdb::TQdbTable& table, IRunView& sink) {
  table.OnVerifyLog = table.OnRepairLog = [&table, &sink](qdb::TQdbComponent*, const std::string& line) {
    sink.EngineLogLine(table.TableName(), qdb::MessageToUtf8(line));
  };
  table.OnVerifyProgress = table.OnRepairProgress = [&table, &sink](qdb::TQdbComponent*, const std::string& step,
                                                                    uint16_t percent) {
    sink.OperationProgress(table.TableName(), qdb::MessageToUtf8(step), percent);
  };
  table.OnCoverage = [&table, &sink](qdb::TQdbComponent*, const qdb::TTableCoverage& coverage) {
    sink.TableCoverage(table.TableName(), qdb::MessageToUtf8(qdb::CoverageLine(coverage)));
  };
  table.OnRepairNote = [this](qdb::TQdbComponent*, const qdb::TRepairNote& note) {
    const std::lock_guard<std::mutex> guard(FBackupsSection);
    FBackups.Note(note);
  };
}

void TCheckRun::ProcessTable(const TTableInfoRec& row, const std::string& folder, const std::string& zipPath,
                             bool& result) {
  TTableTask task = NewTask(row);
  task.Reconstruct = FContext.Repairing() && FView.Choices().ReconstructIndexes;
  FView.StartStep(100);
  FContext.tbl2.SetTableName(task.Table);
  PrepareTable(task, FView, folder, zipPath, [](const std::function<void()>& copy) { copy(); });
  if (task.Ready) OperateTable(task, FContext.tbl2, FView, [&] { AfterRepair(task); });
  else if (task.BackedUp) AfterRepair(task);
  HoldAgain(task, FView);
  if (task.Begun) FContext.FLastDone = {FContext.FCurrentDatabase, task.Table, {}};
  if (task.Failed) result = false;
  FView.EndStep();
}

// The held main table is released while its own row is processed, for each
// engine operation only and after the operation's line is logged (a log
// line may wait on the window or on a slow reader of standard output), so
// that the only moments another program could take the table are the
// operations' own opens. A program that took it meanwhile makes the held
// table's open fail: the run no longer holds the database and stops.
void TCheckRun::ReleaseHeld(const TTableTask& task) {
  if (task.Held != nullptr && task.Held->Active()) task.Held->Close();
}

void TCheckRun::HoldAgain(TTableTask& task, IRunView& sink) {
  if (task.Held == nullptr || task.Held->Active()) return;
  try {
    task.Held->Open();
  } catch (const qdb::EQdbEngineError& e) {
    if (e.ErrorCode() != 11013) return;  // any other failure: the phase reports the table's errors
    sink.AddLogLine(task.Indent, lkError,
                    "Another program opened table <" + task.Table + "> while it was processed: the " +
                        FContext.FCurrentDatabase + " database is no longer held exclusively and the run stops");
    task.Failed = true;
    RequestStop();
  } catch (...) {
  }
}

// The table's first line and, for a repair, what must come before it: the
// copy of the table's files (before anything of the table is replaced) and
// the index file from the blank archive.
void TCheckRun::PrepareTable(TTableTask& task, IRunView& sink, const std::string& folder, const std::string& zipPath,
                             const std::function<void(const std::function<void()>&)>& inTurn) {
  const std::string& table = task.Table;
  task.ZipPath = zipPath;
  try {
    if (FContext.Repairing()) {
      if (task.Reconstruct)
        sink.AddLogLine(task.Indent, lkPlain, FillText("Repairing and Reconstructing Index of table <%s>", {table}));
      else
        sink.AddLogLine(task.Indent, lkPlain, FillText("Repairing table <%s>", {table}));
      ReleaseHeld(task);
      // The archive's reader is not for several threads at once (its time
      // conversions share the C library's time zone state): the index file
      // is taken in the copy's turn too.
      inTurn([&] {
        const std::lock_guard<std::mutex> guard(FBackupsSection);
        FContext.tbl2.SetTableName(table);
        FBackups.BeforeTable(table);
        task.BackedUp = true;
        if (task.Reconstruct) ExtractBlankIndex(zipPath, folder, table, FEngine.TableIndexExtension());
      });
    } else {
      sink.AddLogLine(task.Indent, lkPlain, FillText("Verifying table <%s>", {table}));
    }
    task.Ready = true;
  } catch (const std::exception& e) {
    sink.AddLogLine(static_cast<uint16_t>(task.Indent + 1), lkCaughtError, qdb::MessageToUtf8(e.what()));
    task.Failed = true;
  }
}

// The table's verify or repair and, when it passed, its optimize, on
// `table` (the work table, or a worker's) and with its lines to `sink`.
// `afterRepair` closes the repair's side file and copy (also after a repair
// that failed), before the optimize changes the table's files.
void TCheckRun::OperateTable(TTableTask& task, qdb::TQdbTable& table, IRunView& sink,
                             const std::function<void()>& afterRepair) {
  const std::string& name = task.Table;
  bool passed = false;
  // Lines of the table's comparison with its blank copy, under its line.
  const TTableLineSink tableLine = [&](uint16_t kind, const std::string& text) {
    sink.AddLogLine(static_cast<uint16_t>(task.Indent + 1), kind, text);
  };
  try {
    if (FContext.Repairing()) {
      // Passed whatever the repair reports, unless it could neither repair
      // nor salvage the table.
      TReferenceRepair repaired{.Passed = true};
      try {
        if (!FContext.StopChecking()) {
          task.Begun = true;
          repaired = RepairTableWithReference(table, task.ZipPath, tableLine);
          task.FoundNothing = repaired.FoundNothing && !task.Reconstruct;
        }
      } catch (...) {
        afterRepair();
        throw;
      }
      afterRepair();
      passed = repaired.Passed;
    } else {
      task.Begun = true;
      ReleaseHeld(task);
      CompareTableWithReference(table, task.ZipPath, tableLine);
      passed = table.VerifyTable();
    }
    HoldAgain(task, sink);
    if (passed && FChoices.Mode != TRunMode::CheckOnly && !FContext.StopChecking()) {
      sink.AddLogLine(task.Indent, lkPlain, FillText("Optimizing table <%s>", {name}));
      ReleaseHeld(task);
      table.OptimizeTable(task.Row->OptimizeIX, false);
    }
  } catch (const std::exception& e) {
    sink.AddLogLine(static_cast<uint16_t>(task.Indent + 1), lkCaughtError, qdb::MessageToUtf8(e.what()));
    task.Failed = true;
  }
  task.Passed = passed;
  if (!passed) task.Failed = true;
}

// The repair's close: its side file, and its copy dropped when the table
// came out byte-identical.
void TCheckRun::AfterRepair(TTableTask& task) {
  if (!task.BackedUp) return;
  const std::lock_guard<std::mutex> guard(FBackupsSection);
  FContext.tbl2.SetTableName(task.Table);
  FBackups.AfterTable(task.Table, task.FoundNothing);
}

}  // namespace quan
