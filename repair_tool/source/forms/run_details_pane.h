// The pane under the log grid that says what the last run found and where its
// safety net is: the closing message, the backup sets and side files of a
// repair, and, for the tables that did not pass, the engine's findings of the
// marked row the user selects (or the list of those tables while no marked
// row is selected). Hidden until a run has something to say.
#pragma once

#include <QFrame>
#include <string>
#include <vector>

#include "repair_tool/source/units/repair_log_findings.h"

class QLabel;
class QPlainTextEdit;

namespace quan {

class TRunDetailsPane : public QFrame {
  Q_OBJECT
 public:
  explicit TRunDetailsPane(QWidget* parent = nullptr);

  QLabel* lbRunSummary;
  QPlainTextEdit* memFindings;

  // A run begins: nothing to say yet (the pane hides).
  void Clear();
  // The tables that did not pass so far (not owned; lives as long as the run's
  // findings).
  void SetFailedTables(const std::vector<TTableFindings>* failed);
  // The user selected log line `row`.
  void ShowRow(int row);
  // The run's closing message and what its repair kept.
  void SetSummary(const std::string& message, const std::vector<std::string>& backupFolders,
                  const std::vector<std::string>& sideFiles);
  // The text of the findings box (the table in view's findings, or the list).
  QString FindingsText() const;

 private:
  void UpdateVisibility();
  const std::vector<TTableFindings>* FFailed = nullptr;
  int FShownRow = -1;
};

// The findings of one table as the pane and the row's tooltip show them.
QString FindingsText(const TTableFindings& table);

}  // namespace quan
