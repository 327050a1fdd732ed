#include "engine/access/qdb_query.h"

#include <algorithm>
#include <chrono>

#include "engine/access/qdb_database.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_session.h"
#include "engine/base/ansi_text.h"
#include "engine/base/database_error.h"
#include "engine/base/engine_error.h"
#include "engine/maintenance/rewrite/repair_context.h"
#include "engine/maintenance/upgrade/upgrade_table.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"

namespace qdb {

TQdbQuery::TQdbQuery(TQdbComponent* owner, TQdbEngine* engine) : TQdbDataSet(owner, engine) {}

TQdbQuery::~TQdbQuery() {
  try {
    Close();
  } catch (...) {
  }
}

void TQdbQuery::OpenCursor(TDataCursor& /*cursor*/) {
  Engine().DataEngine().RaiseError(QDB_SQLEXEC, {}, {}, {}, {}, {}, {}, "Result sets are not supported");
}

void TQdbQuery::ExecSQL() {
  CheckInactive();
  if (SQL.empty()) throw EDatabaseError("No SQL statement available");
  std::string text;
  for (size_t i = 0; i < SQL.size(); ++i) text += (i == 0 ? "" : "\n") + SQL[i];
  FRowsAffected = 0;
  FExecutionTime = 0;
  TSQLScript script(text);
  TSQLStatementText statement;
  while (script.Next(statement)) {
    // Success and aaContinue leave this loop by break; aaRetry falls through and runs the same
    // statement again, for as long as the handler asks for it.
    for (;;) {
      try {
        RunStatement(statement);
        break;
      } catch (const EAbort&) {
        // This handler stands first so that a silent abort is not offered to OnQueryError.
        throw;
      } catch (const std::exception& e) {
        if (!OnQueryError) throw;
        TAbortAction action = TAbortAction::aaAbort;
        OnQueryError(this, e, action);
        if (action == TAbortAction::aaContinue) break;
        if (action == TAbortAction::aaAbort) throw EAbort();
      }
    }
  }
}

void TQdbQuery::AddParams(const std::vector<std::string>& names) {
  if (!ParamCheck) return;
  for (const std::string& name : names) {
    // A listed parameter keeps its value, and names differing only in case are one: with "ID"
    // listed, ":id" adds nothing.
    const bool known = std::any_of(Params.begin(), Params.end(),
                                   [&](const TQdbParam& p) { return AnsiSameText(p.Name, name); });
    if (!known) Params.push_back({name, {}});
  }
}

void TQdbQuery::RunStatement(const TSQLStatementText& text) {
  const auto start = std::chrono::steady_clock::now();
  AddParams(text.ParamNames);
  const TSQLStatement statement = ParseSQLStatement(Engine().DataEngine(), text);
  // Set before the check below, so SQLStatementType also reports an unsupported statement; a parse
  // error leaves the previous kind.
  FStatementType = statement.Kind;
  if (statement.Kind != TSQLStatementType::stUpgradeTable)
    Engine().DataEngine().RaiseError(QDB_SQLEXEC, {}, {}, {}, {}, {}, {},
                                     "The " + statement.Context + " is not supported");
  RunUpgrade(statement);
  // Reached only on success, so a failed or retried attempt adds no time.
  FExecutionTime += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TDataDirectory& TQdbQuery::ResolveTable(const std::string& name, std::string& tableName) {
  std::string path(AnsiTrim(name));
  std::replace(path.begin(), path.end(), '\\', '/');
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    tableName = path;
    return Database()->DataDirectory();
  }
  tableName = path.substr(slash + 1);
  // The folder keeps its trailing slash: "data\x\orders" gives folder "data/x/" and table
  // "orders". It thus has at least one character, and size() - 1 below cannot wrap.
  const std::string folder = path.substr(0, slash + 1);
  const bool inMemory = AnsiSameText(folder.substr(0, folder.size() - 1), kMemoryDatabaseName);
  return Session().DataSession().OpenDirectory(inMemory ? std::string(kMemoryDatabaseName) + "/" : folder,
                                               inMemory);
}

void TQdbQuery::RunUpgrade(const TSQLStatement& statement) {
  const TDatabaseUse use(*this);
  std::string tableName;
  TDataDirectory& directory = ResolveTable(statement.TableName, tableName);
  const TDataEngine& engine = directory.Engine();
  const bool exists = directory.FindTable(tableName) != nullptr ||
                      directory.Engine().FileExists(directory.Path() + tableName + engine.Extensions.Data,
                                                    directory.InMemory());
  if (!exists && statement.OnlyIfExists) return;
  TRepairContext context;
  context.ProgressSteps = Session().ProgressSteps();
  context.ForceBufferFlush = Session().ForceBufferFlush();
  if (OnUpgradeLog) context.OnLog = [this](const std::string& line) { OnUpgradeLog(this, line); };
  if (OnUpgradeProgress)
    context.OnSteppedProgress = [this](const std::string& step, uint16_t percent) {
      OnUpgradeProgress(this, step, percent);
    };
  WithPasswordRetry([&] { UpgradeTable(directory, tableName, context); });
}

}  // namespace qdb
