// The table component and its reference (qdb_table.h): the comparison of
// definitions and the salvage, each on the closed table's files.
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "engine/access/qdb_database.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_session.h"
#include "engine/access/qdb_table.h"
#include "engine/base/database_error.h"
#include "engine/base/engine_error.h"
#include "engine/core/data_engine.h"
#include "engine/index/index_file.h"
#include "engine/maintenance/rewrite/repair_context.h"
#include "engine/maintenance/salvage/salvage_table.h"
#include "engine/maintenance/salvage/schema_compare.h"
#include "engine/table/data_directory.h"

namespace qdb {

bool TQdbTable::IndexFileMissingOrCut() {
  const TDatabaseUse use(*this);
  TDataDirectory& directory = use.Database().DataDirectory();
  if (directory.InMemory()) return false;
  const std::string base = directory.Path() + FTableName;
  std::error_code error;
  if (!std::filesystem::is_regular_file(base + directory.Engine().Extensions.Data, error)) return false;
  const std::uintmax_t size = std::filesystem::file_size(base + directory.Engine().Extensions.Index, error);
  return error || size < kIndexFileHeaderSize;
}

TSchemaComparison TQdbTable::CompareWithReference(const std::string& referencePath) {
  CheckInactive();
  if (FTableName.empty()) throw EDatabaseError("Table name is missing");
  const TDatabaseUse use(*this);
  TDataDirectory& directory = use.Database().DataDirectory();
  TSchemaComparison result;
  WithPasswordRetry([&] {
    result = CompareTableSchema(directory.Engine(), directory.Session().Passwords(), directory.Path() + FTableName,
                                referencePath, FTableName);
  });
  return result;
}

TSalvageResult TQdbTable::SalvageTable(const std::string& referencePath) {
  CheckInactive();
  if (FTableName.empty()) throw EDatabaseError("Table name is missing");
  const TDatabaseUse use(*this);
  TDataDirectory& directory = use.Database().DataDirectory();
  if (FReadOnly) directory.Engine().RaiseTableError(QDB_OSEACCES, FTableName);
  TRepairContext context;
  context.ProgressSteps = Session().ProgressSteps();
  context.ForceBufferFlush = Session().ForceBufferFlush();
  context.SortMemory = Session().SortMemory();
  if (OnRepairLog) context.OnLog = [this](const std::string& text) { OnRepairLog(this, text); };
  if (OnRepairProgress)
    context.OnSteppedProgress = [this](const std::string& step, uint16_t percent) {
      OnRepairProgress(this, step, percent);
    };
  TTableCoverage coverage;
  PrepareRunReport(context, coverage);
  BackupBeforeSalvage();
  TSalvageResult result;
  WithPasswordRetry([&] { result = qdb::SalvageTable(directory, FTableName, referencePath, context); });
  FinishRunReport(context, coverage);
  return result;
}

}  // namespace qdb
