// POSIX (Linux) implementation of the OS layer declared in os_env.h.
#include "engine/env/os_env.h"

#include <dirent.h>
#include <stdio.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "engine/base/engine_error.h"

namespace qdb::os {
namespace {

// Holds the raw errno of this thread's latest recorded failure, not an engine code. Successful
// calls leave it alone, so it means something only right after a failure or after
// ClearLastOsError.
thread_local int32_t tLastOsError = 0;
thread_local TTransferFailures tTransferFailures;

// Record errno and return its engine code.
int32_t Fail(int err) {
  // The raw value is kept because MapErrno merges causes: EACCES and EEXIST both become
  // QDB_OSEACCES, and only tLastOsError still tells them apart.
  tLastOsError = err;
  return MapErrno(err);
}

void SplitMask(const std::string& mask, std::string& dir, std::string& pattern) {
  const auto slash = mask.find_last_of('/');
  if (slash == std::string::npos) {
    dir = ".";
    pattern = mask;
  } else {
    // A slash at position 0 would leave an empty directory name, so the root is named explicitly.
    dir = slash == 0 ? "/" : mask.substr(0, slash);
    pattern = mask.substr(slash + 1);
  }
  if (pattern.empty()) pattern = "*";
}

// The POSIX implementation of every file operation of TEnv.
class TPosixEnv final : public TEnv {
 public:
  int32_t GetAttributes(const std::string& path, TFileAttributes& attributes) override;
  bool FileExists(const std::string& path) override;
  int32_t OpenFile(const std::string& path, bool write, bool exclusive, int* fd) override;
  int32_t CreateFile(const std::string& path, int* fd, bool createNew) override;
  void CloseFile(int fd) noexcept override;
  int64_t ReadAt(int fd, void* buffer, int64_t count, int64_t offset) override;
  int64_t WriteAt(int fd, const void* buffer, int64_t count, int64_t offset) override;
  int32_t Truncate(int fd, int64_t size) override;
  int32_t Flush(int fd) override;
  void StartFlush(int fd) noexcept override;
  void FlushAhead(int fd) noexcept override;
  int32_t FlushDirectory(const std::string& path) override;
  int64_t FileSize(int fd) override;
  int32_t DeleteFile(const std::string& path) override;
  int32_t DeleteFileFreedLater(const std::string& path) override;
  int32_t RenameFile(const std::string& oldPath, const std::string& newPath) override;
  int32_t ListFiles(const std::string& mask, std::vector<std::string>& names) override;
  bool LockRange(int fd, bool writable, uint64_t offset, uint64_t length) override;
  bool UnlockRange(int fd, uint64_t offset, uint64_t length) override;
};

// Null stands for PosixEnv(), so CurrentEnv works before anything has been installed. The pointer
// is not owned: an installed environment must outlive its use.
std::atomic<TEnv*> gCurrentEnv{nullptr};

}  // namespace

TEnv& PosixEnv() {
  static TPosixEnv env;
  return env;
}

TEnv& CurrentEnv() noexcept {
  TEnv* env = gCurrentEnv.load(std::memory_order_acquire);
  return env != nullptr ? *env : PosixEnv();
}

// Installs `env` and returns the one in force before, never null, so a caller can hand it back
// later to restore it. Passing null returns to PosixEnv().
TEnv* SetCurrentEnv(TEnv* env) noexcept {
  TEnv* previous = gCurrentEnv.exchange(env, std::memory_order_acq_rel);
  return previous != nullptr ? previous : &PosixEnv();
}

int32_t MapErrno(int err) noexcept {
  // A lock held elsewhere (EAGAIN) and an existing target (EEXIST) count as denied access. Values
  // not listed, such as EINVAL, end as QDB_OSUNKNOWN.
  switch (err) {
    case 0: return 0;
    case ENOENT:
    case ENOTDIR: return QDB_OSENOENT;
    case EMFILE:
    case ENFILE: return QDB_OSEMFILE;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EEXIST:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two values differ, since a duplicate case label is an error.
    case EWOULDBLOCK:
#endif
    case EROFS:
    case ETXTBSY: return QDB_OSEACCES;
    case EBADF: return QDB_OSEBADF;
    case ENOMEM: return QDB_OSENOMEM;
    case ENODEV:
    case ENXIO: return QDB_OSENODEV;
    case EXDEV: return QDB_OSENOTSAM;
    default: return QDB_OSUNKNOWN;
  }
}

int32_t LastOsError() noexcept { return tLastOsError; }
void SetLastOsError(int32_t err) noexcept { tLastOsError = err; }
void ClearLastOsError() noexcept { tLastOsError = 0; }

TTransferFailures TransferFailures() noexcept { return tTransferFailures; }

// The count only grows here and TransferFailures returns a copy, so a caller can compare two
// snapshots taken on the same thread.
void NoteTransferFailure(int32_t code) noexcept {
  ++tTransferFailures.Count;
  tTransferFailures.LastCode = code;
}

int32_t TPosixEnv::GetAttributes(const std::string& path, TFileAttributes& a) {
  // Reset first, so that after a failed stat the caller sees Exists as false and no stale values.
  a = TFileAttributes{};
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(errno);
  a.Exists = true;
  a.Directory = S_ISDIR(st.st_mode);
  // True only when owner, group and others all lack the write bit: 0444 is marked, 0644 is not. It
  // describes the mode, not what this process may do.
  a.MarkedReadOnly = (st.st_mode & 0222) == 0;
  a.Size = st.st_size;
  return 0;
}

int32_t SetMarkedReadOnly(const std::string& path, bool readOnly) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(errno);
  // Drops the file type bits that stat returns along with the permissions.
  mode_t mode = st.st_mode & 07777;
  // Setting clears all three write bits, while clearing gives back only the owner's: 0664 becomes
  // 0444 and then 0644.
  mode = readOnly ? (mode & ~static_cast<mode_t>(0222)) : (mode | 0200);
  if (::chmod(path.c_str(), mode) != 0) return Fail(errno);
  return 0;
}

int32_t SetOwnerOnly(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Fail(errno);
  if (S_ISLNK(st.st_mode)) return Fail(ELOOP);
  if (::chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600) != 0) return Fail(errno);
  return 0;
}

int32_t CreateOwnerOnlyFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Fail(errno);
  return SetOwnerOnly(path);
}

// Any stat failure counts as absent, and the thread's last error is left unchanged.
bool TPosixEnv::FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int32_t TPosixEnv::OpenFile(const std::string& path, bool write, bool exclusive, int* fd) {
  *fd = -1;
  const int f = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (f < 0) return Fail(errno);
  struct stat st;
  // A directory can be opened for reading without an error, so it is refused here as denied
  // access.
  if (::fstat(f, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(f);
    return Fail(EACCES);
  }
  // The lock covers the whole file and belongs to this open, so closing the descriptor drops it.
  // LOCK_NB makes a conflict fail at once, which callers see as QDB_OSEACCES.
  if (::flock(f, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    // close may overwrite errno, so the cause is saved first.
    const int err = errno;
    ::close(f);
    return Fail(err);
  }
  ::posix_fadvise(f, 0, 0, POSIX_FADV_SEQUENTIAL);  // the sequential-scan hint
  *fd = f;
  return 0;
}

int32_t TPosixEnv::CreateFile(const std::string& path, int* fd, bool createNew) {
  *fd = -1;
  // O_TRUNC is left out on purpose: an existing file must not be emptied before the lock is held.
  // With createNew an existing file fails with EEXIST.
  const int f = ::open(path.c_str(), O_RDWR | O_CREAT | (createNew ? O_EXCL : 0) | O_CLOEXEC, 0666);
  if (f < 0) return Fail(errno);
  if (::flock(f, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(f);
    return Fail(err);
  }
  // Only now, with the exclusive lock held, is old content discarded; a file locked by another
  // opener has already been refused above.
  if (::ftruncate(f, 0) != 0) {
    const int err = errno;
    ::close(f);
    return Fail(err);
  }
  *fd = f;
  return 0;
}

void TPosixEnv::CloseFile(int fd) noexcept {
  if (fd >= 0) ::close(fd);
}

// Repeats pread until `count` bytes are in or the file ends. Reading 100 bytes at offset 50 of a
// 120-byte file gets 70, then 0, and returns 70. An error returns the negated code even if some
// bytes had arrived. The file position is neither used nor moved.
int64_t TPosixEnv::ReadAt(int fd, void* buffer, int64_t count, int64_t offset) {
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, p + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -Fail(errno);
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t TPosixEnv::WriteAt(int fd, const void* buffer, int64_t count, int64_t offset) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    // A short write continues from where it stopped. A result of 0 ends the loop instead of
    // spinning, so callers must compare the returned total with `count`.
    const ssize_t n = ::pwrite(fd, p + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -Fail(errno);
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int32_t TPosixEnv::Truncate(int fd, int64_t size) {
  if (::ftruncate(fd, size) != 0) return Fail(errno);
  return 0;
}

int32_t TPosixEnv::Flush(int fd) {
  if (::fsync(fd) != 0) return Fail(errno);
  return 0;
}

void TPosixEnv::StartFlush(int fd) noexcept {
  // Starts the write-back of every dirty page of the file and returns; the
  // fsync that follows waits for it (and for the metadata).
  const int err = errno;
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  errno = err;
}

// Runs `work` on a thread of its own that nobody waits for; where no thread
// can be made, at once.
template <typename F>
void RunDetached(F work) noexcept {
  try {
    std::thread(work).detach();
  } catch (...) {
    work();
  }
}

void TPosixEnv::FlushAhead(int fd) noexcept {
  // A descriptor of its own (a second open of the same file, not a dup):
  // each open file description learns of a write-back failure on its own, so
  // the fsync here does not take that report away from the Flush of fd.
  const int err = errno;
  const int own = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
  errno = err;
  if (own < 0) return;
  RunDetached([own] {
    ::fsync(own);
    ::close(own);
  });
}

// A created, renamed or deleted name is stored in the directory, which flushing the file itself
// need not cover. An empty path means the current directory.
int32_t TPosixEnv::FlushDirectory(const std::string& path) {
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(errno);
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return Fail(err);
  return 0;
}

int64_t TEnv::AvailableSpace(const std::string& path) {
  struct statvfs st;
  if (::statvfs(path.empty() ? "." : path.c_str(), &st) != 0) return -Fail(errno);
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

int64_t TPosixEnv::FileSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -Fail(errno);
  return st.st_size;
}

int32_t TPosixEnv::DeleteFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Fail(errno);
  return 0;
}

// Files from this size up are freed on a thread of their own.
constexpr int64_t kFreedLaterBytes = int64_t{1} << 20;

int32_t TPosixEnv::DeleteFileFreedLater(const std::string& path) {
  // The system frees a file's pages and blocks when its name and its last
  // descriptor are gone: with a descriptor held, the unlink only removes the
  // name, and the close that frees the rest happens off the caller's path.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat st;
  const bool large = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kFreedLaterBytes;
  if (!large) {
    if (fd >= 0) ::close(fd);
    return DeleteFile(path);
  }
  if (::unlink(path.c_str()) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(err);
  }
  RunDetached([fd] { ::close(fd); });
  return 0;
}

int32_t TPosixEnv::RenameFile(const std::string& oldPath, const std::string& newPath) {
  // The target is never replaced (like the Windows move), and no other
  // process can slip a file in between a check and the rename: the kernel
  // refuses an existing target in the same step. A file system without that
  // flag gets link + unlink, which refuses an existing target as well.
  if (::renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two values can mean that the file system or kernel lacks the flag, so the fallback is
  // tried. Anything else, such as EEXIST, is final.
  if (errno != EINVAL && errno != ENOSYS) return Fail(errno);
  struct stat st;
  if (::stat(oldPath.c_str(), &st) != 0) return Fail(errno);
  // Directories cannot be hard-linked, so the fallback handles files only.
  if (S_ISDIR(st.st_mode)) return Fail(EINVAL);
  if (::link(oldPath.c_str(), newPath.c_str()) != 0) return Fail(errno);
  // Both names refer to the file at this point. If the old one cannot be removed, the new one is
  // taken back, so that a failed rename leaves the old name in place.
  if (::unlink(oldPath.c_str()) != 0) {
    const int err = errno;
    ::unlink(newPath.c_str());
    return Fail(err);
  }
  return 0;
}

// Appends to `names` without clearing it, in the order the directory yields them, unsorted.
int32_t TPosixEnv::ListFiles(const std::string& mask, std::vector<std::string>& names) {
  std::string dir, pattern;
  SplitMask(mask, dir, pattern);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Fail(errno);
  const std::string prefix = mask.find('/') == std::string::npos ? std::string() : dir == "/" ? "/" : dir + "/";
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Case is ignored, so "*.DAT" matches "a.dat".
    if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    struct stat st;
    const std::string full = prefix + name;
    // An entry that vanished since readdir is skipped, just like a subdirectory.
    if (::stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    names.push_back(full);
  }
  ::closedir(d);
  return 0;
}

// Uses open file description locks, which belong to the open file rather than the process: two
// opens in one process can conflict, and closing one leaves the other's locks. A conflict returns
// false without waiting.
bool TPosixEnv::LockRange(int fd, bool writable, uint64_t offset, uint64_t length) {
  // To fcntl a length of 0 means "up to the end of the file and beyond", so an empty range must
  // not reach it.
  if (length == 0) return true;
  struct flock fl{};
  fl.l_type = writable ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  // This kind of lock requires l_pid to be 0.
  fl.l_pid = 0;
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    tLastOsError = errno;
    return false;
  }
  return true;
}

bool TPosixEnv::UnlockRange(int fd, uint64_t offset, uint64_t length) {
  // Passed on, a length of 0 would release everything from `offset` onwards.
  if (length == 0) return true;
  struct flock fl{};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    tLastOsError = errno;
    return false;
  }
  return true;
}

namespace {
// `bytes` rounded up to whole large-memory units (at least one).
size_t LargeMemoryLength(size_t bytes) {
  // With unit U, 0 and 1 give U, and U + 1 gives 2U.
  return (std::max<size_t>(bytes, 1) + kLargeMemoryUnit - 1) / kLargeMemoryUnit * kLargeMemoryUnit;
}
}  // namespace

void* AllocateLargeMemory(size_t bytes) {
  const size_t length = LargeMemoryLength(bytes);
  // Map one unit more than needed and cut the mapping down to an aligned
  // range, so that each unit can be one large page.
  const size_t mapped = length + kLargeMemoryUnit;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  // For a start of 3U + 4096 this is 4U: U - 4096 bytes are cut in front and 4096 behind. An
  // already aligned start loses the whole spare unit at the end.
  const uintptr_t aligned = (start + kLargeMemoryUnit - 1) / kLargeMemoryUnit * kLargeMemoryUnit;
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = aligned + length;
  if (start + mapped > end) ::munmap(reinterpret_cast<void*>(end), start + mapped - end);
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);  // a hint: failure costs nothing
#endif
  return reinterpret_cast<void*>(aligned);
}

// `bytes` must be the size given to AllocateLargeMemory, because the mapped length is not stored
// but computed again.
void FreeLargeMemory(void* memory, size_t bytes) noexcept {
  if (memory == nullptr) return;
  ::munmap(memory, LargeMemoryLength(bytes));
}

uint64_t CurrentThreadId() noexcept { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

void SleepMs(int32_t ms) noexcept {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string TempPath() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, which also keeps back() below from being called on an empty
  // string.
  std::string p = (t && *t) ? t : "/tmp";
  if (p.back() != '/') p += '/';
  return p;
}

std::FILE* OpenAnonymousTempFile() {
  const std::string folder = TempPath();
  // O_TMPFILE makes a file that never has a name; a file system without it
  // gets a named one, unlinked at once.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string pattern = folder + "qdbXXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    ::unlink(pattern.c_str());
  }
  std::FILE* file = ::fdopen(fd, "w+b");
  if (file == nullptr) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return file;
}

}  // namespace qdb::os
