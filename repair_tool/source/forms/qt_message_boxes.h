// The window's message boxes and the application object whose event dispatch is
// the program's top-level error handler.
//
// Captions: the program sets no application display name, which the desktop
// would append to every caption ("Choose Logs to Export - ..."): each window
// and box shows exactly its own caption, the message boxes the program's title
// kApplicationTitle. Dialogs are made at least as wide as their caption needs
// in the title bar (FitToCaption), so that it shows whole.
#pragma once

#include <QApplication>

#include "repair_tool/source/units/message_boxes.h"

class QMessageBox;

namespace quan {

inline constexpr const char* kApplicationTitle = "Quantiva Database Check and Repair";

// The application's name (for settings and the desktop), and no display name.
void SetUpApplication();

// The width a window needs for `caption` in its title bar: the caption in the
// title font and room for the icon and the title bar's buttons.
int CaptionWidth(const QString& caption);
// Makes `dialog` at least CaptionWidth of its title wide (a message box,
// which sizes itself to its text, through a spacer in its layout).
void FitToCaption(QWidget* dialog);
void FitToCaption(QMessageBox* box);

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
