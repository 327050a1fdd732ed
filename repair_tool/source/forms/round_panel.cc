/*
 * Draws a filled rounded rectangle in the panel's colour.
 */
#include "repair_tool/source/forms/round_panel.h"

#include <QPainter>

namespace quan {

TRoundPanel::TRoundPanel(QWidget* parent, const QColor& colour) : QFrame(parent), FColour(colour) {
  setFrameShape(QFrame::NoFrame);
}

void TRoundPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in, the 1-pixel pen covers whole pixels: width 100 gives 0.5 to 99.5.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(QColor(0xB8, 0xB8, 0xB8), 1.0));
  p.setBrush(FColour);
  p.drawRoundedRect(r, 8, 8);
}

}  // namespace quan
