// A test peer: one of the programs in tests/helpers started as a real child
// process and driven over pipes, one command line and one answer line at a
// time. Every wait on the peer is bounded and the peer is always reaped, so a
// stuck child fails the test instead of hanging the suite.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qdb::testing {

class TPeerProcess {
 public:
  static constexpr int kAnswerTimeoutMs = 60000;

  // Starts QDB_TEST_HELPER_DIR/<program> (the build's helper folder, set by ctest).
  explicit TPeerProcess(const std::string& program) {
    const char* dir = std::getenv("QDB_TEST_HELPER_DIR");
    const std::string exe = std::string(dir ? dir : ".") + "/" + program;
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

  // Asks the peer to quit and closes its input; after a bounded wait it is killed.
  ~TPeerProcess() {
    if (FIn >= 0) {
      (void)!::write(FIn, "quit\n", 5);
      ::close(FIn);
    }
    if (FOut >= 0) ::close(FOut);
    if (FPid <= 0) return;
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (::waitpid(FPid, &status, WNOHANG) == FPid) return;
      ::poll(nullptr, 0, 10);
    }
    ::kill(FPid, SIGKILL);
    int status = 0;
    ::waitpid(FPid, &status, 0);
  }
  TPeerProcess(const TPeerProcess&) = delete;
  TPeerProcess& operator=(const TPeerProcess&) = delete;

  // Writes one command line without waiting for its answer.
  void Post(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(FIn, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("cannot write to the peer");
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
    if (::write(FIn, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "EOF";
    return Answer();
  }

 private:
  pid_t FPid = -1;
  int FIn = -1;
  int FOut = -1;
};

}  // namespace qdb::testing
