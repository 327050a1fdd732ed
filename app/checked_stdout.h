// Standard output as a result that must arrive whole.
//
// A program whose output is its result (qdbtool's dump, quan_mkdb's lists)
// must not end with exit code 0 when that output was cut: a full disk
// (`qdbtool dump > /dev/full`), a closed pipe, an I/O error. TCheckedStdout
// puts a buffer under std::cout that writes to file descriptor 1 and keeps the
// first write error; writes after it are dropped (the stream goes bad). It
// also ignores SIGPIPE for the process, so a reader that goes away is an EPIPE
// write error like any other and not the end of the program in the middle of
// its work.
#pragma once

#include <memory>
#include <streambuf>
#include <string>

namespace quan {

class TCheckedStdout {
 public:
  TCheckedStdout();
  ~TCheckedStdout();
  TCheckedStdout(const TCheckedStdout&) = delete;
  TCheckedStdout& operator=(const TCheckedStdout&) = delete;

  // Flushes std::cout; 0 when every write arrived, else the errno of the
  // first that failed.
  int Finish();

  // "cannot write to standard output: <the system's text for error>".
  static std::string ErrorText(int error);

 private:
  class TBuffer;
  std::unique_ptr<TBuffer> FBuffer;
  std::streambuf* FSaved = nullptr;
};

}  // namespace quan
