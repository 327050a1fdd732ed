// TQdbQuery: the query component, as far as the maintenance statements need
// it. Its SQL (a list of lines, joined with line breaks) is a script of
// statements (qdb_sql_script.h); ExecSQL runs them in order from the first.
//
// UPGRADE TABLE [IF EXISTS] name. Blanks around the name are removed. A name
// with a folder part (after the last "/" or "\"; a backslash is read as the
// path separator "/") names the table by its last part in that folder, which
// is opened as a data directory of the query's session ("Memory" is the
// in-memory directory); a plain name lies in the directory of the query's
// database. With IF EXISTS a table that is neither open in that directory nor
// has a data file there is skipped silently. Otherwise the table is upgraded
// (upgrade_table.h) with OnUpgradeLog and OnUpgradeProgress as its log and
// stepped-progress sinks; an encrypted table's password is asked for through
// the session as for an open. The statement affects no rows.
//
// ERRORS. Parse errors are engine error 11949; errors of the execution keep
// their own codes. Without OnQueryError the first failing statement ends
// ExecSQL with its error (earlier statements stay done). With a handler
// (Action starts as aaAbort): aaContinue goes on with the next statement,
// aaRetry runs the same statement again, aaAbort ends the script with the
// silent EAbort. An empty SQL list fails with EDatabaseError "No SQL
// statement available". Other statement kinds are recognised and fail with
// 11950 (not supported by this engine).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "engine/access/qdb_sql_script.h"
#include "engine/access/qdb_table.h"

namespace qdb {

class TDataDirectory;

enum class TAbortAction { aaContinue, aaRetry, aaAbort };
using TAbortErrorEvent = std::function<void(TQdbComponent* sender, const std::exception& e, TAbortAction& action)>;

struct TQdbParam {
  std::string Name;
  TQdbVariant Value;
};

class TQdbQuery : public TQdbDataSet {
 public:
  explicit TQdbQuery(TQdbComponent* owner = nullptr, TQdbEngine* engine = nullptr);
  ~TQdbQuery() override;

  std::vector<std::string> SQL;
  std::vector<TQdbParam> Params;
  bool ParamCheck = true;

  void ExecSQL();
  // Summed over the statements of the last ExecSQL.
  int64_t RowsAffected() const noexcept { return FRowsAffected; }
  double ExecutionTime() const noexcept { return FExecutionTime; }  // seconds
  // The kind of the statement parsed last.
  TSQLStatementType SQLStatementType() const noexcept { return FStatementType; }

  TAbortErrorEvent OnQueryError;
  TProgressEvent OnQueryProgress;
  TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;

 protected:
  void OpenCursor(TDataCursor& cursor) override;

 private:
  void RunStatement(const TSQLStatementText& text);
  void RunUpgrade(const TSQLStatement& statement);
  TDataDirectory& ResolveTable(const std::string& name, std::string& tableName);
  void AddParams(const std::vector<std::string>& names);

  int64_t FRowsAffected = 0;
  double FExecutionTime = 0;
  TSQLStatementType FStatementType = TSQLStatementType::stUnknown;
};

}  // namespace qdb
