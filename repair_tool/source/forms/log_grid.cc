#include "repair_tool/source/forms/log_grid.h"

#include <QEvent>
#include <QHelpEvent>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>

#include "repair_tool/source/forms/log_model.h"

namespace quan {

QColor LogKindColour(int kind) {
  switch (kind) {
    case 1:
    case 2: return QColor(0x00, 0x00, 0xFF);
    case 3:
    case 4: return QColor(0xFF, 0x00, 0x00);
    case 5: return QColor(0xF0, 0x78, 0x00);
    case 6: return QColor(0xFF, 0x00, 0xFF);
    default: return QColor(0x00, 0x00, 0x00);
  }
}

bool LogKindBold(int kind) { return kind == 1 || kind == 3 || kind == 4 || kind == 5; }

const QColor& FailedRowColour() {
  static const QColor colour(0xFF, 0xE0, 0xE0);
  return colour;
}

void TLogGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  painter->save();
  const bool logHasLines = index.model()->rowCount() > 0;
  const bool selected = (option.state & QStyle::State_Selected) != 0;
  const bool failed = index.data(TRepairLogModel::FailedRole).toBool();
  painter->fillRect(option.rect, selected && logHasLines ? QColor(0x00, 0xFF, 0xFF)
                                 : failed                 ? FailedRowColour()
                                                          : QColor(Qt::white));
  if (failed && index.column() == 0)
    painter->fillRect(QRect(option.rect.left(), option.rect.top(), kLogCellMargin, option.rect.height()), Qt::red);
  QRect r = option.rect.adjusted(kLogCellMargin, 0, -kLogCellMargin, 0);

  const int kind = index.data(TRepairLogModel::KindRole).toInt();
  QFont font = option.font;
  font.setBold(index.column() == 1 && LogKindBold(kind));
  painter->setFont(font);
  painter->setPen(LogKindColour(kind));

  QString text = index.data(Qt::DisplayRole).toString();
  if (index.column() == 1) {
    r.setLeft(r.left() + kLogIndentPixels * index.data(TRepairLogModel::IndentRole).toInt());
    text = QFontMetrics(font).elidedText(text, Qt::ElideRight, qMax(0, r.width()));
  }
  painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
  painter->restore();
}

QSize TLogGridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  return {QStyledItemDelegate::sizeHint(option, index).width(), kLogRowHeight};
}

TLogGrid::TLogGrid(QWidget* parent) : QTableView(parent) {
  setItemDelegate(new TLogGridDelegate(this));
  horizontalHeader()->hide();
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setDefaultSectionSize(kLogRowHeight);
  horizontalHeader()->setMinimumSectionSize(1);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setWordWrap(false);
  setShowGrid(false);
  setTabKeyNavigation(false);
  setStyleSheet("QTableView { gridline-color: #D4D4D4; background: white; }");
}

void TLogGrid::SetLogModel(TRepairLogModel* model) {
  FModel = model;
  setModel(model);
  FitColumns();
}

void TLogGrid::FitColumns() {
  if (model() == nullptr) return;
  const int count = model()->rowCount();
  FNumberDigits = std::max(5, static_cast<int>(QString::number(count).size()));
  const int numberWidth =
      fontMetrics().horizontalAdvance(QString(FNumberDigits, QLatin1Char('0'))) + 2 * kLogCellMargin;
  setColumnWidth(0, numberWidth);
  setColumnWidth(1, qMax(10, viewport()->width() - numberWidth - 1));
}

QString TLogGrid::ToolTipFor(int row) const {
  if (FModel == nullptr || row < 0 || row >= FModel->rowCount()) return {};
  const QModelIndex text = FModel->index(row, 1);
  QString tip = text.data(Qt::ToolTipRole).toString();
  QFont font = this->font();
  font.setBold(LogKindBold(text.data(TRepairLogModel::KindRole).toInt()));
  const int room = columnWidth(1) - 2 * kLogCellMargin - kLogIndentPixels * text.data(TRepairLogModel::IndentRole).toInt();
  const QString whole = text.data(Qt::DisplayRole).toString();
  if (QFontMetrics(font).horizontalAdvance(whole) > room) tip = tip.isEmpty() ? whole : whole + "\n\n" + tip;
  return tip;
}

bool TLogGrid::AtEnd() const {
  const QScrollBar* bar = verticalScrollBar();
  return bar == nullptr || bar->value() >= bar->maximum();
}

bool TLogGrid::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Resize) FitColumns();
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = ToolTipFor(rowAt(help->pos().y()));
    if (tip.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(help->globalPos(), tip, viewport());
    return true;
  }
  return QTableView::viewportEvent(event);
}

void TLogGrid::rowsInserted(const QModelIndex& parent, int start, int end) {
  QTableView::rowsInserted(parent, start, end);
  if (QString::number(FModel != nullptr ? FModel->rowCount() : 0).size() > FNumberDigits) FitColumns();
}

}  // namespace quan
