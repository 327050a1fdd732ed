// A light-grey panel with rounded corners and a soft edge, the frame of the
// window's choice groups.
#pragma once

#include <QColor>
#include <QFrame>

namespace quan {

class TRoundPanel : public QFrame {
  Q_OBJECT
 public:
  explicit TRoundPanel(QWidget* parent = nullptr, const QColor& colour = QColor(0xF0, 0xF0, 0xF0));
  QColor Colour() const { return FColour; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor FColour;
};

}  // namespace quan
