// A size grip for the bottom-right corner of a resizable form.
//
// It may only be owned by a form (a top-level window): any other owner fails the
// assertion "TkelSizeGrip can only be placed onto a TForm". Assigning
// DblClickToPosition (as loading a form does) sets the grip up: sized to its
// picture, moved to its parent's bottom-right corner and kept there, diagonal
// sizing cursor, transparent; its mouse-down handler runs any previous handler
// first, then on the left button resizes the owning form (or the parent when
// OwnerSizing is false) from its bottom-right corner.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <functional>

namespace quan {

class TkelSizeGrip : public QWidget {
  Q_OBJECT
 public:
  using TMouseDownHandler = std::function<void(QMouseEvent*)>;

  // `owner` must be a form; the grip is placed on `parent` (the owner when null).
  explicit TkelSizeGrip(QWidget* owner, QWidget* parent = nullptr);

  bool OwnerSizing() const { return FOwnerSizing; }
  void SetOwnerSizing(bool value) { FOwnerSizing = value; }
  bool DblClickToPosition() const { return false; }
  void SetDblClickToPosition(bool value);
  void SetOnMouseDown(TMouseDownHandler handler) { FOnMouseDown = std::move(handler); }
  const QPixmap& Picture() const { return FPicture; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetUp();
  void KeepInCorner();
  void StartSizing(QMouseEvent* event);
  QWidget* Sized() const;

  QWidget* FOwner;
  bool FOwnerSizing = true;
  QPixmap FPicture;
  TMouseDownHandler FOnMouseDown;
  bool FDragging = false;
  QPoint FDragStart;
  QSize FStartSize;
};

}  // namespace quan
