// qdbtool (or another program) as a child process of a test: standard input
// from /dev/null, standard output and error captured in files, the exit code.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/engine/record/data_test_support.h"

extern char** environ;

namespace qdbtool {

struct TToolResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
  std::vector<std::string> OutLines() const {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = Out.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(Out.substr(start, end - start));
    return lines;
  }
};

inline std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = qdb::datatest::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Starts `program` (qdbtool unless named) with `args` and the file actions
// (which it destroys); -1 when it cannot be started.
inline pid_t Spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t& actions,
                   const std::string& program = QDBTOOL_PATH) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) return pid;
  ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
  return -1;
}

// The exit code of the ended child, -1 when a signal ended it.
inline int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs qdbtool (or `program`) with `args`; stdout and stderr go to files in
// `scratch`.
inline TToolResult RunTool(const qdb::datatest::TTableDir& scratch, const std::vector<std::string>& args,
                           const std::string& program = QDBTOOL_PATH) {
  const std::string outPath = scratch / "stdout.txt", errPath = scratch / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  TToolResult result;
  const pid_t pid = Spawn(args, actions, program);
  if (pid < 0) return result;
  result.ExitCode = WaitExit(pid);
  result.Out = ReadText(outPath);
  result.Err = ReadText(errPath);
  return result;
}

}  // namespace qdbtool
