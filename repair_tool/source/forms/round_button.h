// A rounded, shaded push button: a vertical shade computed from one colour, an
// optional picture to the right of the caption, and an accelerator from "&".
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>

namespace quan {

class TRoundButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit TRoundButton(const QString& caption, QWidget* parent = nullptr);

  QColor Colour() const { return FColour; }
  // Sets the face colour and recomputes the shade colours from it.
  void SetColour(const QColor& colour);
  const QPixmap& Picture() const { return FPicture; }
  void SetPicture(const QPixmap& picture);
  void ClearPicture() { SetPicture(QPixmap()); }
  void SetPictureSpacing(int pixels);
  QColor ShadeLight() const { return FShadeLight; }
  QColor ShadeDark() const { return FShadeDark; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QColor FColour;
  QColor FShadeLight;
  QColor FShadeDark;
  QPixmap FPicture;
  int FPictureSpacing = 6;
  bool FHover = false;
};

}  // namespace quan
