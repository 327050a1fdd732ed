/*
 * Turns the position into a number of lit segments and repaints the bar after each change. The
 * setters keep the maximum at 1 or more and the position between 0 and the maximum, so painting
 * can divide by the maximum without a check.
 */
#include "repair_tool/source/forms/led_progress_bar.h"

#include <QPainter>

namespace quan {
namespace {
constexpr int kSegment = 5;
constexpr int kGap = 2;
}  // namespace

TLedProgressBar::TLedProgressBar(QWidget* parent) : QWidget(parent) {
  setMinimumHeight(10);
}

void TLedProgressBar::SetPosition(int position) {
  FPosition = qBound(0, position, FMax);
  update();
}

void TLedProgressBar::SetMax(int max) {
  FMax = qMax(1, max);
  FPosition = qMin(FPosition, FMax);
  update();
}

void TLedProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect frame = rect();
  p.fillRect(frame, QColor(0x80, 0x80, 0x80));
  const QRect inner = frame.adjusted(1, 1, -1, -1);
  p.fillRect(inner, QColor(0x10, 0x18, 0x10));
  const QRect leds = inner.adjusted(2, 2, -2, -2);
  // The last segment has no gap after it, so one gap is added before dividing: 100 pixels give 102
  // / 7 = 14 segments, which take up 96.
  const int count = qMax(1, (leds.width() + kGap) / (kSegment + kGap));
  // Widened to 64 bits so the product cannot overflow. Rounding down means the last segment lights
  // only at the maximum.
  const int lit = int(qint64(count) * FPosition / FMax);
  for (int i = 0; i < count; ++i) {
    const QRect led(leds.left() + i * (kSegment + kGap), leds.top(), kSegment, leds.height());
    p.fillRect(led, i < lit ? FLit : QColor(0x1C, 0x3A, 0x1C));
  }
}

}  // namespace quan
