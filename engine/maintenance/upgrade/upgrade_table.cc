#include "engine/maintenance/upgrade/upgrade_table.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <xxhash.h>

#include "engine/blob/blob_file.h"
#include "engine/env/os_env.h"
#include "engine/maintenance/upgrade/upgrade_job.h"
#include "engine/maintenance/verify/verify_repair.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_table.h"
#include "engine/table/table_swap.h"

namespace qdb {

namespace {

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

// The old data file must hold exactly the slots its header states: the
// header, the definitions and NextEndingRecord - 1 slots of RecordLength
// bytes. A damaged count or length would make the conversion read the
// records at the wrong places (and zeros past the end as records).
void CheckOldDataFileSize(TUpgradeJob& job, TEngineFile& data) {
  const int64_t slots = std::max(0, job.Old.NextEndingRecord - 1);
  const int64_t expected = static_cast<int64_t>(older::kDefinitionsOffset) +
                           static_cast<int64_t>(older::FieldDefinitionSize(job.Version)) * job.Old.FieldCount +
                           slots * job.Old.RecordLength;
  if (job.Old.FieldCount <= 0 || job.Old.RecordLength < kRecordHashOffset || job.Old.NextEndingRecord < 1 ||
      data.GetSize() != expected)
    job.Stop("the old data file does not hold the records its header states");
}

// What one fresh file holds: its size and the XXH3 hash of its bytes.
struct TFileDigest {
  int64_t Size = -1;  // -1: no such file
  XXH64_hash_t Hash = 0;
  bool operator==(const TFileDigest&) const = default;
};

// The digests of the fresh table's data, index and blob file.
std::vector<TFileDigest> FreshFileDigests(TUpgradeJob& job) {
  constexpr int64_t kChunk = int64_t{1} << 20;
  std::vector<TFileDigest> digests;
  std::vector<uint8_t> buffer;
  for (const std::string* extension :
       {&job.Engine.Extensions.Data, &job.Engine.Extensions.Index, &job.Engine.Extensions.Blob}) {
    TFileDigest d;
    const std::string name = job.FreshPath + *extension;
    if (job.Engine.FileExists(name, job.InMemory)) {
      TEngineFile file(job.Engine);
      file.OpenFile(name, job.Options());
      d.Size = file.GetSize();
      buffer.resize(static_cast<size_t>(std::min(d.Size, kChunk)));
      std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), &XXH3_freeState);
      if (!state) throw std::bad_alloc();
      XXH3_64bits_reset(state.get());
      file.Seek(0, 0);
      for (int64_t at = 0; at < d.Size;) {
        const int64_t n = std::min(kChunk, d.Size - at);
        file.Read(buffer.data(), n);
        XXH3_64bits_update(state.get(), buffer.data(), static_cast<size_t>(n));
        at += n;
      }
      d.Hash = XXH3_64bits_digest(state.get());
      file.CloseFile();
    }
    digests.push_back(d);
  }
  return digests;
}

// Algorithm: the closing repair, on the fresh table before it takes the
// table's name (so that an interrupted or failed repair leaves the old
// table as it was).
//  1. The repair of verify_repair.h with blob signatures fixed: it rebuilds
//     every index from the records, mends key sizes and the text index
//     definition, sets the counters and re-stamps blob blocks whose
//     signature differs from the record's. The fresh table carries the
//     table's name in the repair's lines.
//  2. A verification of the repaired table, silent.
//  3. An I/O failure during either (a record or blob that could not be read
//     would be taken for damage) fails the upgrade with its error.
//  4. What a converted sound table never needs fails the upgrade (8961,
//     after a "stopped" line): a record the repair changed or deleted (it
//     notes each before it writes it: a checksum, a record ID, a blob chain,
//     a duplicate key), a verification that is not clean, or a record count
//     other than the old file's live slots.
void RepairFreshTable(TUpgradeJob& job, const TSessionSettings& session) {
  TRepairContext& context = job.Context;
  bool recordChanged = false;
  struct TRestoreNote {
    TRepairContext& Context;
    std::function<void(const TRepairNote&)> Previous;
    ~TRestoreNote() { Context.OnNote = std::move(Previous); }
  } restore{context, context.OnNote};
  context.OnNote = [&recordChanged, &restore](const TRepairNote& note) {
    recordChanged = true;
    if (restore.Previous) restore.Previous(note);
  };
  const os::TTransferFailures failuresBefore = os::TransferFailures();
  auto run = [&](TRepairContext& runContext, const TRepairOptions& options) {
    TDataTable table(job.Engine, job.FreshPath, job.InMemory);
    table.NameAs(job.TableName);
    table.Open(session.Passwords(), true, options.VerifyOnly, false);
    // An older table without an index file had no index definitions to
    // lose: the new table gets the automatic primary index, which the repair
    // builds from the records.
    if (!options.VerifyOnly && !table.IndexFile().IsOpen()) table.RecreateIndexFile();
    return RepairAndClose(table, runContext, options);
  };
  TRepairOptions repair;
  repair.FixBlobSignatures = true;
  const std::vector<TFileDigest> before = FreshFileDigests(job);
  auto [clean, records] = run(context, repair);
  // A repair that found nothing and left every byte as it was has verified
  // the very files a verification would read: it is not run again.
  if (!clean || FreshFileDigests(job) != before) {
    TRepairContext probe;
    probe.SortMemory = context.SortMemory;
    TRepairOptions verify;
    verify.VerifyOnly = true;
    std::tie(clean, records) = run(probe, verify);
  }
  const os::TTransferFailures after = os::TransferFailures();
  if (after.Count != failuresBefore.Count) job.Engine.RaiseTableError(static_cast<uint16_t>(after.LastCode), job.TableName);
  if (recordChanged) job.Stop("the closing repair found damaged records in the old files");
  if (!clean) job.Stop("the repaired table does not verify clean");
  if (records != job.OldLiveRecords)
    job.Stop("the new table holds " + std::to_string(records) + " records, the old data file " +
                         std::to_string(job.OldLiveRecords));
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

  // A rewrite of this table that a kill interrupted (an upgrade's among
  // them) is finished or undone first, as every open of the table does.
  if (!job.InMemory) RecoverTableRewrite(engine, job.Path, tableName);
  TEngineFile data(engine);
  data.OpenFile(job.FileName(engine.Extensions.Data), job.Options());
  if (!ReadOldHeader(job, data)) return;
  context.Log("Upgrade of table " + tableName + " to version " + kCurrentVersionText + " started at " +
              LogDateTimeText());
  FindPassword(job, directory.Session());
  CheckBlobBlockSize(job);
  CheckOldDataFileSize(job, data);

  job.FreshPath = job.TempDirectory + FreshTableName(engine, job.TempDirectory, job.InMemory);
  TTableRewrite rewrite(engine, job.Path, job.FreshPath, tableName, job.InMemory, true, true);
  rewrite.Begin();
  try {
    ConvertDataFile(job, data);
    ConvertIndexFile(job);
    ConvertBlobFile(job);
    BuildFreshIndexes(job, directory.Session());
    RepairFreshTable(job, directory.Session());
  } catch (...) {
    if (data.IsOpen()) data.CloseFile();
    // The fresh files and the journal go; what cannot go now is removed by
    // the next open of the table.
    rewrite.Abandon();
    throw;
  }
  rewrite.SwapOrFinish();
  context.Log("Upgrade of table " + tableName + " to version " + kCurrentVersionText + " completed at " +
              LogDateTimeText());
}

}  // namespace qdb
