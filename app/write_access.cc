#include "app/write_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace quan {

namespace fs = std::filesystem;

std::string FirstUnwritablePath(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::error_code error;
    if (!fs::exists(path, error)) continue;
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return path;
  }
  return {};
}

std::vector<std::string> FolderWritePaths(const std::string& folder, const std::vector<std::string>& extensions) {
  const auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  };
  std::vector<std::string> paths{folder};
  std::vector<std::string> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    const std::string extension = lower(it->path().extension().string());
    for (const std::string& wanted : extensions)
      if (extension == lower(wanted)) files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  paths.insert(paths.end(), files.begin(), files.end());
  return paths;
}

std::vector<std::string> TableWritePaths(const std::string& folder, const std::string& table,
                                         const std::vector<std::string>& extensions) {
  std::vector<std::string> paths{folder};
  for (const std::string& extension : extensions) paths.push_back((fs::path(folder) / (table + extension)).string());
  return paths;
}

std::string NoWritePermissionNote(const std::vector<std::string>& paths) {
  const std::string path = FirstUnwritablePath(paths);
  return path.empty() ? std::string() : " (no write permission for <" + path + ">)";
}

}  // namespace quan
