// The one operating-system layer of the engine: the file operations as an
// interface (TEnv) with its POSIX implementation (os_env_posix.cc), and the
// free functions the engine calls, which go to the current environment.
// Engine code outside this floor holds no platform #ifdefs. Tests install a
// fault-injecting environment (fault_env.h) to fail the N-th operation.
//
// Every function that can fail returns an ENGINE error code (0 = success) and
// remembers the OS error number in a thread-local "last OS error", which
// TDataEngine::RaiseError copies into EQdbEngineError::OSErrorCode and clears.
// Mapping of errno to engine codes:
//   ENOENT, ENOTDIR                                  -> 11010 (QDB_OSENOENT)
//   EMFILE, ENFILE                                   -> 11012 (QDB_OSEMFILE)
//   EACCES, EPERM, EBUSY, EEXIST, EAGAIN/EWOULDBLOCK,
//   EROFS, ETXTBSY (access denied / sharing)         -> 11013 (QDB_OSEACCES)
//   EBADF                                            -> 11014 (QDB_OSEBADF)
//   ENOMEM                                           -> 11016 (QDB_OSENOMEM)
//   ENODEV, ENXIO                                    -> 11023 (QDB_OSENODEV)
//   EXDEV                                            -> 11025 (QDB_OSENOTSAM)
//   anything else                                    -> 11047 (QDB_OSUNKNOWN, OS number kept)
//
// Sharing: an open descriptor carries a BSD flock lock: LOCK_SH|LOCK_NB for a
// shared open, LOCK_EX|LOCK_NB for an exclusive open and for create. A refused
// flock is a sharing violation (11013). flock locks belong to the open file
// description, so they conflict between processes and between two descriptors
// of one process alike.
//
// Byte-range locks: Linux open-file-description locks (fcntl F_OFD_SETLK,
// non-blocking, F_WRLCK; F_RDLCK when the descriptor is read-only, since a
// write lock needs write access). They are visible to other processes and are
// released only when THIS descriptor is closed, not when another descriptor
// of the same file closes (the POSIX record-lock trap). Locks held through one
// descriptor never conflict with each other; TPhysicalFile adds its in-process
// lock table on top (see engine/core/base_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qdb::os {

// Engine code for an errno value.
int32_t MapErrno(int err) noexcept;
// Last OS error of this thread (0 = none) and its reset.
int32_t LastOsError() noexcept;
void SetLastOsError(int32_t err) noexcept;
void ClearLastOsError() noexcept;

struct TFileAttributes {
  bool Exists = false;
  bool Directory = false;
  bool MarkedReadOnly = false;  // no write bit at all (st_mode & 0222 == 0)
  int64_t Size = 0;
};

// Failed data transfers (reads, writes, truncations, flushes) of this thread:
// how many so far, and the engine code of the last. A maintenance run that
// turns errors into findings compares the count before and after, to tell an
// I/O failure (after which its result cannot be trusted) from damage it found.
struct TTransferFailures {
  uint64_t Count = 0;
  int32_t LastCode = 0;
};
TTransferFailures TransferFailures() noexcept;
void NoteTransferFailure(int32_t code) noexcept;

// The file operations of the engine. Every implementation keeps the rules
// above (engine codes, the thread's last OS error, sharing and locks).
class TEnv {
 public:
  virtual ~TEnv() = default;

  // Attributes of `path`; 11010 when it does not exist.
  virtual int32_t GetAttributes(const std::string& path, TFileAttributes& attributes) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  // Open an existing file. `write`: read-write access, else read-only;
  // `exclusive`: LOCK_EX, else LOCK_SH. On success *fd is the descriptor.
  virtual int32_t OpenFile(const std::string& path, bool write, bool exclusive, int* fd) = 0;
  // Create-always, read-write, LOCK_EX; the file is truncated only after the
  // exclusive lock is granted (a file in use elsewhere gives 11013 untouched).
  // `createNew`: only when no file of that name exists (else 11013 untouched).
  virtual int32_t CreateFile(const std::string& path, int* fd, bool createNew) = 0;
  virtual void CloseFile(int fd) noexcept = 0;
  // Positioned I/O. Return bytes moved (>= 0; a short read means end of
  // file) or the negated engine code.
  virtual int64_t ReadAt(int fd, void* buffer, int64_t count, int64_t offset) = 0;
  virtual int64_t WriteAt(int fd, const void* buffer, int64_t count, int64_t offset) = 0;
  virtual int32_t Truncate(int fd, int64_t size) = 0;
  virtual int32_t Flush(int fd) = 0;
  // A hint that a Flush of fd follows: the system may start writing the
  // file's changed pages now, so that the flushes of several files overlap.
  // Nothing depends on it (the Flush alone makes the file durable) and it
  // cannot fail; the default does nothing.
  virtual void StartFlush(int /*fd*/) noexcept {}
  // A hint that a Flush of fd follows after more work: the system may make
  // what is written so far durable now, on a thread of its own, so that the
  // Flush has less left to wait for. That work goes through a descriptor of
  // its own, so a failure it meets is still reported to the Flush of fd.
  // Nothing depends on it and it cannot fail; the default does nothing.
  virtual void FlushAhead(int /*fd*/) noexcept {}
  // Write the directory `path` itself to disk (its entries: files made,
  // renamed or deleted in it survive a crash once this returned).
  virtual int32_t FlushDirectory(const std::string& path) = 0;
  // Size, or the negated engine code.
  virtual int64_t FileSize(int fd) = 0;
  virtual int32_t DeleteFile(const std::string& path) = 0;
  // DeleteFile for a file whose freeing is dear (a large file, whose cached
  // pages and blocks the system frees when it goes): the name is gone when
  // this returns, as after DeleteFile, and the freeing follows on a thread of
  // its own. The default is DeleteFile.
  virtual int32_t DeleteFileFreedLater(const std::string& path) { return DeleteFile(path); }
  // One atomic step that refuses an existing target (11013); the target
  // never exists half-renamed.
  virtual int32_t RenameFile(const std::string& oldPath, const std::string& newPath) = 0;
  // Files (not directories) in the directory part of `mask` whose name
  // matches the mask's name part ('*' and '?', case-insensitive), in
  // directory order. Full paths are appended to `names`.
  virtual int32_t ListFiles(const std::string& mask, std::vector<std::string>& names) = 0;
  // Byte-range locks on [offset, offset + length - 1]: true when granted /
  // released. Non-blocking. `writable` tells whether fd has write access.
  virtual bool LockRange(int fd, bool writable, uint64_t offset, uint64_t length) = 0;
  virtual bool UnlockRange(int fd, uint64_t offset, uint64_t length) = 0;
  // Bytes that new files may still take on the file system holding the
  // directory `path` (as much as an unprivileged writer may use), or the
  // negated engine code. The default asks the system (statvfs).
  virtual int64_t AvailableSpace(const std::string& path);
};

// The POSIX environment (one per process).
TEnv& PosixEnv();
// The environment every engine file operation of the process goes to.
TEnv& CurrentEnv() noexcept;
// Installs `env` (null: the POSIX one) and returns the one it replaces.
// REQUIRES: no engine operation runs meanwhile; `env` outlives its use.
TEnv* SetCurrentEnv(TEnv* env) noexcept;

inline int32_t GetAttributes(const std::string& path, TFileAttributes& attributes) {
  return CurrentEnv().GetAttributes(path, attributes);
}
inline bool FileExists(const std::string& path) { return CurrentEnv().FileExists(path); }
inline int32_t OpenFile(const std::string& path, bool write, bool exclusive, int* fd) {
  return CurrentEnv().OpenFile(path, write, exclusive, fd);
}
inline int32_t CreateFile(const std::string& path, int* fd, bool createNew = false) {
  return CurrentEnv().CreateFile(path, fd, createNew);
}
inline void CloseFile(int fd) noexcept { CurrentEnv().CloseFile(fd); }
inline int64_t ReadAt(int fd, void* buffer, int64_t count, int64_t offset) {
  const int64_t result = CurrentEnv().ReadAt(fd, buffer, count, offset);
  if (result < 0) NoteTransferFailure(static_cast<int32_t>(-result));
  return result;
}
inline int64_t WriteAt(int fd, const void* buffer, int64_t count, int64_t offset) {
  const int64_t result = CurrentEnv().WriteAt(fd, buffer, count, offset);
  if (result < 0) NoteTransferFailure(static_cast<int32_t>(-result));
  return result;
}
inline int32_t Truncate(int fd, int64_t size) {
  const int32_t result = CurrentEnv().Truncate(fd, size);
  if (result != 0) NoteTransferFailure(result);
  return result;
}
inline int32_t Flush(int fd) {
  const int32_t result = CurrentEnv().Flush(fd);
  if (result != 0) NoteTransferFailure(result);
  return result;
}
inline void StartFlush(int fd) noexcept { CurrentEnv().StartFlush(fd); }
inline void FlushAhead(int fd) noexcept { CurrentEnv().FlushAhead(fd); }
inline int32_t FlushDirectory(const std::string& path) { return CurrentEnv().FlushDirectory(path); }
inline int64_t FileSize(int fd) { return CurrentEnv().FileSize(fd); }
inline int32_t DeleteFile(const std::string& path) { return CurrentEnv().DeleteFile(path); }
inline int32_t DeleteFileFreedLater(const std::string& path) { return CurrentEnv().DeleteFileFreedLater(path); }
inline int32_t RenameFile(const std::string& oldPath, const std::string& newPath) {
  return CurrentEnv().RenameFile(oldPath, newPath);
}
inline int32_t ListFiles(const std::string& mask, std::vector<std::string>& names) {
  return CurrentEnv().ListFiles(mask, names);
}
inline bool LockRange(int fd, bool writable, uint64_t offset, uint64_t length) {
  return CurrentEnv().LockRange(fd, writable, offset, length);
}
inline bool UnlockRange(int fd, uint64_t offset, uint64_t length) {
  return CurrentEnv().UnlockRange(fd, offset, length);
}
inline int64_t AvailableSpace(const std::string& path) { return CurrentEnv().AvailableSpace(path); }

// Give or take the write bits of `path` (tests use it to mark a file
// read-only; not an engine operation).
int32_t SetMarkedReadOnly(const std::string& path, bool readOnly);
// Make the folder `path` (0700) or the file `path` (0600) its owner's alone:
// repair backups and side files hold table data that only the account that
// runs the repair may read. Follows no symbolic link.
int32_t SetOwnerOnly(const std::string& path);
// Make the folder `path` with its owner's access only (0700); 0 also when it
// exists already as a folder (its access is then set to 0700 as well).
int32_t CreateOwnerOnlyFolder(const std::string& path);

// Memory for large caches, in whole units of kLargeMemoryUnit bytes, aligned
// to one: the system may back each unit with one large page, so that filling
// a cache of many megabytes costs a few page faults instead of one per 4 KB.
// Not zeroed. AllocateLargeMemory throws std::bad_alloc when the system
// refuses; FreeLargeMemory takes the size that was asked for.
inline constexpr size_t kLargeMemoryUnit = 2 * 1024 * 1024;
void* AllocateLargeMemory(size_t bytes);
void FreeLargeMemory(void* memory, size_t bytes) noexcept;

uint64_t CurrentThreadId() noexcept;
void SleepMs(int32_t ms) noexcept;
// The folder for temporary files, with its separator: $TMPDIR when set,
// else /tmp.
std::string TempPath();
// A temporary file with no name in TempPath() (an index rebuild's sorted
// runs, a repair's kept bytes), readable and writable, gone when closed or
// when the process ends; nullptr (errno set) when none can be made.
std::FILE* OpenAnonymousTempFile();

}  // namespace qdb::os
