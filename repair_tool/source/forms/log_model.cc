/*
 * Presents a borrowed log as table rows and wraps each change in Qt's begin and end calls, so that
 * attached views stay in step. Lines must therefore be added and cleared through the model while a
 * view shows it. A null log behaves as an empty one: no rows, no data, and appending does nothing.
 */
#include "repair_tool/source/forms/log_model.h"

#include <QColor>

#include "repair_tool/source/forms/log_grid.h"

namespace quan {

void TRepairLogModel::SetLog(TRepairLog* log) {
  beginResetModel();
  FLog = log;
  endResetModel();
}

void TRepairLogModel::AppendLine(uint16_t indent, uint16_t kind, const std::string& text) {
  if (FLog == nullptr) return;
  // The count before the append is the index of the new row, and Qt must be told of it before the
  // log grows.
  const int row = FLog->Count();
  beginInsertRows(QModelIndex(), row, row);
  FLog->Add(indent, kind, text);
  endInsertRows();
}

void TRepairLogModel::ClearLog() {
  beginResetModel();
  if (FLog != nullptr) FLog->Clear();
  endResetModel();
}

int TRepairLogModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: a valid parent is a cell, and cells have no children.
  return parent.isValid() || FLog == nullptr ? 0 : FLog->Count();
}

int TRepairLogModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant TRepairLogModel::data(const QModelIndex& index, int role) const {
  // Line does no bounds check of its own, so this test is what keeps a stale or foreign index from
  // reading outside the log.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
      FLog == nullptr)
    return {};
  const TLogLine& line = FLog->Line(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return index.column() == 0 ? QString::asprintf("%4.4u", unsigned(index.row() + 1))
                                 : QString::fromStdString(line.Text);
    case Qt::ForegroundRole:
      return LogKindColour(line.Kind());
    case KindRole:
      return int(line.Kind());
    case IndentRole:
      return int(line.Indent());
    default:
      return {};
  }
}

}  // namespace quan
