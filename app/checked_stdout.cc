#include "app/checked_stdout.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

namespace quan {

// A write-only buffer over file descriptor 1 that remembers the first error.
class TCheckedStdout::TBuffer : public std::streambuf {
 public:
  TBuffer() { setp(FData.data(), FData.data() + FData.size()); }
  int Error() const { return FError; }

 protected:
  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  int sync() override { return Drain() ? 0 : -1; }

 private:
  // Writes what the buffer holds; false (and the error kept) when it fails.
  bool Drain() {
    const char* at = pbase();
    const char* end = pptr();
    while (FError == 0 && at < end) {
      const ssize_t n = ::write(STDOUT_FILENO, at, static_cast<size_t>(end - at));
      if (n < 0) {
        if (errno == EINTR) continue;
        FError = errno;
      } else {
        at += n;
      }
    }
    setp(FData.data(), FData.data() + FData.size());
    return FError == 0;
  }

  std::array<char, 65536> FData{};
  int FError = 0;
};

TCheckedStdout::TCheckedStdout() : FBuffer(std::make_unique<TBuffer>()) {
  std::signal(SIGPIPE, SIG_IGN);
  std::cout.flush();
  FSaved = std::cout.rdbuf(FBuffer.get());
}

TCheckedStdout::~TCheckedStdout() {
  std::cout.flush();
  std::cout.rdbuf(FSaved);
}

int TCheckedStdout::Finish() {
  std::cout.flush();
  return FBuffer->Error();
}

std::string TCheckedStdout::ErrorText(int error) {
  return std::string("cannot write to standard output: ") + std::strerror(error);
}

}  // namespace quan
