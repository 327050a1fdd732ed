// Reading a settings or password file whole, safely.
//
// Such a file is read only when it is a regular file: a FIFO, a device or a
// socket named in its place would block the program or never end. It is
// opened without blocking (O_NONBLOCK), looked at with fstat, refused when it
// is not a regular file or holds more than the bound the caller gives, and
// read whole.
#pragma once

#include <cstddef>
#include <string>

namespace quan {

// The bound of the INI files the programs read (settings, options, the
// registry stand-in): 1 MiB, far beyond any real one.
inline constexpr size_t kMaxSettingsFileSize = size_t{1} << 20;

struct TSettingsFileText {
  bool Exists = false;  // false: the path names nothing (ENOENT, ENOTDIR)
  std::string Error;    // why an existing file was not read; empty when it was
  std::string Text;
};

// Reads `path`: Exists and Text when it is a regular file of at most
// `maxSize` bytes; otherwise Error says why not, in words ("is not a regular
// file", "is larger than 1048576 bytes", or the system's reason).
TSettingsFileText ReadSettingsFile(const std::string& path, size_t maxSize = kMaxSettingsFileSize);

}  // namespace quan
