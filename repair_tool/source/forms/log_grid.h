// The window's log grid: a two-column table view over TRepairLogModel whose cells
// are drawn by TLogGridDelegate.
//
// Cell drawing:
//   1. Background: the selected row aqua while the log has lines, every other cell
//      white; then the cell is narrowed by 2 pixels on each side.
//   2. Colour by log kind for the whole row: 1 and 2 blue, 3 and 4 red, 5 orange
//      #F07800, 6 fuchsia, others black; bold for kinds 1, 3, 4 and 5 in the text
//      column only (the number is never bold).
//   3. Column 0: the number, single line, vertically centred.
//   4. Column 1: indented 8 pixels per level, single line, vertically centred,
//      ending in an ellipsis when too wide; "&" is drawn as it is.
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
  // Column 0 as wide as "00000" in the grid's font, column 1 the rest less one pixel.
  void FitColumns();

 protected:
  bool viewportEvent(QEvent* event) override;

 private:
  TRepairLogModel* FModel = nullptr;
};

}  // namespace quan
