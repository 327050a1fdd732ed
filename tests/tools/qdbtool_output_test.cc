// qdbtool's output and input files as the real program meets them: a cut
// standard output (a full disk, a reader that went away) is an error with one
// message, and a FIFO given as the password file is refused, not waited on.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/maintenance/maint_test_support.h"
#include "tests/tools/tool_child.h"
#include "tools/qdbtool/qdbtool_run.h"

namespace qdbtool {
namespace {

using qdb::mainttest::TPartsTable;

// Waits for `pid` at most `seconds`; -2 (and the child killed) when it did not end.
int WaitExitWithin(pid_t pid, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -2;
}

size_t LineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(QdbToolOutput, ADumpToAFullDiskOrAClosedPipeIsAnError) {
  TPartsTable parts;
  parts.Create();
  qdb::datatest::TTableDir scratch;
  const std::string errPath = scratch / "stderr.txt";
  {
    SCOPED_TRACE("/dev/full");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = Spawn(std::vector<std::string>{"dump", parts.Path()}, actions);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExitWithin(pid, 30), kExitError);
    EXPECT_EQ(ReadText(errPath), "qdbtool: cannot write to standard output: No space left on device\n");
  }
  {
    SCOPED_TRACE("a pipe whose reader is gone");
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ::close(pipeFds[0]);  // nobody will read
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = Spawn(std::vector<std::string>{"verify", parts.Path()}, actions);
    ::close(pipeFds[1]);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExitWithin(pid, 30), kExitError) << "killed by SIGPIPE (-1) or not an error";
    EXPECT_EQ(ReadText(errPath), "qdbtool: cannot write to standard output: Broken pipe\n");
  }
}

TEST(QdbToolOutput, AFifoAsThePasswordFileIsRefusedAtOnce) {
  TPartsTable parts;
  parts.Create();
  qdb::datatest::TTableDir scratch;
  const std::string fifo = scratch / "passwords";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string outPath = scratch / "stdout.txt", errPath = scratch / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t pid = Spawn(std::vector<std::string>{"--password-file", fifo, "verify", parts.Path()}, actions);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitExitWithin(pid, 20), kExitError) << "-2: it waited on the FIFO";
  EXPECT_EQ(ReadText(errPath), "qdbtool: The password file '" + fifo + "' is not a regular file\n");
  EXPECT_EQ(LineCount(ReadText(outPath)), 0u);
}

}  // namespace
}  // namespace qdbtool
