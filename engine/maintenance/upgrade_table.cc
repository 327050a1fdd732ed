#include "engine/maintenance/upgrade_table.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "engine/blob/blob_file.h"
#include "engine/env/os_env.h"
#include "engine/maintenance/upgrade_job.h"
#include "engine/maintenance/verify_repair.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_table.h"

namespace qdb {

namespace {

// The renames of the swap, undone in reverse order when a later step fails,
// and the older upgrade copies moved aside, deleted once all went well.
class TSwap {
 public:
  TSwap(TDataEngine& engine, bool inMemory) : FEngine(engine), FInMemory(inMemory) {}

  void Rename(const std::string& from, const std::string& to) {
    const int32_t code = FEngine.RenameFile(from, FInMemory, to);
    if (code < 0) FEngine.RaiseTableError(static_cast<uint16_t>(-code), from);
    FDone.push_back({from, to});
  }
  // An existing file `name` goes to a free temporary name until Commit.
  void MoveAside(const std::string& name, const std::string& directory, const std::string& extension) {
    if (!FEngine.FileExists(name, FInMemory)) return;
    const std::string aside = FEngine.GetTemporaryFileName(directory, extension, false, FInMemory);
    Rename(name, aside);
    FAside.push_back(aside);
  }
  // Back to the names before the swap (best effort: every rename is tried).
  void Undo() noexcept {
    for (auto it = FDone.rbegin(); it != FDone.rend(); ++it) FEngine.RenameFile(it->To, FInMemory, it->From);
    FDone.clear();
  }
  void Commit() noexcept {
    for (const std::string& aside : FAside) FEngine.DeleteFile(aside, FInMemory);
    FDone.clear();
    FAside.clear();
  }

 private:
  struct TRenamed {
    std::string From, To;
  };
  TDataEngine& FEngine;
  bool FInMemory;
  std::vector<TRenamed> FDone;
  std::vector<std::string> FAside;
};

void DeleteTemporaryFiles(TUpgradeJob& job) noexcept {
  for (std::string* name : {&job.DataTemp, &job.IndexTemp, &job.BlobTemp}) {
    if (!name->empty()) job.Engine.DeleteFile(*name, job.InMemory);
    name->clear();
  }
}

// Reads the version byte and, for an older format, the 127-byte header.
// Returns false when the table is already current or newer (logged).
bool ReadOldHeader(TUpgradeJob& job, TEngineFile& data) {
  std::vector<uint8_t> bytes(kDataHeaderSize, 0);
  data.Seek(0, 0);
  const int64_t got = data.Read(bytes.data(), static_cast<int64_t>(bytes.size()), true);
  if (got <= static_cast<int64_t>(kDataHdrVersionNumOffset)) job.Engine.RaiseTableError(QDB_HEADERCORRUPT, job.TableName);
  job.Version = bytes[kDataHdrVersionNumOffset];
  if (job.Version == kDataFileVersion) {
    job.Context.Log(job.TableName + " is already at the highest table version of " + kCurrentVersionText +
                    ", upgrade aborted");
    return false;
  }
  if (job.Version > kDataFileVersion) {
    job.Context.Log(job.TableName +
                    " is already at a higher table version then the current engine version, upgrade aborted");
    return false;
  }
  if (got < static_cast<int64_t>(kOlderDataHeaderSize)) job.Engine.RaiseTableError(QDB_HEADERCORRUPT, job.TableName);
  job.OldHeader.assign(bytes.begin(), bytes.begin() + static_cast<long>(kOlderDataHeaderSize));
  job.Old = DecodeAnyDataHeader(job.OldHeader.data());
  return true;
}

// The session password of an encrypted old table: its stored password as
// text among the session's passwords; 10498 when none is.
void FindPassword(TUpgradeJob& job, const TSessionSettings& session) {
  if (!job.Old.Encrypted) return;
  const std::string stored = older::StoredPassword(job.OldHeader.data());
  const std::vector<std::string>& passwords = session.Passwords();
  if (std::find(passwords.begin(), passwords.end(), stored) == passwords.end())
    job.Engine.RaiseTableError(QDB_NOTSUFFTABLERIGHTS, job.TableName);
  job.Password = std::make_unique<TDataPassword>(job.Engine.Codec());
  job.Password->Initialize(stored);
  job.Old.Description = older::StoredDescription(job.OldHeader.data());
}

void CheckBlobBlockSize(TUpgradeJob& job) {
  job.OldBlockSize = job.Old.BlobBlockSize;
  job.NewBlockSize = (job.OldBlockSize + 7) / 8 * 8;
  if (job.Old.BlobFieldCount > 0 && (job.OldBlockSize <= kBlockHeaderSize || job.NewBlockSize > 65536))
    job.Engine.RaiseTableError(QDB_HEADERCORRUPT, job.TableName);
}

// The closing repair. It reports what it finds as log lines and carries on
// past errors; an I/O failure during it (a record or blob it could not read
// would be dropped as damage) fails the upgrade instead, so that the swap is
// undone rather than a table with lost values left behind.
void RunRepair(TDataDirectory& directory, const std::string& tableName, TRepairContext& context) {
  TRepairOptions options;
  options.FixBlobSignatures = true;
  const os::TTransferFailures before = os::TransferFailures();
  TDataTable& table = directory.OpenTable(tableName, true, false, false);
  try {
    // An older table without an index file had no index definitions to
    // lose: the new table gets the automatic primary index, which the repair
    // builds from the records.
    if (!table.IndexFile().IsOpen()) table.RecreateIndexFile();
    RepairTable(table, context, options);
  } catch (...) {
    try {
      directory.CloseTable(table);
    } catch (...) {
    }
    throw;
  }
  directory.CloseTable(table);
  const os::TTransferFailures after = os::TransferFailures();
  if (after.Count != before.Count)
    directory.Engine().RaiseTableError(static_cast<uint16_t>(after.LastCode), tableName);
}

}  // namespace

void UpgradeTable(TDataDirectory& directory, const std::string& tableName, TRepairContext& context) {
  if (directory.InTransaction()) directory.Commit();
  TDataEngine& engine = directory.Engine();
  if (directory.FindTable(tableName) != nullptr) engine.RaiseTableError(QDB_OSEACCES, tableName);

  TUpgradeJob job(engine, context);
  job.TableName = tableName;
  job.Path = directory.Path() + tableName;
  job.InMemory = directory.InMemory();
  job.TempDirectory = job.InMemory ? std::string("Temp/") : directory.Path();
  const TFileExtensions& ext = engine.Extensions;

  TEngineFile data(engine);
  data.OpenFile(job.FileName(ext.Data), job.Options());
  if (!ReadOldHeader(job, data)) return;
  context.Log("Upgrade of table " + tableName + " to version " + kCurrentVersionText + " started at " +
              LogDateTimeText());
  FindPassword(job, directory.Session());
  CheckBlobBlockSize(job);

  TSwap swap(engine, job.InMemory);
  try {
    ConvertDataFile(job, data);
    ConvertIndexFile(job);
    ConvertBlobFile(job);
    struct TKind {
      const std::string& Temp;
      const std::string& Extension;
      const std::string& Upgrade;
    };
    for (const TKind& kind : {TKind{job.DataTemp, ext.Data, ext.DataUpgrade},
                              TKind{job.IndexTemp, ext.Index, ext.IndexUpgrade},
                              TKind{job.BlobTemp, ext.Blob, ext.BlobUpgrade}}) {
      if (kind.Temp.empty()) continue;
      swap.MoveAside(job.FileName(kind.Upgrade), job.TempDirectory, kind.Upgrade);
      swap.Rename(job.FileName(kind.Extension), job.FileName(kind.Upgrade));
      swap.Rename(kind.Temp, job.FileName(kind.Extension));
    }
    RunRepair(directory, tableName, context);
  } catch (...) {
    // After the undo every new file is back under its temporary name.
    swap.Undo();
    DeleteTemporaryFiles(job);
    throw;
  }
  swap.Commit();
  context.Log("Upgrade of table " + tableName + " to version " + kCurrentVersionText + " completed at " +
              LogDateTimeText());
}

}  // namespace qdb
