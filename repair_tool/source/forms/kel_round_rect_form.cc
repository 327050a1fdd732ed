/*
 * Shapes, paints and drags a frameless rounded window. Each resize rebuilds the mask that cuts off
 * the corners, and painting uses the same radius so the edge follows that mask. A drag goes to the
 * window system first, with the mouse handlers as fallback.
 */
#include "repair_tool/source/forms/kel_round_rect_form.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

namespace quan {

TkelRoundRectForm::TkelRoundRectForm(QWidget* parent) : TkelBasicForm(parent) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
}

void TkelRoundRectForm::resizeEvent(QResizeEvent* event) {
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), kCorner / 2.0, kCorner / 2.0);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
  TkelBasicForm::resizeEvent(event);
}

void TkelRoundRectForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal radius = kCorner / 2.0;
  p.setPen(Qt::black);
  p.setBrush(QColor(152, 152, 152));
  // The half-pixel inset centres the one-pixel pen on the outermost pixels; the 4.5 below adds the
  // 4-pixel frame.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  p.setPen(Qt::white);
  p.setBrush(palette().button());
  p.drawRoundedRect(QRectF(rect()).adjusted(4.5, 4.5, -4.5, -4.5), radius, radius);
}

void TkelRoundRectForm::mousePressEvent(QMouseEvent* event) {
  if (!FMoveable || event->button() != Qt::LeftButton) return TkelBasicForm::mousePressEvent(event);
  if (windowHandle() != nullptr && windowHandle()->startSystemMove()) return;
  FDragging = true;
  // Keeps the grabbed point under the mouse: pressed at (130, 120) with the frame at (100, 100),
  // the offset is (30, 20).
  FDragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TkelRoundRectForm::mouseMoveEvent(QMouseEvent* event) {
  if (FDragging) move(event->globalPosition().toPoint() - FDragOffset);
  else TkelBasicForm::mouseMoveEvent(event);
}

void TkelRoundRectForm::mouseReleaseEvent(QMouseEvent* event) {
  FDragging = false;
  TkelBasicForm::mouseReleaseEvent(event);
}

}  // namespace quan
