#include "repair_tool/source/dbcheck/dbcheck_run.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/write_access.h"
#include "engine/access/qdb_engine.h"
#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/checks/check_sequences.h"
#include "repair_tool/source/dbcheck/console_view.h"
#include "repair_tool/source/dbcheck/interrupts.h"
#include "repair_tool/source/units/repair_log_files.h"
#include "repair_tool/source/units/startup.h"

namespace quan {
namespace {

int Fail(const std::exception& e) {
  std::fprintf(stderr, "quan_dbcheck: %s\n", qdb::MessageToUtf8(e.what()).c_str());
  return 2;
}

}  // namespace

int RunDbCheck(const TDbCheckOptions& options) {
  TRepairLogFiles files;
  const bool checkOnly = options.Choices.Mode == TRunMode::CheckOnly;
  try {
    ResolveSettingsPaths();
    ResolveDatabaseFolders();
    // The optimizing modes write every table and make files beside them: an
    // account that may not is told so before anything starts. A check-only
    // run writes no table and works on databases it can only read.
    if (!checkOnly) {
      const qdb::TQdbEngine& engine = qdb::TQdbEngine::Default();
      const std::vector<std::string> extensions = {engine.TableDataExtension(), engine.TableIndexExtension(),
                                                   engine.TableBlobExtension()};
      for (const auto& [chosen, folder] : {std::pair{options.Choices.CheckJobs, JobsFolder()},
                                           std::pair{options.Choices.CheckLibrary, LibraryFolder()}}) {
        const std::string path = chosen ? FirstUnwritablePath(FolderWritePaths(folder, extensions)) : std::string();
        if (!path.empty())
          throw qdb::Exception("no write permission for <" + path + ">: --mode " +
                               (options.Choices.Mode == TRunMode::RepairNOptimize ? "repair" : "optimize") +
                               " writes the database files (--mode check needs only read access)");
      }
    }
    OpenDatabasesAtStartup(checkOnly);
    files.ActivationStep(SettingsFolder());
  } catch (const std::exception& e) {
    CloseDatabases();
    return Fail(e);
  }
  CatchInterrupts(true);
  // A reader that goes away shows as a failed write (TConsoleRunView).
  std::signal(SIGPIPE, SIG_IGN);
  TConsoleRunView view(options, files);
  int code = 2;
  bool stopped = false;
  {
    TCheckRun run(view, ResolvedRunDatabases(), LogicalChecks());
    view.Run = &run;
    qdb::TQdbTable& table = run.Context().tbl2;
    table.DeepVerify = options.Deep;
    // The controller keeps the backups and side files of a repair.
    run.Backups().Enabled = !options.NoBackup;
    try {
      code = run.StartCheck() ? kExitClean : kExitErrors;
      stopped = run.Stopped();
      if (stopped) code = kExitStopped;
    } catch (const std::exception& e) {
      // A lock refusal: the run did not start. An error escaping the run: it did.
      code = view.Log.Empty() ? Fail(e) : (Fail(e), 1);
    }
  }
  CloseDatabases();
  if (code == 0 && view.DeepFindings > 0) code = 1;
  if (view.OutputError() != 0) {
    std::fprintf(stderr, "quan_dbcheck: standard output cannot be written (%s)%s\n", std::strerror(view.OutputError()),
                 stopped ? ": the run stopped after the current table" : "");
    code = kExitFailed;
  }
  if (view.Saved) std::fprintf(stderr, "quan_dbcheck: log saved in <%s>\n", files.RepairLogsPath().c_str());
  return code;
}

}  // namespace quan
