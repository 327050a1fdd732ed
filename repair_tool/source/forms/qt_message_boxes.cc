/*
 * Shows modal boxes that block until the user answers, and stops exceptions at the point where Qt
 * hands events to their receivers. A box without a title of its own takes the application's
 * display name.
 */
#include "repair_tool/source/forms/qt_message_boxes.h"

#include <QMessageBox>

namespace quan {
namespace {

QString BoxTitle(const std::string& title) {
  return title.empty() ? QApplication::applicationDisplayName() : QString::fromStdString(title);
}

}  // namespace

void TQtMessageBoxes::Show(TMessageKind kind, const std::string& text, const std::string& title) {
  QMessageBox::Icon icon = QMessageBox::Information;
  if (kind == TMessageKind::Warning) icon = QMessageBox::Warning;
  if (kind == TMessageKind::Error) icon = QMessageBox::Critical;
  QMessageBox box(icon, BoxTitle(title), QString::fromStdString(text), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

bool TQtMessageBoxes::Confirm(const std::string& text) {
  QMessageBox box(QMessageBox::Question, BoxTitle({}), QString::fromStdString(text),
                  QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
  box.setDefaultButton(QMessageBox::Yes);
  // Enter picks Yes by default; closing the box without choosing counts as No.
  return box.exec() == QMessageBox::Yes;
}

// Exceptions must not travel through Qt's own event loop, so those derived from std::exception end
// here. The false result tells Qt that the receiver did not handle the event.
bool TQvantApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    HandleException(e);
  }
  return false;
}

}  // namespace quan
