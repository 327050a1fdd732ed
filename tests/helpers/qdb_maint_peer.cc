// Maintenance peer: runs one maintenance operation on a table and kills
// itself (SIGKILL, no clean-up of any kind) just before its N-th file
// operation that changes or flushes a file (write, truncate, rename, flush,
// create, delete). The kill tests start it for N = 1, 2, ... until a run
// gets through. One command per line, one answer line per command:
// "ok OPERATIONS" (the operations the run made) or "err CODE". The first
// line it writes, before any command, is the handshake "ready".
//
//   optimize PATH KILLAT BACKUPS   optimize (BACKUPS 1: keep backups)
//   repair PATH KILLAT FORCE       repair (FORCE 1: forced index rebuild)
//   quit
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/core/data_engine.h"
#include "engine/env/os_env.h"
#include "engine/maintenance/rewrite/optimize_table.h"
#include "engine/maintenance/rewrite/repair_context.h"
#include "engine/maintenance/verify/verify_repair.h"
#include "engine/table/data_table.h"

using namespace qdb;

namespace {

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

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::cout << "ready" << std::endl;  // the handshake: the peer runs
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command, path;
    int64_t killAt = 0;
    int flag = 0;
    in >> command;
    if (command == "quit") break;
    in >> path >> killAt >> flag;
    std::string answer;
    TDataEngine engine;
    TKillEnv env(killAt);
    os::TEnv* previous = os::SetCurrentEnv(&env);
    try {
      TDataTable table(engine, path);
      if (command == "optimize") {
        table.Open({}, true);
        TOptimizeOptions o;
        o.SuppressBackups = flag == 0;
        OptimizeTable(table, o);
      } else if (command == "repair") {
        table.Open({}, true, false, false);
        TRepairContext context;
        TRepairOptions o;
        o.ForceIndexRebuild = flag != 0;
        try {
          RepairTable(table, context, o);
        } catch (...) {
          table.Close();
          throw;
        }
        table.Close();
      } else {
        throw std::runtime_error("unknown command");
      }
      answer = "ok " + std::to_string(env.Operations());
    } catch (const EQdbEngineError& e) {
      answer = "err " + std::to_string(e.ErrorCode());
    } catch (const std::exception&) {
      answer = "err 0";
    }
    os::SetCurrentEnv(previous);
    std::cout << answer << std::endl;
  }
  return 0;
}
