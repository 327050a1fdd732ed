#include "tools/qdbtool/password_source.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "app/settings_file.h"
#include "engine/access/qdb_errors.h"

namespace qdbtool {
namespace {

// Turns the terminal's echo off for the lifetime of the guard.
class TEchoOff {
 public:
  explicit TEchoOff(int fd) : FFd(fd) {
    if (::tcgetattr(fd, &FSaved) != 0) return;
    termios quiet = FSaved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    FActive = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
  }
  ~TEchoOff() {
    if (FActive) ::tcsetattr(FFd, TCSAFLUSH, &FSaved);
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  int FFd;
  termios FSaved{};
  bool FActive = false;
};

}  // namespace

std::vector<std::string> ReadPasswordFile(const std::string& path) {
  // Only a regular file of a bounded size is read: a FIFO, a device or a
  // runaway file (/dev/zero, /dev/urandom) is refused instead of read without
  // end.
  const quan::TSettingsFileText file = quan::ReadSettingsFile(path, kMaxPasswordFileSize);
  if (!file.Exists) throw qdb::Exception("Cannot read the password file '" + path + "': " + std::strerror(ENOENT));
  if (!file.Error.empty()) {
    if (file.Error.starts_with("is "))
      throw qdb::Exception("The password file '" + path + "' " + file.Error);
    throw qdb::Exception("Cannot read the password file '" + path + "': " + file.Error);
  }
  const std::string& content = file.Text;
  std::vector<std::string> passwords;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) passwords.push_back(line);
    start = end + 1;
  }
  return passwords;
}

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<std::string> PromptPassword(const std::string& prompt) {
  std::string line;
  bool read = false;
  {
    // Echo goes off before the prompt shows, so nothing typed in answer to
    // it is ever echoed.
    TEchoOff quiet(STDIN_FILENO);
    std::cerr << prompt << std::flush;
    read = static_cast<bool>(std::getline(std::cin, line));
  }
  if (!read) {
    std::cerr << "\n";
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace qdbtool
