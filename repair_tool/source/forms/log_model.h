// The repair log as a two-column table model for the window's grid: column 0 the
// line number ("%4.4u" of the row plus one), column 1 the text. Rows are appended
// one by one, or held back (AppendPending) and shown together by Flush, which
// a run uses to redraw the grid a few times a second rather than per line; the
// model is reset only when the log is cleared (a run starts) or replaced. Rows
// of tables that did not pass are marked (FailedRole) and carry the engine's
// findings as their tooltip.
#pragma once

#include <QAbstractTableModel>
#include <QHash>

#include "repair_tool/source/units/repair_log.h"

namespace quan {

class TRepairLogModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Roles { KindRole = Qt::UserRole + 1, IndentRole, FailedRole };

  explicit TRepairLogModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  // Shows `log` (not owned; nullptr for none).
  void SetLog(TRepairLog* log);
  TRepairLog* Log() const { return FLog; }
  // Appends a line to the log and a row to the model.
  void AppendLine(uint16_t indent, uint16_t kind, const std::string& text);
  // Appends a line to the log; its row shows at the next Flush.
  void AppendPending(uint16_t indent, uint16_t kind, const std::string& text);
  // Shows the rows of the pending lines; returns whether there were any.
  bool Flush();
  int PendingCount() const;
  // Empties the log and resets the model.
  void ClearLog();
  // Marks log line `row` as the line of a table that did not pass, with the
  // engine's findings for its tooltip.
  void MarkFailed(int row, const QString& findings);
  bool IsFailed(int row) const { return FFailed.contains(row); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  TRepairLog* FLog = nullptr;
  int FShown = 0;  // rows the views know of
  QHash<int, QString> FFailed;
};

}  // namespace quan
