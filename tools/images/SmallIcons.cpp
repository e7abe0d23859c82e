// Signal icons, step icons, validity marks, busy indicator and application icon.
#include "Art.h"

#include <QLinearGradient>
#include <QRadialGradient>

#include <cmath>

using namespace art;

namespace {

// Draws a shackle stroke and then the filled body over it, so the body covers the shackle's lower
// ends; bodyRect is the body alone and the shackle rises above its top by about 0.8 of the shackle
// width.
void drawPadlock(QPainter &p, const QRectF &bodyRect) {
  const qreal w = bodyRect.width();
  p.setBrush(Qt::NoBrush);
  p.setPen(roundPen(kInk, 2.2));
  const qreal sw = w * 0.62;  // shackle width between the stroke centres
  const QRectF shackle(bodyRect.center().x() - sw / 2, bodyRect.top() - sw * 0.80, sw, sw * 1.25);
  QPainterPath arch;
  // The legs start half a pixel inside the body, so once the body is filled they seem to come out
  // of it with no gap.
  arch.moveTo(shackle.left(), bodyRect.top() + 0.5);
  arch.lineTo(shackle.left(), shackle.top() + sw / 2);
  // Going from 180 to 0 degrees with a negative sweep traces the upper half of the sw square:
  // left, top, then right.
  arch.arcTo(QRectF(shackle.left(), shackle.top(), sw, sw), 180, -180);
  arch.lineTo(shackle.right(), bodyRect.top() + 0.5);
  p.drawPath(arch);

  QLinearGradient body(bodyRect.topLeft(), bodyRect.bottomLeft());
  body.setColorAt(0.0, QColor(0x48, 0x50, 0x5A));
  body.setColorAt(1.0, kInk);
  p.setPen(Qt::NoPen);
  p.setBrush(body);
  p.drawRoundedRect(bodyRect, 2.2, 2.2);
  // Keyhole.
  p.setBrush(kWhite);
  const QPointF k(bodyRect.center().x(), bodyRect.top() + bodyRect.height() * 0.42);
  p.drawEllipse(k, 1.5, 1.5);
  p.drawRoundedRect(QRectF(k.x() - 0.75, k.y(), 1.5, bodyRect.height() * 0.32), 0.6, 0.6);
}

}  // namespace

// The canvas holds the signal fan on the left and leaves the right for the padlock. level is the
// number of lit arcs counted from the inside: 0 lights none and greys the dot, 2 lights the two
// inner arcs, and 3 or more lights all three.
QImage wifiIcon(int level, bool secured, bool unsupported) {
  QImage img = canvas(60, 26);
  QPainter p(&img);
  smooth(p);
  const QPointF base(17.0, 22.0);
  const qreal radii[3] = {6.8, 11.8, 16.8};
  for (int i = 0; i < 3; ++i) {
    const qreal r = radii[i];
    p.setPen(roundPen(i < level ? kOrange : kSilver, 3.3));
    p.setBrush(Qt::NoBrush);
    // Qt angles are in sixteenths of a degree, so this is the 90 degree wedge from 45 to 135,
    // centred straight up.
    p.drawArc(QRectF(base.x() - r, base.y() - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(level > 0 ? kOrange : kGrey);
  p.drawEllipse(base, 2.4, 2.4);

  if (secured) {
    drawPadlock(p, QRectF(39.5, 12.5, 14, 10.5));
    // The bar is drawn only over a padlock: unsupported has no effect when secured is false.
    if (unsupported) {
      // A red bar across the padlock, with a white edge so it reads on any row colour.
      const QPointF a(36.5, 23.5), b(56.5, 4.0);
      p.setPen(roundPen(kWhite, 5.0));
      p.drawLine(a, b);
      p.setPen(roundPen(kRed, 2.8));
      p.drawLine(a, b);
    }
  }
  return img;
}

// The filled square grows half a pixel on each side, while the outline shrinks by 0.4 so that its
// 1.8 pen still fits inside the 24 pixel canvas.
QImage stepIcon(int step, bool filled) {
  QImage img = canvas(24, 24);
  QPainter p(&img);
  smooth(p);
  const QRectF box(1.5, 1.5, 21, 21);
  if (filled) {
    QLinearGradient g(box.topLeft(), box.bottomLeft());
    g.setColorAt(0.0, QColor(0xF5, 0x98, 0x33));
    g.setColorAt(1.0, kOrangeDark);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(box.adjusted(-0.5, -0.5, 0.5, 0.5), 4.5, 4.5);
  } else {
    p.setPen(QPen(kOrange, 1.8));
    p.setBrush(kWhite);
    p.drawRoundedRect(box.adjusted(0.4, 0.4, -0.4, -0.4), 4.0, 4.0);
  }
  // This places the 8 x 12 digit box at the centre: its centre lands at 7.85 + 4 = 11.85 and 6 + 6
  // = 12.
  p.translate(7.85, 6.0);
  p.setPen(roundPen(filled ? kWhite : kOrangeDark, 2.2));
  p.setBrush(Qt::NoBrush);
  p.drawPath(digitPath(step));
  return img;
}

QImage validityMark(bool valid) {
  QImage img = canvas(20, 20);
  QPainter p(&img);
  smooth(p);
  const QColor base = valid ? kGreen : kRed;
  // The gradient runs from y 1 to 19, just past the disc's own top and bottom at 1.2 and 18.8, so
  // the whole gradient shows on the disc.
  QLinearGradient g(QPointF(0, 1), QPointF(0, 19));
  g.setColorAt(0.0, base.lighter(118));
  g.setColorAt(1.0, base.darker(108));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(QPointF(10, 10), 8.8, 8.8);
  p.setPen(roundPen(kWhite, 2.3));
  p.setBrush(Qt::NoBrush);
  if (valid) {
    QPainterPath tick;
    tick.moveTo(5.6, 10.3);
    tick.lineTo(8.6, 13.3);
    tick.lineTo(14.4, 7.2);
    p.drawPath(tick);
  } else {
    p.drawLine(QPointF(6.9, 6.9), QPointF(13.1, 13.1));
    p.drawLine(QPointF(13.1, 6.9), QPointF(6.9, 13.1));
  }
  return img;
}

// Draws count frames that turn the ring once in all; a count of 0 gives an empty vector.
QVector<QImage> loaderFrames(int count) {
  // Only the accent colour at varying opacity: the frames quantise to a ramp.
  QVector<QImage> frames;
  const QPointF c(10, 10);
  const qreal r = 7.0;
  const QRectF ring(c.x() - r, c.y() - r, 2 * r, 2 * r);
  constexpr int segments = 24;
  constexpr qreal tailDeg = 300.0;
  for (int f = 0; f < count; ++f) {
    QImage img = canvas(20, 20);
    QPainter p(&img);
    smooth(p);
    p.setBrush(Qt::NoBrush);
    QColor track = kOrange;
    track.setAlpha(40);
    p.setPen(QPen(track, 2.8));
    p.drawEllipse(c, r, r);
    // Clockwise rotation: the head leads, the tail fades behind it.
    const qreal head = 90.0 - 360.0 * f / count;
    for (int s = 0; s < segments; ++s) {
      const qreal t = static_cast<qreal>(s + 1) / segments;  // 1 at the head
      QColor col = kOrange;
      // The opacity rises a little faster than linearly: halfway along the tail it is about 0.42.
      col.setAlphaF(std::pow(t, 1.25));
      p.setPen(QPen(col, 2.8, Qt::SolidLine, Qt::FlatCap));
      // Segment 0 is the faint far end, 300 degrees behind the head. Segment 23 starts 12.5
      // degrees behind and, with the negative span, ends 0.1 degree past the head.
      const qreal from = head + tailDeg * (1.0 - static_cast<qreal>(s) / segments);
      // The extra 0.6 degree makes flat-capped neighbours overlap, so the rounded angles leave no
      // gaps.
      const qreal span = -tailDeg / segments - 0.6;
      p.drawArc(ring, qRound(from * 16), qRound(span * 16));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(kOrange);
    const qreal a = head * M_PI / 180.0;
    // y is subtracted because screen y points down, which matches Qt's counterclockwise angles: a
    // head at 90 degrees lands on (10, 3).
    p.drawEllipse(QPointF(c.x() + r * std::cos(a), c.y() - r * std::sin(a)), 1.4, 1.4);
    p.end();
    frames.append(img);
  }
  return frames;
}

QImage appIcon() {
  QImage img = canvas(128, 128);
  QPainter p(&img);
  smooth(p);
  const QRectF tile(6, 5, 116, 116);
  // Drop shadow under the tile.
  for (int i = 0; i < 4; ++i) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 28, 38, 18 - i * 4));
    p.drawRoundedRect(tile.adjusted(-i * 0.7, 1.5 + i * 0.7, i * 0.7, 1.5 + i * 0.9), 27 + i, 27 + i);
  }
  QLinearGradient g(tile.topLeft(), tile.bottomLeft());
  g.setColorAt(0.0, QColor(0xF8, 0xA5, 0x42));
  g.setColorAt(1.0, QColor(0xE2, 0x6E, 0x0C));
  p.setBrush(g);
  p.drawRoundedRect(tile, 26, 26);
  p.setPen(QPen(QColor(255, 255, 255, 70), 1.2));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(tile.adjusted(1, 1, -1, -1), 25, 25);

  // The relay: a white box with its lit ring, and signal arcs above it.
  const QRectF box(34, 50, 60, 58);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(120, 50, 0, 60));
  p.drawRoundedRect(box.translated(0, 2.5), 12, 12);
  QLinearGradient shell(box.topLeft(), box.bottomLeft());
  shell.setColorAt(0.0, kWhite);
  shell.setColorAt(1.0, QColor(0xEE, 0xF0, 0xF3));
  p.setBrush(shell);
  p.drawRoundedRect(box, 12, 12);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(kOrange, 4.0));
  const QPointF ring(box.center().x(), box.top() + 25);
  p.drawEllipse(ring, 13.5, 13.5);
  // A flame in the ring: the relay switches the heating.
  QPainterPath flame;
  // The flame is defined around the origin, 18 units tall and 13 wide, so it can be moved and
  // scaled into place.
  flame.moveTo(0, -9);
  flame.cubicTo(2.5, -5, 6.5, -2, 6.5, 2.5);
  flame.cubicTo(6.5, 6.5, 3.6, 9, 0, 9);
  flame.cubicTo(-3.6, 9, -6.5, 6.5, -6.5, 2.5);
  flame.cubicTo(-6.5, -0.5, -4.6, -2.6, -3.2, -4.6);
  flame.cubicTo(-2.7, -2.4, -1.8, -1.2, -0.6, -0.6);
  flame.cubicTo(-0.7, -4.0, -1.0, -6.6, 0, -9);
  p.save();
  p.translate(ring + QPointF(0, 0.6));
  p.scale(1.05, 1.05);
  QLinearGradient fire(0, -9, 0, 9);
  fire.setColorAt(0.0, QColor(0xF7, 0xA1, 0x3C));
  fire.setColorAt(1.0, kOrangeDark);
  p.setPen(Qt::NoPen);
  p.setBrush(fire);
  p.drawPath(flame);
  // This scale applies on top of the 1.05 scale, so it draws a smaller, paler core in the lower
  // part of the same shape. The restore below removes both transforms.
  p.translate(0, 3.6);
  p.scale(0.5, 0.55);
  p.setBrush(QColor(0xFD, 0xD2, 0x9A));
  p.drawPath(flame);
  p.restore();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xD3, 0xD8, 0xDE));
  p.drawRoundedRect(QRectF(box.left() + 12, box.bottom() - 12, box.width() - 24, 5), 2.5, 2.5);

  p.setPen(roundPen(kWhite, 6.0));
  // The centre is 3 pixels above the box's top at 50, and even the arcs' lowest ends (at 50
  // degrees) stay above the box.
  const QPointF arcs(64, 47);
  for (qreal rr : {16.0, 28.0}) {
    p.drawArc(QRectF(arcs.x() - rr, arcs.y() - rr, 2 * rr, 2 * rr), 50 * 16, 80 * 16);
  }
  return img;
}
