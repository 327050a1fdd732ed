#include "repair_tool/source/dbcheck/dbcheck_run.h"

#include <poll.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/check_json.h"
#include "app/qvant_exception.h"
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

using TClock = std::chrono::steady_clock;

// The message on standard error, and as one JSON error object on standard
// output when JSON was asked for; returns `code`.
int Fail(const TDbCheckOptions& options, const std::exception& e, int code = kExitFailed) {
  const std::string message = qdb::MessageToUtf8(e.what());
  if (options.Json) {
    std::printf("%s\n", ErrorJson("", message).c_str());
    std::fflush(stdout);
  }
  std::fprintf(stderr, "quan_dbcheck: %s\n", message.c_str());
  return code;
}

// Whether `e` says that another program holds a database: the start-up's
// "The <db> database in folder <dir> is currently locked for maintenance"
// (the module's M3), or the run's refusal to lock the Jobs database
// (EDBRepairLockException) or the Library database.
bool IsLockRefusal(const std::exception& e) {
  if (dynamic_cast<const EDBRepairLockException*>(&e) != nullptr) return true;
  const std::string text = e.what();
  return text.find(" is currently locked for maintenance.") != std::string::npos ||
         text.starts_with("Unable to lock the Library database for exclusive access.");
}

// Waits for the next attempt at the lock: a second, or what is left of the
// --wait time. False when the time is over or the user interrupted.
bool WaitForLock(const TDbCheckOptions& options, TClock::time_point deadline, bool& told) {
  const TClock::time_point now = TClock::now();
  if (Interrupted() || now >= deadline) return false;
  if (!told) {
    std::fprintf(stderr, "quan_dbcheck: the databases are held by another program; trying again for up to %d s\n",
                 options.WaitSeconds);
    told = true;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  ::poll(nullptr, 0, static_cast<int>(left < 1000 ? left : 1000));
  return !Interrupted();
}

// The start-up without the window: folders, the write access that the
// optimizing modes need, the database module; raises its messages.
void StartUp(const TDbCheckOptions& options, TRepairLogFiles& files) {
  const bool checkOnly = options.Choices.Mode == TRunMode::CheckOnly;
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
}

}  // namespace

// Algorithm: one run on the current user's installation.
//  1. The start-up (StartUp); a lock refusal is tried again while --wait
//     allows (WaitForLock), any other message ends the program (exit 2).
//  2. The run through the console view; a run refused the lock before it
//     logged anything is tried again the same way.
//  3. A lock that stayed: exit code 4. Then the exit code of the run, the
//     output error, the saved log.
int RunDbCheck(const TDbCheckOptions& options) {
  TRepairLogFiles files;
  const TClock::time_point deadline = TClock::now() + std::chrono::seconds(options.WaitSeconds);
  bool toldWaiting = false;
  // Ctrl-C or SIGTERM while waiting for the lock ends the wait.
  CatchInterrupts(true);
  for (;;) {
    try {
      StartUp(options, files);
      break;
    } catch (const std::exception& e) {
      CloseDatabases();
      const bool locked = IsLockRefusal(e);
      if (locked && WaitForLock(options, deadline, toldWaiting)) continue;
      return Fail(options, e, !locked ? kExitFailed : Interrupted() ? kExitStopped : kExitLocked);
    }
  }
  // A reader that goes away shows as a failed write (TConsoleRunView).
  std::signal(SIGPIPE, SIG_IGN);
  TConsoleRunView view(options, files);
  int code = kExitFailed;
  bool stopped = false;
  for (bool again = true; again;) {
    again = false;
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
      if (view.Log.Empty()) {
        const bool locked = IsLockRefusal(e);
        again = locked && WaitForLock(options, deadline, toldWaiting);
        if (!again) code = Fail(options, e, !locked ? kExitFailed : Interrupted() ? kExitStopped : kExitLocked);
      } else {
        code = Fail(options, e, kExitErrors);
      }
    }
    view.Run = nullptr;
  }
  CloseDatabases();
  if (code == 0 && view.DeepFindings > 0) code = 1;
  if (view.OutputError() != 0) {
    std::fprintf(stderr, "quan_dbcheck: standard output cannot be written (%s)%s\n", std::strerror(view.OutputError()),
                 stopped ? ": the run stopped after the current table" : "");
    code = kExitFailed;
  }
  // A quiet clean run says nothing at all, on either stream (a cron job then
  // sends no mail).
  if (view.Saved && !(options.Quiet && code == kExitClean))
    std::fprintf(stderr, "quan_dbcheck: log saved in <%s>\n", files.RepairLogsPath().c_str());
  return code;
}

}  // namespace quan
