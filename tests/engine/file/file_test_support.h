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

#include "tests/engine/lock/peer_process.h"
#include "engine/base/engine_error.h"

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
class TFilePeer : public TPeerProcess {
 public:
  TFilePeer() : TPeerProcess("qdb_file_peer") {}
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
