/*
 * Saves logs and limits how many automatic ones are kept, using only the file names: the mask
 * picks out the automatic logs and the time stamp orders them. ActivationStep must run first,
 * because it sets the folder that AutoSaveLog writes to. AutoSaveLog saves through SaveLogToFile,
 * which turns a write exception into a message box and a false result, and prunes only after a
 * successful save. CopyLogFiles lets its exception reach the caller instead.
 */
#include "repair_tool/source/forms/repair_log_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/units/message_boxes.h"
#include "app/platform_folders.h"
#include "app/settings_paths.h"

namespace quan {

namespace fs = std::filesystem;

std::string AutoLogFileName(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  // The fields run from year to second at fixed widths, which is what lets PruneAutoLogs treat
  // name order as age order.
  std::strftime(stamp, sizeof stamp, "%Y%m%d %H%M%S", &local);
  return std::string("Repair Log ") + stamp + ".log";
}

bool MatchesMask(const std::string& name, const std::string& mask) {
  // Iterative wildcard match with one backtrack point for the last '*'.
  size_t n = 0, m = 0, starM = std::string::npos, starN = 0;
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  while (n < name.size()) {
    // A '*' in the mask is left to the next branch even when the name has a '*' there, so it keeps
    // its wildcard meaning.
    if (m < mask.size() && (mask[m] == '?' || (mask[m] != '*' && same(mask[m], name[n])))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      // The star matches nothing at first; both places are remembered so that it can be widened
      // later.
      starM = m++;
      starN = n;
    } else if (starM != std::string::npos) {
      // After a mismatch the star takes one more character and the rest of the mask is tried
      // again. For "aXbXc" against "a*Xc", the star first takes nothing, fails at "b", and ends up
      // taking "Xb".
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  // The name is used up, so anything left in the mask but stars means no match: "ab" passes "ab*"
  // but fails "ab?".
  return m == mask.size();
}

void ListFiles(const std::string& folder, const std::string& mask, std::vector<std::string>& list) {
  list.clear();
  std::error_code ec;
  // The error-code forms keep a missing or unreadable folder from throwing: the list stays empty,
  // or holds the names found before the error.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code typeError;
    // A file whose type cannot be read counts as not regular and is skipped.
    if (name.starts_with(".") || !it->is_regular_file(typeError)) continue;
    if (MatchesMask(name, mask)) list.push_back(name);
  }
}

// 1. List the automatic logs of the folder.
// 2. Sort the names ascending without regard to case: the time stamp in the name
//    makes this oldest first.
// 3. While more than `keep` names remain, delete the first one's file (ignoring
//    failures) and drop the name.
void PruneAutoLogs(const std::string& folder, int keep) {
  std::vector<std::string> names;
  ListFiles(folder, kAutoLogMask, names);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
  });
  const std::string dir = platform::IncludeTrailingPathDelimiter(folder);
  // The names left are size minus i: with 12 names and a limit of 10, indexes 0 and 1 are deleted.
  // A failed deletion still moves i on, so the loop ends, and a negative limit counts as 0.
  for (size_t i = 0; names.size() - i > static_cast<size_t>(std::max(keep, 0)); ++i) {
    std::error_code ignored;
    fs::remove(dir + names[i], ignored);
  }
}

void CopyLogFiles(const std::string& fromFolder, const std::vector<std::string>& names,
                  const std::string& toFolder) {
  const std::string from = platform::IncludeTrailingPathDelimiter(fromFolder);
  const std::string to = platform::IncludeTrailingPathDelimiter(toFolder);
  for (const std::string& name : names) {
    std::error_code ec;
    fs::copy_file(from + name, to + name, fs::copy_options::overwrite_existing, ec);
    if (ec) throw qdb::Exception(ec.message());
  }
}

bool TRepairLogFiles::ActivationStep(const std::string& settingsFolder) {
  if (!FRepairLogsPath.empty()) return true;
  // Set before the folder is created, so that later activations skip the step and a failure is
  // warned about once.
  FRepairLogsPath = RepairLogsFolderOf(settingsFolder);
  if (!platform::ForceDirectories(FRepairLogsPath)) {
    MessageBoxes().Show(TMessageKind::Warning,
                        "Unable to create folder <" + FRepairLogsPath +
                            "> for auto-saving repair log files. Log files will not be "
                            "automatically saved. If you need them you must use the Save Log "
                            "button to save them to a specified location.");
    return false;
  }
  std::vector<std::string> names;
  ListFiles(FRepairLogsPath, kAutoLogMask, names);
  return !names.empty();
}

bool TRepairLogFiles::SaveLogToFile(const TRepairLog& log, const std::string& path, bool automatic) {
  try {
    WriteLogFile(log, path);
    return true;
  } catch (const std::exception& e) {
    const std::string what = automatic ? "An error occurred while auto-saving log file <"
                                       : "An error occurred while saving log file <";
    MessageBoxes().Show(automatic ? TMessageKind::Warning : TMessageKind::Error,
                        what + path + ">.\r\nThe error message was: " + qdb::MessageToUtf8(e.what()));
    return false;
  }
}

bool TRepairLogFiles::AutoSaveLog(const TRepairLog& log, std::time_t when) {
  // Checked at each save, since the folder may have been removed after activation.
  if (!platform::DirectoryExists(FRepairLogsPath)) return false;
  const std::string path =
      platform::IncludeTrailingPathDelimiter(FRepairLogsPath) + AutoLogFileName(when);
  if (!SaveLogToFile(log, path, true)) return false;
  // The new log is already on disk and counts towards the limit, so an eleventh file pushes out
  // the first by name.
  PruneAutoLogs(FRepairLogsPath);
  return true;
}

}  // namespace quan
