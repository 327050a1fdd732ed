#include "tools/qdbtool/password_source.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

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
  std::ifstream in(path, std::ios::binary);
  if (!in) throw qdb::Exception("Cannot read the password file '" + path + "': " + std::strerror(errno));
  // Read at most one byte past the limit: a device or a runaway file
  // (/dev/zero, /dev/urandom) is refused instead of read without end.
  std::string content(kMaxPasswordFileSize + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (in.bad()) throw qdb::Exception("Cannot read the password file '" + path + "'");
  content.resize(static_cast<size_t>(in.gcount()));
  if (content.size() > kMaxPasswordFileSize)
    throw qdb::Exception("The password file '" + path + "' is larger than " + std::to_string(kMaxPasswordFileSize) +
                         " bytes");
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
