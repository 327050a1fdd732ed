#include "repair_tool/source/forms/log_save_dialog.h"

#include <QDir>
#include <QFileInfo>

#include "repair_tool/source/forms/qt_message_boxes.h"
#include "repair_tool/source/units/message_boxes.h"

namespace quan {
namespace {

QString& LastFolder() {
  static QString folder = QDir::homePath();
  return folder;
}

}  // namespace

TLogSaveDialog::TLogSaveDialog(QWidget* parent)
    : QFileDialog(parent, tr("Save Log To..."), LastFolder(), tr("Log Files (*.log)")) {
  setOption(QFileDialog::DontUseNativeDialog);
  setAcceptMode(QFileDialog::AcceptSave);
  setFileMode(QFileDialog::AnyFile);
  setDefaultSuffix(QStringLiteral("log"));
  setOption(QFileDialog::DontConfirmOverwrite, false);
  setSizeGripEnabled(true);
  FitToCaption(this);
}

QString TLogSaveDialog::Refusal(const QString& path) {
  const QFileInfo file(path);
  if (!file.absoluteDir().exists())
    return QStringLiteral("The folder <%1> does not exist.\r\nChoose a folder that exists.")
        .arg(QDir::toNativeSeparators(file.absolutePath()));
  if (file.exists() && !file.isWritable())
    return QStringLiteral("The file <%1> is read-only.\r\nChoose another name.")
        .arg(QDir::toNativeSeparators(file.absoluteFilePath()));
  return {};
}

void TLogSaveDialog::accept() {
  const QStringList files = selectedFiles();
  if (!files.isEmpty()) {
    const QString refusal = Refusal(files.first());
    if (!refusal.isEmpty()) {
      MessageBoxes().Show(TMessageKind::Warning, refusal.toStdString());
      return;
    }
    LastFolder() = QFileInfo(files.first()).absolutePath();
  }
  QFileDialog::accept();
}

}  // namespace quan
