/*
 * Keeps one process-wide pointer to the boxes in use, which starts at a console version that
 * prints to standard error and answers No. Installing other boxes swaps that pointer, and the
 * error handler shows its text through whichever boxes are current.
 */
#include "repair_tool/source/units/message_boxes.h"

#include <cstdio>

namespace quan {
namespace {

// Without a window: each box becomes one line on standard error.
class TConsoleMessageBoxes final : public IMessageBoxes {
 public:
  void Show(TMessageKind kind, const std::string& text, const std::string& title) override {
    // Indexed by the enum's value, so the order must match TMessageKind.
    static const char* const names[] = {"Information", "Warning", "Error", "Confirmation"};
    std::fprintf(stderr, "%s%s%s: %s\n", names[static_cast<int>(kind)], title.empty() ? "" : " - ",
                 title.c_str(), text.c_str());
  }
  bool Confirm(const std::string& text) override {
    std::fprintf(stderr, "Confirmation (answered No): %s\n", text.c_str());
    return false;
  }
};

TConsoleMessageBoxes gConsole;
IMessageBoxes* gBoxes = &gConsole;

}  // namespace

IMessageBoxes& MessageBoxes() { return *gBoxes; }

IMessageBoxes* SetMessageBoxes(IMessageBoxes* boxes) {
  IMessageBoxes* previous = gBoxes;
  gBoxes = boxes != nullptr ? boxes : &gConsole;
  // The console default is reported as nullptr, and passing that back in restores it.
  return previous == &gConsole ? nullptr : previous;
}

}  // namespace quan

#include "engine/access/qdb_text.h"
#include "app/qvant_exception.h"

namespace quan {

void HandleException(const std::exception& error) {
  std::string title;
  if (const auto* qvant = dynamic_cast<const EQvantException*>(&error)) title = qdb::MessageToUtf8(qvant->Title());
  MessageBoxes().Show(TMessageKind::Error, qdb::MessageToUtf8(error.what()), title);
}

}  // namespace quan
