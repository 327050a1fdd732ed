// quan_dbcheck: the check run of quan_dbrepair without a window, for cron jobs
// and servers. It finds its installation as the window does (installation
// settings, Qvant.INI), runs the same controller and saves the log into
// "Repair Logs" the same way (the ten newest automatic logs remain).
//
//   quan_dbcheck [--jobs-only | --library-only] [--mode check|optimize|repair]
//                [--reconstruct-indexes] [--format text|tsv|json] [--engine-log]
//                [--deep] [--no-backup] [--quiet] [--jobs N] [--installation DIR]...
//
// --installation DIR (repeatable): check the installation whose data lie in
// DIR, each by a child run (installations.h); the exit code is the worst of
// theirs. Without it, the installation of the current user is checked
// (dbcheck_run.h).
//
// Additions to the window's run: after each table's verify or repair a
// summary line of what it covered (kind "summary"); --deep adds a deep
// verification whose lines ("Deep: ...", kind "deep") are shown even without
// --engine-log. The repair's backups and side files are the controller's, as
// in the window (repair_backups.h); --no-backup leaves out the copies.
// --jobs N: the tables of a database verified, repaired and optimized N at
// once (default: the processor count, at most 8; 1: one after another); the
// output is the same whatever N is.
// --quiet shows only findings (errors, warnings, repairs, deep lines), the
// summary lines and the closing message, for cron mail. On a terminal a
// progress bar with rate and time left runs on standard error.
//
// Standard output: the log lines as they come (console_view.h); the summary
// message is the last line. --engine-log adds the engine's own verify and
// repair lines under each table (kind "engine" in tsv). Interrupt (Ctrl-C) and SIGTERM ask
// the run to stop after the current table, as the window's Stop button does;
// the summary then says that the run was stopped before it finished.
// Standard output that can no longer be written (a reader that went away, a
// full disk) never ends the run at once: SIGPIPE is ignored, nothing more is
// written there, the run stops after the current table and saves its log.
//
// A check-only run writes no table: it works on databases that the account
// can only read. The optimizing modes first make sure that the account may
// write the chosen database folders and their table files.
//
// Exit codes: 0 no error remains; 1 errors remain; 2 the run could not start
// (start-up or lock messages, a wrong command line) or its standard output
// could not be written, the message on standard error; 3 the run was stopped
// (Ctrl-C, SIGTERM) before it finished.
#include <cstdio>
#include <string>
#include <vector>

#include "app/core_dumps.h"
#include "repair_tool/source/dbcheck/dbcheck_args.h"
#include "repair_tool/source/dbcheck/dbcheck_run.h"
#include "repair_tool/source/dbcheck/installations.h"

int main(int argc, char** argv) {
  quan::platform::SwitchCoreDumpsOff();
  quan::TDbCheckOptions options;
  try {
    options = quan::ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const quan::TUsageError& e) {
    if (!e.Text.empty()) std::fprintf(stderr, "quan_dbcheck: %s\n", e.Text.c_str());
    std::fprintf(stderr, "%s\n", quan::kDbCheckUsage);
    return e.Text.empty() ? 0 : 2;
  }
  if (!options.Installations.empty()) return quan::RunInstallations(options);
  return quan::RunDbCheck(options);
}
