// "Save Log To...": the save dialog of Save Log. Filter "Log Files (*.log)",
// default extension "log", asks before replacing a file, resizable; it keeps
// the folder it was last left in (the user's home at first). It refuses, there
// and then, a name in a folder that does not exist and a file that is
// read-only, and stays open for another choice.
#pragma once

#include <QFileDialog>

namespace quan {

class TLogSaveDialog : public QFileDialog {
  Q_OBJECT
 public:
  explicit TLogSaveDialog(QWidget* parent = nullptr);

  // Why `path` cannot be saved to (empty: it can).
  static QString Refusal(const QString& path);

  void accept() override;
};

}  // namespace quan
