/*
 * Provides a corner grip that resizes its owner window or its parent widget. SetUp must run once
 * after construction: it takes the style's picture, watches the parent for resizes and installs
 * the mouse handler. A press then reaches StartSizing, which hands the work to the window system
 * or records a start point for mouseMoveEvent to follow until release.
 */
#include "repair_tool/source/forms/kel_size_grip.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QWindow>

#include "app/qvant_exception.h"

namespace quan {
namespace {

// Runs inside the constructor's initialisers, so an owner that is null or not a window is reported
// before the grip stores it.
QWidget* CheckedOwner(QWidget* owner) {
  Assert(owner != nullptr && owner->isWindow(), "TkelSizeGrip can only be placed onto a TForm");
  return owner;
}

// The style's size-grip drawing, taken as the grip's picture.
QPixmap SystemSizeGripPicture(QWidget* widget) {
  const int side = 16;
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  QStyleOptionSizeGrip option;
  option.initFrom(widget);
  option.rect = QRect(0, 0, side, side);
  option.corner = Qt::BottomRightCorner;
  widget->style()->drawControl(QStyle::CE_SizeGrip, &option, &p, widget);
  return pixmap;
}

}  // namespace

TkelSizeGrip::TkelSizeGrip(QWidget* owner, QWidget* parent)
    : QWidget(parent != nullptr ? parent : CheckedOwner(owner)), FOwner(CheckedOwner(owner)) {}

void TkelSizeGrip::SetDblClickToPosition(bool) { SetUp(); }

void TkelSizeGrip::SetUp() {
  FPicture = SystemSizeGripPicture(this);
  setFixedSize(FPicture.size());
  setCursor(Qt::SizeFDiagCursor);
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
  if (parentWidget() != nullptr) parentWidget()->installEventFilter(this);
  // The event filter reacts only to later resizes, so the first placement is made here.
  KeepInCorner();
  // The grip's own reaction follows whatever handler was there before.
  TMouseDownHandler previous = std::move(FOnMouseDown);
  FOnMouseDown = [this, previous](QMouseEvent* event) {
    if (previous) previous(event);
    if (event->button() == Qt::LeftButton) StartSizing(event);
  };
  // Keeps the grip above sibling widgets that would otherwise cover it and take its clicks.
  raise();
}

void TkelSizeGrip::KeepInCorner() {
  if (parentWidget() == nullptr) return;
  move(parentWidget()->width() - width(), parentWidget()->height() - height());
}

bool TkelSizeGrip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) KeepInCorner();
  return QWidget::eventFilter(watched, event);
}

QWidget* TkelSizeGrip::Sized() const {
  // The condition groups as (FOwnerSizing || no parent): the owner is sized in either case,
  // otherwise the parent.
  return FOwnerSizing || parentWidget() == nullptr ? FOwner : parentWidget();
}

void TkelSizeGrip::StartSizing(QMouseEvent* event) {
  // Gives up any mouse grab first, so that the window system can take over the pointer for its own
  // resize.
  releaseMouse();
  QWidget* target = Sized();
  // A top-level window asks the window manager to size it; where that is refused
  // (no window manager) the grip sizes it by following the mouse.
  if (target->isWindow() && target->windowHandle() != nullptr &&
      target->windowHandle()->startSystemResize(Qt::BottomEdge | Qt::RightEdge))
    return;
  FDragging = true;
  FDragStart = event->globalPosition().toPoint();
  FStartSize = target->size();
}

void TkelSizeGrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, FPicture);
}

void TkelSizeGrip::mousePressEvent(QMouseEvent* event) {
  if (FOnMouseDown) FOnMouseDown(event);
  event->accept();
}

void TkelSizeGrip::mouseMoveEvent(QMouseEvent* event) {
  if (!FDragging) return;
  const QPoint delta = event->globalPosition().toPoint() - FDragStart;
  QWidget* target = Sized();
  // The size is worked out from the press, not the last move, so rounding or clamping never
  // accumulates. From 300 x 200 with a minimum height of 120, a move of (40, -500) gives 340 x
  // 120.
  target->resize(qMax(target->minimumWidth(), FStartSize.width() + delta.x()),
                 qMax(target->minimumHeight(), FStartSize.height() + delta.y()));
}

void TkelSizeGrip::mouseReleaseEvent(QMouseEvent*) { FDragging = false; }

}  // namespace quan
