// The frame shared by the logical checks: title and indent, the exception
// handler that turns any failure into a kind-3 line, and the work table.
#include <memory>

#include "engine/access/qdb_table_flush.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/units/check_run.h"
#include "repair_tool/source/units/check_texts.h"
#include "repair_tool/source/units/databases_dm.h"
#include "repair_tool/source/units/repair_log.h"

namespace quan {

// Called from the exception path, so it must not raise itself: a failing Cancel is swallowed.
void CancelPending(qdb::TQdbTable& table) noexcept {
  try {
    if (table.State() == qdb::TDataSetState::dsEdit || table.State() == qdb::TDataSetState::dsInsert) table.Cancel();
  } catch (...) {
  }
}

void TCheckRun::Log(uint16_t kind, const std::string& text) {
  FView.AddLogLine(static_cast<uint16_t>(FCurrentLevel), kind, text);
}

void TCheckRun::LogicalCheck(const std::string& title, bool& errors, const std::function<void()>& body,
                             const std::function<void()>& atExit) {
  Log(lkSectionTitle, title);
  // After a stop the remaining checks log their titles and return at once.
  if (!FStopChecking) FLastDone = {FCurrentDatabase, {}, title};
  ++FCurrentLevel;
  const int level = FCurrentLevel;
  try {
    body();
  } catch (const std::exception& e) {
    CancelPending(tbl2);
    CancelPending(tblJobs);
    FCurrentLevel = level;
    Log(lkCaughtError, qdb::MessageToUtf8(e.what()));
    errors = true;
  }
  FCurrentLevel = level - 1;
  try {
    if (atExit) atExit();
  } catch (...) {
  }
  try {
    CancelPending(tbl2);
    if (tbl2.Active()) tbl2.Close();
  } catch (...) {
  }
  // What the check wrote is on disk when it ends: the work table and the
  // check's own tables are closed (written) by now, the held main tables,
  // open for the whole run, are flushed.
  FlushHeldTables(errors);
}

void TCheckRun::FlushHeldTables(bool& errors) {
  for (qdb::TQdbTable* held : {&tblJobs, &tblLibSections}) {
    try {
      CancelPending(*held);
      qdb::FlushTableToDisk(*held);
    } catch (const std::exception& e) {
      Log(lkCaughtError, qdb::MessageToUtf8(e.what()));
      errors = true;
    }
  }
}

// Leaves tbl2 closed; the database name is not touched here but set by RunDatabaseBlock. The index
// name is set each time, so an earlier check's index does not carry over.
void TCheckRun::PointWorkTable(const std::string& tableName, const std::string& indexName) {
  if (tbl2.Active()) tbl2.Close();
  tbl2.SetTableName(tableName);
  tbl2.SetIndexName(indexName);  // empty: the primary index
}

void TCheckRun::OpenWorkTable(const std::string& tableName, const std::string& indexName) {
  PointWorkTable(tableName, indexName);
  tbl2.Open();
}

// A component apart from tblJobs and tbl2, so reading it does not move their records. It is
// returned closed, and the caller owns it.
std::unique_ptr<qdb::TQdbTable> TCheckRun::PrivateJobsTable(const std::string& tableName, TAppDatabase db) {
  auto table = std::make_unique<qdb::TQdbTable>(nullptr, &FEngine);
  table->SetDatabaseName(db == TAppDatabase::Jobs ? TDatabasesDM::kJobsDatabaseName
                                                  : TDatabasesDM::kLibraryDatabaseName);
  table->SetTableName(tableName);
  return table;
}

}  // namespace quan
