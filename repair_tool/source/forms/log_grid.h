// The window's log grid: a two-column table view over TRepairLogModel whose cells
// are drawn by TLogGridDelegate.
//
// Cell drawing:
//   1. Background: the selected row aqua while the log has lines, the row of a
//      table that did not pass light red (#FFE0E0) with a red mark at its left
//      edge, every other cell white; then the cell is narrowed by 2 pixels on
//      each side.
//   2. Colour by log kind for the whole row: 1 and 2 blue, 3 and 4 red, 5 orange
//      #F07800, 6 fuchsia, others black; bold for kinds 1, 3, 4 and 5 in the text
//      column only (the number is never bold).
//   3. Column 0: the number, single line, vertically centred; the column is
//      as wide as the largest number's digits (at least five) and the margins,
//      so that 10000 and beyond show whole.
//   4. Column 1: indented 8 pixels per level, single line, vertically centred,
//      ending in an ellipsis when too wide; "&" is drawn as it is. A line that
//      does not fit shows its whole text as a tooltip; the line of a table
//      that did not pass shows the engine's findings.
#pragma once

#include <QColor>
#include <QStyledItemDelegate>
#include <QTableView>

namespace quan {

class TRepairLogModel;

QColor LogKindColour(int kind);
bool LogKindBold(int kind);
inline constexpr int kLogIndentPixels = 8;
inline constexpr int kLogRowHeight = 18;
inline constexpr int kLogCellMargin = 2;
const QColor& FailedRowColour();

class TLogGridDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class TLogGrid : public QTableView {
  Q_OBJECT
 public:
  explicit TLogGrid(QWidget* parent = nullptr);
  void SetLogModel(TRepairLogModel* model);
  TRepairLogModel* LogModel() const { return FModel; }
  // Column 0 as wide as the largest line number (at least "00000") in the
  // grid's font with the cell's margins, column 1 the rest less one pixel.
  void FitColumns();
  // The tooltip of log line `row`: a failed table's findings, and the whole
  // text of a line that does not fit its cell; empty for neither.
  QString ToolTipFor(int row) const;
  // The view shows the log's last row at its bottom (or the log is empty):
  // new rows are followed only then.
  bool AtEnd() const;

 protected:
  bool viewportEvent(QEvent* event) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;

 private:
  TRepairLogModel* FModel = nullptr;
  int FNumberDigits = 0;
};

}  // namespace quan
