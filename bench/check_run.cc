// A whole run of quan_dbcheck in each of its three modes on a sample installation
// (quan_mkdb's sample at --scale N, default 100), beside the sum of the engine's
// own verify / repair / optimize times for the same tables, done directly
// through the table component. The difference is the run's overhead (start-up,
// locks, the log, the backups' clean-up, the automatic save); it should stay
// under 10% of the engine's sum; these runs process one table at a time
// (--jobs 1), as the engine's sum does.
//
// Then the physical phase on several tables at once: a whole check and a
// whole repair with --jobs 1 against --jobs 4, and their ratio (the goal: at
// most 0.4 on four free cores; the logical checks stay sequential).
// Not a test: it prints figures.
//
//   bench_check_run [--scale N] [--repeat R] [--dir PATH] [--jobs-rows-only]
//
// Each measurement starts from a fresh copy of the same sample; each is taken R
// times (default 3) and the fastest counts, which keeps other work on the
// machine out of the figures.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_schema.h"
#include "engine/access/qdb_database.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_session.h"
#include "engine/access/qdb_table.h"
#include "engine/core/data_engine.h"
#include "tools/quan_mkdb/db_builder.h"

namespace fs = std::filesystem;

namespace {

const std::string kJobsPassword = "BENCHJ1";
const std::string kLibraryPassword = "BENCHL2";

enum class TMode { Check, Optimize, Repair };
const char* ModeName(TMode m) { return m == TMode::Check ? "check" : m == TMode::Optimize ? "optimize" : "repair"; }

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct TInstall {
  fs::path Root;
  fs::path Product() const { return Root / "user/Quantiva/Quantiva SO"; }
};

void Fresh(const TInstall& install, const fs::path& pristine) {
  fs::remove_all(install.Product() / "Jobs");
  fs::remove_all(install.Product() / "Library");
  fs::copy(pristine / "Jobs", install.Product() / "Jobs", fs::copy_options::recursive);
  fs::copy(pristine / "Library", install.Product() / "Library", fs::copy_options::recursive);
}

double RunDbCheck(const TInstall& install, TMode mode, int jobs) {
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string user = "XDG_DATA_HOME=" + (install.Root / "user").string();
    const std::string common = "QUANTIVA_COMMON_APPDATA=" + (install.Root / "common").string();
    ::putenv(const_cast<char*>(user.c_str()));
    ::putenv(const_cast<char*>(common.c_str()));
    if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
      ::_exit(127);
    const std::string jobsText = std::to_string(jobs);
    ::execl(QUAN_DBCHECK_PATH, QUAN_DBCHECK_PATH, "--mode", ModeName(mode), "--jobs", jobsText.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double s = Seconds(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::fprintf(stderr, "quan_dbcheck --mode %s ended with %d\n", ModeName(mode), WEXITSTATUS(status));
  return s;
}

// The engine's operations alone, table by table, timed around each call.
double EngineSum(const TInstall& install, TMode mode) {
  qdb::TQdbEngine engine;
  engine.DefaultSession().AddPassword(kJobsPassword);
  engine.DefaultSession().AddPassword(kLibraryPassword);
  engine.DefaultSession().SetProgressSteps(80);
  double sum = 0;
  for (quan::TAppDatabase db : {quan::TAppDatabase::Jobs, quan::TAppDatabase::Library}) {
    qdb::TQdbDatabase database(nullptr, &engine);
    database.SetDatabaseName("Bench");
    database.SetDirectory((install.Product() / quan::DatabaseName(db)).string() + "/");
    database.Open();
    for (const quan::TTableInfoRec& row : quan::TableList(db)) {
      qdb::TQdbTable table(nullptr, &engine);
      table.SetDatabaseName("Bench");
      table.SetTableName(row.TableName);
      const auto start = std::chrono::steady_clock::now();
      if (mode == TMode::Repair) table.RepairTable(true);
      else table.VerifyTable();
      if (mode != TMode::Check) table.OptimizeTable(row.OptimizeIX, false);
      sum += Seconds(start);
    }
    database.Close();
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  int scale = 100;
  int repeat = 3;
  std::string dir;
  bool jobsRowsOnly = false;
  for (int i = 1; i < argc; ++i) {
    const bool valued = i + 1 < argc;
    if (std::strcmp(argv[i], "--jobs-rows-only") == 0) jobsRowsOnly = true;
    else if (valued && std::strcmp(argv[i], "--scale") == 0) scale = std::atoi(argv[++i]);
    else if (valued && std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[++i]));
    else if (valued && std::strcmp(argv[i], "--dir") == 0) dir = argv[++i];
  }
  TInstall install;
  install.Root = dir.empty() ? fs::temp_directory_path() / ("bench_check_run_" + std::to_string(::getpid())) : fs::path(dir);
  fs::create_directories(install.Product() / "Settings");
  fs::create_directories(install.Root / "common/Quantiva");
  std::ofstream(install.Root / "common/Quantiva/Installation.ini")
      << "[Installation]\nKind=Solo Edition\n[Databases]\nJobsPassword=" << kJobsPassword
      << "\nLibraryPassword=" << kLibraryPassword << "\n";
  const fs::path pristine = install.Root / "pristine";
  {
    const auto start = std::chrono::steady_clock::now();
    qdb::TDataEngine engine;
    quan::mkdb::BuildSampleJobs(engine, (pristine / "Jobs").string(), kJobsPassword, scale);
    quan::mkdb::BuildSampleLibrary(engine, (pristine / "Library").string(), kLibraryPassword, scale);
    std::printf("sample --scale %d built in %.2f s\n", scale, Seconds(start));
  }
  if (!jobsRowsOnly) std::printf("%-10s %12s %12s %10s\n", "mode", "dbcheck s", "engine s", "overhead");
  for (TMode mode : {TMode::Check, TMode::Optimize, TMode::Repair}) {
    if (jobsRowsOnly) break;
    double run = 1e9, engineSum = 1e9;
    for (int i = 0; i < repeat; ++i) {
      Fresh(install, pristine);
      run = std::min(run, RunDbCheck(install, mode, 1));
      Fresh(install, pristine);
      engineSum = std::min(engineSum, EngineSum(install, mode));
    }
    std::printf("%-10s %12.3f %12.3f %9.1f%%\n", ModeName(mode), run, engineSum, 100.0 * (run - engineSum) / engineSum);
  }
  std::printf("%-10s %12s %12s %10s\n", "mode", "--jobs 1 s", "--jobs 4 s", "ratio");
  for (TMode mode : {TMode::Check, TMode::Repair}) {
    double one = 1e9, four = 1e9;
    for (int i = 0; i < repeat; ++i) {
      Fresh(install, pristine);
      one = std::min(one, RunDbCheck(install, mode, 1));
      Fresh(install, pristine);
      four = std::min(four, RunDbCheck(install, mode, 4));
    }
    std::printf("%-10s %12.3f %12.3f %10.2f\n", ModeName(mode), one, four, four / one);
  }
  if (dir.empty()) fs::remove_all(install.Root);
  return 0;
}
