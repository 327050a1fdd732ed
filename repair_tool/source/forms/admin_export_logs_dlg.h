// "Choose Logs to Export": a sorted list of the automatic repair logs, each with a
// tick box, all unticked at first. OK is disabled when the dialog is shown and
// afterwards enabled exactly while at least one log is ticked.
#pragma once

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
// folders only, new dialog style, centred.
void SetUpExportFolderBrowser(TkelShellBrowser& browser);

// The Export Logs button:
//   1. Shows the dialog with the automatic logs of `repairLogsPath`.
//   2. On OK, asks for the destination folder.
//   3. Copies the ticked logs there in list order, replacing existing files; the
//      first copy that fails raises its error and the rest are not copied.
void ExecuteExportLogs(QWidget* parent, const std::string& repairLogsPath);

}  // namespace quan
