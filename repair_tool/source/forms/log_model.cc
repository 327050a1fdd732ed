#include "repair_tool/source/forms/log_model.h"

#include <QColor>

#include "repair_tool/source/forms/log_grid.h"

namespace quan {

void TRepairLogModel::SetLog(TRepairLog* log) {
  beginResetModel();
  FLog = log;
  FShown = log != nullptr ? log->Count() : 0;
  FFailed.clear();
  endResetModel();
}

void TRepairLogModel::AppendLine(uint16_t indent, uint16_t kind, const std::string& text) {
  if (FLog == nullptr) return;
  Flush();
  const int row = FLog->Count();
  beginInsertRows(QModelIndex(), row, row);
  FLog->Add(indent, kind, text);
  FShown = FLog->Count();
  endInsertRows();
}

void TRepairLogModel::AppendPending(uint16_t indent, uint16_t kind, const std::string& text) {
  if (FLog != nullptr) FLog->Add(indent, kind, text);
}

int TRepairLogModel::PendingCount() const { return FLog == nullptr ? 0 : FLog->Count() - FShown; }

bool TRepairLogModel::Flush() {
  if (PendingCount() <= 0) return false;
  beginInsertRows(QModelIndex(), FShown, FLog->Count() - 1);
  FShown = FLog->Count();
  endInsertRows();
  return true;
}

void TRepairLogModel::ClearLog() {
  beginResetModel();
  if (FLog != nullptr) FLog->Clear();
  FShown = 0;
  FFailed.clear();
  endResetModel();
}

void TRepairLogModel::MarkFailed(int row, const QString& findings) {
  FFailed.insert(row, findings);
  if (row < FShown) emit dataChanged(index(row, 0), index(row, 1));
}

int TRepairLogModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || FLog == nullptr ? 0 : FShown;
}

int TRepairLogModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant TRepairLogModel::data(const QModelIndex& index, int role) const {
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
    case FailedRole:
      return FFailed.contains(index.row());
    case Qt::ToolTipRole:
      // A failed table's findings; a long text's whole line is the grid's
      // (it alone knows whether the text fits).
      if (const auto found = FFailed.constFind(index.row()); found != FFailed.constEnd()) return found.value();
      return {};
    default:
      return {};
  }
}

}  // namespace quan
