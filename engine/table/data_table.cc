#include "engine/table/data_table.h"
#include "engine/table/table_swap.h"
#include "engine/env/os_env.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/base/ansi_text.h"
#include "engine/blob/blob_buffer.h"
#include "engine/base/coding.h"
#include "engine/record/field_validation.h"
#include "engine/record/field_values.h"
#include "engine/index/index_tree.h"
#include "engine/base/locale_collation.h"
#include "engine/record/record_fields.h"
#include "engine/record/record_hash.h"
#include "engine/index/record_keys.h"

namespace qdb {
namespace {

// The size of a file on disk, -1 when it cannot be had.
int64_t FileSize(const std::string& path) {
  os::TFileAttributes attributes;
  return os::GetAttributes(path, attributes) == 0 ? attributes.Size : -1;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// 4097 becomes 4104 and 4096 stays as it is. The range checks in Create apply to the rounded size,
// not to the size asked for.
int32_t RoundUp8(int32_t v) { return (v + 7) / 8 * 8; }

}  // namespace

TDataTable::TDataTable(TDataEngine& engine, std::string path, bool inMemory)
    : FEngine(&engine),
      FPath(std::move(path)),
      FTableName(BaseName(FPath)),
      FInMemory(inMemory),
      FPassword(engine.Codec()),
      FDataFile(engine, this),
      FBlobFile(engine, this),
      FIndexFile(engine, this) {
  FIndexFile.SetTextSource(this);
  for (TBufferedFile* file : {static_cast<TBufferedFile*>(&FDataFile), static_cast<TBufferedFile*>(&FIndexFile),
                              static_cast<TBufferedFile*>(&FBlobFile)}) {
    FCacheShare.Add(*file);
    file->SetCacheShare(&FCacheShare);
  }
}

TDataTable::~TDataTable() {
  // Close can throw when its flush fails, and an exception that left a destructor would end the
  // program, so the error is dropped here and the files are closed without it.
  try {
    Close();
  } catch (...) {
    CloseFiles();
  }
}

void TDataTable::CloseFiles() noexcept {
  try {
    FIndexFile.CloseFile();
  } catch (...) {
  }
  try {
    FBlobFile.CloseFile();
  } catch (...) {
  }
  try {
    FDataFile.CloseFile();
  } catch (...) {
  }
}

// ---- create / open / close ------------------------------------------------------------

void TDataTable::Create(const TTableCreateParams& params) {
  // The checks down to the test for an existing table create and change no file, so a call they
  // refuse leaves an open table open.
  TDataEngine& engine = *FEngine;
  if (params.LocaleID != 0 && !IsLocaleSupported(params.LocaleID))
    engine.RaiseTableError(QDB_CANNOTLOADLDDRV, FTableName);
  TFieldDefinitions fields = params.Fields;
  ValidateFieldDefinitions(engine, FTableName, fields);
  const int32_t pageSize = RoundUp8(params.IndexPageSize);
  if (pageSize < kMinIndexPageSize || pageSize > kMaxIndexPageSize) engine.RaiseTableError(QDB_INDEXLIMIT, FTableName);
  const int32_t blockSize = RoundUp8(params.BlobBlockSize);
  if (blockSize < kMinBlobBlockSize || blockSize > kMaxBlobBlockSize) engine.RaiseTableError(QDB_BLOBLIMIT, FTableName);
  if (params.Encrypted) {
    const std::string_view trimmed = AnsiTrim(params.Password);
    if (trimmed.empty() || params.Password.size() > kMaxPasswordLength)
      engine.RaiseTableError(QDB_INVALIDPASSWORD, FTableName);
  }
  const std::string dataName = FileName(engine.Extensions.Data);
  const std::string blobName = FileName(engine.Extensions.Blob);
  const std::string indexName = FileName(engine.Extensions.Index);
  if (!params.Overwrite && engine.FileExists(dataName, FInMemory)) engine.RaiseTableError(QDB_TABLEEXISTS, FTableName);
  if (IsOpen()) Close();

  // These record which files this call has created, so that a failure deletes those and no others.
  bool dataCreated = false;
  bool indexCreated = false;
  bool blobCreated = false;
  try {
    FEncrypted = params.Encrypted;
    TMD5Digest digest{};
    if (params.Encrypted) {
      FPassword.Initialize(params.Password);
      digest = FPassword.MakeDigest();
    }
    FExclusive = true;
    FReadOnly = false;
    TFileOptions created;
    created.InMemory = FInMemory;
    // The data file comes first because the index file takes its field definitions from it, and
    // needs them before indexes are added.
    FDataFile.CreateFile(dataName, created);
    dataCreated = true;
    FDataFile.SetFieldDefinitions(fields);
    FDataFile.UpdateHeader(params.LocaleID, params.UserMajorVersion, params.UserMinorVersion,
                           params.LastAutoIncValue, blockSize, pageSize, params.Description, digest.data(),
                           params.Encrypted);
    FDataFile.WriteHeader(true);
    FDataFile.WriteFieldDefinitions();
    FIndexFile.SetTableInfo(pageSize, params.LocaleID, FDataFile.FieldDefinitions());
    FIndexFile.CreateFile(indexName, created);
    indexCreated = true;
    if (params.PrimaryIndex) FIndexFile.AddPrimaryIndex(*params.PrimaryIndex);
    for (const TIndexDefinition& index : params.SecondaryIndexes) FIndexFile.AddSecondaryIndex(index);
    if (!params.TextIndexFields.empty()) FIndexFile.SetTextIndexFields(params.TextIndexFields);
    if (params.TextIndexParameters) FIndexFile.SetTextIndexParameters(*params.TextIndexParameters);
    FIndexFile.WriteTextIndexParameters();
    FIndexFile.FlushBuffers();
    FIndexFile.WriteDefinitions();
    FIndexFile.WriteHeader(true);
    if (FDataFile.BlobFieldCount() > 0) {
      FBlobFile.SetBlobBlockSize(blockSize);
      FBlobFile.CreateFile(blobName, created);
      blobCreated = true;
      FBlobFile.WriteHeader(true);
    } else if (engine.FileExists(blobName, FInMemory)) {
      // An overwritten table with blob fields leaves no stale blob file.
      const int32_t rc = engine.DeleteFile(blobName, FInMemory);
      if (rc < 0) engine.RaiseTableError(static_cast<uint16_t>(-rc), FTableName);
    }
    CloseFiles();
  } catch (...) {
    CloseFiles();
    if (blobCreated) engine.DeleteFile(blobName, FInMemory);
    if (indexCreated) engine.DeleteFile(indexName, FInMemory);
    if (dataCreated) engine.DeleteFile(dataName, FInMemory);
    FEncrypted = false;
    throw;
  }
  FEncrypted = false;
  FExclusive = false;
}

void TDataTable::Open(const std::vector<std::string>& passwords, bool exclusive, bool readOnly, bool checkHeaders,
                      bool recreateMissingIndex) {
  if (IsOpen()) Close();
  TDataEngine& engine = *FEngine;
  FExclusive = exclusive;
  FReadOnly = readOnly;
  FEncrypted = false;
  FDataFile.SetPasswordFinder([this, &passwords](const uint8_t* storedDigest) {
    for (const std::string& candidate : passwords) {
      TDataPassword password(FEngine->Codec());
      password.Initialize(candidate);
      if (password.CompareDigest(storedDigest)) {
        FPassword = password;
        FEncrypted = true;
        return true;
      }
    }
    return false;
  });
  // A rewrite of the table that a crash or a failure interrupted is
  // finished or undone before the table's files are read.
  if (!FInMemory) RecoverTableRewrite(engine, FPath, FTableName);
  try {
    TFileOptions options;
    options.Exclusive = exclusive;
    options.ReadOnly = readOnly;
    options.InMemory = FInMemory;
    // An open that skips the header checks is a verify or repair: header
    // damage is theirs to report and mend.
    FDataFile.SetTolerateDamagedSignature(!checkHeaders);
    FBlobFile.SetTolerateDamagedHeader(!checkHeaders);
    FBlobFileMissing = false;
    FDataFile.OpenFile(FileName(engine.Extensions.Data), options);
    FReadOnly = FDataFile.ReadOnly();
    if (checkHeaders) FDataFile.CheckHeader();
    // A maintenance open of a header whose page or block size is damaged
    // sizes the buffers by a size the table could have: the largest page
    // (every key that fitted the lost size fits it; the repair rebuilds the
    // index in it) and the smallest block (the header check reports the
    // block size, which no repair can guess).
    const int32_t pageSize = FDataFile.IndexPageSize();
    FIndexFile.SetTableInfo(IsValidIndexPageSize(pageSize) ? pageSize : kMaxIndexPageSize, FDataFile.LocaleID(),
                            FDataFile.FieldDefinitions());
    OpenIndexFile(options, recreateMissingIndex);
    if (checkHeaders) FIndexFile.CheckHeader();
    if (FDataFile.BlobFieldCount() > 0) {
      const int32_t blockSize = FDataFile.BlobBlockSize();
      FBlobFile.SetBlobBlockSize(IsValidBlobBlockSize(blockSize) ? blockSize : kMinBlobBlockSize);
      try {
        FBlobFile.OpenFile(FileName(engine.Extensions.Blob), options);
      } catch (const EQdbEngineError& e) {
        // A blob file that is missing or too short for its header: the
        // header check reports it and a repair makes it again. A read that
        // fails on a whole header is a failing device and is raised.
        if (checkHeaders || (e.ErrorCode() != QDB_OSENOENT && e.ErrorCode() != QDB_READERR)) throw;
        if (e.ErrorCode() == QDB_READERR && !FInMemory &&
            FileSize(FileName(engine.Extensions.Blob)) >= static_cast<int64_t>(kBlobHeaderSize))
          throw;
        FBlobFileMissing = true;
      }
      if (checkHeaders) FBlobFile.CheckHeader();
    }
  } catch (...) {
    FDataFile.SetPasswordFinder(nullptr);
    CloseFiles();
    FEncrypted = false;
    FIndexFileMissing = false;
    throw;
  }
  FDataFile.SetPasswordFinder(nullptr);
}

// An index file that is missing or cannot be read is re-created empty (the
// automatic primary index and "Sys Text"); the first cursor rebuilds the
// primary index. The new file is closed and opened again as asked, so a
// shared table does not keep it unshared.
//
// The open of verify and repair (`recreateMissing` false) re-creates
// nothing: an empty file holds none of the table's index definitions, and
// a repair that went on with it would drop the unique key and every
// secondary index without a word. The table opens without its index file
// instead (IndexFileMissing(), the index file closed), and verify and repair
// report it and refuse.
void TDataTable::OpenIndexFile(const TFileOptions& options, bool recreateMissing) {
  const std::string name = FileName(FEngine->Extensions.Index);
  FIndexFileMissing = false;
  try {
    FIndexFile.OpenFile(name, options);
    return;
  } catch (const EQdbEngineError& e) {
    if (e.ErrorCode() != QDB_OSENOENT && e.ErrorCode() != QDB_READERR) throw;
    // A read that failed on a file long enough for its header and
    // definitions is a failing device, not a missing index: re-creating the
    // file would throw the indexes away.
    if (e.ErrorCode() == QDB_READERR && !FInMemory && FileSize(name) >= static_cast<int64_t>(kIndexFileHeaderSize))
      throw;
    if (!recreateMissing) {
      FIndexFile.CloseFile();
      FIndexFileMissing = true;
      return;
    }
    if (options.ReadOnly || FReadOnly) throw;
  }
  CreateEmptyIndexFile(options);
}

void TDataTable::CreateEmptyIndexFile(const TFileOptions& options) {
  const std::string name = FileName(FEngine->Extensions.Index);
  FIndexFile.CloseFile();
  TFileOptions created;
  created.InMemory = FInMemory;
  FIndexFile.CreateFile(name, created);
  FIndexFile.WriteTextIndexParameters();
  FIndexFile.FlushBuffers();
  FIndexFile.WriteDefinitions();
  FIndexFile.WriteHeader(true);
  FIndexFile.CloseFile();
  FIndexFile.OpenFile(name, options);
  FIndexFileMissing = true;
}

void TDataTable::RecreateIndexFile() {
  CheckWritable();
  TFileOptions options;
  options.Exclusive = FExclusive;
  options.InMemory = FInMemory;
  CreateEmptyIndexFile(options);
}

void TDataTable::RecreateBlobFile() {
  CheckWritable();
  const std::string name = FileName(FEngine->Extensions.Blob);
  FBlobFile.CloseFile();
  TFileOptions created;
  created.InMemory = FInMemory;
  FBlobFile.SetBlobBlockSize(FDataFile.BlobBlockSize());
  FBlobFile.CreateFile(name, created);
  FBlobFile.WriteHeader(true);
  FBlobFile.CloseFile();
  // The new file is opened again with the table's own sharing mode. ReadOnly is left unset because
  // CheckWritable has already refused a read-only table.
  TFileOptions options;
  options.Exclusive = FExclusive;
  options.InMemory = FInMemory;
  FBlobFile.OpenFile(name, options);
  FBlobFileMissing = false;
}

void TDataTable::CheckHeaders() {
  FDataFile.CheckHeader();
  if (FIndexFile.IsOpen()) FIndexFile.CheckHeader();
  if (FBlobFile.IsOpen()) FBlobFile.CheckHeader();
}

void TDataTable::ReadHeadersAgain() {
  ++FChangeCount;
  FDataFile.FreeBuffers();
  FDataFile.ReadHeader();
  if (FIndexFile.IsOpen()) {
    FIndexFile.FreeBuffers();
    FIndexFile.ReadHeader();
  }
  if (FBlobFile.IsOpen()) {
    FBlobFile.FreeBuffers();
    FBlobFile.ReadHeader();
  }
}

void TDataTable::RebuildPrimaryIndex() {
  if (!FIndexFileMissing) return;
  TOperationScope scope(*this, true);
  FDataFile.SetRecordCount(0);
  TIndexTree tree(FIndexFile, kPrimaryIndexSlot);
  std::vector<uint8_t> key(FIndexFile.Layout(kPrimaryIndexSlot).KeySize());
  const int32_t ending = FDataFile.NextEndingRecord();
  // Slots count from 1 and NextEndingRecord is one past the last: with an ending of 4, slots 1, 2
  // and 3 are read.
  for (int32_t slot = 1; slot < ending; ++slot) {
    TRecord* record = FDataFile.GetRecord(slot);
    if (IsLive(record->Status())) {
      FDataFile.IncRecordCount();
      // The key is built while the record is still held, as Data() points into its buffer; after
      // PutRecord only the copy in key is used.
      FIndexFile.BuildKey(kPrimaryIndexSlot, record->Data(), key.data());
      FDataFile.PutRecord(record);
      tree.Insert(key.data(), slot);
    } else {
      FDataFile.PutRecord(record);
    }
  }
  Flush(true);
  FIndexFileMissing = false;
}

void TDataTable::Close() {
  if (!IsOpen()) return;
  ReleaseLocks();
  try {
    if (!FReadOnly) {
      if (FIndexFile.IsOpen() && FIndexFile.TextIndexParametersChanged()) FIndexFile.WriteTextIndexParameters();
      Flush(FExclusive);
    }
  } catch (...) {
    // A failed flush still closes the files, but unlike the destructor, Close passes the error on.
    CloseFiles();
    throw;
  }
  CloseFiles();
}

// ---- owner ------------------------------------------------------------------------------

bool TDataTable::ReadLockForChangeDetection(TReadAheadHint*) {
  // Inside an operation the buffers in use must not be dropped, so the answer is false unless the
  // outermost scope put its detection off until now. Outside one, a read lock is taken for the
  // check, except in a transaction.
  if (FOperationDepth > 0) {
    if (!FDetectOnMiss || FOuterScope == nullptr) return false;
    return FOuterScope->DetectNow();
  }
  TDataTableLocks* locks = TableLocks();
  if (locks != nullptr && !InTransaction()) {
    TTableReadLock lock(*locks, [this] { return DropCachesIfChanged(); });
    return lock.Changed();
  }
  return DetectChanges();
}

// ---- operations and locks ---------------------------------------------------------------

TDataTable::TOperationScope::TOperationScope(TDataTable& table, bool write) : FTable(table) {
  TDataTableLocks* locks = table.TableLocks();
  // DetectChanges acts only at depth zero, so for a nested scope this reports false and the caches
  // of the enclosing operation stay. That is also why the depth goes up last, after the locking.
  const TChangeDetection detect = [&table] { return table.DetectChanges(); };
  FOuter = table.FOperationDepth == 0;
  // A shared read without strict change detection defers the lock and the
  // detection to its first cache miss.
  const bool deferred = FOuter && !write && !table.StrictChangeDetection() && !table.FExclusive && !table.FReadOnly;
  if (deferred) {
    table.FDetectOnMiss = true;
  } else if (locks != nullptr && !table.InTransaction()) {
    if (write && !locks->IsWriteLocked()) {
      // A scope does not turn the read lock of an enclosing operation into a write lock, so an
      // operation that will write has to open its outer scope for writing.
      assert(FOuter || !locks->IsReadLocked());
      FChanged = locks->WriteLockTable(detect, &FWriteLocked);
      FWriteLocked = true;
    } else if (!write && FOuter) {
      FChanged = locks->ReadLockTable(detect, &FReadLocked);
    }
  } else if (FOuter) {
    FChanged = table.DetectChanges();
  }
  if (FOuter) table.FOuterScope = this;
  ++table.FOperationDepth;
}

TDataTable::TOperationScope::~TOperationScope() {
  --FTable.FOperationDepth;
  if (FOuter) {
    FTable.FOuterScope = nullptr;
    FTable.FDetectOnMiss = false;
  }
  TDataTableLocks* locks = FTable.FTableLocks;
  if (locks == nullptr) return;
  try {
    if (FWriteLocked) locks->WriteUnlockTable();
    if (FReadLocked) locks->ReadUnlockTable();
  } catch (...) {
    // The OS refused to release a byte of our own; the next lock of this
    // table object reports it.
  }
}

bool TDataTable::TOperationScope::DetectNow() {
  // Switched off first, so that the deferred detection runs once and a miss during it does not
  // come back here. DropCachesIfChanged is called directly because DetectChanges answers false
  // inside an operation.
  FTable.FDetectOnMiss = false;
  TDataTableLocks* locks = FTable.TableLocks();
  bool changed = false;
  if (locks != nullptr && !FTable.InTransaction()) {
    bool newly = false;
    changed = locks->ReadLockTable([this] { return FTable.DropCachesIfChanged(); }, &newly);
    FReadLocked = FReadLocked || newly;
  } else {
    changed = FTable.DropCachesIfChanged();
  }
  FChanged = FChanged || changed;
  return changed;
}

bool TDataTable::TOperationScope::Redetect() {
  if (FTable.FOperationDepth != 1) return false;  // an enclosing operation owns the blocks
  if (FTable.FDetectOnMiss) return DetectNow();
  return FTable.DropCachesIfChanged();
}

namespace {
// The scope is a member, so the read operation and its lock last as long as the object
// BeginBlobRead returns; the caller ends them by destroying it.
class TBlobRead final : public TBlobReadScope {
 public:
  explicit TBlobRead(TDataTable& table) : FScope(table) {}
  bool Redetect() override { return FScope.Redetect(); }

 private:
  TDataTable::TOperationScope FScope;
};
}  // namespace

std::unique_ptr<TBlobReadScope> TDataTable::BeginBlobRead() { return std::make_unique<TBlobRead>(*this); }

void TDataTable::AttachLocks(const TSessionLockSettings& settings, TDataTableLocks* tableLocks) {
  // The settings are kept by address, so they must outlive the table or last until the next
  // AttachLocks call. The old lock state goes before the new one is built, so the two never hold
  // locks side by side.
  FLockSettings = &settings;
  FTableLocks = tableLocks;
  FRecordLockState.reset();
  if (LocksActive())
    FRecordLockState = std::make_unique<TRecordLockState>(*FEngine, FDataFile, FTableName, settings, tableLocks,
                                                          [this] { return DetectChanges(); });
}

// The record lock state was built with a pointer to the table locks, so it goes first, while they
// are still attached. A table lock that remains after it is released directly, and errors are
// dropped because the function may not throw.
void TDataTable::ReleaseLocks() noexcept {
  FRecordLockState.reset();  // releases every record byte, the table lock and semaphores
  if (FTableLocks != nullptr) {
    try {
      if (FTableLocks->IsWriteLocked()) FTableLocks->WriteUnlockTable();
      if (FTableLocks->IsReadLocked()) FTableLocks->ReadUnlock();
    } catch (...) {
    }
  }
  FTableLocks = nullptr;
}

bool TDataTable::LockRecord(int32_t slot) { return FRecordLockState ? FRecordLockState->LockRecord(slot) : false; }
void TDataTable::UnlockRecord(int32_t slot) {
  if (FRecordLockState) FRecordLockState->UnlockRecord(slot);
}
void TDataTable::UnlockAllRecords(bool transactionOnly) {
  if (FRecordLockState) FRecordLockState->UnlockAll(transactionOnly);
}
bool TDataTable::RecordIsLocked(int32_t slot) const {
  return FRecordLockState && FRecordLockState->RecordIsLocked(slot);
}
bool TDataTable::LockTable() { return FRecordLockState ? FRecordLockState->LockTable() : false; }
void TDataTable::UnlockTable() {
  if (FRecordLockState) FRecordLockState->UnlockTable();
}
bool TDataTable::TableIsLocked() const noexcept { return FRecordLockState && FRecordLockState->TableIsLocked(); }
bool TDataTable::LockSemaphore(int32_t k) {
  // Without a lock state nothing is taken: a number in range reports success and one outside it
  // failure. LockRecord and LockTable report false in the same case.
  if (!FRecordLockState) return k >= 1 && k <= kMaxSemaphore;
  return FRecordLockState->LockSemaphore(k);
}
bool TDataTable::UnlockSemaphore(int32_t k) {
  if (!FRecordLockState) return k >= 1 && k <= kMaxSemaphore;
  return FRecordLockState->UnlockSemaphore(k);
}

// ---- transactions -----------------------------------------------------------------------

void TDataTable::BeginTransaction() {
  // RollbackTransaction drops all buffers, so earlier changes that are still only in memory must
  // be written first, or a rollback would lose them too.
  if (FExclusive) Flush(true);
  DetectChanges();
  FInTransaction = true;
  FWrittenInTransaction = false;
}

void TDataTable::CommitTransaction(bool forceOsFlush) {
  FCommitting = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FCommitting};
  const uint64_t osFlushes = FOSFlushes;
  Flush(FExclusive);
  FDataFile.AdjustBuffers();
  if (FIndexFile.IsOpen()) FIndexFile.AdjustBuffers();
  if (FBlobFile.IsOpen()) FBlobFile.AdjustBuffers();
  if (forceOsFlush && FOSFlushes == osFlushes) FlushOS();
  FWrittenInTransaction = false;
}

void TDataTable::RollbackTransaction() {
  // The change count goes up because what was read during the transaction may no longer hold.
  // Dropping the buffers discards its changes, and reading the headers again brings the counters
  // back to what the files say.
  ++FChangeCount;
  FDataFile.FreeBuffers();
  FDataFile.AdjustBuffers();
  FDataFile.ReadHeader();
  if (FIndexFile.IsOpen()) {
    FIndexFile.FreeBuffers();
    FIndexFile.AdjustBuffers();
    FIndexFile.ReadHeader();
  }
  if (FBlobFile.IsOpen()) {
    FBlobFile.FreeBuffers();
    FBlobFile.AdjustBuffers();
    FBlobFile.ReadHeader();
  }
  FWrittenInTransaction = false;
}

void TDataTable::EndTransaction() {
  FInTransaction = false;
  FWrittenInTransaction = false;
}

bool TDataTable::DetectChanges() {
  // An operation may hold pointers into buffers that a drop would free, so nothing is checked
  // until it has ended; deferred scopes go through DetectNow instead.
  if (FOperationDepth > 0) return false;
  return DropCachesIfChanged();
}

bool TDataTable::DropCachesIfChanged() {
  if (FExclusive || !IsOpen()) return false;
  // Unwritten header changes of this table object are not replaced by the
  // file's header; the next flush writes them.
  if (FDataFile.HeaderIsDirty()) return false;
  // The data file speaks for all three: when it reports a change, the other two lose their buffers
  // as well, whatever their own check returns.
  if (!FDataFile.CheckForChanges()) return false;
  ++FChangeCount;
  FDataFile.FreeBuffers();
  if (FIndexFile.IsOpen()) {
    FIndexFile.FreeBuffers();
    FIndexFile.CheckForChanges();
  }
  if (FBlobFile.IsOpen()) {
    FBlobFile.FreeBuffers();
    FBlobFile.CheckForChanges();
  }
  return true;
}

int32_t TDataTable::NextBlobSignature() {
  const int32_t signature = IncrementIdentifier(FDataFile.LastBlobSignature());
  FDataFile.SetLastBlobSignature(signature);
  return signature;
}

bool TDataTable::IsTextIndexedField(int32_t fieldNum) const {
  if (!FIndexFile.IsOpen()) return false;
  const TIndexDefinition& text = FIndexFile.GetIndexDefinition(kTextIndexSlot);
  for (int i = 0; i < text.KeyFieldCount; ++i)
    if (text.KeyFields[static_cast<size_t>(i)] == fieldNum) return true;
  return false;
}

std::string TDataTable::GetMemoText(TReadAheadHint*, const TFieldDefinition& field, const uint8_t* record,
                                    bool oldText) {
  // A blob field takes nine bytes: a flag that is zero when the field is blank, four bytes of
  // block number and four of signature.
  if (record[field.Offset] == 0) return {};
  // A negative block number marks a value held in an open buffer of the record being posted, so
  // the text comes from memory. Outside an insert or update FPostBlobs is null and the call raises
  // an error.
  if (GetInt32LE(record + field.Offset + 1) < 0) {
    TBlobBuffer* b = FPostBlobs != nullptr ? FPostBlobs->FindBuffer(field.FieldNum, record) : nullptr;
    if (b == nullptr) FEngine->RaiseTableError(QDB_INVALIDBLOBHANDLE, FTableName);
    const std::vector<uint8_t>& value = oldText && b->FHasOldBuffer ? b->FOldBuffer : b->FBuffer;
    return std::string(value.begin(), value.end());
  }
  std::vector<uint8_t> image(record, record + FDataFile.RecordLength());
  TCursorBlobs reader(*this);
  const int32_t size = reader.OpenBlob(field.FieldNum, image.data(), kBlobOpenRead, true);
  std::string text(static_cast<size_t>(size), '\0');
  reader.GetBlob(field.FieldNum, image.data(), 0, size, text.data());
  return text;
}

bool TDataTable::MemoChanged(TReadAheadHint*, const TFieldDefinition& field, const uint8_t* oldRecord,
                             const uint8_t* newRecord) {
  const int32_t oldBlock = GetInt32LE(oldRecord + field.Offset + 1);
  if (GetInt32LE(newRecord + field.Offset + 1) < 0) {
    // An open value counts as changed when it was written to or came from another block, and also
    // when its buffer cannot be found.
    const TBlobBuffer* b = FPostBlobs != nullptr ? FPostBlobs->FindBuffer(field.FieldNum, newRecord) : nullptr;
    return b == nullptr || b->FIsDirty || b->FBlockNumber != oldBlock;
  }
  return std::memcmp(oldRecord + field.Offset, newRecord + field.Offset, 9) != 0;
}

void TDataTable::CheckWritable() const {
  if (!IsOpen()) FEngine->RaiseTableError(QDB_WRITEERR, FTableName);
  if (FReadOnly) {
    os::SetLastOsError(EACCES);  // the cause the message names: no write permission
    FEngine->RaiseTableError(QDB_OSEACCES, FTableName);
  }
}

// ---- records ----------------------------------------------------------------------------

void TDataTable::InitRecord(uint8_t* record) const {
  const TLocaleCollation* collation =
      FDataFile.LocaleID() != 0 && FIndexFile.IsOpen() ? &FIndexFile.Collation() : nullptr;
  InitRecordImage(FieldDefinitions(), record, static_cast<size_t>(FDataFile.RecordLength()), CurrentLocalDateTime(),
                  collation);
}

void TDataTable::AssignIdentifiers(uint8_t* scratch, const TInsertOptions& options) {
  // Every blank auto-increment field of the record gets the same number: with 41 as the last value
  // each becomes 42, while a field the caller filled keeps its own. The header counters are not
  // moved here; RaiseIdentifiers does that once the record is in place, so an insert that fails
  // before then uses up no number.
  if (!options.KeepAutoIncValues) {
    bool needed = false;
    for (const TFieldDefinition& d : FieldDefinitions())
      if (d.IsAutoInc() && IsFieldBlank(d, scratch)) needed = true;
    if (needed) {
      // Past 2,147,483,647 the increment would wrap to 1 and the maximum rule
      // would keep handing out 1: refuse rather than repeat a value.
      if (FDataFile.LastAutoIncID() == INT32_MAX) FEngine->RaiseTableError(QDB_TABLEFULL, FTableName);
      const int32_t value = IncrementIdentifier(FDataFile.LastAutoIncID());
      for (const TFieldDefinition& d : FieldDefinitions())
        if (d.IsAutoInc() && IsFieldBlank(d, scratch)) PutFieldInt32(d, scratch, value);
    }
  }
  if (!options.SuppressRecordIDs) {
    if (FDataFile.LastRecordID() == INT32_MAX) FEngine->RaiseTableError(QDB_TABLEFULL, FTableName);
    PutInt32LE(scratch + kRecordIDOffset, IncrementIdentifier(FDataFile.LastRecordID()));
  }
}

void TDataTable::RaiseIdentifiers(const uint8_t* record) {
  // The counters only go up. With a last auto-increment value of 41, a record carrying 50 makes 51
  // the next one, and a record carrying 7 changes nothing, so numbers a caller supplied are not
  // handed out a second time.
  const int32_t id = GetInt32LE(record + kRecordIDOffset);
  if (id > FDataFile.LastRecordID()) FDataFile.SetLastRecordID(id);
  for (const TFieldDefinition& d : FieldDefinitions()) {
    if (!d.IsAutoInc() || IsFieldBlank(d, record)) continue;
    const int32_t value = GetFieldInt32(d, record);
    if (value > FDataFile.LastAutoIncID()) FDataFile.SetLastAutoIncID(value);
  }
}

int32_t TDataTable::InsertRecord(uint8_t* record, TCursorBlobs* blobs, const TInsertOptions& options) {
  CheckWritable();
  TOperationScope operation(*this, true);
  const size_t length = FDataFile.RecordLength();
  const TFieldDefinitions& fields = FieldDefinitions();
  std::vector<uint8_t> scratch(record, record + length);
  scratch[kRecordStatusOffset] = options.CachedUpdates ? kRecordStatusCachedUpdate : kRecordStatusActive;
  if (!options.KeepOriginalNumber) PutInt32LE(scratch.data() + kRecordNumberOffset, 0);
  AssignIdentifiers(scratch.data(), options);
  if (HasValidityChecks(fields)) CheckRecordValidity(*FEngine, FTableName, fields, scratch.data(), CurrentLocalDateTime());
  const bool hasBlobs = FDataFile.BlobFieldCount() > 0;
  if (options.ComputeHash) StoreRecordHash(fields, hasBlobs, scratch.data(), length);

  // Proved free before anything is written: a damaged chain head that names
  // a live record raises here instead of overwriting it.
  const int32_t slot = FDataFile.TakeableFreeRecordNumber();
  if (hasBlobs && slot < FDataFile.NextEndingRecord()) {
    // Blob fields the caller did not open take the reused slot's (emptied)
    // chains already, so the keys see what is stored.
    TRecord* old = FDataFile.GetRecord(slot);
    const bool reused = !IsLive(old->Status());
    for (const TFieldDefinition& d : fields) {
      if (d.DataType != kFieldTypeBlob || (blobs != nullptr && blobs->FindBuffer(d.FieldNum, scratch.data()))) continue;
      if (reused) std::memcpy(scratch.data() + d.Offset + 1, old->Data() + d.Offset + 1, 8);
      scratch[d.Offset] = 0;
    }
    FDataFile.PutRecord(old);
  }
  FPostBlobs = blobs;
  struct TResetPostBlobs {
    TCursorBlobs*& Blobs;
    ~TResetPostBlobs() { Blobs = nullptr; }
  } resetPostBlobs{FPostBlobs};
  if (!options.SkipIndexKeys) InsertRecordKeys(FIndexFile, nullptr, scratch.data(), slot, !options.SkipKeyChecks);

  TRecord* target = FDataFile.AllocateRecord();
  try {
    // The new record owns the chains of the slot it reuses; values opened
    // from any other image are written into them. The slot's image is read in
    // place: it is overwritten only afterwards.
    if (hasBlobs) TakeOverSlotBlobs(fields, scratch.data(), target->Data(), slot, blobs);
    std::memcpy(target->Data(), scratch.data(), length);
    target->SetDirty();
  } catch (...) {
    FDataFile.PutRecord(target);
    throw;
  }
  FDataFile.PutRecord(target);
  FDataFile.IncRecordCount();
  RaiseIdentifiers(scratch.data());

  std::memcpy(record, scratch.data(), length);
  PutInt32LE(record + kRecordNumberOffset, slot);
  if (blobs != nullptr) blobs->FreeAllBlobs(true);
  Flush(false);
  return slot;
}

void TDataTable::TakeOverSlotBlobs(const TFieldDefinitions& fields, uint8_t* record, const uint8_t* previous,
                                   int32_t slot, TCursorBlobs* blobs) {
  const bool reused = previous != nullptr && !IsLive(previous[kRecordStatusOffset]);
  for (const TFieldDefinition& d : fields) {
    if (d.DataType != kFieldTypeBlob) continue;
    const uint8_t* old = reused ? previous + d.Offset + 1 : nullptr;
    const int32_t oldBlock = reused ? GetInt32LE(old) : 0;
    const int32_t oldSignature = reused ? GetInt32LE(old + 4) : 0;
    TBlobBuffer* b = blobs != nullptr ? blobs->FindBuffer(d.FieldNum, record) : nullptr;
    if (b != nullptr) {
      if (b->FBlockNumber != oldBlock) {
        b->FBlockNumber = oldBlock;
        b->FSignature = oldSignature;
        if (!b->FBuffer.empty()) b->FIsDirty = true;
      }
      b->FRecordNumber = slot;
    } else {
      uint8_t* ref = record + d.Offset + 1;
      PutInt32LE(ref, oldBlock);
      PutInt32LE(ref + 4, oldSignature);
      record[d.Offset] = 0;
    }
  }
  if (blobs != nullptr) blobs->WriteBackDirtyBlobs(record);
}

uint8_t TDataTable::ReadRecord(int32_t slot, uint8_t* record, bool keepOriginalNumber, int readAhead,
                               TReadAheadHint* cursor) {
  if (!IsOpen()) FEngine->RaiseTableError(QDB_READERR, FTableName);
  TOperationScope operation(*this);
  TBuffer* buffer = nullptr;
  // A miss that finds the table changed has re-read the headers: check the
  // slot against them and read again (the lock is held now).
  for (int attempt = 0; buffer == nullptr; ++attempt) {
    // A first pass that drops the caches leaves buffer null; the second checks the slot against
    // the header just read and tries again. A third would mean that the read still yields nothing,
    // and is reported as corruption.
    if (slot < 1 || slot >= FDataFile.NextEndingRecord() || attempt > 1) FDataFile.RaiseCorrupt();
    FDataFile.GetBuffer(cursor, 0, buffer, readAhead, readAhead != 0, slot);
  }
  TRecord* stored = static_cast<TRecord*>(buffer);
  const uint8_t status = stored->Status();
  std::memcpy(record, stored->Data(), FDataFile.RecordLength());
  FDataFile.PutRecord(stored);
  // A record that is not live comes back with its number as stored, so the caller has to look at
  // the returned status.
  if (IsLive(status) && !keepOriginalNumber) PutInt32LE(record + kRecordNumberOffset, slot);
  return status;
}

void TDataTable::ModifyRecord(int32_t slot, uint8_t* record, const uint8_t* lastHash, TCursorBlobs* blobs,
                              bool skipKeyChecks, bool cachedUpdates) {
  CheckWritable();
  TOperationScope operation(*this, true);
  if (slot < 1 || slot >= FDataFile.NextEndingRecord()) FDataFile.RaiseCorrupt();
  const size_t length = FDataFile.RecordLength();
  const TFieldDefinitions& fields = FieldDefinitions();
  // A copy of the record as stored, since its old keys and blob references are still needed after
  // the buffer has been given back.
  std::vector<uint8_t> stored(length);
  {
    TRecord* current = FDataFile.GetRecord(slot);
    std::memcpy(stored.data(), current->Data(), length);
    FDataFile.PutRecord(current);
  }
  // A hash that differs from the caller's means the record was changed since it was read, and
  // gives the same error as a deleted one; a null hash skips this test.
  if (!IsLive(stored[kRecordStatusOffset]) ||
      (lastHash != nullptr && std::memcmp(stored.data() + kRecordHashOffset, lastHash, kRecordHashSize) != 0))
    FEngine->RaiseTableError(QDB_KEYORRECDELETED, FTableName);
  PutInt32LE(stored.data() + kRecordNumberOffset, slot);

  std::vector<uint8_t> scratch(record, record + length);
  scratch[kRecordStatusOffset] = cachedUpdates ? kRecordStatusCachedUpdate : stored[kRecordStatusOffset];
  // The record ID stays the same through an update, whatever the caller's image holds.
  std::memcpy(scratch.data() + kRecordIDOffset, stored.data() + kRecordIDOffset, 4);
  if (HasValidityChecks(fields)) CheckRecordValidity(*FEngine, FTableName, fields, scratch.data(), CurrentLocalDateTime());
  const bool hasBlobs = FDataFile.BlobFieldCount() > 0;
  // With cached updates the hash in the caller's image is kept as it is.
  if (!cachedUpdates) StoreRecordHash(fields, hasBlobs, scratch.data(), length);

  if (hasBlobs) {
    for (const TFieldDefinition& d : fields) {
      if (d.DataType != kFieldTypeBlob) continue;
      // Done before the key update, so that a blob the caller did not open has equal references in
      // both images and MemoChanged sees no change.
      if (blobs == nullptr || blobs->FindBuffer(d.FieldNum, scratch.data()) == nullptr)
        std::memcpy(scratch.data() + d.Offset, stored.data() + d.Offset, 9);
    }
  }
  FPostBlobs = blobs;
  struct TResetPostBlobs {
    TCursorBlobs*& Blobs;
    ~TResetPostBlobs() { Blobs = nullptr; }
  } resetPostBlobs{FPostBlobs};
  // The old blob values are still in place at this point, so the text of both images can be read:
  // the old through its stored chain, the new from the open buffers.
  UpdateRecordKeys(FIndexFile, nullptr, stored.data(), scratch.data(), slot, !skipKeyChecks);

  if (hasBlobs) {
    // Every blob of the record belongs to the slot; a changed value is
    // written into a fresh chain that replaces the stored one when it is
    // complete (the stored chain then goes to the free chain).
    for (const TFieldDefinition& d : fields) {
      if (d.DataType != kFieldTypeBlob) continue;
      const uint8_t* old = stored.data() + d.Offset + 1;
      TBlobBuffer* b = blobs != nullptr ? blobs->FindBuffer(d.FieldNum, scratch.data()) : nullptr;
      if (b != nullptr) {
        // A value opened from another record is pointed at this slot's stored chain and marked
        // dirty even when empty, unlike in InsertRecord, because an empty value must still replace
        // the stored one.
        if (b->FBlockNumber != GetInt32LE(old)) {
          b->FBlockNumber = GetInt32LE(old);
          b->FSignature = GetInt32LE(old + 4);
          b->FIsDirty = true;
        }
        b->FRecordNumber = slot;
        b->FCopyOnWrite = true;
      } else {
        std::memcpy(scratch.data() + d.Offset, stored.data() + d.Offset, 9);
      }
    }
    if (blobs != nullptr) blobs->WriteBackDirtyBlobs(scratch.data());
  }
  // The stored record has not been touched up to here, so an error in the keys or blobs leaves its
  // own bytes as they were.
  TRecord* target = FDataFile.GetRecord(slot);
  std::memcpy(target->Data(), scratch.data(), length);
  target->SetDirty();
  FDataFile.PutRecord(target);
  RaiseIdentifiers(scratch.data());

  std::memcpy(record, scratch.data(), length);
  PutInt32LE(record + kRecordNumberOffset, slot);
  if (blobs != nullptr) blobs->FreeAllBlobs(true);
  Flush(false);
  // The record names its new chains on disk now: the replaced ones go to
  // the free chain.
  if (blobs != nullptr && blobs->HasReplacedChains()) {
    blobs->ReleaseReplacedChains();
    Flush(false);
  }
}

void TDataTable::DeleteRecord(int32_t slot, const uint8_t* expectedHash, bool cachedUpdates) {
  CheckWritable();
  TOperationScope operation(*this, true);
  if (slot < 1 || slot >= FDataFile.NextEndingRecord()) FDataFile.RaiseCorrupt();
  const size_t length = FDataFile.RecordLength();
  std::vector<uint8_t> image(length);
  {
    TRecord* current = FDataFile.GetRecord(slot);
    std::memcpy(image.data(), current->Data(), length);
    FDataFile.PutRecord(current);
  }
  if (!IsLive(image[kRecordStatusOffset]) ||
      (expectedHash != nullptr && std::memcmp(image.data() + kRecordHashOffset, expectedHash, kRecordHashSize) != 0))
    FEngine->RaiseTableError(QDB_KEYORRECDELETED, FTableName);

  PutInt32LE(image.data() + kRecordNumberOffset, slot);
  // Keys go first, while the blob chains are whole, because removing text index keys may need the
  // memo values they were made from.
  DeleteRecordKeys(FIndexFile, nullptr, image.data(), slot);
  FDataFile.DecRecordCount();
  TRecord* target = FDataFile.GetRecord(slot);
  FDataFile.FreeRecord(target, cachedUpdates);
  FDataFile.PutRecord(target);
  Flush(false);
  if (FDataFile.BlobFieldCount() == 0) return;
  // The slot is deleted on disk: only now are its blobs truncated, so that
  // a failure or a crash before leaves a live record with its values whole.
  // The deleted slot keeps the truncated chains with their new signatures.
  TCursorBlobs blobs(*this);
  blobs.DeleteAllBlobs(image.data());
  blobs.WriteBackDirtyBlobs(image.data());
  blobs.FreeAllBlobs(true);
  target = FDataFile.GetRecord(slot);
  // InsertRecord picks these references up when it reuses the slot, so the chains pass on to the
  // next record stored there.
  for (const TFieldDefinition& d : FieldDefinitions())
    if (d.DataType == kFieldTypeBlob) std::memcpy(target->Data() + d.Offset, image.data() + d.Offset, 9);
  target->SetDirty();
  FDataFile.PutRecord(target);
  Flush(false);
}

}  // namespace qdb
