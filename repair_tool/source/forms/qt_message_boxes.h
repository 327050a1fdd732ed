// The window's message boxes and the application object whose event dispatch is
// the program's top-level error handler.
#pragma once

#include <QApplication>

#include "repair_tool/source/units/message_boxes.h"

namespace quan {

// Real modal boxes over the active window.
class TQtMessageBoxes final : public IMessageBoxes {
 public:
  void Show(TMessageKind kind, const std::string& text, const std::string& title) override;
  bool Confirm(const std::string& text) override;
};

// An error that escapes an event handler is shown by HandleException and the
// message loop goes on.
class TQvantApplication : public QApplication {
 public:
  TQvantApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace quan
