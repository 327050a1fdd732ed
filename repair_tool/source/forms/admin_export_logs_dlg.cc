#include "repair_tool/source/forms/admin_export_logs_dlg.h"

#include <QDir>
#include <QListWidget>

#include <algorithm>
#include <QPushButton>
#include <QVBoxLayout>

#include "repair_tool/source/forms/kel_shell_browser.h"
#include "repair_tool/source/forms/qt_message_boxes.h"
#include "repair_tool/source/units/message_boxes.h"
#include "repair_tool/source/units/repair_log_files.h"

namespace quan {

TAdminExportLogsDlg::TAdminExportLogsDlg(const std::string& repairLogsPath, QWidget* parent)
    : TkelSizeableOKDlg(parent) {
  setWindowTitle(tr("Choose Logs to Export"));
  resize(267, 243);
  auto* layout = new QVBoxLayout(ClientArea());
  layout->setContentsMargins(8, 8, 8, 0);
  FListBox = new QListWidget(ClientArea());
  FListBox->setObjectName(QStringLiteral("ListBox"));
  FListBox->setUniformItemSizes(true);
  layout->addWidget(FListBox);
  FitToCaption(this);

  // Sorted as the clean-up sorts, without regard to letter case.
  std::vector<std::string> names;
  ListFiles(repairLogsPath, kAutoLogMask, names);
  std::sort(names.begin(), names.end(), NameLessIgnoringCase);
  // Rows keep the designed 13-pixel height unless the font needs more.
  const int itemHeight = qMax(13, FListBox->fontMetrics().height() + 3);
  for (const std::string& name : names) {
    auto* item = new QListWidgetItem(QString::fromStdString(name));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    item->setSizeHint(QSize(0, itemHeight));
    FListBox->addItem(item);
  }
  connect(FListBox, &QListWidget::itemChanged, this, &TAdminExportLogsDlg::UpdateOK);
}

void TAdminExportLogsDlg::showEvent(QShowEvent* event) {
  SetHelpContext(40500);
  btnOK()->setEnabled(false);
  btnOK()->setDefault(true);  // disabling the default button drops its default role
  TkelSizeableOKDlg::showEvent(event);
}

void TAdminExportLogsDlg::UpdateOK() {
  // Recounted from the rows on each change, so no separate tick counter can drift: unticking the
  // last log disables OK again.
  btnOK()->setEnabled(!CheckedNames().empty());
  btnOK()->setDefault(true);
}

std::vector<std::string> TAdminExportLogsDlg::CheckedNames() const {
  std::vector<std::string> names;
  for (int i = 0; i < FListBox->count(); ++i)
    if (FListBox->item(i)->checkState() == Qt::Checked)
      names.push_back(FListBox->item(i)->text().toStdString());
  return names;
}

void SetUpExportFolderBrowser(TkelShellBrowser& browser) {
  browser.WindowTitle = QObject::tr("Choose Folder");
  browser.Title = QObject::tr("Choose where you want the log files exported to:");
  browser.Options = FileSystemDirsOnly | NewDialogStyle;
  browser.Centred = true;
  browser.StartDirectory = LastExportFolder().isEmpty() ? QDir::homePath() : LastExportFolder();
}

QString& LastExportFolder() {
  static QString folder;
  return folder;
}

void ExecuteExportLogs(QWidget* parent, const std::string& repairLogsPath) {
  std::vector<std::string> names;
  {
    TAdminExportLogsDlg dialog(repairLogsPath, parent);
    if (dialog.exec() != QDialog::Accepted) return;
    names = dialog.CheckedNames();
  }
  TkelShellBrowser browser;
  SetUpExportFolderBrowser(browser);
  if (!browser.Execute(parent)) return;
  LastExportFolder() = browser.FolderPath();
  const std::vector<std::string> copied = CopyLogFiles(repairLogsPath, names, browser.FolderPath().toStdString());
  MessageBoxes().Show(TMessageKind::Information, ExportDoneText(copied, browser.FolderPath().toStdString()));
}

std::string ExportDoneText(const std::vector<std::string>& copied, const std::string& folder) {
  std::string text = std::to_string(copied.size()) + (copied.size() == 1 ? " file was" : " files were") +
                     " copied to <" + folder + ">:";
  for (const std::string& name : copied) text += "\r\n" + name;
  return text;
}

}  // namespace quan
