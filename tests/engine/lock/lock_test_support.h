// Shared helpers of the locking tests: a scratch directory and the lock peer
// (tests/helpers/qdb_lock_peer.cc), a real child process driven over pipes.
// Every wait on the peer is bounded; the peer is always reaped.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/engine/lock/peer_process.h"
#include "engine/base/engine_error.h"
#include "engine/core/data_engine.h"
#include "engine/lock/lock_file.h"

namespace qdb::lock_testing {

class TLockScratchDir {
 public:
  TLockScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qdb_locks_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern + "/";
  }
  ~TLockScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  std::string operator/(const std::string& name) const { return FPath + name; }
  // With the trailing separator.
  const std::string& Path() const { return FPath; }
  // An empty file (a table's data file for the directory listing).
  void Touch(const std::string& name) const {
    const int fd = ::open((FPath + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + name);
    ::close(fd);
  }

 private:
  std::string FPath;
};

class TLockPeer : public ::qdb::testing::TPeerProcess {
 public:
  TLockPeer() : TPeerProcess("qdb_lock_peer") {}
};

// Short retries for every lock of `engine` (and of `directory` when given), so
// refusals come back quickly; the peers get the same through "timing".
inline constexpr int32_t kShortRetries = 5;
inline constexpr int32_t kShortWait = 1;
inline void UseShortLockTiming(TDataEngine& engine) {
  engine.LockTiming.TableReadLockRetryCount = engine.LockTiming.TableWriteLockRetryCount = engine.LockTiming.TableTransLockRetryCount =
      kShortRetries;
  engine.LockTiming.TableReadLockWaitTime = engine.LockTiming.TableWriteLockWaitTime = engine.LockTiming.TableTransLockWaitTime = kShortWait;
}
inline void UseShortLockTiming(TDataDirectoryLocks& directory) {
  directory.FLockFileRetryCount = kShortRetries;
  directory.FLockFileWaitTime = kShortWait;
}
inline std::string PeerTiming() {
  return "timing " + std::to_string(kShortRetries) + " " + std::to_string(kShortWait);
}

// The ErrorCode of the EQdbEngineError that `fn` raises, 0 when it raises none.
template <typename Fn>
int LockErrorOf(Fn&& fn) {
  try {
    fn();
  } catch (const EQdbEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

}  // namespace qdb::lock_testing
