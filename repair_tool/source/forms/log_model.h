// The repair log as a two-column table model for the window's grid: column 0 the
// line number ("%4.4u" of the row plus one), column 1 the text. Rows are appended
// one by one; the model is reset only when the log is cleared (a run starts) or
// replaced.
#pragma once

#include <QAbstractTableModel>

#include "repair_tool/source/units/repair_log.h"

namespace quan {

class TRepairLogModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Roles { KindRole = Qt::UserRole + 1, IndentRole };

  explicit TRepairLogModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  // Shows `log` (not owned; nullptr for none).
  void SetLog(TRepairLog* log);
  TRepairLog* Log() const { return FLog; }
  // Appends a line to the log and a row to the model.
  void AppendLine(uint16_t indent, uint16_t kind, const std::string& text);
  // Empties the log and resets the model.
  void ClearLog();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  TRepairLog* FLog = nullptr;
};

}  // namespace quan
