#include "engine/maintenance/salvage/salvage_table.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/coding.h"
#include "engine/base/engine_error.h"
#include "engine/blob/blob_file.h"
#include "engine/codec/data_password.h"
#include "engine/core/data_engine.h"
#include "engine/env/os_env.h"
#include "engine/file/engine_file.h"
#include "engine/maintenance/rewrite/note_blobs.h"
#include "engine/maintenance/salvage/slot_values.h"
#include "engine/maintenance/verify/verify_repair.h"
#include "engine/record/data_file.h"
#include "engine/record/data_header.h"
#include "engine/record/record_hash.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_table.h"
#include "engine/table/table_swap.h"

namespace qdb {
namespace {

// The progress step of the slots' first reading (the repair of the fresh
// table reports its own steps after it).
constexpr const char* kReadingStep = "Reading records under the reference's definitions";

// Slots (and blocks) read and written at a time.
constexpr int64_t kChunkSlots = 256;

// What the salvage takes from the reference table.
struct TReference {
  std::string Path;
  std::vector<uint8_t> Header;       // the 512-byte data header
  std::vector<uint8_t> Definitions;  // the definition area as stored (enciphered when encrypted)
  TFieldDefinitions Fields;
  uint16_t RecordLength = 0;
  uint16_t FieldCount = 0;
  bool HasBlobFields = false;
  int32_t BlobBlockSize = 0;
  std::vector<uint8_t> BlobHeader;  // the 512-byte blob header as stored
  std::vector<uint8_t> IndexFile;   // the whole index file
  std::unique_ptr<TDataPassword> Password;  // an encrypted reference's key

  bool Encrypted() const noexcept { return Password != nullptr; }
  void Decrypt(uint8_t* bytes, size_t count) const {
    if (Encrypted()) Password->Decrypt(bytes, static_cast<int64_t>(count));
  }
  void Encrypt(uint8_t* bytes, size_t count) const {
    if (Encrypted()) Password->Encrypt(bytes, static_cast<int64_t>(count));
  }
};

TFileOptions ReadOptions(bool inMemory, bool exclusive) {
  TFileOptions o;
  o.InMemory = inMemory;
  o.ReadOnly = true;
  o.Exclusive = exclusive;
  return o;
}

std::vector<uint8_t> ReadRange(TEngineFile& file, int64_t offset, int64_t count) {
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(count, 0)));
  if (count <= 0) return bytes;
  file.Seek(offset, 0);
  file.Read(bytes.data(), count);
  return bytes;
}

std::vector<uint8_t> ReadWholeFile(TDataEngine& engine, const std::string& path) {
  TEngineFile file(engine);
  file.OpenFile(path, ReadOptions(false, false));
  std::vector<uint8_t> bytes = ReadRange(file, 0, file.GetSize());
  file.CloseFile();
  return bytes;
}

// Step 2: the reference, opened with its header checks, then its files' bytes.
void ReadReference(TDataEngine& engine, const TSessionSettings& session, const std::string& path,
                   TReference& reference) {
  reference.Path = path;
  {
    TDataTable table(engine, path, false);
    table.Open(session.Passwords(), false, true, true);
    try {
      reference.Fields = table.FieldDefinitions();
      reference.RecordLength = table.DataFile().RecordLength();
      reference.FieldCount = table.DataFile().FieldCount();
      reference.HasBlobFields = table.DataFile().BlobFieldCount() > 0;
      reference.BlobBlockSize = table.DataFile().BlobBlockSize();
      if (table.DataFile().GetEncrypted()) reference.Password = std::make_unique<TDataPassword>(table.TablePassword());
    } catch (...) {
      table.Close();
      throw;
    }
    table.Close();
  }
  const std::vector<uint8_t> data = ReadWholeFile(engine, path + engine.Extensions.Data);
  const size_t area = kFieldDefinitionSize * reference.FieldCount;
  if (data.size() < kDataHeaderSize + area) engine.RaiseTableError(QDB_HEADERCORRUPT, path);
  reference.Header.assign(data.begin(), data.begin() + kDataHeaderSize);
  reference.Definitions.assign(data.begin() + kDataHeaderSize, data.begin() + static_cast<long>(kDataHeaderSize + area));
  reference.IndexFile = ReadWholeFile(engine, path + engine.Extensions.Index);
  if (reference.HasBlobFields) {
    TEngineFile blob(engine);
    blob.OpenFile(path + engine.Extensions.Blob, ReadOptions(false, false));
    reference.BlobHeader = ReadRange(blob, 0, static_cast<int64_t>(kBlobHeaderSize));
    blob.CloseFile();
  }
}

// The classes of a slot of the damaged data file.
enum class TSlotClass : uint8_t { Deleted, Hashed, Kept, Dropped };

struct TSalvageJob {
  TSalvageJob(TDataEngine& engine, TRepairContext& context) : Engine(engine), Context(context) {}

  TDataEngine& Engine;
  TRepairContext& Context;
  std::string TableName;
  std::string Path;       // directory + table name
  std::string FreshPath;  // directory + the fresh table's name
  bool InMemory = false;
  TReference Reference;

  std::vector<uint8_t> DamagedHeader;  // what the damaged data file holds of a header (up to 512 bytes)
  bool HeaderIsOurs = false;           // version byte and file signature of this format
  int64_t SlotStart = 0;               // where slot 1 lies under the reference's layout
  int64_t DataSize = 0;
  std::vector<TSlotClass> Classes;     // per slot, index n - 1
  int32_t HighestBlobSignature = 0;
  TSalvageResult Result;

  [[noreturn]] void Stop(const std::string& reason) {
    Context.Log("Salvage of table " + TableName + " stopped: " + reason + "; the table is left as it was");
    Engine.RaiseTableError(QDB_HEADERCORRUPT, TableName);
  }
  TFileOptions CreateOptions() const {
    TFileOptions o;
    o.InMemory = InMemory;
    o.CreateNew = true;
    return o;
  }
};

// Step 2 (the damaged side): a header that still says the table is encrypted
// must carry the reference's password.
void CheckDamagedHeader(TSalvageJob& job) {
  const std::vector<uint8_t>& h = job.DamagedHeader;
  if (h.size() < kDataHeaderSize) return;
  TMD5Digest signature{};
  std::memcpy(signature.data(), h.data() + kDataHdrFileSignatureOffset, signature.size());
  job.HeaderIsOurs = h[kDataHdrVersionNumOffset] == kDataFileVersion && IsTableFileSignature(job.Engine, signature);
  if (!job.HeaderIsOurs || h[kDataHdrEncryptedOffset] != 1) return;
  if (!job.Reference.Encrypted()) job.Stop("the table is encrypted and its reference is not");
  if (!job.Reference.Password->CompareDigest(h.data() + kDataHdrDigestOffset))
    job.Engine.RaiseTableError(QDB_NOTSUFFTABLERIGHTS, job.TableName);
}

// Calls `each(n, plain, stored)` for every whole slot of the damaged file:
// its number, the deciphered image and the bytes as stored.
void ForEachSlot(TSalvageJob& job, TEngineFile& damaged,
                 const std::function<void(int64_t, uint8_t*, uint8_t*)>& each) {
  const size_t length = job.Reference.RecordLength;
  const int64_t slots = job.Result.Slots;
  std::vector<uint8_t> plain(length);
  for (int64_t first = 1; first <= slots; first += kChunkSlots) {
    const int64_t n = std::min(kChunkSlots, slots - first + 1);
    std::vector<uint8_t> chunk = ReadRange(damaged, job.SlotStart + (first - 1) * static_cast<int64_t>(length),
                                           n * static_cast<int64_t>(length));
    for (int64_t k = 0; k < n; ++k) {
      uint8_t* stored = chunk.data() + static_cast<size_t>(k) * length;
      std::memcpy(plain.data(), stored, length);
      job.Reference.Decrypt(plain.data(), length);
      each(first + k, plain.data(), stored);
    }
  }
}

// Step 3: every slot read and classed under the reference's layout.
void ClassifySlots(TSalvageJob& job, TEngineFile& damaged) {
  const TReference& ref = job.Reference;
  TRecordHasher hasher(ref.Fields, ref.HasBlobFields, ref.RecordLength);
  job.Classes.assign(static_cast<size_t>(job.Result.Slots), TSlotClass::Deleted);
  job.Context.BeginStep(kReadingStep);
  ForEachSlot(job, damaged, [&](int64_t n, uint8_t* plain, uint8_t*) {
    job.Context.StepProgress(static_cast<int>(n * 100 / job.Result.Slots));
    if (!IsLive(plain[kRecordStatusOffset])) return;
    ++job.Result.LiveSlots;
    TSlotClass& c = job.Classes[static_cast<size_t>(n - 1)];
    const TMD5Digest hash = hasher.Compute(plain);
    if (std::memcmp(hash.data(), plain + kRecordHashOffset, kRecordHashSize) == 0) {
      c = TSlotClass::Hashed;
      ++job.Result.HashedRecords;
    } else if (SlotValuesDecode(ref.Fields, plain, ref.RecordLength)) {
      c = TSlotClass::Kept;
      ++job.Result.UnhashedKept;
    } else {
      c = TSlotClass::Dropped;
      ++job.Result.Dropped;
      return;
    }
    for (const TFieldDefinition& f : ref.Fields)
      if (f.IsBlob())
        job.HighestBlobSignature =
            std::max(job.HighestBlobSignature, GetInt32LE(plain + f.Offset + 1 + kBlobReferenceSignatureOffset));
  });
  job.Context.EndStep();
  job.Context.Log(std::to_string(job.Result.Slots) + " slots of table " + job.TableName +
                  " read under the definitions of its reference: " + std::to_string(job.Result.HashedRecords) +
                  " records carry their record hash, " + std::to_string(job.Result.UnhashedKept) +
                  " whose values all read are kept, " + std::to_string(job.Result.Dropped) + " are dropped");
  if (job.Result.LiveSlots > 0 && job.Result.HashedRecords * 2 < job.Result.LiveSlots)
    job.Stop("only " + std::to_string(job.Result.HashedRecords) + " of " + std::to_string(job.Result.LiveSlots) +
             " records carry their record hash under the definitions of the reference, which therefore do not "
             "describe the table");
}

// The fresh data header: the reference's, with what the damaged header still
// proves and the counts of the slots.
std::vector<uint8_t> FreshDataHeader(const TSalvageJob& job) {
  std::vector<uint8_t> h = job.Reference.Header;
  int32_t lastBlobSignature = GetInt32LE(h.data() + kDataHdrLastBlobSignatureOffset);
  if (job.HeaderIsOurs) {
    const uint8_t* d = job.DamagedHeader.data();
    for (const size_t offset : {kDataHdrLastRecordIDOffset, kDataHdrLastAutoIncIDOffset})
      std::memcpy(h.data() + offset, d + offset, 4);
    if (d[kDataHdrDescriptionOffset] <= kMaxDefinitionTextLength)
      std::memcpy(h.data() + kDataHdrDescriptionOffset, d + kDataHdrDescriptionOffset, kMaxDefinitionTextLength + 1);
    std::memcpy(h.data() + kDataHdrUserMajorVersionOffset, d + kDataHdrUserMajorVersionOffset, 4);
    lastBlobSignature = std::max(lastBlobSignature, GetInt32LE(d + kDataHdrLastBlobSignatureOffset));
  }
  lastBlobSignature = std::max(lastBlobSignature, job.HighestBlobSignature);
  PutInt32LE(h.data() + kDataHdrNextFreeRecordOffset, 0);
  PutInt32LE(h.data() + kDataHdrNextEndingRecordOffset, static_cast<int32_t>(job.Result.Slots + 1));
  PutInt32LE(h.data() + kDataHdrRecordCountOffset,
             static_cast<int32_t>(job.Result.HashedRecords + job.Result.UnhashedKept));
  PutInt32LE(h.data() + kDataHdrLastBlobSignatureOffset, lastBlobSignature);
  h[kDataHdrIsDirtyOffset] = 0;
  return h;
}

// Step 4: the fresh data file.
void WriteFreshData(TSalvageJob& job, TEngineFile& damaged) {
  const TReference& ref = job.Reference;
  const size_t length = ref.RecordLength;
  TEngineFile fresh(job.Engine);
  fresh.CreateFile(job.FreshPath + job.Engine.Extensions.DataTemp, job.CreateOptions());
  const std::vector<uint8_t> header = FreshDataHeader(job);
  fresh.Write(header.data(), static_cast<int64_t>(header.size()));
  fresh.Write(ref.Definitions.data(), static_cast<int64_t>(ref.Definitions.size()));
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(kChunkSlots) * length);
  const auto flush = [&] {
    if (!out.empty()) fresh.Write(out.data(), static_cast<int64_t>(out.size()));
    out.clear();
  };
  // The blob values of a dropped record are read from the damaged blob
  // file's blocks under the reference's block size.
  TEngineFile damagedBlob(job.Engine);
  TNoteBlobFile blobFile;
  if (ref.HasBlobFields && job.Context.KeepsNotes()) {
    const std::string name = job.Path + job.Engine.Extensions.Blob;
    if (job.Engine.FileExists(name, job.InMemory)) {
      damagedBlob.OpenFile(name, ReadOptions(job.InMemory, true));
      const int64_t blockSize = ref.BlobBlockSize;
      const int64_t size = damagedBlob.GetSize();
      if (blockSize > kBlockHeaderSize && size > static_cast<int64_t>(kBlobHeaderSize))
        blobFile.Blocks = static_cast<int32_t>((size - static_cast<int64_t>(kBlobHeaderSize)) / blockSize);
      blobFile.PayloadSize = ref.BlobBlockSize - kBlockHeaderSize;
      blobFile.Block = [&job, &damagedBlob, blockSize](int32_t number, TBlockHeader& header,
                                                       std::vector<uint8_t>& payload) {
        std::vector<uint8_t> block =
            ReadRange(damagedBlob, static_cast<int64_t>(kBlobHeaderSize) + (number - 1) * blockSize, blockSize);
        job.Reference.Decrypt(block.data(), block.size());
        header = DecodeBlockHeader(block.data());
        payload.assign(block.begin() + kBlockHeaderSize, block.end());
      };
    }
    blobFile.Engine = &job.Engine;
  }
  ForEachSlot(job, damaged, [&](int64_t n, uint8_t* plain, uint8_t* stored) {
    if (job.Classes[static_cast<size_t>(n - 1)] == TSlotClass::Dropped) {
      std::vector<TNoteBlob> blobs;
      if (ref.HasBlobFields && job.Context.KeepsNotes()) blobs = ReadNoteBlobs(plain, ref.Fields, blobFile);
      job.Context.NoteRecord(static_cast<int32_t>(n), plain, length, ref.Fields,
                             "Physical record # " + std::to_string(n) +
                                 " does not read under the definitions of the reference: its record hash fails "
                                 "and its values do not decode, record dropped by the salvage",
                             ref.HasBlobFields ? &blobs : nullptr);
      plain[kRecordStatusOffset] = kRecordStatusDeleted;
      PutInt32LE(plain + kRecordNumberOffset, 0);
      std::memcpy(stored, plain, length);
      ref.Encrypt(stored, length);
    }
    out.insert(out.end(), stored, stored + length);
    if (out.size() >= static_cast<size_t>(kChunkSlots) * length) flush();
  });
  flush();
  const int64_t end = job.SlotStart + job.Result.Slots * static_cast<int64_t>(length);
  if (job.DataSize > end)
    job.Context.NoteCutBytes(damaged.FileName(), end, ReadRange(damaged, end, job.DataSize - end),
                             "a partial record slot after the last whole one under the reference's record length");
  if (damagedBlob.IsOpen()) damagedBlob.CloseFile();
  fresh.Flush();
  fresh.CloseFile();
}

// Step 5: the fresh index file, a copy of the reference's.
void WriteFreshIndex(TSalvageJob& job) {
  TEngineFile fresh(job.Engine);
  fresh.CreateFile(job.FreshPath + job.Engine.Extensions.IndexTemp, job.CreateOptions());
  fresh.Write(job.Reference.IndexFile.data(), static_cast<int64_t>(job.Reference.IndexFile.size()));
  fresh.Flush();
  fresh.CloseFile();
}

// Step 5: the fresh blob file, the damaged one's blocks behind the reference's header.
void WriteFreshBlob(TSalvageJob& job) {
  const TReference& ref = job.Reference;
  if (!ref.HasBlobFields) return;
  const std::string damagedName = job.Path + job.Engine.Extensions.Blob;
  const int64_t blockSize = ref.BlobBlockSize;
  TEngineFile damaged(job.Engine);
  int64_t size = 0;
  if (job.Engine.FileExists(damagedName, job.InMemory)) {
    damaged.OpenFile(damagedName, ReadOptions(job.InMemory, true));
    size = damaged.GetSize();
  }
  const int64_t blocks = size > static_cast<int64_t>(kBlobHeaderSize)
                             ? (size - static_cast<int64_t>(kBlobHeaderSize)) / blockSize
                             : 0;
  std::vector<uint8_t> header = ref.BlobHeader;
  ref.Decrypt(header.data(), header.size());
  PutInt32LE(header.data() + kBlobHdrNextFreeBlockOffset, 0);
  PutInt32LE(header.data() + kBlobHdrNextEndingBlockOffset, static_cast<int32_t>(blocks + 1));
  header[kBlobHdrIsDirtyOffset] = 0;
  ref.Encrypt(header.data(), header.size());
  TEngineFile fresh(job.Engine);
  fresh.CreateFile(job.FreshPath + job.Engine.Extensions.BlobTemp, job.CreateOptions());
  fresh.Write(header.data(), static_cast<int64_t>(header.size()));
  for (int64_t first = 0; first < blocks; first += kChunkSlots) {
    const int64_t n = std::min(kChunkSlots, blocks - first);
    const std::vector<uint8_t> chunk =
        ReadRange(damaged, static_cast<int64_t>(kBlobHeaderSize) + first * blockSize, n * blockSize);
    fresh.Write(chunk.data(), static_cast<int64_t>(chunk.size()));
  }
  const int64_t end = static_cast<int64_t>(kBlobHeaderSize) + blocks * blockSize;
  if (size > end)
    job.Context.NoteCutBytes(damagedName, end, ReadRange(damaged, end, size - end),
                             "a partial blob block after the last whole one under the reference's block size");
  if (damaged.IsOpen()) damaged.CloseFile();
  fresh.Flush();
  fresh.CloseFile();
}

// Step 6: the repair of the fresh table under the table's name, then its
// silent verification.
void RepairFresh(TSalvageJob& job, const TSessionSettings& session) {
  const os::TTransferFailures before = os::TransferFailures();
  auto run = [&](TRepairContext& context, const TRepairOptions& options) {
    TDataTable table(job.Engine, job.FreshPath, job.InMemory);
    table.NameAs(job.TableName);
    table.Open(session.Passwords(), true, options.VerifyOnly, false, false);
    return RepairAndClose(table, context, options);
  };
  TRepairOptions repair;
  repair.ForceIndexRebuild = true;
  run(job.Context, repair);
  TRepairContext probe;
  probe.SortMemory = job.Context.SortMemory;
  TRepairOptions verify;
  verify.VerifyOnly = true;
  const auto [clean, records] = run(probe, verify);
  const os::TTransferFailures after = os::TransferFailures();
  if (after.Count != before.Count) job.Engine.RaiseTableError(static_cast<uint16_t>(after.LastCode), job.TableName);
  if (!clean) job.Stop("the salvaged table does not verify clean");
  job.Result.Records = records;
}

}  // namespace

TSalvageResult SalvageTable(TDataDirectory& directory, const std::string& tableName, const std::string& referencePath,
                            TRepairContext& context) {
  if (directory.InTransaction()) directory.Commit();
  TDataEngine& engine = directory.Engine();
  if (directory.FindTable(tableName) != nullptr) engine.RaiseTableError(QDB_OSEACCES, tableName);
  TSalvageJob job(engine, context);
  job.TableName = tableName;
  job.Path = directory.Path() + tableName;
  job.InMemory = directory.InMemory();
  if (!job.InMemory) RecoverTableRewrite(engine, job.Path, tableName);

  ReadReference(engine, directory.Session(), referencePath, job.Reference);
  // The notes of an encrypted table are enciphered with its key.
  struct TRestoreKey {
    TRepairContext& Context;
    const TDataPassword* Previous;
    ~TRestoreKey() { Context.TableKey = Previous; }
  } restoreKey{context, context.TableKey};
  if (job.Reference.Encrypted()) context.TableKey = job.Reference.Password.get();

  TEngineFile damaged(engine);
  damaged.OpenFile(job.Path + engine.Extensions.Data, ReadOptions(job.InMemory, true));
  context.Log("Salvage of table " + tableName + " from its reference started at " + LogDateTimeText());
  job.DataSize = damaged.GetSize();
  job.DamagedHeader = ReadRange(damaged, 0, std::min<int64_t>(job.DataSize, static_cast<int64_t>(kDataHeaderSize)));
  CheckDamagedHeader(job);
  job.SlotStart = DataFileHeaderSize(job.Reference.FieldCount);
  job.Result.Slots = job.DataSize > job.SlotStart ? (job.DataSize - job.SlotStart) / job.Reference.RecordLength : 0;
  if (job.Result.Slots >= INT32_MAX) job.Stop("the data file holds more slots than a table can");
  ClassifySlots(job, damaged);

  const std::string directoryPath = job.InMemory ? std::string("Temp/") : directory.Path();
  job.FreshPath = directoryPath + FreshTableName(engine, directoryPath, job.InMemory);
  TTableRewrite rewrite(engine, job.Path, job.FreshPath, tableName, job.InMemory, false);
  rewrite.Begin();
  try {
    WriteFreshData(job, damaged);
    damaged.CloseFile();
    WriteFreshIndex(job);
    WriteFreshBlob(job);
    RepairFresh(job, directory.Session());
  } catch (...) {
    if (damaged.IsOpen()) damaged.CloseFile();
    rewrite.Abandon();
    throw;
  }
  rewrite.SwapOrFinish();
  context.Log("Salvage of table " + tableName + " completed at " + LogDateTimeText() + ": " +
              std::to_string(job.Result.Records) + " records");
  return job.Result;
}

}  // namespace qdb
