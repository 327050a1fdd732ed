// The repair-log folder and the three file operations on logs: saving one log,
// the automatic save after a run (which keeps the ten newest), and the export of
// chosen automatic logs to another folder.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "repair_tool/source/units/repair_log.h"

namespace quan {

inline constexpr const char* kAutoLogMask = "Repair Log *.log";
inline constexpr int kAutoLogsKept = 10;

// "Repair Log yyyymmdd hhmmss.log" for the local time `when`; the `n`-th name
// of that second (n >= 2, for a second run in the same second) is
// "Repair Log yyyymmdd hhmmss (n).log".
std::string AutoLogFileName(std::time_t when, int n = 1);

// True when `name` matches `mask` (* and ? wildcards, without regard to case).
bool MatchesMask(const std::string& name, const std::string& mask);

// The names (without folder) of the files in `folder` that match `mask` and are
// neither hidden nor folders, in the order the file system returns them; `list`
// is cleared first.
void ListFiles(const std::string& folder, const std::string& mask, std::vector<std::string>& list);

// Deletes the automatic logs of `folder` (each with its findings file) that
// were written longest ago while more than `keep` remain, never `justWritten` (a name in the folder); failures
// to delete are ignored.
void PruneAutoLogs(const std::string& folder, int keep = kAutoLogsKept, const std::string& justWritten = {});

// Name order of the export list and the clean-up's ties: without regard to
// letter case (ASCII), exact order among names that differ only in case.
bool NameLessIgnoringCase(const std::string& a, const std::string& b);

// Copies each of `names` from `fromFolder` to `toFolder`, replacing existing files,
// each log followed by its findings file when it has one. The first copy that
// fails raises qdb::Exception with the system's message; the files after it are
// not copied. Returns the names copied, in order.
std::vector<std::string> CopyLogFiles(const std::string& fromFolder, const std::vector<std::string>& names,
                                      const std::string& toFolder);

// The window's side of the repair-log folder: remembers the folder, saves the log
// and reports failures in message boxes (MessageBoxes()).
class TRepairLogFiles {
 public:
  const std::string& RepairLogsPath() const { return FRepairLogsPath; }

  // Window activation step. Does its work only while RepairLogsPath is empty:
  //   1. RepairLogsPath ← SettingsFolder + "Repair Logs".
  //   2. The folder is created with its parents when missing; if that fails, warn
  //      that logs will not be saved automatically.
  //   3. Returns false (disable Export Logs) when the folder is missing or holds no
  //      automatic log, true otherwise (also when the step did nothing).
  bool ActivationStep(const std::string& settingsFolder);

  // Writes `log` to `path`; on failure shows the error (manual) or warning
  // (automatic) box with the path and the system's message and returns false.
  bool SaveLogToFile(const TRepairLog& log, const std::string& path, bool automatic);

  // The automatic save after a run, at local time `when`:
  //   1. Does nothing (returns false) when the repair-log folder does not exist.
  //   2. Saves as a new file <folder>/Repair Log yyyymmdd hhmmss.log, or, when
  //      that name is taken (another run of the same second, in this program or
  //      another), as the first free "... (2).log", "... (3).log"; a log that
  //      exists is never replaced. A failure shows the warning, returns false.
  //   3. Prunes the folder to the ten automatic logs written last (by the time
  //      each file was written, not by its name: the names are local times, which
  //      a change of time zone or clock reorders), keeping the one just saved,
  //      and returns true (the caller then enables Export Logs).
  bool AutoSaveLog(const TRepairLog& log, std::time_t when);

  // The file the last successful save (automatic or not) wrote; its findings
  // file goes beside it (repair_log_findings.h).
  const std::string& LastSavedPath() const { return FLastSavedPath; }

 private:
  std::string FRepairLogsPath;
  std::string FLastSavedPath;
};

}  // namespace quan
