// The product's own error classes.
//
// `EQvantException` carries a `Title` besides its message (the message is the
// given text unchanged); the error box shows the title as its caption.
// `EDBRepairLockException` is raised when exclusive access to a database is
// refused. `EAssertionFailed` stops on a programming error with a fixed text.
#pragma once

#include <string>
#include <utility>

#include "engine/access/qdb_errors.h"

namespace quan {

class EQvantException : public qdb::Exception {
 public:
  EQvantException(std::string message, std::string title)
      : qdb::Exception(std::move(message)), FTitle(std::move(title)) {}
  const std::string& Title() const noexcept { return FTitle; }
  const char* ClassName() const noexcept override { return "EQvantException"; }

 private:
  std::string FTitle;
};

class EDBRepairLockException : public EQvantException {
 public:
  explicit EDBRepairLockException(std::string message)
      : EQvantException(std::move(message), "Database access problem") {}
  const char* ClassName() const noexcept override { return "EDBRepairLockException"; }
};

class EAssertionFailed : public qdb::Exception {
 public:
  using qdb::Exception::Exception;
  const char* ClassName() const noexcept override { return "EAssertionFailed"; }
};

// Raises EAssertionFailed with `text` when `condition` is false.
inline void Assert(bool condition, const std::string& text) {
  if (!condition) throw EAssertionFailed(text);
}

}  // namespace quan
