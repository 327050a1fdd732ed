#include "repair_tool/source/forms/run_details_pane.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace quan {

QString FindingsText(const TTableFindings& table) {
  QString text = QStringLiteral("Table <%1> of the %2 database did not pass:")
                     .arg(QString::fromStdString(table.Table), QString::fromStdString(table.Database));
  if (table.Lines.empty()) text += QStringLiteral("\n  (the engine reported no line: see the error under the table's line)");
  for (const std::string& line : table.Lines) text += QStringLiteral("\n  ") + QString::fromStdString(line);
  return text;
}

TRunDetailsPane::TRunDetailsPane(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("pnDetails"));
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 3, 4, 3);
  layout->setSpacing(3);
  lbRunSummary = new QLabel(this);
  lbRunSummary->setObjectName(QStringLiteral("lbRunSummary"));
  lbRunSummary->setWordWrap(true);
  lbRunSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  memFindings = new QPlainTextEdit(this);
  memFindings->setObjectName(QStringLiteral("memFindings"));
  memFindings->setReadOnly(true);
  memFindings->setLineWrapMode(QPlainTextEdit::NoWrap);
  memFindings->setFixedHeight(84);
  layout->addWidget(lbRunSummary);
  layout->addWidget(memFindings);
  Clear();
}

void TRunDetailsPane::Clear() {
  FFailed = nullptr;
  FShownRow = -1;
  lbRunSummary->clear();
  lbRunSummary->setToolTip({});
  memFindings->clear();
  UpdateVisibility();
}

void TRunDetailsPane::SetFailedTables(const std::vector<TTableFindings>* failed) {
  FFailed = failed;
  ShowRow(FShownRow);
}

// The selected row's table when it is marked; else the list of the tables
// that did not pass, with the hint to select one.
void TRunDetailsPane::ShowRow(int row) {
  FShownRow = row;
  QString text;
  if (FFailed != nullptr && !FFailed->empty()) {
    const TTableFindings* chosen = nullptr;
    for (const TTableFindings& f : *FFailed)
      if (f.Row == row) chosen = &f;
    if (chosen != nullptr) {
      text = quan::FindingsText(*chosen);
    } else {
      text = QStringLiteral("Tables that did not pass (select a marked row to see what the engine found):");
      for (const TTableFindings& f : *FFailed)
        text += QStringLiteral("\n  %1 (%2 database), log line %3")
                    .arg(QString::fromStdString(f.Table), QString::fromStdString(f.Database))
                    .arg(f.Row + 1, 4, 10, QLatin1Char('0'));
    }
  }
  if (text != memFindings->toPlainText()) memFindings->setPlainText(text);
  UpdateVisibility();
}

void TRunDetailsPane::SetSummary(const std::string& message, const std::vector<std::string>& backupFolders,
                                 const std::vector<std::string>& sideFiles) {
  QString text = QString::fromStdString(message);
  for (const std::string& folder : backupFolders)
    text += QStringLiteral("\nBackup set: <%1>").arg(QString::fromStdString(folder));
  QString sides;
  for (const std::string& side : sideFiles) sides += (sides.isEmpty() ? "" : "\n") + QString::fromStdString(side);
  if (!sideFiles.empty())
    text += QStringLiteral("\nSide files with the records the repair changed or deleted, as read: %1 (%2)")
                .arg(sideFiles.size())
                .arg(QString::fromStdString(sideFiles.front()).section(QLatin1Char('/'), -1) +
                     (sideFiles.size() > 1 ? QStringLiteral(", ...") : QString()));
  lbRunSummary->setText(text);
  lbRunSummary->setToolTip(sides);
  UpdateVisibility();
}

QString TRunDetailsPane::FindingsText() const { return memFindings->toPlainText(); }

void TRunDetailsPane::UpdateVisibility() {
  lbRunSummary->setVisible(!lbRunSummary->text().isEmpty());
  memFindings->setVisible(!memFindings->toPlainText().isEmpty());
  setVisible(!lbRunSummary->text().isEmpty() || !memFindings->toPlainText().isEmpty());
}

}  // namespace quan
