// The few operating-system notions both programs share, mapped to Linux.
//
//   Windows notion                       Here
//   -----------------------------------  ------------------------------------------
//   per-user application-data folder     $XDG_DATA_HOME, else ~/.local/share
//   all-users application-data folder    $QUANTIVA_COMMON_APPDATA, else /var/lib
//   path separator                       '/'
//   network (UNC) path                   two separators, then a valid path character
//
// Folder getters return the folder without a trailing separator. Everything here is
// plain C++ so that the upgrade helper can link it without any window library.
#pragma once

#include <string>
#include <string_view>

namespace quan::platform {

inline constexpr char PathDelim = '/';

// The per-user application-data folder ($XDG_DATA_HOME or ~/.local/share).
std::string UserAppDataFolder();
// The all-users application-data folder ($QUANTIVA_COMMON_APPDATA or /var/lib).
std::string CommonAppDataFolder();

std::string IncludeTrailingPathDelimiter(std::string_view path);
// Removes one trailing separator; "/" itself stays "/".
std::string ExcludeTrailingPathDelimiter(std::string_view path);

// A character that may appear in a path. Control characters and " < > | are
// refused; the wildcards * and ? are accepted only when `allowWildcards`.
bool IsValidPathChar(char c, bool allowWildcards);
bool HasValidPathChars(std::string_view path, bool allowWildcards);
// A network path: two separators followed by a valid path character ("//server/share").
bool IsNetworkPath(std::string_view path);

// The full form of `path`: relative paths are taken from the current folder, "."
// and ".." are resolved by text (no link is followed), a network path keeps its
// leading "//", and a trailing separator is kept.
std::string ExpandFileName(std::string_view path);

bool DirectoryExists(const std::string& path);
bool FileExists(const std::string& path);
// Creates the folder and its missing parents; true when the folder exists afterwards.
bool ForceDirectories(const std::string& path);

}  // namespace quan::platform
