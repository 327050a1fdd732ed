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

#include "engine/access/engine_error.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/lock_file.h"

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

class TLockPeer {
 public:
  static constexpr int kAnswerTimeoutMs = 60000;

  TLockPeer() {
    const char* dir = std::getenv("QDB_TEST_HELPER_DIR");
    const std::string exe = std::string(dir ? dir : ".") + "/qdb_lock_peer";
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
      ::close(toChild[0]);
      ::close(toChild[1]);
      throw std::runtime_error("pipe failed");
    }
    FPid = ::fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
      ::dup2(toChild[0], 0);
      ::dup2(fromChild[1], 1);
      ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    FIn = toChild[1];
    FOut = fromChild[0];
  }
  ~TLockPeer() {
    if (FIn >= 0) {
      (void)!::write(FIn, "quit\n", 5);
      ::close(FIn);
    }
    if (FOut >= 0) ::close(FOut);
    if (FPid <= 0) return;
    // Closing stdin ends the peer; give it a bounded time, then stop it.
    for (int i = 0; i < 600; ++i) {
      int status = 0;
      if (::waitpid(FPid, &status, WNOHANG) == FPid) return;
      ::poll(nullptr, 0, 10);
    }
    ::kill(FPid, SIGKILL);
    int status = 0;
    ::waitpid(FPid, &status, 0);
  }
  TLockPeer(const TLockPeer&) = delete;
  TLockPeer& operator=(const TLockPeer&) = delete;

  // One command line; the answer line ("ok ...", "err CODE"), "TIMEOUT" or "EOF".
  std::string Send(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(FIn, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "EOF";
    std::string answer;
    for (;;) {
      pollfd p{FOut, POLLIN, 0};
      const int r = ::poll(&p, 1, kAnswerTimeoutMs);
      if (r <= 0) return "TIMEOUT";
      char c = 0;
      if (::read(FOut, &c, 1) != 1) return "EOF";
      if (c == '\n') return answer;
      answer += c;
    }
  }

 private:
  pid_t FPid = -1;
  int FIn = -1;
  int FOut = -1;
};

// Short retries for every lock of `engine` (and of `directory` when given), so
// refusals come back quickly; the peers get the same through "timing".
inline constexpr int32_t kShortRetries = 5;
inline constexpr int32_t kShortWait = 1;
inline void UseShortLockTiming(TDataEngine& engine) {
  engine.FTableReadLockRetryCount = engine.FTableWriteLockRetryCount = engine.FTableTransLockRetryCount =
      kShortRetries;
  engine.FTableReadLockWaitTime = engine.FTableWriteLockWaitTime = engine.FTableTransLockWaitTime = kShortWait;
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
