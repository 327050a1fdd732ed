// "Choose Logs to Export": the automatic repair logs sorted without regard to
// letter case (as the clean-up sorts them), each with a tick box, all
// unticked at first; the dialog is at least as wide as its caption needs. OK is disabled when the dialog is shown and
// afterwards enabled exactly while at least one log is ticked.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "repair_tool/source/forms/kel_basic_form.h"

class QListWidget;

namespace quan {

class TkelShellBrowser;

class TAdminExportLogsDlg : public TkelSizeableOKDlg {
  Q_OBJECT
 public:
  explicit TAdminExportLogsDlg(const std::string& repairLogsPath, QWidget* parent = nullptr);

  QListWidget* ListBox() const { return FListBox; }
  // The ticked names in list order.
  std::vector<std::string> CheckedNames() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void UpdateOK();
  QListWidget* FListBox;
};

// Sets up the folder picker of the export: "Choose Folder", its prompt, file-system
// folders only, new dialog style, centred, starting in the folder of the last
// export (the user's home at first).
void SetUpExportFolderBrowser(TkelShellBrowser& browser);
// The folder the last export went to (empty before the first).
QString& LastExportFolder();
// What an export says when it is done: how many files were copied, where,
// and their names (the logs and their findings files).
std::string ExportDoneText(const std::vector<std::string>& copied, const std::string& folder);

// The Export Logs button:
//   1. Shows the dialog with the automatic logs of `repairLogsPath`.
//   2. On OK, asks for the destination folder.
//   3. Copies the ticked logs there in list order, each with its findings file,
//      replacing existing files; the first copy that fails raises its error and
//      the rest are not copied.
//   4. Says what it copied where (an information box).
void ExecuteExportLogs(QWidget* parent, const std::string& repairLogsPath);

}  // namespace quan
