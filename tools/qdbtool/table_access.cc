#include "tools/qdbtool/table_access.h"

#include <filesystem>
#include <vector>

#include "engine/maintenance/optimize_table.h"
#include "engine/maintenance/repair_context.h"
#include "engine/maintenance/verify_repair.h"
#include "engine/storage/ansi_text.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_file.h"

namespace qdbtool {
namespace {

using namespace qdb;

// One table opened through the session's directory for one operation. The
// table is closed through Close() (whose failure the caller sees: it writes
// a repair's corrections) or, on the way out of a failure, quietly.
class TOpenedTable {
 public:
  TOpenedTable(TDataSession& session, const std::string& tablePath, bool exclusive, bool readOnly,
               bool checkHeaders) {
    const TTablePath path = SplitTablePath(tablePath, session.Engine().FDataExtension);
    FDirectory = &session.OpenDirectory(path.Directory);
    FTable = &FDirectory->OpenTable(path.Name, exclusive, readOnly, checkHeaders);
  }
  ~TOpenedTable() {
    if (FTable == nullptr) return;
    try {
      Close();
    } catch (...) {
    }
  }
  TOpenedTable(const TOpenedTable&) = delete;
  TOpenedTable& operator=(const TOpenedTable&) = delete;

  TDataTable& Table() const { return *FTable; }
  void Close() {
    TDataTable* table = FTable;
    FTable = nullptr;
    FDirectory->CloseTable(*table);
  }

 private:
  TDataDirectory* FDirectory = nullptr;
  TDataTable* FTable = nullptr;
};

}  // namespace

TTablePath SplitTablePath(const std::string& tablePath, const std::string& dataExtension) {
  const std::filesystem::path path(tablePath);
  TTablePath result;
  const std::string directory = path.parent_path().string();
  result.Directory = directory.empty() ? std::string(1, '.') : directory;
  result.Name = path.filename().string();
  if (result.Name.size() > dataExtension.size() &&
      AnsiSameText(std::string_view(result.Name).substr(result.Name.size() - dataExtension.size()), dataExtension))
    result.Name.resize(result.Name.size() - dataExtension.size());
  return result;
}

TTableAccess::TTableAccess()
    : FEngine(std::make_unique<TDataEngine>()), FSession(std::make_unique<TDataSession>(*FEngine)) {}

TTableAccess::~TTableAccess() = default;

void TTableAccess::AddPassword(const std::string& password) { FSession->AddPassword(password); }

void TTableAccess::SetProgressSteps(int steps) { FSession->FProgressSteps = steps; }

bool TTableAccess::RunRepair(const std::string& tablePath, bool verifyOnly, bool forceIndexRebuild,
                             const TMaintenanceSinks& sinks) {
  TRepairContext context;
  context.ProgressSteps = FSession->FProgressSteps;
  context.OnLog = sinks.OnLog;
  context.OnSteppedProgress = sinks.OnProgress;
  TRepairOptions options;
  options.VerifyOnly = verifyOnly;
  options.ForceIndexRebuild = forceIndexRebuild;
  TOpenedTable opened(*FSession, tablePath, true, verifyOnly, false);
  const bool clean = qdb::RepairTable(opened.Table(), context, options);
  opened.Close();
  return clean;
}

bool TTableAccess::VerifyTable(const std::string& tablePath, const TMaintenanceSinks& sinks) {
  return RunRepair(tablePath, true, false, sinks);
}

bool TTableAccess::RepairTable(const std::string& tablePath, bool forceIndexRebuild, const TMaintenanceSinks& sinks) {
  return RunRepair(tablePath, false, forceIndexRebuild, sinks);
}

int32_t TTableAccess::OptimizeTable(const std::string& tablePath, const std::string& indexName, bool suppressBackups,
                                    const std::function<void(uint16_t percent)>& onProgress) {
  TOptimizeOptions options;
  options.OptimizeIndexName = indexName;
  options.SuppressBackups = suppressBackups;
  options.ProgressSteps = FSession->FProgressSteps;
  options.OnProgress = onProgress;
  TOpenedTable opened(*FSession, tablePath, true, false, true);
  const int32_t copied = qdb::OptimizeTable(opened.Table(), options);
  opened.Close();
  return copied;
}

void TTableAccess::EmptyTable(const std::string& tablePath) {
  TOpenedTable opened(*FSession, tablePath, true, false, true);
  qdb::EmptyTable(opened.Table());
  opened.Close();
}

TTableInfo TTableAccess::ReadInfo(const std::string& tablePath) {
  TOpenedTable opened(*FSession, tablePath, false, true, true);
  TDataTable& table = opened.Table();
  TTableInfo info;
  info.Path = tablePath;
  info.Header = table.DataFile().GetHeader();
  info.Header.LastUpdated = table.DataFile().GetLastUpdated();
  info.Fields = table.FieldDefinitions();
  TIndexFile& index = table.IndexFile();
  for (int slot = 0; slot <= index.GetIndexCount(); ++slot) info.Indexes.push_back(index.GetIndexDefinition(slot));
  info.TextIndex = index.GetIndexDefinition(kTextIndexSlot);
  opened.Close();
  return info;
}

void TTableAccess::ForEachRecord(const std::string& tablePath, const TRecordVisitor& visit) {
  const TTablePath path = SplitTablePath(tablePath, FEngine->FDataExtension);
  TDataCursor cursor(FSession->OpenDirectory(path.Directory));
  TCursorOpenOptions options;
  options.ReadOnly = true;
  cursor.OpenCursor(path.Name, options);
  cursor.SetIndexPosition(kPhysicalOrder);
  cursor.SetToBegin();
  const TFieldDefinitions& fields = cursor.Table().FieldDefinitions();
  std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordLength()));
  const TBlobReader readBlob = [&cursor, &record](const TFieldDefinition& field) {
    TCursorBlobs& blobs = cursor.Blobs();
    const int32_t size = blobs.OpenBlob(field.FieldNum, record.data(), kBlobOpenRead);
    std::string bytes(static_cast<size_t>(size), '\0');
    blobs.GetBlob(field.FieldNum, record.data(), 0, size, bytes.data());
    blobs.FreeBlob(field.FieldNum, record.data());
    return bytes;
  };
  while (cursor.GetNextRecord(record.data()) == kCursorOk) visit(fields, record.data(), readBlob);
  cursor.CloseCursor();
}

}  // namespace qdbtool
