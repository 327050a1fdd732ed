// Every message box of the program goes through this one interface, so that the
// window shows real boxes while tests (and the screenshot run) answer and record
// them. Texts are UTF-8.
#pragma once

#include <exception>
#include <string>

namespace quan {

enum class TMessageKind { Information, Warning, Error, Confirmation };

class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  // Shows an information, warning or error box with an OK button. An empty title
  // stands for the application's title.
  virtual void Show(TMessageKind kind, const std::string& text, const std::string& title = {}) = 0;
  // Asks a Yes/No question; true for Yes.
  virtual bool Confirm(const std::string& text) = 0;
};

// The process-wide boxes; until SetMessageBoxes is called they write to stderr and
// answer No.
IMessageBoxes& MessageBoxes();
// Installs `boxes` (not owned) and returns the previous one; nullptr restores the
// default.
IMessageBoxes* SetMessageBoxes(IMessageBoxes* boxes);

// Installs boxes for the lifetime of the guard.
class TMessageBoxesScope {
 public:
  explicit TMessageBoxesScope(IMessageBoxes& boxes) : FPrevious(SetMessageBoxes(&boxes)) {}
  ~TMessageBoxesScope() { SetMessageBoxes(FPrevious); }
  TMessageBoxesScope(const TMessageBoxesScope&) = delete;
  TMessageBoxesScope& operator=(const TMessageBoxesScope&) = delete;

 private:
  IMessageBoxes* FPrevious;
};

// The application's top-level error handler: shows the message of an error that
// nobody caught in an error box (an EQvantException's title as its caption).
void HandleException(const std::exception& error);

}  // namespace quan
