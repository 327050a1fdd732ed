#include "repair_tool/source/units/check_context.h"

#include "engine/access/qdb_table_flush.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/units/repair_log.h"

namespace quan {

void CancelPending(qdb::TQdbTable& table) noexcept {
  try {
    if (table.State() == qdb::TDataSetState::dsEdit || table.State() == qdb::TDataSetState::dsInsert) table.Cancel();
  } catch (...) {
  }
}

TCheckContext::TCheckContext(IRunView& view, qdb::TQdbEngine& engine)
    : tblJobs(nullptr, &engine),
      tblLibSections(nullptr, &engine),
      tbl2(nullptr, &engine),
      FView(view),
      FEngine(engine) {}

void TCheckContext::Log(uint16_t kind, const std::string& text) {
  FView.AddLogLine(static_cast<uint16_t>(FCurrentLevel), kind, text);
}

void TCheckContext::CheckBegun(const std::string& title) {
  if (!FStopChecking) FLastDone = {FCurrentDatabase, {}, title};
}

void TCheckContext::FlushHeldTables(bool& errors) {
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

}  // namespace quan
