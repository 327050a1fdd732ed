// The logical checks of a check-only run beside its physical phase, on a sample
// installation (quan_mkdb's sample at --scale N, default 100), run in-process
// through the check run with a view that notes when each line arrives. The
// physical phase of a database lasts from its "Started" title to its first
// logical check; the logical phase from there to its "Finished" title. Not a
// test: it prints figures (the fastest of R runs, default 3).
//
//   bench_logical_checks [--scale N] [--repeat R]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "repair_tool/source/checks/check_sequences.h"
#include "repair_tool/source/units/startup.h"
#include "tools/quan_mkdb/db_builder.h"

namespace fs = std::filesystem;

namespace {

const std::string kJobsPassword = "BENCHJ1";
const std::string kLibraryPassword = "BENCHL2";
using TClock = std::chrono::steady_clock;

// Notes the time of the lines that bound the phases of each database.
class TTimingView : public quan::IRunView {
 public:
  struct TPhases {
    TClock::time_point Started, Logical, Finished;
  };
  TPhases Jobs, Library;

  quan::TRunChoices Choices() override { return {true, true, quan::TRunMode::CheckOnly, false}; }
  void AddLogLine(uint16_t indent, uint16_t kind, const std::string& text) override {
    const auto now = TClock::now();
    if (text.starts_with("Check of Jobs Database (")) FCurrent = &Jobs;
    if (text.starts_with("Check of Library Database (")) FCurrent = &Library;
    if (FCurrent == nullptr) return;
    if (text.find(") Started ") != std::string::npos) FCurrent->Started = FCurrent->Logical = now;
    else if (indent == 1 && kind == 2 && FCurrent->Logical == FCurrent->Started &&
             text != "Physical Data Integrity Check")
      FCurrent->Logical = now;
    else if (text.find(" Finished ") != std::string::npos) {
      FCurrent->Finished = now;
      if (FCurrent->Logical == FCurrent->Started) FCurrent->Logical = now;  // no logical check ran
    }
  }
  void ClearLog() override {}
  void AutoSaveLog() override {}
  void BeginBusy(const std::string&, int) override {}
  void StepBusy() override {}
  void EndBusy() override {}
  void StartStep(int) override {}
  void StepDone() override {}
  void EndStep() override {}
  void ShowMessage(quan::TMessageKind, const std::string& text) override { Summary = text; }
  std::string Summary;

 private:
  TPhases* FCurrent = nullptr;
};

double Seconds(TClock::time_point from, TClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  int scale = 100;
  int repeat = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--scale") == 0) scale = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  const fs::path root = fs::temp_directory_path() / ("bench_logical_checks_" + std::to_string(::getpid()));
  const fs::path product = root / "user/Quantiva/Quantiva SO";
  fs::create_directories(product / "Settings");
  fs::create_directories(root / "common/Quantiva");
  std::ofstream(root / "common/Quantiva/Installation.ini")
      << "[Installation]\nKind=Solo Edition\n[Databases]\nJobsPassword=" << kJobsPassword
      << "\nLibraryPassword=" << kLibraryPassword << "\n";
  {
    qdb::TDataEngine engine;
    quan::mkdb::BuildSampleJobs(engine, (product / "Jobs").string(), kJobsPassword, scale);
    quan::mkdb::BuildSampleLibrary(engine, (product / "Library").string(), kLibraryPassword, scale);
  }
  ::setenv("XDG_DATA_HOME", (root / "user").c_str(), 1);
  ::setenv("QUANTIVA_COMMON_APPDATA", (root / "common").c_str(), 1);
  quan::ResolveSettingsPaths();
  quan::ResolveDatabaseFolders();
  quan::OpenDatabasesAtStartup();

  double best[4] = {1e9, 1e9, 1e9, 1e9};  // Jobs physical, Jobs logical, Library physical, Library logical
  std::string summary;
  for (int i = 0; i < repeat; ++i) {
    TTimingView view;
    quan::TCheckRun run(view, quan::ResolvedRunDatabases(), quan::LogicalChecks());
    run.StartCheck();
    summary = view.Summary;
    const double t[4] = {Seconds(view.Jobs.Started, view.Jobs.Logical), Seconds(view.Jobs.Logical, view.Jobs.Finished),
                         Seconds(view.Library.Started, view.Library.Logical),
                         Seconds(view.Library.Logical, view.Library.Finished)};
    for (int k = 0; k < 4; ++k) best[k] = std::min(best[k], t[k]);
  }
  quan::CloseDatabases();
  std::printf("sample --scale %d, check-only run: %s\n", scale, summary.c_str());
  std::printf("%-10s %12s %12s %8s\n", "database", "physical s", "logical s", "ratio");
  std::printf("%-10s %12.3f %12.3f %8.3f\n", "Jobs", best[0], best[1], best[1] / best[0]);
  std::printf("%-10s %12.3f %12.3f %8.3f\n", "Library", best[2], best[3], best[3] / best[2]);
  // The target: the logical phases of both databases together cost less than their physical phases.
  std::printf("%-10s %12.3f %12.3f %8.3f\n", "both", best[0] + best[2], best[1] + best[3],
              (best[1] + best[3]) / (best[0] + best[2]));
  fs::remove_all(root);
  return 0;
}
