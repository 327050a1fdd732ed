#include "engine/core/base_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/base/engine_error.h"
#include "engine/env/os_env.h"

namespace qdb {

// ---- TBaseFile -------------------------------------------------------------------

TBaseFile::TBaseFile(std::string fileName) : FFileName(std::move(fileName)) {}
TBaseFile::~TBaseFile() = default;

int32_t TBaseFile::AddHandle() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  const int32_t handle = ++FLastHandle;
  FHandlesList.push_back({handle, 0});
  ++FUseCount;
  return handle;
}

int32_t TBaseFile::RemoveHandle(int32_t handle) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  auto it = std::find_if(FHandlesList.begin(), FHandlesList.end(),
                         [handle](const THandleEntry& e) { return e.Handle == handle; });
  if (it == FHandlesList.end()) return -1;
  FHandlesList.erase(it);
  return --FUseCount;
}

bool TBaseFile::HasHandle(int32_t handle) const {
  return std::any_of(FHandlesList.begin(), FHandlesList.end(),
                     [handle](const THandleEntry& e) { return e.Handle == handle; });
}

TBaseFile::THandleEntry* TBaseFile::FindHandle(int32_t handle) {
  for (auto& e : FHandlesList)
    if (e.Handle == handle) return &e;
  return nullptr;
}

int64_t TBaseFile::Seek(int32_t handle, int64_t offset, int32_t origin) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  THandleEntry* h = FindHandle(handle);
  if (!h) {
    os::SetLastOsError(EBADF);
    return -QDB_OSEBADF;
  }
  int64_t base = 0;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = h->Position; break;
    case 2: {
      const int64_t size = GetSize();
      if (size < 0) return size;
      base = size;
      break;
    }
    default:
      os::SetLastOsError(EINVAL);
      return -QDB_OSUNKNOWN;
  }
  const int64_t pos = base + offset;
  if (pos < 0) {
    os::SetLastOsError(EINVAL);
    return -QDB_OSUNKNOWN;
  }
  h->Position = pos;
  return pos;
}

int64_t TBaseFile::GetPos(int32_t handle) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  THandleEntry* h = FindHandle(handle);
  if (!h) {
    os::SetLastOsError(EBADF);
    return -QDB_OSEBADF;
  }
  return h->Position;
}

// In-process range lock: find by binary search where [offset, offset + length - 1]
// belongs; refuse it when it overlaps the range before or after, else insert.
bool TBaseFile::LockInProcess(uint64_t offset, uint64_t length) {
  if (length == 0) return false;
  const uint64_t end = offset + length - 1;
  if (end < offset) return false;  // wraps past 2^64
  std::lock_guard<std::mutex> guard(FLockSection);
  auto it = std::lower_bound(FLocksList.begin(), FLocksList.end(), offset,
                             [](const TLockEntry& e, uint64_t start) { return e.Start < start; });
  if (it != FLocksList.end() && it->Start <= end) return false;              // the range after
  if (it != FLocksList.begin() && std::prev(it)->End >= offset) return false;  // the range before
  if (FLocksList.size() == FLocksList.capacity()) {
    const auto index = it - FLocksList.begin();
    FLocksList.reserve(FLocksList.capacity() == 0 ? kLocksInitialCapacity
                                                  : FLocksList.capacity() + kLocksGrowth);
    it = FLocksList.begin() + index;
  }
  FLocksList.insert(it, TLockEntry{offset, end, length});
  return true;
}

bool TBaseFile::UnlockInProcess(uint64_t offset) {
  std::lock_guard<std::mutex> guard(FLockSection);
  auto it = std::lower_bound(FLocksList.begin(), FLocksList.end(), offset,
                             [](const TLockEntry& e, uint64_t start) { return e.Start < start; });
  if (it == FLocksList.end() || it->Start != offset) return false;
  FLocksList.erase(it);
  return true;
}

bool TBaseFile::Lock(uint64_t offset, uint64_t length) { return LockInProcess(offset, length); }
bool TBaseFile::Unlock(uint64_t offset, uint64_t length) { return UnlockInProcess(offset); }

int32_t TBaseFile::LockCount() const {
  std::lock_guard<std::mutex> guard(FLockSection);
  return static_cast<int32_t>(FLocksList.size());
}

// ---- TPhysicalFile ----------------------------------------------------------------

TPhysicalFile::TPhysicalFile(std::string fileName) : TBaseFile(std::move(fileName)) {}
TPhysicalFile::~TPhysicalFile() { CloseOs(); }

// Physical open. The one descriptor is shared by every opener of the process,
// so it is opened read-write whenever the OS allows it, whatever this opener
// asked for: a later read-write opener must not inherit a read-only
// descriptor. A read-only request is enforced per opener by TEngineFile.
int32_t TPhysicalFile::Open(bool /*readOnlyRequested*/, bool exclusive, bool hidden, bool temporary) {
  bool readOnly = false;
  os::TFileAttributes attributes;
  if (const int32_t code = os::GetAttributes(FFileName, attributes)) return code;
  if (attributes.Directory) {
    os::SetLastOsError(EISDIR);
    return QDB_OSEACCES;
  }
  FMarkedReadOnly = attributes.MarkedReadOnly;
  if (FMarkedReadOnly) readOnly = true;
  int fd = -1;
  int32_t code = os::OpenFile(FFileName, !readOnly, exclusive, &fd);
  if (code != 0 && !readOnly && code == QDB_OSEACCES) {
    // A refused read-write open retries read-only: but not when the refusal
    // is a sharing violation (flock), which read-only cannot cure.
    const int32_t osError = os::LastOsError();
    if (osError == EACCES || osError == EPERM || osError == EROFS || osError == ETXTBSY) {
      int fd2 = -1;
      if (os::OpenFile(FFileName, false, exclusive, &fd2) == 0) {
        fd = fd2;
        code = 0;
        readOnly = true;
        os::ClearLastOsError();
      }
    }
  }
  if (code != 0) return code;
  FPhysicalHandle = fd;
  FReadOnly = readOnly;
  FExclusive = exclusive;
  FHidden = hidden;
  FTemporary = temporary;
  return 0;
}

int32_t TPhysicalFile::Create(bool hidden, bool temporary, bool createNew) {
  int fd = -1;
  if (const int32_t code = os::CreateFile(FFileName, &fd, createNew)) return code;
  FPhysicalHandle = fd;
  FReadOnly = false;
  FMarkedReadOnly = false;
  FExclusive = true;  // create-always with no sharing
  FHidden = hidden;
  FTemporary = temporary;
  return 0;
}

void TPhysicalFile::CloseOs() {
  if (FPhysicalHandle >= 0) {
    os::CloseFile(FPhysicalHandle);
    FPhysicalHandle = -1;
  }
  std::lock_guard<std::mutex> guard(FLockSection);
  FLocksList.clear();
}

int64_t TPhysicalFile::Read(int32_t handle, void* buffer, int64_t count) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  THandleEntry* h = FindHandle(handle);
  if (!h || FPhysicalHandle < 0) {
    os::SetLastOsError(EBADF);
    return -QDB_OSEBADF;
  }
  if (count <= 0) return 0;
  const int64_t n = os::ReadAt(FPhysicalHandle, buffer, count, h->Position);
  if (n > 0) h->Position += n;
  return n;
}

int64_t TPhysicalFile::Write(int32_t handle, const void* buffer, int64_t count) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  THandleEntry* h = FindHandle(handle);
  if (!h || FPhysicalHandle < 0) {
    os::SetLastOsError(EBADF);
    return -QDB_OSEBADF;
  }
  if (FReadOnly) {
    os::SetLastOsError(EBADF);
    return -QDB_OSEACCES;
  }
  if (count == 0) {
    if (const int32_t code = os::Truncate(FPhysicalHandle, h->Position)) return -code;
    return 0;
  }
  const int64_t n = os::WriteAt(FPhysicalHandle, buffer, count, h->Position);
  if (n > 0) h->Position += n;
  return n;
}

int64_t TPhysicalFile::GetSize() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FPhysicalHandle < 0) {
    os::SetLastOsError(EBADF);
    return -QDB_OSEBADF;
  }
  return os::FileSize(FPhysicalHandle);
}

int32_t TPhysicalFile::Flush() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FPhysicalHandle < 0) {
    os::SetLastOsError(EBADF);
    return QDB_OSEBADF;
  }
  return os::Flush(FPhysicalHandle);
}

void TPhysicalFile::StartFlush() noexcept {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FPhysicalHandle >= 0) os::StartFlush(FPhysicalHandle);
}

void TPhysicalFile::FlushAhead() noexcept {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FPhysicalHandle >= 0) os::FlushAhead(FPhysicalHandle);
}

// Lock protocol (base_file.h): in-process table first, then the OS lock.
bool TPhysicalFile::Lock(uint64_t offset, uint64_t length) {
  if (FPhysicalHandle < 0) return false;
  if (!LockInProcess(offset, length)) return false;
  if (!os::LockRange(FPhysicalHandle, !FReadOnly, offset, length)) {
    UnlockInProcess(offset);
    return false;
  }
  return true;
}

bool TPhysicalFile::Unlock(uint64_t offset, uint64_t length) {
  if (FPhysicalHandle < 0) return false;
  if (!UnlockInProcess(offset)) return false;
  return os::UnlockRange(FPhysicalHandle, offset, length);
}

// ---- TMemoryFile -------------------------------------------------------------------

TMemoryFile::TMemoryFile(std::string fileName) : TBaseFile(std::move(fileName)) {}
TMemoryFile::~TMemoryFile() = default;

void TMemoryFile::Reserve(int64_t size) {
  const int64_t wanted = (size + kChunkSize - 1) / kChunkSize;
  while (static_cast<int64_t>(FFileBuffers.size()) < wanted) {
    FFileBuffers.push_back(std::make_unique<uint8_t[]>(kChunkSize));  // zeroed
  }
  FFileBufferSize = static_cast<int64_t>(FFileBuffers.size()) * kChunkSize;
}

void TMemoryFile::ZeroRange(int64_t from, int64_t to) {
  for (int64_t pos = from; pos < to;) {
    const int64_t within = pos % kChunkSize;
    const int64_t piece = std::min(to - pos, kChunkSize - within);
    std::memset(FFileBuffers[static_cast<size_t>(pos / kChunkSize)].get() + within, 0, static_cast<size_t>(piece));
    pos += piece;
  }
}

void TMemoryFile::Clear() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  FFileBuffers.clear();
  FFileBufferSize = 0;
  FFileSize = 0;
}

int64_t TMemoryFile::Read(int32_t handle, void* buffer, int64_t count) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  THandleEntry* h = FindHandle(handle);
  if (!h) {
    os::SetLastOsError(EBADF);
    return -QDB_OSEBADF;
  }
  if (count <= 0 || h->Position >= FFileSize) return 0;
  const int64_t n = std::min(count, FFileSize - h->Position);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < n) {
    const int64_t pos = h->Position + done;
    const int64_t chunk = pos / kChunkSize, within = pos % kChunkSize;
    const int64_t piece = std::min(n - done, kChunkSize - within);
    std::memcpy(out + done, FFileBuffers[static_cast<size_t>(chunk)].get() + within, static_cast<size_t>(piece));
    done += piece;
  }
  h->Position += n;
  return n;
}

// Memory files grow in whole chunks; a write of 0 bytes sets the logical size
// to the handle's position, and a size of 0 frees every chunk.
int64_t TMemoryFile::Write(int32_t handle, const void* buffer, int64_t count) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  THandleEntry* h = FindHandle(handle);
  if (!h) {
    os::SetLastOsError(EBADF);
    return -QDB_OSEBADF;
  }
  if (count == 0) {
    if (h->Position < FFileSize) {
      FFileSize = h->Position;
    } else if (h->Position > FFileSize) {
      Reserve(h->Position);
      ZeroRange(FFileSize, h->Position);
      FFileSize = h->Position;
    }
    if (FFileSize == 0) {
      FFileBuffers.clear();
      FFileBufferSize = 0;
    }
    return 0;
  }
  if (count < 0) return 0;
  const int64_t end = h->Position + count;
  Reserve(end);
  // Zero any gap between the old logical size and the write position
  // (truncation keeps chunks allocated with their old bytes).
  ZeroRange(FFileSize, h->Position);
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t pos = h->Position + done;
    const int64_t within = pos % kChunkSize;
    const int64_t piece = std::min(count - done, kChunkSize - within);
    std::memcpy(FFileBuffers[static_cast<size_t>(pos / kChunkSize)].get() + within, in + done,
                static_cast<size_t>(piece));
    done += piece;
  }
  h->Position = end;
  if (end > FFileSize) FFileSize = end;
  return count;
}

int64_t TMemoryFile::GetSize() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  return FFileSize;
}

}  // namespace qdb
