// Shared helpers of the file-layer tests: a scratch directory and the peer
// process (tests/helpers/qdb_file_peer.cc) driven over pipes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "engine/access/engine_error.h"

namespace qdb::testing {

// A fresh directory under the temp path, removed with its contents.
class TScratchDir {
 public:
  TScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qdb_files_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// Runs qdb_file_peer as a child process; Send() writes one command line and
// returns the answer line.
class TFilePeer {
 public:
  TFilePeer() {
    const char* dir = std::getenv("QDB_TEST_HELPER_DIR");
    const std::string exe = std::string(dir ? dir : ".") + "/qdb_file_peer";
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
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
    FIn = ::fdopen(toChild[1], "w");
    FOut = ::fdopen(fromChild[0], "r");
  }
  ~TFilePeer() {
    if (FIn) {
      std::fputs("quit\n", FIn);
      std::fclose(FIn);
    }
    if (FOut) std::fclose(FOut);
    int status = 0;
    if (FPid > 0) ::waitpid(FPid, &status, 0);
  }
  std::string Send(const std::string& command) {
    std::fputs((command + "\n").c_str(), FIn);
    std::fflush(FIn);
    char line[256];
    if (!std::fgets(line, sizeof line, FOut)) return "EOF";
    std::string answer = line;
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    return answer;
  }

 private:
  pid_t FPid = -1;
  FILE* FIn = nullptr;
  FILE* FOut = nullptr;
};

// The ErrorCode of the EQdbEngineError that `fn` raises, 0 when it raises none.
template <typename Fn>
int ErrorCodeOf(Fn&& fn) {
  try {
    fn();
  } catch (const EQdbEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

}  // namespace qdb::testing
