// The one operating-system layer of the engine (POSIX implementation in
// os_env_posix.cc). Engine code outside this file holds no platform #ifdefs.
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
// lock table on top (see base_file.h).
#pragma once

#include <cstdint>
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

// Attributes of `path`; 11010 when it does not exist.
int32_t GetAttributes(const std::string& path, TFileAttributes& attributes);
// Give or take the write bits (tests use it to mark a file read-only).
int32_t SetMarkedReadOnly(const std::string& path, bool readOnly);
bool FileExists(const std::string& path);

// Open an existing file. `write`: read-write access, else read-only;
// `exclusive`: LOCK_EX, else LOCK_SH. On success *fd is the descriptor.
int32_t OpenFile(const std::string& path, bool write, bool exclusive, int* fd);
// Create-always, read-write, LOCK_EX; the file is truncated only after the
// exclusive lock is granted (a file in use elsewhere gives 11013 untouched).
// `createNew`: only when no file of that name exists (else 11013 untouched).
int32_t CreateFile(const std::string& path, int* fd, bool createNew = false);
void CloseFile(int fd) noexcept;

// Positioned I/O. Return bytes moved (>= 0; a short read means end of file)
// or the negated engine code.
int64_t ReadAt(int fd, void* buffer, int64_t count, int64_t offset);
int64_t WriteAt(int fd, const void* buffer, int64_t count, int64_t offset);
int32_t Truncate(int fd, int64_t size);
int32_t Flush(int fd);
// Size, or the negated engine code.
int64_t FileSize(int fd);

int32_t DeleteFile(const std::string& path);
int32_t RenameFile(const std::string& oldPath, const std::string& newPath);
// Files (not directories) in the directory part of `mask` whose name matches
// the mask's name part ('*' and '?', case-insensitive), in directory order.
// Full paths are appended to `names`.
int32_t ListFiles(const std::string& mask, std::vector<std::string>& names);

// Byte-range locks on [offset, offset + length - 1]: true when granted /
// released. Non-blocking. `writable` tells whether fd has write access.
bool LockRange(int fd, bool writable, uint64_t offset, uint64_t length);
bool UnlockRange(int fd, uint64_t offset, uint64_t length);

uint64_t CurrentThreadId() noexcept;
void SleepMs(int32_t ms) noexcept;
std::string TempPath();

// Test instrumentation: the number of WriteAt / ReadAt calls made by this
// process since start (atomic counters).
uint64_t WriteCallCount() noexcept;
uint64_t ReadCallCount() noexcept;
// Fault injection for tests: the `nth` next WriteAt / ReadAt call of the
// process (1 = the very next) fails with errno `err`; nth 0 disarms.
void InjectWriteFault(int64_t nth, int err) noexcept;
void InjectReadFault(int64_t nth, int err) noexcept;

}  // namespace qdb::os
