#include "repair_tool/source/checks/check_frame.h"

#include <memory>

#include "engine/access/qdb_text.h"
#include "repair_tool/source/units/databases_dm.h"
#include "repair_tool/source/units/repair_log.h"

namespace quan {

void TCheckFrame::LogicalCheck(const std::string& title, bool& errors, const std::function<void()>& body,
                               const std::function<void()>& atExit) {
  Log(lkSectionTitle, title);
  // After a stop the remaining checks log their titles and return at once.
  FContext.CheckBegun(title);
  {
    TCheckContext::TDeeper deeper(FContext);
    try {
      body();
    } catch (const std::exception& e) {
      CancelPending(FContext.tbl2);
      CancelPending(FContext.tblJobs);
      Log(lkCaughtError, qdb::MessageToUtf8(e.what()));
      errors = true;
    }
  }
  try {
    if (atExit) atExit();
  } catch (...) {
  }
  try {
    CancelPending(FContext.tbl2);
    if (FContext.tbl2.Active()) FContext.tbl2.Close();
  } catch (...) {
  }
  // What the check wrote is on disk when it ends: the work table and the
  // check's own tables are closed (written) by now, the held main tables,
  // open for the whole run, are flushed.
  FContext.FlushHeldTables(errors);
}

void TCheckFrame::PointWorkTable(const std::string& tableName, const std::string& indexName) {
  qdb::TQdbTable& tbl2 = FContext.tbl2;
  if (tbl2.Active()) tbl2.Close();
  tbl2.SetTableName(tableName);
  tbl2.SetIndexName(indexName);  // empty: the primary index
}

void TCheckFrame::OpenWorkTable(const std::string& tableName, const std::string& indexName) {
  PointWorkTable(tableName, indexName);
  FContext.tbl2.Open();
}

std::unique_ptr<qdb::TQdbTable> TCheckFrame::PrivateJobsTable(const std::string& tableName, TAppDatabase db) {
  auto table = std::make_unique<qdb::TQdbTable>(nullptr, &FContext.Engine());
  table->SetDatabaseName(db == TAppDatabase::Jobs ? TDatabasesDM::kJobsDatabaseName
                                                  : TDatabasesDM::kLibraryDatabaseName);
  table->SetTableName(tableName);
  return table;
}

}  // namespace quan
