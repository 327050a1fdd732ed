// General error classes that the engine and the programs share.
//
// `Exception` is the general error class: a message text and nothing else. The
// programs raise it with the texts their messages quote. `EDatabaseError` is the
// error of data-access misuse (a component in the wrong state, an empty statement);
// the engine's own failures derive from it as `EQdbEngineError` (engine_error.h).
//
// Texts are 8-bit strings in Windows-1252, like every engine text.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace qdb {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  ~Exception() override = default;

  const std::string& Message() const noexcept { return FMessage; }
  // The class name as the programs print it ("EDatabaseError: ...").
  virtual const char* ClassName() const noexcept { return "Exception"; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 protected:
  void SetMessage(std::string message) { FMessage = std::move(message); }

 private:
  std::string FMessage;
};

class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EDatabaseError"; }
};

// The silent abort: ends an operation that a handler asked to abort; the
// programs do not show it as an error.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
  const char* ClassName() const noexcept override { return "EAbort"; }
};

}  // namespace qdb
