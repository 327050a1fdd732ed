#include "engine/env/fault_env.h"

namespace qdb::os {
namespace {

// True when an armed countdown reaches this call.
bool Due(std::atomic<int64_t>& countdown) noexcept {
  int64_t v = countdown.load(std::memory_order_relaxed);
  while (v > 0) {
    // Only the step from 1 to 0 reports a hit: armed with 3, the calls see 3, 2 and 1, and the
    // third fails. A failed exchange reloads v, so racing threads each take a different step.
    if (countdown.compare_exchange_weak(v, v - 1, std::memory_order_relaxed)) return v == 1;
  }
  return false;
}

bool Faultable(TEnvOp op) noexcept { return op != TEnvOp::Open; }

}  // namespace

void TFaultEnv::FailNth(TEnvOp op, int64_t nth, int err) noexcept {
  const auto i = static_cast<size_t>(op);
  FErrno[i] = err;
  FCountdown[i] = nth > 0 ? nth : 0;
  // One flag serves both ways of arming, so arming a second fault also forgets that an earlier one
  // fired.
  FFired = false;
}

void TFaultEnv::FailNthAny(int64_t nth, int err) noexcept {
  FAnyErrno = err;
  FAnyCountdown = nth > 0 ? nth : 0;
  FFired = false;
}

void TFaultEnv::Disarm() noexcept {
  // Counts, errno values and FFired stay, so Fired() still answers after disarming.
  for (auto& c : FCountdown) c = 0;
  FAnyCountdown = 0;
}

uint64_t TFaultEnv::FaultableCalls() const noexcept {
  uint64_t total = 0;
  for (size_t i = 0; i < kEnvOpCount; ++i)
    if (Faultable(static_cast<TEnvOp>(i))) total += FCalls[i].load();
  return total;
}

int32_t TFaultEnv::Enter(TEnvOp op) noexcept {
  const auto i = static_cast<size_t>(op);
  FCalls[i].fetch_add(1, std::memory_order_relaxed);
  int err = 0;
  if (Due(FCountdown[i])) err = FErrno[i].load();
  // Due runs before the err test, so this countdown advances even when the kind's own fault hits;
  // that fault's errno then wins. Open never uses up a step.
  if (Faultable(op) && Due(FAnyCountdown) && err == 0) err = FAnyErrno.load();
  if (err == 0) return 0;
  FFired = true;
  SetLastOsError(err);
  return MapErrno(err);
}

int32_t TFaultEnv::GetAttributes(const std::string& path, TFileAttributes& attributes) {
  return FBase.GetAttributes(path, attributes);
}

bool TFaultEnv::FileExists(const std::string& path) { return FBase.FileExists(path); }

int32_t TFaultEnv::OpenFile(const std::string& path, bool write, bool exclusive, int* fd) {
  if (const int32_t code = Enter(TEnvOp::Open)) return code;
  return FBase.OpenFile(path, write, exclusive, fd);
}

int32_t TFaultEnv::CreateFile(const std::string& path, int* fd, bool createNew) {
  if (const int32_t code = Enter(TEnvOp::Create)) return code;
  return FBase.CreateFile(path, fd, createNew);
}

void TFaultEnv::CloseFile(int fd) noexcept { FBase.CloseFile(fd); }

int64_t TFaultEnv::ReadAt(int fd, void* buffer, int64_t count, int64_t offset) {
  // Negated because results from 0 up are byte counts: EIO maps to 11047 and comes back as -11047.
  if (const int32_t code = Enter(TEnvOp::Read)) return -code;
  return FBase.ReadAt(fd, buffer, count, offset);
}

int64_t TFaultEnv::WriteAt(int fd, const void* buffer, int64_t count, int64_t offset) {
  if (const int32_t code = Enter(TEnvOp::Write)) return -code;
  return FBase.WriteAt(fd, buffer, count, offset);
}

int32_t TFaultEnv::Truncate(int fd, int64_t size) {
  if (const int32_t code = Enter(TEnvOp::Truncate)) return code;
  return FBase.Truncate(fd, size);
}

int32_t TFaultEnv::Flush(int fd) {
  if (const int32_t code = Enter(TEnvOp::Flush)) return code;
  return FBase.Flush(fd);
}

int32_t TFaultEnv::FlushDirectory(const std::string& path) {
  if (const int32_t code = Enter(TEnvOp::Flush)) return code;
  return FBase.FlushDirectory(path);
}

int64_t TFaultEnv::FileSize(int fd) { return FBase.FileSize(fd); }

int32_t TFaultEnv::DeleteFile(const std::string& path) {
  if (const int32_t code = Enter(TEnvOp::Delete)) return code;
  return FBase.DeleteFile(path);
}

int32_t TFaultEnv::DeleteFileFreedLater(const std::string& path) {
  if (const int32_t code = Enter(TEnvOp::Delete)) return code;
  return FBase.DeleteFileFreedLater(path);
}

int32_t TFaultEnv::RenameFile(const std::string& oldPath, const std::string& newPath) {
  if (const int32_t code = Enter(TEnvOp::Rename)) return code;
  return FBase.RenameFile(oldPath, newPath);
}

int64_t TFaultEnv::FreeDiskSpace(const std::string& path) {
  const int64_t bytes = FFreeDiskSpace.load();
  return bytes >= 0 ? bytes : FBase.FreeDiskSpace(path);
}

int32_t TFaultEnv::ListFiles(const std::string& mask, std::vector<std::string>& names) {
  return FBase.ListFiles(mask, names);
}

bool TFaultEnv::LockRange(int fd, bool writable, uint64_t offset, uint64_t length) {
  return FBase.LockRange(fd, writable, offset, length);
}

bool TFaultEnv::UnlockRange(int fd, uint64_t offset, uint64_t length) { return FBase.UnlockRange(fd, offset, length); }

}  // namespace qdb::os
