// The window's run beside quan_dbcheck's on the same installation: a
// check-only run of a sample (quan_mkdb's sample at --scale N, default 1000)
// whose Jobs table was emptied, so that the logical checks log a line for
// every item, resource and folder entry left without its job (tens of
// thousands of lines). The window (offscreen, in this process, its message
// boxes answered) must take at most 1.3 times quan_dbcheck's time (a child
// process writing to /dev/null): the grid is redrawn a few times a second, not
// per line. Not a test: it prints one row.
//
//   bench_window_log [--scale N] [--repeat R] [--dir PATH]
//
// Row: the name, the window's seconds, quan_dbcheck's seconds, their ratio.
// Each side runs R times (default 3) on the same files (a check-only run
// changes none); the fastest counts.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QRadioButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/access/qdb_database.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_session.h"
#include "engine/access/qdb_table.h"
#include "engine/core/data_engine.h"
#include "repair_tool/source/forms/admin_check_n_repair.h"
#include "repair_tool/source/forms/round_button.h"
#include "repair_tool/source/units/message_boxes.h"
#include "repair_tool/source/units/startup.h"
#include "tools/quan_mkdb/db_builder.h"

namespace fs = std::filesystem;

namespace {

const std::string kJobsPassword = "BENCHJ1";
const std::string kLibraryPassword = "BENCHL2";

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

class TYesBoxes : public quan::IMessageBoxes {
 public:
  void Show(quan::TMessageKind, const std::string&, const std::string&) override {}
  bool Confirm(const std::string&) override { return true; }
};

// Every job goes: its items, resources, sub-job and folder entries stay.
void EmptyJobsTable(const fs::path& jobs) {
  qdb::TQdbEngine& engine = qdb::TQdbEngine::Default();
  engine.DefaultSession().AddPassword(kJobsPassword);
  qdb::TQdbDatabase database(nullptr, &engine);
  database.SetDatabaseName("BenchJobs");
  database.SetDirectory(jobs.string() + "/");
  qdb::TQdbTable table(nullptr, &engine);
  table.SetDatabaseName("BenchJobs");
  table.SetTableName("Jobs");
  table.SetExclusive(true);
  table.EmptyTable();
}

double RunDbCheck(const fs::path& root) {
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
      ::_exit(127);
    ::execl(QUAN_DBCHECK_PATH, QUAN_DBCHECK_PATH, "--mode", "check", nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double s = Seconds(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
    std::fprintf(stderr, "quan_dbcheck ended with %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  (void)root;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int scale = 1000;
  int repeat = 3;
  std::string dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--scale") == 0) scale = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
  }
  const fs::path root =
      dir.empty() ? fs::temp_directory_path() / ("bench_window_log_" + std::to_string(::getpid())) : fs::path(dir);
  const fs::path product = root / "user/Quantiva/Quantiva SO";
  fs::create_directories(product / "Settings");
  fs::create_directories(root / "common/Quantiva");
  std::ofstream(root / "common/Quantiva/Installation.ini")
      << "[Installation]\nKind=Solo Edition\n[Databases]\nJobsPassword=" << kJobsPassword
      << "\nLibraryPassword=" << kLibraryPassword << "\n";
  {
    const auto start = std::chrono::steady_clock::now();
    qdb::TDataEngine engine;
    quan::mkdb::BuildSampleJobs(engine, (product / "Jobs").string(), kJobsPassword, scale);
    quan::mkdb::BuildSampleLibrary(engine, (product / "Library").string(), kLibraryPassword, scale);
    std::printf("sample --scale %d built in %.2f s\n", scale, Seconds(start));
  }
  EmptyJobsTable(product / "Jobs");
  ::setenv("XDG_DATA_HOME", (root / "user").c_str(), 1);
  ::setenv("QUANTIVA_COMMON_APPDATA", (root / "common").c_str(), 1);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

  double dbcheck = 1e9;
  for (int i = 0; i < repeat; ++i) dbcheck = std::min(dbcheck, RunDbCheck(root));

  QApplication app(argc, argv);
  TYesBoxes boxes;
  quan::TMessageBoxesScope scope(boxes);
  double window = 1e9;
  int lines = 0;
  {
    quan::TfmAdminCheckNRepair w;
    w.show();
    QApplication::processEvents();
    if (!w.StartupError().empty()) {
      std::fprintf(stderr, "the window did not start: %s\n", w.StartupError().c_str());
      return 1;
    }
    for (int i = 0; i < repeat; ++i) {
      const auto start = std::chrono::steady_clock::now();
      w.btnStartStop->click();
      window = std::min(window, Seconds(start));
      lines = w.Log()->Count();
    }
    w.close();
  }
  std::printf("%-34s %10s %14s %8s\n", "run", "window s", "quan_dbcheck s", "ratio");
  const std::string name = "check-only, " + std::to_string(lines) + " log lines";
  std::printf("%-34s %10.3f %14.3f %8.2f\n", name.c_str(), window, dbcheck, window / dbcheck);
  if (dir.empty()) fs::remove_all(root);
  return 0;
}
