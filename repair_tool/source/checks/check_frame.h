// The frame every logical check runs in, and what the checks of both databases
// share: the run's context (check_context.h: the table components, the mode,
// the stop flag, the log), the work table's pointing and private tables.
//
// A check (LogicalCheck):
//   1. Logs its title at the current level (kind 2); its lines go one level
//      deeper.
//   2. Runs its body; any exception cancels pending changes of tbl2 and
//      tblJobs, is logged at kind 3 and sets the check's errors flag.
//   3. On every way out: the level is restored, `atExit` runs, the work table
//      is closed and the held main tables are flushed, so that what the check
//      wrote is on disk when it ends.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/app_schema.h"
#include "engine/access/qdb_table.h"
#include "repair_tool/source/units/check_context.h"

namespace quan {

class TCheckFrame {
 protected:
  explicit TCheckFrame(TCheckContext& context) : FContext(context) {}

  void LogicalCheck(const std::string& title, bool& errors, const std::function<void()>& body,
                    const std::function<void()>& atExit = {});
  void Log(uint16_t kind, const std::string& text) { FContext.Log(kind, text); }
  bool Repairing() const { return FContext.Repairing(); }
  bool StopChecking() const { return FContext.StopChecking(); }
  IRunView& View() { return FContext.View(); }

  // The work table on that table, closed (a check that may not need to read
  // it opens it when it does); empty `indexName`: the primary index.
  void PointWorkTable(const std::string& tableName, const std::string& indexName = {});
  void OpenWorkTable(const std::string& tableName, const std::string& indexName = {});
  // A table component of its own on a table of the Jobs (or Library) database.
  std::unique_ptr<qdb::TQdbTable> PrivateJobsTable(const std::string& tableName, TAppDatabase db = TAppDatabase::Jobs);

  TCheckContext& FContext;
};

}  // namespace quan
