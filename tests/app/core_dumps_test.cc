// The programs that hold the database passwords write no core file: each is
// started for real with a core limit of "unlimited", stopped by the test hook
// right after its first call and looked at from outside (its limits; for a
// test not run as root, the owner of its /proc folder, which becomes root for
// a process that is not dumpable), then killed with SIGQUIT (whose default
// action writes a core file, and which no sanitizer catches): it must leave
// no core file.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct TScratch {
  fs::path Path;
  TScratch() {
    Path = fs::temp_directory_path() / ("quan_core_" + std::to_string(::getpid()));
    fs::remove_all(Path);
    fs::create_directories(Path);
  }
  ~TScratch() { fs::remove_all(Path); }
};

// Starts `program` in `folder` with an unlimited core limit; `stopHook` sets
// the environment variable that makes the program stop itself after it
// switched core dumps off.
pid_t Start(const std::string& program, const fs::path& folder, bool stopHook, const char* argument) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_CORE, &unlimited);
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    // A shell may have started the test with SIGQUIT ignored; the child gets
    // the default action back.
    ::signal(SIGQUIT, SIG_DFL);
    if (stopHook) ::setenv("QUAN_STOP_AFTER_CORE_OFF", "1", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QUANTIVA_COMMON_APPDATA", folder.c_str(), 1);
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    ::execl(program.c_str(), program.c_str(), argument, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// The "Max core file size" line of /proc/<pid>/limits, blanks squeezed.
std::string CoreLimitLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("Max core file size")) {
      std::string squeezed;
      for (char c : line)
        if (c != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) squeezed += c;
      while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
      return squeezed;
    }
  return "(no limits line)";
}

bool HasCoreFile(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with("core")) return true;
  return false;
}

TEST(CoreDumps, AProcessWithoutTheSwitchDumpsCoreHere) {
  // The check below means something only where a crash does write a core file.
  TScratch scratch;
  const pid_t pid = Start("/bin/sleep", scratch.Path, false, "30");
  ASSERT_GT(pid, 0);
  ::usleep(200000);
  ::kill(pid, SIGQUIT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(WCOREDUMP(status) || HasCoreFile(scratch.Path))
      << "this machine writes no core files: the test of the programs below would prove nothing";
}

TEST(CoreDumps, ThePasswordHoldingProgramsSwitchThemOff) {
  std::vector<std::string> programs = {QDBTOOL_PATH, QUAN_TMC_UPG_PATH};
#ifdef QUAN_DBCHECK_PATH
  programs.push_back(QUAN_DBCHECK_PATH);
#endif
#ifdef QUAN_DBREPAIR_PATH
  programs.push_back(QUAN_DBREPAIR_PATH);
#endif
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    TScratch scratch;
    const pid_t pid = Start(program, scratch.Path, true, "--an-option-that-does-not-exist");
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the program did not stop at the hook";
    EXPECT_EQ(CoreLimitLine(pid), "Max core file size 0 0 bytes");
    if (::geteuid() != 0) {
      struct stat proc {};
      ASSERT_EQ(::stat(("/proc/" + std::to_string(pid)).c_str(), &proc), 0);
      EXPECT_EQ(proc.st_uid, 0u) << "the process is still dumpable";
    }
    ::kill(pid, SIGQUIT);
    ::kill(pid, SIGCONT);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGQUIT);
    EXPECT_FALSE(WCOREDUMP(status));
    EXPECT_FALSE(HasCoreFile(scratch.Path));
  }
}

}  // namespace
