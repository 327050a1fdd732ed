/*
 * Paints a push button from one base colour, whose lighter and darker shades are computed when the
 * colour is set rather than at each paint. The setters and hover handlers store state and request
 * a repaint; paintEvent combines that state with the enabled, pressed and focus state of the base
 * class. It draws from back to front, so the order of its steps matters: shadow, face, inner
 * highlight, caption and picture, focus frame. Clicks and keys are left to QAbstractButton.
 */
#include "repair_tool/source/forms/round_button.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace quan {
namespace {

constexpr qreal kRadius = 9.0;

QColor Grey(const QColor& c) {
  // qGray weighs the channels by perceived brightness, so a disabled button keeps its
  // light-to-dark shading without the hue.
  const int g = qGray(c.rgb());
  return QColor(g, g, g);
}

}  // namespace

TRoundButton::TRoundButton(const QString& caption, QWidget* parent) : QAbstractButton(parent) {
  setText(caption);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  SetColour(QColor(0xE4, 0xE4, 0xE4));
}

void TRoundButton::SetColour(const QColor& colour) {
  FColour = colour;
  FShadeLight = colour.lighter(125);
  // Black has no brightness to scale and comes back from lighter unchanged; without this fallback
  // the top of the face would show no shade.
  if (FShadeLight == colour) FShadeLight = QColor(255, 255, 255);
  FShadeDark = colour.darker(125);
  update();
}

void TRoundButton::SetPicture(const QPixmap& picture) {
  FPicture = picture;
  update();
}

void TRoundButton::SetPictureSpacing(int pixels) {
  FPictureSpacing = pixels;
  update();
}

QSize TRoundButton::sizeHint() const {
  const QFontMetrics fm(font());
  // The "&" marks the accelerator and is not drawn, so it must not add width. A 60-pixel caption
  // with a 16-pixel picture asks for 60 + 24 + 6 + 16 = 106.
  int w = fm.horizontalAdvance(QString(text()).remove('&')) + 24;
  int h = fm.height() + 14;
  if (!FPicture.isNull()) {
    w += FPictureSpacing + FPicture.width();
    h = qMax(h, FPicture.height() + 12);
  }
  return {w, h};
}

void TRoundButton::enterEvent(QEnterEvent* event) {
  FHover = true;
  update();
  QAbstractButton::enterEvent(event);
}

void TRoundButton::leaveEvent(QEvent* event) {
  FHover = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void TRoundButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool enabled = isEnabled();
  QColor face = enabled ? FColour : Grey(FColour).lighter(108);
  QColor light = enabled ? FShadeLight : Grey(FShadeLight);
  QColor dark = enabled ? FShadeDark : Grey(FShadeDark).lighter(110);
  if (FHover && enabled && !isDown()) {
    light = light.lighter(104);
    face = face.lighter(104);
  }

  // The half-pixel offset centres the one-pixel edge on whole pixels, which keeps it sharp under
  // antialiasing. The extra pixel taken off at the right and bottom leaves room for the shadow,
  // which is shifted by 1.
  const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -1.5, -1.5);
  QPainterPath path;
  path.addRoundedRect(body, kRadius, kRadius);

  // Drop shadow, then the shaded face (reversed while pressed), then the edge.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 40));
  p.drawRoundedRect(body.translated(1, 1), kRadius, kRadius);
  QLinearGradient shade(body.topLeft(), body.bottomLeft());
  shade.setColorAt(0.0, isDown() ? dark : light);
  shade.setColorAt(0.45, face);
  shade.setColorAt(1.0, isDown() ? light : dark);
  p.setBrush(shade);
  p.setPen(QPen(enabled ? FShadeDark.darker(150) : QColor(0xA8, 0xA8, 0xA8), 1.0));
  p.drawPath(path);
  p.setPen(QPen(QColor(255, 255, 255, isDown() ? 30 : 110), 1.0));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(body.adjusted(1.5, 1.5, -1.5, -1.5), kRadius - 1, kRadius - 1);

  // Caption and picture, centred together; the picture sits right of the caption.
  const QFontMetrics fm(font());
  const QString caption = text();
  const int textWidth = fm.horizontalAdvance(QString(caption).remove('&'));
  const bool hasPicture = !FPicture.isNull();
  // Dividing by the device pixel ratio gives the size in widget units: a picture 32 pixels wide at
  // ratio 2 takes up 16.
  const int pictureWidth = hasPicture ? int(FPicture.width() / FPicture.devicePixelRatio()) : 0;
  const int total = textWidth + (hasPicture ? FPictureSpacing + pictureWidth : 0);
  // In a button 120 wide, a caption of 50, spacing 6 and a picture of 16 total 72, so the caption
  // starts at 24 and the picture at 80. While pressed, both move 1 pixel right and down.
  int x = (width() - total) / 2 + (isDown() ? 1 : 0);
  const int dy = isDown() ? 1 : 0;
  p.setPen(enabled ? QColor(0x10, 0x10, 0x10) : QColor(0x90, 0x90, 0x90));
  p.setFont(font());
  const QRect textRect(x, dy, textWidth + 2, height());
  p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic, caption);
  if (hasPicture) {
    x += textWidth + FPictureSpacing;
    const int pictureHeight = int(FPicture.height() / FPicture.devicePixelRatio());
    const QPoint at(x, (height() - pictureHeight) / 2 + dy);
    if (enabled) {
      p.drawPixmap(at, FPicture);
    } else {
      // Fades the picture of a disabled button; full opacity is restored afterwards because the
      // focus frame uses the same painter.
      p.setOpacity(0.4);
      p.drawPixmap(at, FPicture);
      p.setOpacity(1.0);
    }
  }

  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    // One pixel more comes off at the right and bottom, matching the face, which leaves that strip
    // to the shadow.
    focus.rect = rect().adjusted(5, 5, -6, -6);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
  }
}

}  // namespace quan
