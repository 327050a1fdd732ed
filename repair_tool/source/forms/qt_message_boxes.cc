#include "repair_tool/source/forms/qt_message_boxes.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace quan {
namespace {

// Icon, gaps and the minimise, maximise and close buttons of a title bar.
constexpr int kTitleBarExtras = 140;

QString BoxTitle(const std::string& title) {
  return QString::fromStdString(title.empty() ? std::string(kApplicationTitle) : title);
}

}  // namespace

void SetUpApplication() { QApplication::setApplicationName(QStringLiteral("quan_dbrepair")); }

int CaptionWidth(const QString& caption) {
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);  // the widest of the desktops' title fonts
  return QFontMetrics(font).horizontalAdvance(caption) + kTitleBarExtras;
}

void FitToCaption(QWidget* dialog) {
  const int width = CaptionWidth(dialog->windowTitle());
  dialog->setMinimumWidth(width);
  if (dialog->width() < width) dialog->resize(width, dialog->height());
}

void FitToCaption(QMessageBox* box) {
  auto* grid = qobject_cast<QGridLayout*>(box->layout());
  if (grid == nullptr) return;
  grid->addItem(new QSpacerItem(CaptionWidth(box->windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                grid->rowCount(), 0, 1, grid->columnCount());
}

void TQtMessageBoxes::Show(TMessageKind kind, const std::string& text, const std::string& title) {
  QMessageBox::Icon icon = QMessageBox::Information;
  if (kind == TMessageKind::Warning) icon = QMessageBox::Warning;
  if (kind == TMessageKind::Error) icon = QMessageBox::Critical;
  QMessageBox box(icon, BoxTitle(title), QString::fromStdString(text), QMessageBox::Ok,
                  QApplication::activeWindow());
  FitToCaption(&box);
  box.exec();
}

bool TQtMessageBoxes::Confirm(const std::string& text) {
  QMessageBox box(QMessageBox::Question, BoxTitle({}), QString::fromStdString(text),
                  QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
  box.setDefaultButton(QMessageBox::Yes);
  FitToCaption(&box);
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
