#include "repair_tool/source/units/repair_log_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "app/platform_folders.h"
#include "app/settings_paths.h"
#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/units/message_boxes.h"
#include "repair_tool/source/units/repair_log_findings.h"

namespace quan {

namespace fs = std::filesystem;

std::string AutoLogFileName(std::time_t when, int n) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d %H%M%S", &local);
  return std::string("Repair Log ") + stamp + (n >= 2 ? " (" + std::to_string(n) + ")" : std::string()) + ".log";
}

bool MatchesMask(const std::string& name, const std::string& mask) {
  // Iterative wildcard match with one backtrack point for the last '*'.
  size_t n = 0, m = 0, starM = std::string::npos, starN = 0;
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || (mask[m] != '*' && same(mask[m], name[n])))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (starM != std::string::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

void ListFiles(const std::string& folder, const std::string& mask, std::vector<std::string>& list) {
  list.clear();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code typeError;
    if (name.starts_with(".") || !it->is_regular_file(typeError)) continue;
    if (MatchesMask(name, mask)) list.push_back(name);
  }
}

// 1. List the automatic logs of the folder with the time each was last written
//    (a log that cannot be looked at counts as written long ago).
// 2. Sort them oldest first: by that time, then by name (without regard to
//    case) for logs written in the same instant.
// 3. While more than `keep` remain, delete the oldest one with its findings
//    file (repair_log_findings.h), ignoring failures; the log just written is
//    never a candidate.
void PruneAutoLogs(const std::string& folder, int keep, const std::string& justWritten) {
  std::vector<std::string> names;
  ListFiles(folder, kAutoLogMask, names);
  const std::string dir = platform::IncludeTrailingPathDelimiter(folder);
  struct TLog {
    fs::file_time_type Written;
    std::string Name;
  };
  std::vector<TLog> logs;
  bool keptJustWritten = false;
  for (const std::string& name : names) {
    if (!justWritten.empty() && name == justWritten) {
      keptJustWritten = true;
      continue;
    }
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(dir + name, error);
    logs.push_back({error ? fs::file_time_type::min() : written, name});
  }
  const auto lowerLess = [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
  };
  std::sort(logs.begin(), logs.end(), [&](const TLog& a, const TLog& b) {
    return a.Written != b.Written ? a.Written < b.Written : lowerLess(a.Name, b.Name);
  });
  const size_t room = static_cast<size_t>(std::max(keep - (keptJustWritten ? 1 : 0), 0));
  for (size_t i = 0; logs.size() - i > room; ++i) {
    std::error_code ignored;
    fs::remove(dir + logs[i].Name, ignored);
    fs::remove(FindingsPathFor(dir + logs[i].Name), ignored);
  }
}

bool NameLessIgnoringCase(const std::string& a, const std::string& b) {
  const auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string la = lower(a), lb = lower(b);
  return la != lb ? la < lb : a < b;
}

std::vector<std::string> CopyLogFiles(const std::string& fromFolder, const std::vector<std::string>& names,
                                      const std::string& toFolder) {
  const std::string from = platform::IncludeTrailingPathDelimiter(fromFolder);
  const std::string to = platform::IncludeTrailingPathDelimiter(toFolder);
  std::vector<std::string> copied;
  const auto copy = [&](const std::string& name) {
    std::error_code ec;
    fs::copy_file(from + name, to + name, fs::copy_options::overwrite_existing, ec);
    if (ec) throw qdb::Exception(ec.message());
    copied.push_back(name);
  };
  for (const std::string& name : names) {
    copy(name);
    // The log's findings go with it.
    const std::string findings = fs::path(FindingsPathFor(from + name)).filename().string();
    std::error_code ec;
    if (fs::is_regular_file(from + findings, ec)) copy(findings);
  }
  return copied;
}

bool TRepairLogFiles::ActivationStep(const std::string& settingsFolder) {
  if (!FRepairLogsPath.empty()) return true;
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
    FLastSavedPath = path;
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
  if (!platform::DirectoryExists(FRepairLogsPath)) return false;
  const std::string dir = platform::IncludeTrailingPathDelimiter(FRepairLogsPath);
  constexpr int kNamesPerSecond = 1000;
  for (int n = 1;; ++n) {
    const std::string name = AutoLogFileName(when, n);
    try {
      WriteLogFile(log, dir + name, true);
      FLastSavedPath = dir + name;
      PruneAutoLogs(FRepairLogsPath, kAutoLogsKept, name);
      return true;
    } catch (const std::exception& e) {
      // A name that is taken (a failed write removes its own new file) is
      // another run's: the next name of the second is tried.
      std::error_code error;
      if (n < kNamesPerSecond && fs::exists(fs::symlink_status(dir + name, error))) continue;
      MessageBoxes().Show(TMessageKind::Warning, "An error occurred while auto-saving log file <" + dir + name +
                                                     ">.\r\nThe error message was: " +
                                                     qdb::MessageToUtf8(e.what()));
      return false;
    }
  }
}

}  // namespace quan
