// A test peer: one of the programs in tests/helpers started as a real child
// process and driven over pipes, one command line and one answer line at a
// time. Every wait on the peer is bounded and the peer is always reaped, so a
// stuck child fails the test instead of hanging the suite.
//
// A peer counts as started only after its handshake: the first line every
// helper writes is "ready". A program that is missing, cannot be run, ends
// or answers anything else before that line raises TPeerStartError, so a
// test whose helper never ran fails with a message that says so (an answer
// of "EOF" from a peer that never started would otherwise look like a peer
// that was killed, or refused, on purpose).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qdb::testing {

class TPeerStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TPeerProcess {
 public:
  static constexpr int kAnswerTimeoutMs = 60000;
  static constexpr const char* kHandshake = "ready";

  // Starts QDB_TEST_HELPER_DIR/<program> (the build's helper folder, set by
  // ctest), or `program` itself when it holds a path, and waits for its
  // handshake; raises TPeerStartError when it does not come.
  explicit TPeerProcess(const std::string& program) {
    const char* dir = std::getenv("QDB_TEST_HELPER_DIR");
    FExe = program.find('/') != std::string::npos ? program : std::string(dir ? dir : ".") + "/" + program;
    if (::access(FExe.c_str(), X_OK) != 0)
      throw TPeerStartError("the helper program '" + FExe + "' is missing or cannot be run" +
                            (dir ? std::string() : std::string(" (QDB_TEST_HELPER_DIR is not set)")));
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) throw TPeerStartError("pipe failed");
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
      ::close(toChild[0]);
      ::close(toChild[1]);
      throw TPeerStartError("pipe failed");
    }
    FPid = ::fork();
    if (FPid < 0) {
      for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
      throw TPeerStartError("fork failed");
    }
    if (FPid == 0) {
      ::dup2(toChild[0], 0);
      ::dup2(fromChild[1], 1);
      ::execl(FExe.c_str(), FExe.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    FIn = toChild[1];
    FOut = fromChild[0];
    const std::string first = Answer();
    if (first == kHandshake) return;
    std::string reason;
    if (first == "TIMEOUT") {
      reason = "no handshake within " + std::to_string(kAnswerTimeoutMs / 1000) + " s";
    } else if (first == "EOF") {
      reason = "it ended before its handshake (" + ExitText() + ")";
    } else {
      reason = "it answered \"" + first + "\" in place of its handshake \"" + kHandshake + "\"";
    }
    Stop();
    throw TPeerStartError("the helper program '" + FExe + "' did not start: " + reason);
  }

  // Asks the peer to quit and closes its input; after a bounded wait it is killed.
  ~TPeerProcess() { Stop(); }
  TPeerProcess(const TPeerProcess&) = delete;
  TPeerProcess& operator=(const TPeerProcess&) = delete;

  // Writes one command line without waiting for its answer.
  void Post(const std::string& command) {
    const std::string line = command + "\n";
    if (Write(line) != static_cast<ssize_t>(line.size())) throw std::runtime_error("cannot write to the peer");
  }
  // Whether an answer (or the end of the peer's output) can be read within
  // `timeoutMs` without blocking.
  bool AnswerReady(int timeoutMs = 0) {
    pollfd p{FOut, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
  }
  // The next answer line, "TIMEOUT" or "EOF".
  std::string Answer() {
    std::string answer;
    for (;;) {
      pollfd p{FOut, POLLIN, 0};
      if (::poll(&p, 1, kAnswerTimeoutMs) <= 0) return "TIMEOUT";
      char c = 0;
      if (::read(FOut, &c, 1) != 1) return "EOF";
      if (c == '\n') {
        if (!answer.empty() && answer.back() == '\r') answer.pop_back();
        return answer;
      }
      answer += c;
    }
  }
  // One command and its answer ("EOF" when the peer is gone).
  std::string Send(const std::string& command) {
    const std::string line = command + "\n";
    if (Write(line) != static_cast<ssize_t>(line.size())) return "EOF";
    return Answer();
  }

  // After the peer's output ended: whether it ended through `signal` (a
  // peer that kills itself on purpose), waiting a bounded time for it.
  bool EndedBySignal(int signal) {
    return Reap(1000) && WIFSIGNALED(FStatus) && WTERMSIG(FStatus) == signal;
  }
  // How the peer ended ("exit 0", "killed by signal 9", "still running").
  std::string ExitText() {
    if (!Reap(1000)) return "still running";
    if (WIFEXITED(FStatus)) {
      const int code = WEXITSTATUS(FStatus);
      return "exit " + std::to_string(code) + (code == 127 ? ": the program could not be run" : "");
    }
    if (WIFSIGNALED(FStatus)) return "killed by signal " + std::to_string(WTERMSIG(FStatus));
    return "status " + std::to_string(FStatus);
  }

 private:
  // A write to a peer that is gone fails with EPIPE instead of ending the
  // test program with SIGPIPE.
  ssize_t Write(const std::string& line) noexcept {
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const ssize_t written = ::write(FIn, line.data(), line.size());
    if (written < 0 && errno == EPIPE) {
      const timespec none{0, 0};
      ::sigtimedwait(&pipeSignal, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
  }
  // Waits up to `timeoutMs` for the child to end; true once it is reaped.
  bool Reap(int timeoutMs) {
    if (FReaped) return true;
    if (FPid <= 0) return false;
    for (int waited = 0;; waited += 10) {
      if (::waitpid(FPid, &FStatus, WNOHANG) == FPid) {
        FReaped = true;
        return true;
      }
      if (waited >= timeoutMs) return false;
      ::poll(nullptr, 0, 10);
    }
  }
  void Stop() noexcept {
    if (FIn >= 0) {
      (void)Write("quit\n");
      ::close(FIn);
      FIn = -1;
    }
    if (FOut >= 0) {
      ::close(FOut);
      FOut = -1;
    }
    if (FPid <= 0 || Reap(10000)) return;
    ::kill(FPid, SIGKILL);
    if (::waitpid(FPid, &FStatus, 0) == FPid) FReaped = true;
  }

  std::string FExe;
  pid_t FPid = -1;
  int FIn = -1;
  int FOut = -1;
  int FStatus = 0;
  bool FReaped = false;
};

}  // namespace qdb::testing
