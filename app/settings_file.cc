#include "app/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace quan {

TSettingsFileText ReadSettingsFile(const std::string& path, size_t maxSize) {
  TSettingsFileText result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    result.Exists = errno != ENOENT && errno != ENOTDIR;
    if (result.Exists) result.Error = std::strerror(errno);
    return result;
  }
  result.Exists = true;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result.Error = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    result.Error = "is not a regular file";
  } else if (static_cast<uint64_t>(info.st_size) > maxSize) {
    result.Error = "is larger than " + std::to_string(maxSize) + " bytes";
  } else {
    // Read one byte past the bound: a file that grew meanwhile is refused too.
    std::string text(maxSize + 1, '\0');
    size_t have = 0;
    while (have < text.size()) {
      const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
      if (n < 0) {
        if (errno == EINTR) continue;
        result.Error = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      have += static_cast<size_t>(n);
    }
    if (result.Error.empty() && have > maxSize) result.Error = "is larger than " + std::to_string(maxSize) + " bytes";
    if (result.Error.empty()) result.Text = text.substr(0, have);
  }
  ::close(fd);
  return result;
}

}  // namespace quan
