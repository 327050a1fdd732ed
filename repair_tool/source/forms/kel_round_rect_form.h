// A borderless form with rounded corners: a black-edged grey rounded frame with a
// white-edged button-face face inset by 4 pixels, both with 35-pixel corners. With
// Moveable set, dragging anywhere with the left button moves the window.
#pragma once

#include "repair_tool/source/forms/kel_basic_form.h"

namespace quan {

class TkelRoundRectForm : public TkelBasicForm {
  Q_OBJECT
 public:
  static constexpr int kCorner = 35;

  explicit TkelRoundRectForm(QWidget* parent = nullptr);
  bool Moveable() const { return FMoveable; }
  void SetMoveable(bool value) { FMoveable = value; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool FMoveable = false;
  bool FDragging = false;
  QPoint FDragOffset;
};

}  // namespace quan
