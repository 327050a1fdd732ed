// Base files (level 1): one object per distinct file name per process
// and per registry, shared by every opener inside the process. Owned by the
// TDataEngine registries; engine code reaches them through TEngineFile.
//
//  * Handles 1, 2, 3 ... are given out by AddHandle and never reused within the
//    object's life. Every handle has its own 64-bit position (memory files and
//    physical files alike: physical I/O is positioned, so one opener's seek never
//    moves another's).
//  * FFileSection is a recursive mutex that serialises every operation on the
//    file; TEngineFile::LockFile/UnlockFile hold it across a seek and the
//    following read or write.
//  * FLocksList: in-process byte-range locks, sorted by start offset;
//    a new range [start, end] is refused when it overlaps the
//    entry before or after its sorted position. Unlock removes the entry with
//    exactly that start offset (and fails when there is none).
//
// Lock protocol of a TPhysicalFile (byte-range locks that serve the table locks):
//   Lock(offset, length):
//     1. under FLockSection, refuse when the range overlaps an entry of
//        FLocksList (another opener in this process - or this one - holds it);
//     2. take the OS open-file-description lock (F_OFD_SETLK, write lock,
//        non-blocking) on the one descriptor; refused -> remove nothing, fail;
//     3. insert the range into FLocksList.
//   Unlock(offset, length): remove the FLocksList entry with that start
//   (fail when none), then release the OS lock of the range.
//   So two openers in one process conflict exactly as two processes do (on
//   Windows a lock belongs to the handle and an overlapping second lock fails),
//   other processes see every lock, and closing another descriptor of the same
//   file releases nothing. All OS locks of the file go when its descriptor
//   closes (last handle).
//   A TMemoryFile uses only FLocksList.
//
// Sharing of a TPhysicalFile: its one descriptor holds flock LOCK_SH (shared
// open) or LOCK_EX (exclusive open, create), so an exclusive opener in another
// process refuses every other opener with 11013 and vice versa.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qdb {

class TBaseFile {
 public:
  static constexpr int32_t kLocksInitialCapacity = 8192;
  static constexpr int32_t kLocksGrowth = 1024;

  explicit TBaseFile(std::string fileName);
  virtual ~TBaseFile();
  TBaseFile(const TBaseFile&) = delete;
  TBaseFile& operator=(const TBaseFile&) = delete;

  virtual bool IsMemory() const noexcept = 0;

  // Handles (callers hold the registry's mutex).
  int32_t AddHandle();
  // Removes the handle; returns the remaining count, or -1 when unknown.
  int32_t RemoveHandle(int32_t handle);
  bool HasHandle(int32_t handle) const;

  // I/O through a handle: bytes moved, or the negated engine code. Write of 0
  // bytes truncates at the handle's position.
  virtual int64_t Read(int32_t handle, void* buffer, int64_t count) = 0;
  virtual int64_t Write(int32_t handle, const void* buffer, int64_t count) = 0;
  // origin 0 start, 1 current, 2 end; new position or negated code.
  int64_t Seek(int32_t handle, int64_t offset, int32_t origin);
  int64_t GetPos(int32_t handle);
  virtual int64_t GetSize() = 0;
  virtual int32_t Flush() = 0;
  // Hint that a Flush follows (os::StartFlush); nothing for a memory file.
  virtual void StartFlush() noexcept {}
  // Hint that a Flush follows after more work (os::FlushAhead); nothing for
  // a memory file.
  virtual void FlushAhead() noexcept {}

  // Byte-range locks (see the protocol above).
  virtual bool Lock(uint64_t offset, uint64_t length);
  virtual bool Unlock(uint64_t offset, uint64_t length);
  int32_t LockCount() const;

  // Serialise a sequence of operations (recursive).
  void EnterSection() { FFileSection.lock(); }
  void LeaveSection() { FFileSection.unlock(); }

  const std::string& FileName() const noexcept { return FFileName; }
  void SetFileName(std::string name) { FFileName = std::move(name); }
  int32_t UseCount() const noexcept { return FUseCount; }
  int32_t LastHandle() const noexcept { return FLastHandle; }

  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FExclusive = false;
  bool FHidden = false;
  bool FTemporary = false;

 protected:
  struct THandleEntry {
    int32_t Handle;
    int64_t Position;
  };
  struct TLockEntry {
    uint64_t Start;
    uint64_t End;  // Start + Length - 1
    uint64_t Length;
  };
  THandleEntry* FindHandle(int32_t handle);
  // In-process lock table.
  bool LockInProcess(uint64_t offset, uint64_t length);
  bool UnlockInProcess(uint64_t offset);

  std::string FFileName;
  int32_t FUseCount = 0;
  int32_t FLastHandle = 0;
  std::vector<THandleEntry> FHandlesList;
  std::vector<TLockEntry> FLocksList;
  int64_t FFileSize = 0;
  std::recursive_mutex FFileSection;
  mutable std::mutex FLockSection;
};

class TPhysicalFile : public TBaseFile {
 public:
  explicit TPhysicalFile(std::string fileName);
  ~TPhysicalFile() override;

  bool IsMemory() const noexcept override { return false; }
  // Open an existing file (attributes, marked read-only, flock,
  // read-only fallback). The descriptor is read-write unless the file is
  // marked read-only or the OS refuses write access (then FReadOnly); a
  // read-only request of the opener is kept by TEngineFile, not here.
  // Returns 0 or an engine code (positive).
  int32_t Open(bool readOnly, bool exclusive, bool hidden, bool temporary);
  // Create-always with no sharing.
  int32_t Create(bool hidden, bool temporary, bool createNew = false);
  void CloseOs();

  int64_t Read(int32_t handle, void* buffer, int64_t count) override;
  int64_t Write(int32_t handle, const void* buffer, int64_t count) override;
  int64_t GetSize() override;
  int32_t Flush() override;
  void StartFlush() noexcept override;
  void FlushAhead() noexcept override;
  bool Lock(uint64_t offset, uint64_t length) override;
  bool Unlock(uint64_t offset, uint64_t length) override;

  int PhysicalHandle() const noexcept { return FPhysicalHandle; }

 private:
  int FPhysicalHandle = -1;
};

class TMemoryFile : public TBaseFile {
 public:
  static constexpr int64_t kChunkSize = 65536;

  explicit TMemoryFile(std::string fileName);
  ~TMemoryFile() override;

  bool IsMemory() const noexcept override { return true; }
  int64_t Read(int32_t handle, void* buffer, int64_t count) override;
  int64_t Write(int32_t handle, const void* buffer, int64_t count) override;
  int64_t GetSize() override;
  int32_t Flush() override { return 0; }
  // Create-always: drop the contents.
  void Clear();

  int32_t ChunkCount() const noexcept { return static_cast<int32_t>(FFileBuffers.size()); }
  int64_t FileBufferSize() const noexcept { return FFileBufferSize; }

 private:
  void Reserve(int64_t size);  // grow to the next multiple of kChunkSize
  void ZeroRange(int64_t from, int64_t to);
  std::vector<std::unique_ptr<uint8_t[]>> FFileBuffers;
  int64_t FFileBufferSize = 0;
};

}  // namespace qdb
