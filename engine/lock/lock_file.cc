#include "engine/lock/lock_file.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <thread>

#include "engine/base/ansi_text.h"
#include "engine/base/coding.h"
#include "engine/lock/lock_offsets.h"

namespace qdb {

// ---- format ---------------------------------------------------------------------

int32_t NextLockFileUpdateCount(int32_t count) noexcept {
  if (count <= 0 || count == INT32_MAX) return 1;
  return count + 1;
}

std::vector<uint8_t> EncodeLockFileList(int32_t updateCount, const std::vector<std::string>& names) {
  int64_t length = 4;
  for (const auto& n : names) {
    assert(!n.empty() && n.size() <= static_cast<size_t>(kMaxLockFileNameLength));
    length += 1 + static_cast<int64_t>(n.size());
  }
  std::vector<uint8_t> image(static_cast<size_t>(4 + length));
  PutInt32LE(image.data(), updateCount);
  PutInt32LE(image.data() + 4, static_cast<int32_t>(length));
  uint8_t* p = image.data() + kLockFileHeaderSize;
  for (const auto& n : names) {
    PutUInt8(p, static_cast<uint8_t>(n.size()));
    std::memcpy(p + 1, n.data(), n.size());
    p += 1 + n.size();
  }
  return image;
}

std::vector<std::string> DecodeLockFileList(const uint8_t* list, int64_t size) {
  std::vector<std::string> names;
  int64_t pos = 0;
  while (pos < size && static_cast<int32_t>(names.size()) < kMaxLockFileTables) {
    std::string name;
    const int32_t used = TDataTableLocks::ReadEntry(list + pos, size - pos, name);
    if (used == 0) break;
    names.push_back(std::move(name));
    pos += used;
  }
  return names;
}

// ---- directory object -------------------------------------------------------------

TDataDirectoryLocks::TDataDirectoryLocks(TDataEngine& engine, std::string directory, bool inMemory,
                                         std::string databaseName)
    : FEngine(&engine),
      FDirectory(std::move(directory)),
      FInMemory(inMemory),
      FDatabaseName(std::move(databaseName)),
      FLockFile(engine) {
  if (!FDirectory.empty() && FDirectory.back() != '/' && FDirectory.back() != '\\') FDirectory += '/';
  if (FDatabaseName.empty()) FDatabaseName = FDirectory;
}

TDataDirectoryLocks::~TDataDirectoryLocks() {
  ReleaseAll();
  try {
    FLockFile.CloseFile();
  } catch (...) {
  }
}

// Locks are released one by one, never left to the close: other sessions of
// the process share the lock file's descriptor, so closing this opener's
// handle would release nothing and leave the regions locked for them.
void TDataDirectoryLocks::ReleaseAll() noexcept {
  FTables.clear();  // the table objects release their bytes
  if (FLockFile.IsOpen() && !FReadOnly) {
    if (FTransactionWriteLocked)
      FLockFile.LockRegion(false, LockOffsets(*FEngine).TransWriteLockRange,
                           LockOffsets(*FEngine).TransWriteStart());
    if (FTransactionLocked)
      FLockFile.LockRegion(false, LockOffsets(*FEngine).TransLockRange, LockOffsets(*FEngine).TransactionStart());
    if (FWriteAccess)
      FLockFile.LockRegion(false, LockOffsets(*FEngine).FileLockRange, LockOffsets(*FEngine).FileAccessStart());
    if (FReadLockSlot != 0)
      FLockFile.LockRegion(false, 1, LockOffsets(*FEngine).FileAccessStart() + FReadLockSlot - 1);
  }
  FReadLockSlot = 0;
  FWriteAccess = FTransactionLocked = FTransactionWriteLocked = false;
  FUpdateCount = 0;
}

std::string TDataDirectoryLocks::LockFilePath() const { return FDirectory + FEngine->LockTiming.LockFileName; }

void TDataDirectoryLocks::RaiseDatabaseError(uint16_t code) const {
  FEngine->RaiseError(code, {}, {}, FDatabaseName);
}

bool TDataDirectoryLocks::LockRegion(bool lock, uint64_t length, uint64_t offset) {
  if (FReadOnly) return true;
  return FLockFile.LockRegion(lock, length, offset);
}

// Step 2 of opening: build the list from the directory listing and write it
// without locks. Returns false when the directory must go without locking.
bool TDataDirectoryLocks::CreateLockFile() {
  std::vector<std::string> names;
  if (FEngine->GetFileNames(FInMemory, FDirectory + "*" + FEngine->Extensions.Data, names, false, false) < 0)
    return false;
  // Names that cannot be listed (too long) stay out; the table then gets its
  // entry when it is opened (and fails there).
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) {
                               return n.empty() || n.size() > static_cast<size_t>(kMaxLockFileNameLength);
                             }),
              names.end());
  if (static_cast<int32_t>(names.size()) > kMaxLockFileTables) names.resize(kMaxLockFileTables);
  TEngineFile file(*FEngine);
  try {
    TFileOptions options;
    options.InMemory = FInMemory;
    options.Hidden = true;
    // Never over an existing file: it may be one another program has just
    // created and already added tables to.
    options.CreateNew = true;
    file.CreateFile(LockFilePath(), options);
    const auto image = EncodeLockFileList(NextLockFileUpdateCount(0), names);
    file.Seek(0, 0);
    file.Write(image.data(), static_cast<int64_t>(image.size()));
    file.Flush();
    file.CloseFile();
  } catch (const EQdbEngineError&) {
    // Someone else created it between our look and our create: use theirs.
    return FEngine->FileExists(LockFilePath(), FInMemory, true);
  }
  return true;
}

void TDataDirectoryLocks::OpenLockFile() {
  if (FLockFile.IsOpen()) return;
  FReadOnly = false;
  if (!FEngine->FileExists(LockFilePath(), FInMemory, true) && !CreateLockFile()) {
    FReadOnly = true;
    return;
  }
  TFileOptions options;
  options.InMemory = FInMemory;
  options.Hidden = true;
  bool opened = false;
  for (int32_t attempt = 0; attempt < kOpenAttempts && !opened; ++attempt) {
    if (attempt > 0) SleepLockWait(kOpenWaitTime);
    try {
      FLockFile.OpenFile(LockFilePath(), options);
      opened = true;
    } catch (const EQdbEngineError&) {
    }
  }
  if (!opened) {
    FReadOnly = true;
    return;
  }
  // A read-only descriptor could only take shared OS locks, which would not
  // keep two writers apart: such a directory goes without locking.
  if (FLockFile.MarkedReadOnly() || FLockFile.ReadOnly()) FReadOnly = true;
  if (FTables.empty()) {
    LockFileReadLock();
    try {
      ReadList();
    } catch (...) {
      try {
        LockFileReadUnlock();
      } catch (...) {
      }
      throw;
    }
    LockFileReadUnlock();
  }
}

void TDataDirectoryLocks::CloseLockFile() {
  ReleaseAll();
  FLockFile.CloseFile();
  FReadOnly = false;
}

// ---- lock-file access ----------------------------------------------------------------

void TDataDirectoryLocks::LockFileReadLock() {
  assert(FReadLockSlot == 0);
  if (FReadOnly) return;
  const uint64_t base = LockOffsets(*FEngine).FileAccessStart();
  uint64_t slot = 0;
  const bool ok = TryLockWithRetries(FLockFileRetryCount, FLockFileWaitTime, [&] {
    slot = FSlots.Next();
    return FLockFile.LockRegion(true, 1, base + slot - 1);
  });
  if (!ok) RaiseDatabaseError(QDB_LOCKREADLOCK);
  FReadLockSlot = slot;
}

void TDataDirectoryLocks::LockFileReadUnlock() {
  if (FReadOnly || FReadLockSlot == 0) return;
  const uint64_t offset = LockOffsets(*FEngine).FileAccessStart() + FReadLockSlot - 1;
  FReadLockSlot = 0;
  if (!FLockFile.LockRegion(false, 1, offset)) RaiseDatabaseError(QDB_LOCKREADUNLOCK);
}

void TDataDirectoryLocks::LockFileWriteLock() {
  assert(!FWriteAccess);
  if (FReadOnly) return;
  const uint64_t offset = LockOffsets(*FEngine).FileAccessStart();
  const bool ok = TryLockWithRetries(FLockFileRetryCount, FLockFileWaitTime, [&] {
    return FLockFile.LockRegion(true, LockOffsets(*FEngine).FileLockRange, offset);
  });
  if (!ok) RaiseDatabaseError(QDB_LOCKWRITELOCK);
  FWriteAccess = true;
}

void TDataDirectoryLocks::LockFileWriteUnlock() {
  if (FReadOnly || !FWriteAccess) return;
  FWriteAccess = false;
  if (!FLockFile.LockRegion(false, LockOffsets(*FEngine).FileLockRange, LockOffsets(*FEngine).FileAccessStart()))
    RaiseDatabaseError(QDB_LOCKWRITEUNLOCK);
}

// ---- the list ------------------------------------------------------------------------

// Reading the list: UpdateCount first; only when it moved are the length and
// the entries read, and lock objects appended for the entries beyond those
// already known (known ids keep their objects).
void TDataDirectoryLocks::ReadList() {
  if (!FLockFile.IsOpen()) return;
  uint8_t header[kLockFileHeaderSize] = {};
  FLockFile.LockFile();
  try {
    FLockFile.Seek(0, 0);
    const int64_t got = FLockFile.Read(header, kLockFileHeaderSize, true);
    if (got < kLockFileHeaderSize) {  // empty or unfinished file: no list yet
      FLockFile.UnlockFile();
      return;
    }
    const int32_t count = GetInt32LE(header);
    if (count == FUpdateCount) {
      FLockFile.UnlockFile();
      return;
    }
    const int32_t length = GetInt32LE(header + 4);
    const int32_t maxLength = 4 + kMaxLockFileTables * (1 + kMaxLockFileNameLength);
    std::vector<uint8_t> list(static_cast<size_t>(std::clamp(length, 4, maxLength) - 4));
    const int64_t listSize =
        list.empty() ? 0 : FLockFile.Read(list.data(), static_cast<int64_t>(list.size()), true);
    FLockFile.UnlockFile();
    const auto names = DecodeLockFileList(list.data(), listSize);
    for (size_t i = FTables.size(); i < names.size(); ++i) AppendTable(names[i]);
    FUpdateCount = count;
  } catch (...) {
    FLockFile.UnlockFile();
    throw;
  }
}

// Writing the list: UpdateCount + 1 (wrapping to 1), then the whole image -
// count, length and entries - in one write, then the flush.
void TDataDirectoryLocks::WriteList() {
  if (FReadOnly) return;
  std::vector<std::string> names;
  names.reserve(FTables.size());
  for (const auto& t : FTables) names.push_back(t->TableName());
  const int32_t next = NextLockFileUpdateCount(FUpdateCount);
  const auto image = EncodeLockFileList(next, names);
  FLockFile.LockFile();
  try {
    FLockFile.Seek(0, 0);
    FLockFile.Write(image.data(), static_cast<int64_t>(image.size()));
    FLockFile.UnlockFile();
  } catch (...) {
    FLockFile.UnlockFile();
    throw;
  }
  FLockFile.Flush();
  FUpdateCount = next;
}

TDataTableLocks& TDataDirectoryLocks::AppendTable(const std::string& name) {
  FTables.push_back(std::make_unique<TDataTableLocks>(*this, name, static_cast<int32_t>(FTables.size()) + 1));
  return *FTables.back();
}

int32_t TDataDirectoryLocks::FindDataTable(const std::string& tableName) const {
  for (size_t i = 0; i < FTables.size(); ++i)
    if (AnsiSameText(FTables[i]->TableName(), tableName)) return static_cast<int32_t>(i);
  return -1;
}

void TDataDirectoryLocks::CheckTableLimit() const {
  if (TableCount() >= kMaxLockFileTables) RaiseDatabaseError(QDB_DATABASEFULL);
}

TDataTableLocks& TDataDirectoryLocks::AddDataTable(const std::string& tableName) {
  assert(!tableName.empty());
  if (!FLockFile.IsOpen() && !FReadOnly) OpenLockFile();
  // A name the list cannot hold: refuse it like a full list rather than cut
  // it short (a shortened name could match another table's entry).
  if (tableName.empty() || tableName.size() > static_cast<size_t>(kMaxLockFileNameLength))
    RaiseDatabaseError(QDB_DATABASEFULL);
  LockFileWriteLock();
  int32_t index = -1;
  try {
    ReadList();
    index = FindDataTable(tableName);
    if (index < 0) {
      CheckTableLimit();
      AppendTable(tableName);
      index = TableCount() - 1;
      try {
        WriteList();
      } catch (...) {
        FTables.pop_back();  // not listed: keep the ids in step with the file
        throw;
      }
    }
  } catch (...) {
    try {
      LockFileWriteUnlock();
    } catch (...) {
    }
    throw;
  }
  LockFileWriteUnlock();
  return *FTables[static_cast<size_t>(index)];
}

// ---- directory transaction regions ------------------------------------------------------

void TDataDirectoryLocks::TransactionLock() {
  assert(!FTransactionLocked);
  const uint64_t offset = LockOffsets(*FEngine).TransactionStart();
  const bool ok = TryLockWithRetries(FEngine->LockTiming.TableTransLockRetryCount, FEngine->LockTiming.TableTransLockWaitTime,
                                     [&] { return LockRegion(true, LockOffsets(*FEngine).TransLockRange, offset); });
  if (!ok) RaiseDatabaseError(QDB_TRANSLOCK);
  FTransactionLocked = true;
}

void TDataDirectoryLocks::TransactionUnlock() {
  if (!FTransactionLocked) return;
  FTransactionLocked = false;
  if (!LockRegion(false, LockOffsets(*FEngine).TransLockRange, LockOffsets(*FEngine).TransactionStart()))
    RaiseDatabaseError(QDB_TRANSUNLOCK);
}

void TDataDirectoryLocks::TransactionWriteLock() {
  assert(!FTransactionWriteLocked);
  const uint64_t offset = LockOffsets(*FEngine).TransWriteStart();
  const bool ok =
      TryLockWithRetries(FEngine->LockTiming.TableWriteLockRetryCount, FEngine->LockTiming.TableWriteLockWaitTime,
                         [&] { return LockRegion(true, LockOffsets(*FEngine).TransWriteLockRange, offset); });
  if (!ok) RaiseDatabaseError(QDB_TRANSLOCK);
  FTransactionWriteLocked = true;
}

void TDataDirectoryLocks::TransactionWriteUnlock() {
  if (!FTransactionWriteLocked) return;
  FTransactionWriteLocked = false;
  if (!LockRegion(false, LockOffsets(*FEngine).TransWriteLockRange,
                  LockOffsets(*FEngine).TransWriteStart()))
    RaiseDatabaseError(QDB_TRANSUNLOCK);
}

}  // namespace qdb
