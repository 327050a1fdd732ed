// A Solo Edition installation in a scratch folder with the sample databases of
// the database builder and the installation's archives, for the tests of the
// check run, the database connection module and quan_dbcheck; a recording run
// view; child processes (quan_dbcheck, quan_mkdb, a table holder).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "repair_tool/source/checks/check_sequences.h"
#include "repair_tool/source/units/startup.h"
#include "tests/repair_tool/schema_test_support.h"
#include "tools/quan_mkdb/db_builder.h"

namespace quan::runtest {

namespace fs = std::filesystem;
using schematest::kJobsPassword;
using schematest::kLibraryPassword;
using schematest::TScratchDir;

struct TChildResult {
  int ExitCode = -1;
  std::string Output;  // standard output
  std::string Errors;  // standard error
};

inline std::string ReadAll(int fd) {
  std::string text;
  std::array<char, 4096> buffer{};
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) text.append(buffer.data(), static_cast<size_t>(n));
  return text;
}

// Runs `args` (args[0] the program) with `env` added, waits for it.
inline TChildResult RunChild(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  TChildResult result;
  std::string outPath = (fs::temp_directory_path() / "quan_child_XXXXXX").string();
  const int outFd = ::mkstemp(outPath.data());
  std::string errPath = (fs::temp_directory_path() / "quan_child_XXXXXX").string();
  const int errFd = ::mkstemp(errPath.data());
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ::lseek(outFd, 0, SEEK_SET);
  ::lseek(errFd, 0, SEEK_SET);
  result.Output = ReadAll(outFd);
  result.Errors = ReadAll(errFd);
  ::close(outFd);
  ::close(errFd);
  ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  return result;
}

// Another program holding one table exclusively (tests/helpers/quan_table_holder)
// until it is released or destroyed.
class TTableHolder {
 public:
  TTableHolder(const std::string& folder, const std::string& table, const std::string& password) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execl(QUAN_TABLE_HOLDER_PATH, QUAN_TABLE_HOLDER_PATH, folder.c_str(), table.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    FIn = in[1];
    // Programs the test starts later must not keep the holder's input open:
    // the hold ends when this end closes.
    ::fcntl(FIn, F_SETFD, FD_CLOEXEC);
    const std::string line = password + "\n";
    if (::write(FIn, line.data(), line.size()) < 0) return;
    char c = 0;
    bool answered = false;
    while (::read(out[0], &c, 1) == 1) {
      if (c == '\n') {
        answered = true;
        break;
      }
      FAnswer += c;
    }
    ::close(out[0]);
    // A holder that never answered did not run: the tests, which all wait
    // for "ok", fail with this in place of an empty answer.
    if (!answered) FAnswer = "the helper program " QUAN_TABLE_HOLDER_PATH " did not start or ended before its answer";
  }
  ~TTableHolder() { Release(); }
  TTableHolder(const TTableHolder&) = delete;
  TTableHolder& operator=(const TTableHolder&) = delete;
  // "ok" once the table is held.
  const std::string& Answer() const { return FAnswer; }
  void Release() {
    if (FIn >= 0) ::close(FIn);
    FIn = -1;
    if (FPid > 0) ::waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

 private:
  pid_t FPid = -1;
  int FIn = -1;
  std::string FAnswer;
};

// Takes the write permissions off every file of `folder`.
inline void MakeFilesReadOnly(const std::string& folder) {
  for (const auto& e : fs::directory_iterator(folder))
    fs::permissions(e.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

// The sample databases and archives, built once per test program.
struct TTemplate {
  TScratchDir Dir;
  TTemplate() {
    qdb::TDataEngine engine;
    mkdb::BuildSampleJobs(engine, Dir / "Jobs", kJobsPassword, 1);
    mkdb::BuildSampleLibrary(engine, Dir / "Library", kLibraryPassword, 1);
    mkdb::BuildArchives(engine, Dir / "dbzips", {kJobsPassword, kLibraryPassword});
  }
};

inline const TTemplate& Template() {
  static const TTemplate t;
  return t;
}

// The installation: <root>/user/Quantiva/Quantiva SO/{Jobs,Library,Settings} and
// <root>/common/Quantiva/{Installation.ini, Quantiva SO/dbzips}; the process's
// folder variables point at it while it lives.
class TInstallation {
 public:
  TInstallation() {
    const TTemplate& t = Template();
    Product = FRoot / "user/Quantiva/Quantiva SO";
    Shared = FRoot / "common/Quantiva/Quantiva SO";
    fs::create_directories(Product + "/Settings");
    fs::create_directories(Shared);
    fs::copy(t.Dir / "Jobs", JobsFolder(), fs::copy_options::recursive);
    fs::copy(t.Dir / "Library", LibraryFolder(), fs::copy_options::recursive);
    fs::copy(t.Dir / "dbzips", Shared + "/dbzips", fs::copy_options::recursive);
    std::ofstream(FRoot / "common/Quantiva/Installation.ini")
        << "[Installation]\nKind=Solo Edition\n[Databases]\nJobsPassword=" << kJobsPassword
        << "\nLibraryPassword=" << kLibraryPassword << "\n";
    ::setenv("XDG_DATA_HOME", (FRoot / "user").c_str(), 1);
    ::setenv("QUANTIVA_COMMON_APPDATA", (FRoot / "common").c_str(), 1);
  }
  ~TInstallation() { CloseDatabases(); }

  std::string JobsFolder() const { return Product + "/Jobs"; }
  std::string LibraryFolder() const { return Product + "/Library"; }
  std::string Settings() const { return FRoot / "common/Quantiva/Installation.ini"; }
  std::string BlankJobsZip() const { return Shared + "/dbzips/BlankJobs.zip"; }
  std::string RepairLogs() const { return Product + "/Settings/Repair Logs"; }
  std::vector<std::string> Environment() const {
    return {"XDG_DATA_HOME=" + (FRoot / "user"), "QUANTIVA_COMMON_APPDATA=" + (FRoot / "common")};
  }

  // The program's start-up without the window: folders, then the database module.
  void StartUp() {
    ResolveSettingsPaths();
    ResolveDatabaseFolders();
    OpenDatabasesAtStartup();
  }

  // quan_mkdb damage --force FOLDER KIND... (exit code 0 expected).
  int Damage(const std::string& folder, const std::vector<std::string>& kinds) const {
    std::vector<std::string> args = {QUAN_MKDB_PATH, "--settings", Settings(), "damage", "--force", folder};
    args.insert(args.end(), kinds.begin(), kinds.end());
    return RunChild(args).ExitCode;
  }

  const std::string& Root() const { return FRoot.Path(); }
  std::string Product;
  std::string Shared;

 private:
  TScratchDir FRoot;
};

struct TRecordedLine {
  uint16_t Indent;
  uint16_t Kind;
  std::string Text;
  bool operator==(const TRecordedLine&) const = default;
};

inline void PrintTo(const TRecordedLine& l, std::ostream* os) {
  *os << "{" << l.Indent << ", " << l.Kind << ", \"" << l.Text << "\"}";
}

// A run view that records everything; hooks let a test act during the run.
class TRecordingView : public IRunView {
 public:
  TRunChoices Run;
  std::vector<TRecordedLine> Lines;
  std::vector<std::string> Messages;
  std::vector<std::string> EngineLines;
  int Steps = 0;
  int Saves = 0;
  std::function<void(int step)> OnStartStep;
  std::function<void(const TRecordedLine&)> OnLine;
  std::function<void(const std::string& table)> OnEngineLine;

  TRunChoices Choices() override { return Run; }
  void AddLogLine(uint16_t indent, uint16_t kind, const std::string& text) override {
    Lines.push_back({indent, kind, text});
    if (OnLine) OnLine(Lines.back());
  }
  void ClearLog() override { Lines.clear(); }
  void AutoSaveLog() override { ++Saves; }
  void BeginBusy(const std::string&, int) override {}
  void StepBusy() override {}
  void EndBusy() override {}
  void StartStep(int) override {
    ++Steps;
    if (OnStartStep) OnStartStep(Steps);
  }
  void StepDone() override {}
  void EndStep() override {}
  void ShowMessage(TMessageKind, const std::string& text) override { Messages.push_back(text); }
  void EngineLogLine(const std::string& table, const std::string& line) override {
    EngineLines.push_back(line);
    if (OnEngineLine) OnEngineLine(table);
  }

  // The lines of one database's logical phase: from its first check's title
  // to its "Finished" (or "Aborted") title.
  std::vector<TRecordedLine> LogicalPhase(const std::string& firstTitle, const std::string& database) const {
    std::vector<TRecordedLine> lines;
    bool in = false;
    for (const TRecordedLine& l : Lines) {
      if (l.Text == firstTitle) in = true;
      if (l.Text.starts_with("Check of " + database + " Database ")) in = false;
      if (in) lines.push_back(l);
    }
    return lines;
  }

  bool Has(const std::string& text) const {
    for (const TRecordedLine& l : Lines)
      if (l.Text == text) return true;
    return false;
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const TRecordedLine& l : Lines) n += l.Text.starts_with(prefix) ? 1 : 0;
    return n;
  }
};

}  // namespace quan::runtest
