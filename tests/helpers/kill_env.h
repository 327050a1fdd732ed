// The environment of the kill peers: it passes every file operation to the
// POSIX environment and kills its own process (SIGKILL, no clean-up of any
// kind) just before the N-th operation that changes or flushes a file
// (create, write, truncate, flush, flush of a folder, delete, rename);
// Operations() counts those that ran.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/env/os_env.h"

namespace qdb::peer {

class TKillEnv final : public os::TEnv {
 public:
  explicit TKillEnv(int64_t killAt) : FKillAt(killAt) {}
  int64_t Operations() const noexcept { return FCount.load(); }

  int32_t GetAttributes(const std::string& path, os::TFileAttributes& a) override { return B().GetAttributes(path, a); }
  bool FileExists(const std::string& path) override { return B().FileExists(path); }
  int32_t OpenFile(const std::string& path, bool write, bool exclusive, int* fd) override {
    return B().OpenFile(path, write, exclusive, fd);
  }
  int32_t CreateFile(const std::string& path, int* fd, bool createNew) override {
    Step();
    return B().CreateFile(path, fd, createNew);
  }
  void CloseFile(int fd) noexcept override { B().CloseFile(fd); }
  int64_t ReadAt(int fd, void* buffer, int64_t count, int64_t offset) override {
    return B().ReadAt(fd, buffer, count, offset);
  }
  int64_t WriteAt(int fd, const void* buffer, int64_t count, int64_t offset) override {
    Step();
    return B().WriteAt(fd, buffer, count, offset);
  }
  int32_t Truncate(int fd, int64_t size) override {
    Step();
    return B().Truncate(fd, size);
  }
  int32_t Flush(int fd) override {
    Step();
    return B().Flush(fd);
  }
  int32_t FlushDirectory(const std::string& path) override {
    Step();
    return B().FlushDirectory(path);
  }
  int64_t FileSize(int fd) override { return B().FileSize(fd); }
  int32_t DeleteFile(const std::string& path) override {
    Step();
    return B().DeleteFile(path);
  }
  int32_t RenameFile(const std::string& from, const std::string& to) override {
    Step();
    return B().RenameFile(from, to);
  }
  int32_t ListFiles(const std::string& mask, std::vector<std::string>& names) override {
    return B().ListFiles(mask, names);
  }
  bool LockRange(int fd, bool writable, uint64_t offset, uint64_t length) override {
    return B().LockRange(fd, writable, offset, length);
  }
  bool UnlockRange(int fd, uint64_t offset, uint64_t length) override { return B().UnlockRange(fd, offset, length); }

 private:
  static os::TEnv& B() { return os::PosixEnv(); }
  void Step() {
    if (++FCount == FKillAt) ::kill(::getpid(), SIGKILL);
  }
  int64_t FKillAt;
  std::atomic<int64_t> FCount{0};
};

}  // namespace qdb::peer
