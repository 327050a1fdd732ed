/*
 * Maps application-data folders to environment variables with fallbacks, and offers path checks,
 * textual path expansion and simple folder operations. The file-system calls use error codes, so a
 * failure shows up as false or an empty path and not as an exception from them.
 */
#include "app/platform_folders.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace quan::platform {
namespace {

std::string EnvOr(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset.
  if (value != nullptr && *value != '\0') return ExcludeTrailingPathDelimiter(value);
  return fallback;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' ? ExcludeTrailingPathDelimiter(home) : std::string();
}

}  // namespace

std::string UserAppDataFolder() {
  return EnvOr("XDG_DATA_HOME", HomeFolder() + "/.local/share");
}

std::string CommonAppDataFolder() { return EnvOr("QUANTIVA_COMMON_APPDATA", "/var/lib"); }

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string result(path);
  if (result.empty() || result.back() != PathDelim) result += PathDelim;
  return result;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  std::string result(path);
  // The size test keeps the root "/" from becoming an empty path.
  if (result.size() > 1 && result.back() == PathDelim) result.pop_back();
  return result;
}

bool IsValidPathChar(char c, bool allowWildcards) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 32) return false;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '|':
      return false;
    case '*':
    case '?':
      return allowWildcards;
    default:
      return true;
  }
}

bool HasValidPathChars(std::string_view path, bool allowWildcards) {
  for (char c : path)
    if (!IsValidPathChar(c, allowWildcards)) return false;
  return true;
}

bool IsNetworkPath(std::string_view path) {
  // The third character must not be a separator, so "///a" is an ordinary absolute path.
  return path.size() >= 3 && path[0] == PathDelim && path[1] == PathDelim &&
         path[2] != PathDelim && IsValidPathChar(path[2], false);
}

// 1. Make the path absolute against the current folder (a network path already is).
// 2. Split it into names and resolve "." and ".." by text; ".." never climbs above
//    the root, and for a network path never above "//server/share".
// 3. Join the names again behind "/" or "//", keeping a trailing separator.
std::string ExpandFileName(std::string_view path) {
  const bool network = IsNetworkPath(path);
  std::string full(path);
  if (!network && (full.empty() || full[0] != PathDelim)) {
    std::error_code ec;
    // If the current folder cannot be determined this is empty, and the path is then taken from
    // the root.
    const std::string cwd = std::filesystem::current_path(ec).string();
    full = IncludeTrailingPathDelimiter(cwd) + full;
  }
  // Must be decided before splitting, which discards separators and dots. A final "." or ".."
  // names a folder, so "/a/b/.." gives "/a/".
  const bool trailing =
      !full.empty() && (full.back() == PathDelim || full.ends_with("/.") || full.ends_with("/.."));

  std::vector<std::string> names;
  std::string name;
  const size_t keep = network ? 2 : 0;  // server and share of a network path
  auto flush = [&] {
    if (name.empty() || name == ".") {
    } else if (name == "..") {
      // With keep at 2, "//srv/share/../x" becomes "//srv/share/x"; at 0, "/../x" becomes "/x".
      if (names.size() > keep) names.pop_back();
    } else {
      names.push_back(name);
    }
    name.clear();
  };
  for (char c : full) {
    if (c == PathDelim) flush();
    else name += c;
  }
  // The last name has no separator after it, so it must be flushed here.
  flush();

  std::string result = network ? "//" : "/";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) result += PathDelim;
    result += names[i];
  }
  // Without names the result is already "/" or "//" and needs no further separator.
  if (trailing && !names.empty()) result += PathDelim;
  return result;
}

bool DirectoryExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // The result is judged by looking again, because create_directories also returns false when the
  // folder already exists.
  return DirectoryExists(path);
}

}  // namespace quan::platform
