// TFaultEnv: an environment for tests that passes every operation on to
// another one (the POSIX one by default), counts the operations of each kind
// and makes the N-th operation of a kind, or of any kind that reads or changes
// a file, fail with an errno of the test's choosing, as a full disk or a
// failing device would. Install it with TScopedEnv for the span of a test.
//
// A failed operation does nothing: no byte is read or written, the file is
// not cut, renamed, created or deleted. Only the armed operation fails;
// the ones after it pass again (the caller sees one fault, as in life).
#pragma once

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/env/os_env.h"

namespace qdb::os {

enum class TEnvOp : uint8_t { Read, Write, Truncate, Rename, Flush, Create, Open, Delete };
inline constexpr size_t kEnvOpCount = 8;

class TFaultEnv final : public TEnv {
 public:
  explicit TFaultEnv(TEnv& base = PosixEnv()) : FBase(base) {}

  // The `nth` next call of `op` (1 = the very next) fails with errno `err`;
  // 0 disarms.
  void FailNth(TEnvOp op, int64_t nth, int err = EIO) noexcept;
  // The `nth` next call of any of Read, Write, Truncate, Rename, Flush,
  // Create and Delete fails with `err`; 0 disarms.
  void FailNthAny(int64_t nth, int err = EIO) noexcept;
  void Disarm() noexcept;
  // Whether an armed fault has been delivered since it was armed.
  bool Fired() const noexcept { return FFired.load(); }
  // Calls of `op` since the environment was made (failed ones included).
  uint64_t Calls(TEnvOp op) const noexcept { return FCalls[static_cast<size_t>(op)].load(); }
  // Calls of the kinds FailNthAny counts.
  uint64_t FaultableCalls() const noexcept;

  int32_t GetAttributes(const std::string& path, TFileAttributes& attributes) override;
  bool FileExists(const std::string& path) override;
  int32_t OpenFile(const std::string& path, bool write, bool exclusive, int* fd) override;
  int32_t CreateFile(const std::string& path, int* fd, bool createNew) override;
  void CloseFile(int fd) noexcept override;
  int64_t ReadAt(int fd, void* buffer, int64_t count, int64_t offset) override;
  int64_t WriteAt(int fd, const void* buffer, int64_t count, int64_t offset) override;
  int32_t Truncate(int fd, int64_t size) override;
  int32_t Flush(int fd) override;
  // Passed on, neither counted nor failed: a hint that cannot fail.
  void StartFlush(int fd) noexcept override { FBase.StartFlush(fd); }
  void FlushAhead(int fd) noexcept override { FBase.FlushAhead(fd); }
  // Counted and failed as a Flush.
  int32_t FlushDirectory(const std::string& path) override;
  int64_t FileSize(int fd) override;
  int32_t DeleteFile(const std::string& path) override;
  // Counted and failed as a Delete.
  int32_t DeleteFileFreedLater(const std::string& path) override;
  int32_t RenameFile(const std::string& oldPath, const std::string& newPath) override;
  int32_t ListFiles(const std::string& mask, std::vector<std::string>& names) override;
  bool LockRange(int fd, bool writable, uint64_t offset, uint64_t length) override;
  bool UnlockRange(int fd, uint64_t offset, uint64_t length) override;
  // Neither counted nor failed; reports `bytes` in place of what the system
  // says once SetFreeDiskSpace was called (a nearly full disk), negative to
  // pass the question on again.
  int64_t FreeDiskSpace(const std::string& path) override;
  void SetFreeDiskSpace(int64_t bytes) noexcept { FFreeDiskSpace = bytes; }

 private:
  // Counts the call; a non-zero result is the engine code of the fault.
  int32_t Enter(TEnvOp op) noexcept;

  TEnv& FBase;
  std::array<std::atomic<uint64_t>, kEnvOpCount> FCalls{};
  std::array<std::atomic<int64_t>, kEnvOpCount> FCountdown{};
  std::array<std::atomic<int>, kEnvOpCount> FErrno{};
  std::atomic<int64_t> FAnyCountdown{0};
  std::atomic<int> FAnyErrno{0};
  std::atomic<bool> FFired{false};
  std::atomic<int64_t> FFreeDiskSpace{-1};
};

// Installs an environment for its lifetime and puts the previous one back.
class TScopedEnv {
 public:
  explicit TScopedEnv(TEnv& env) : FPrevious(SetCurrentEnv(&env)) {}
  ~TScopedEnv() { SetCurrentEnv(FPrevious); }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  TEnv* FPrevious;
};

}  // namespace qdb::os
