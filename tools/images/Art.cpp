/*
 * Paints the parts of a device illustration with QPainter: a relay body with its side port, a
 * micro-USB plug, a USB-A plug, a cable and outlines of digits. Each painting function except
 * wifiGlyph saves the painter and restores it before returning, so the caller's transform, pen and
 * brush come back unchanged. drawRozir returns the port point beside the body. The plug functions
 * take a tip point and return, in the caller's coordinates, the point at the plug's back, so a
 * caller can chain port, plug and cable.
 */
#include "Art.h"

#include <QLinearGradient>
#include <QRadialGradient>

namespace art {

// Only digits 1, 2 and 3 have outlines, drawn as open strokes within x 1.0–7.3 and y 1.0–11.0; any
// other value returns an empty path.
QPainterPath digitPath(int digit) {
  QPainterPath path;
  switch (digit) {
    case 1:
      path.moveTo(1.9, 3.3);
      path.lineTo(4.9, 1.0);
      path.lineTo(4.9, 11.0);
      break;
    case 2:
      path.moveTo(1.3, 3.6);
      path.cubicTo(1.6, 1.9, 2.8, 1.0, 4.3, 1.0);
      path.cubicTo(6.0, 1.0, 7.1, 2.2, 7.1, 3.7);
      path.cubicTo(7.1, 5.3, 5.9, 6.4, 4.4, 7.7);
      path.lineTo(1.1, 11.0);
      path.lineTo(7.3, 11.0);
      break;
    case 3:
      path.moveTo(1.3, 2.9);
      path.cubicTo(2.0, 1.6, 3.0, 1.0, 4.3, 1.0);
      path.cubicTo(6.0, 1.0, 7.0, 2.1, 7.0, 3.4);
      path.cubicTo(7.0, 4.9, 5.8, 5.8, 4.2, 5.8);
      path.lineTo(3.3, 5.8);
      // Starts a second subpath back at the junction 4.2,5.8, after the short tail to 3.3, so the
      // lower bowl begins in the middle.
      path.moveTo(4.2, 5.8);
      path.cubicTo(6.1, 5.8, 7.3, 6.9, 7.3, 8.4);
      path.cubicTo(7.3, 10.0, 6.0, 11.0, 4.2, 11.0);
      path.cubicTo(2.8, 11.0, 1.7, 10.4, 1.0, 9.2);
      break;
    default:
      break;
  }
  return path;
}

// The unit circle is scaled by rx and ry, so the gradient stretches with it into an ellipse. With
// alpha 90 the stops run 90, then 90 * 2 / 5 = 36 at 0.55 of the radius, then 0 at the rim.
void groundShadow(QPainter &p, const QPointF &centre, qreal rx, qreal ry, int alpha) {
  p.save();
  p.translate(centre);
  p.scale(rx, ry);
  QRadialGradient g(QPointF(0, 0), 1.0);
  g.setColorAt(0.0, QColor(20, 28, 38, alpha));
  g.setColorAt(0.55, QColor(20, 28, 38, alpha * 2 / 5));
  g.setColorAt(1.0, QColor(20, 28, 38, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(QPointF(0, 0), 1.0, 1.0);
  p.restore();
}

namespace {

// The Wi-Fi fan (dot and three arcs) with its base point at the origin and the
// outer arc at radius 1.
void wifiGlyph(QPainter &p, const QColor &c, qreal penWidth) {
  p.setPen(roundPen(c, penWidth));
  p.setBrush(Qt::NoBrush);
  // Qt angles are in sixteenths of a degree, so each arc starts at 50° and spans 80°, centred on
  // straight up from the base point.
  for (qreal r : {0.40, 0.70, 1.0}) p.drawArc(QRectF(-r, -r, 2 * r, 2 * r), 50 * 16, 80 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QPointF(0, -0.02), penWidth * 0.75, penWidth * 0.75);
}

}  // namespace

// The shadow's horizontal radius, 0.62w, exceeds the half-width 0.5w, so it spreads past both
// sides of the case.
QPointF drawRozir(QPainter &p, const QRectF &body) {
  const qreal w = body.width();
  const qreal h = body.height();
  groundShadow(p, QPointF(body.center().x(), body.bottom() + h * 0.02), w * 0.62, h * 0.10, 90);

  p.save();
  // The micro-USB port on the right side: a dark slot in a small raised rim.
  const QPointF port(body.right() + w * 0.015, body.center().y());
  // The rim spans from 0.02w inside the right edge to 0.03w outside it; the port point at 0.015w
  // sits midway in the part that sticks out. It is drawn before the case, which covers its inner
  // part.
  const QRectF rim(body.right() - w * 0.02, port.y() - h * 0.065, w * 0.05, h * 0.13);
  p.setPen(QPen(QColor(0xB4, 0xBB, 0xC3), 1.0));
  p.setBrush(QColor(0xD9, 0xDD, 0xE2));
  p.drawRoundedRect(rim, w * 0.012, w * 0.012);

  // Case: a soft white box with a light edge.
  const qreal radius = w * 0.17;
  QLinearGradient shell(body.topLeft(), body.bottomLeft());
  shell.setColorAt(0.0, QColor(0xFF, 0xFF, 0xFF));
  shell.setColorAt(1.0, QColor(0xE4, 0xE8, 0xEC));
  // qMax keeps the edge at least 1 wide on small bodies: w = 100 gives 0.8, raised to 1.0.
  p.setPen(QPen(QColor(0xBE, 0xC5, 0xCD), qMax(1.0, w * 0.008)));
  p.setBrush(shell);
  p.drawRoundedRect(body, radius, radius);
  p.setPen(QPen(QColor(255, 255, 255, 220), qMax(1.0, w * 0.01)));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(body.adjusted(w * 0.03, h * 0.03, -w * 0.03, -h * 0.03), radius * 0.8, radius * 0.8);

  // Terminal strip along the bottom: the relay's wire screws.
  const QRectF strip(body.left() + w * 0.16, body.bottom() - h * 0.23, w * 0.68, h * 0.13);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xD3, 0xD8, 0xDE));
  p.drawRoundedRect(strip, h * 0.04, h * 0.04);
  for (int i = 0; i < 3; ++i) {
    // Screw centres fall at 0.2, 0.5 and 0.8 of the strip's width.
    const QPointF c(strip.left() + strip.width() * (0.2 + 0.3 * i), strip.center().y());
    const qreal r = h * 0.035;
    // Shifting the gradient centre up and left by 0.3r puts each screw's highlight on its upper
    // left.
    QRadialGradient screw(c - QPointF(r * 0.3, r * 0.3), r * 1.3);
    screw.setColorAt(0.0, QColor(0xF4, 0xF6, 0xF8));
    screw.setColorAt(1.0, QColor(0x9C, 0xA4, 0xAD));
    p.setBrush(screw);
    p.setPen(QPen(QColor(0x8C, 0x94, 0x9D), qMax(0.8, w * 0.005)));
    p.drawEllipse(c, r, r);
    p.setPen(QPen(QColor(0x6F, 0x77, 0x80), qMax(0.8, w * 0.008)));
    p.drawLine(c + QPointF(-r * 0.6, r * 0.6), c + QPointF(r * 0.6, -r * 0.6));
  }

  // Status ring with the Wi-Fi sign: the lit orange halo of the relay.
  const QPointF ringCentre(body.center().x(), body.top() + h * 0.40);
  const qreal ringR = w * 0.20;
  QRadialGradient glow(ringCentre, ringR * 1.6);
  glow.setColorAt(0.55, QColor(0xF2, 0x8A, 0x1E, 70));
  glow.setColorAt(1.0, QColor(0xF2, 0x8A, 0x1E, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(glow);
  p.drawEllipse(ringCentre, ringR * 1.6, ringR * 1.6);
  p.setBrush(kWhite);
  p.setPen(QPen(kOrange, w * 0.035));
  p.drawEllipse(ringCentre, ringR, ringR);
  // The glyph base sits 0.45 ringR below the ring centre and its outer arc gets radius 0.78 ringR.
  // wifiGlyph saves nothing, so the restore below also undoes this translate and scale.
  p.translate(ringCentre + QPointF(0, ringR * 0.45));
  p.scale(ringR * 0.78, ringR * 0.78);
  wifiGlyph(p, kSlate, 0.15);
  p.restore();
  return port;
}

QPointF drawMicroUsbPlug(QPainter &p, const QPointF &tip, int dir, qreal scale) {
  p.save();
  p.translate(tip);
  // With dir = 1 the plug extends to the left of the tip, with dir = -1 to the right.
  p.scale(-dir * scale, scale);  // local +x runs from the tip into the plug
  p.setPen(QPen(QColor(0x7E, 0x86, 0x8F), 0.6));
  QLinearGradient metal(0, -3.4, 0, 3.4);
  metal.setColorAt(0.0, QColor(0xF2, 0xF4, 0xF6));
  metal.setColorAt(0.5, QColor(0xB9, 0xC0, 0xC8));
  metal.setColorAt(1.0, QColor(0x8F, 0x97, 0xA0));
  p.setBrush(metal);
  QPainterPath shell;
  // The shell runs from x 0 to 10; its back end is hidden under the mould, which starts at 8.5 and
  // is drawn after it.
  shell.moveTo(10, -3.4);
  shell.lineTo(0.6, -3.4);
  shell.quadTo(0, -3.4, 0, -2.8);
  shell.lineTo(0, 2.0);
  shell.lineTo(1.2, 3.4);
  shell.lineTo(10, 3.4);
  shell.closeSubpath();
  p.drawPath(shell);

  QLinearGradient mould(0, -7, 0, 7);
  mould.setColorAt(0.0, QColor(0x55, 0x5D, 0x67));
  mould.setColorAt(1.0, QColor(0x25, 0x2A, 0x31));
  p.setPen(QPen(QColor(0x1E, 0x22, 0x28), 0.6));
  p.setBrush(mould);
  // The mould ends at 35.5 and the relief starts at 35, so they overlap and leave no gap.
  p.drawRoundedRect(QRectF(8.5, -7, 27, 14), 3.2, 3.2);
  QPainterPath relief;
  relief.moveTo(35, -4.6);
  relief.cubicTo(39, -4.2, 41, -2.9, 44, -2.6);
  relief.lineTo(44, 2.6);
  relief.cubicTo(41, 2.9, 39, 4.2, 35, 4.6);
  relief.closeSubpath();
  p.drawPath(relief);
  p.setPen(roundPen(QColor(255, 255, 255, 60), 0.9));
  p.drawLine(QPointF(11, -5.3), QPointF(33, -5.3));
  // Mapped before restore so the result is in the caller's coordinates: tip (100, 50), dir 1,
  // scale 2 gives (12, 50).
  const QPointF out = p.transform().map(QPointF(44, 0));
  p.restore();
  return out;
}

// Same layout as the micro-USB plug, larger: shell 0–23, mould 21.5–52.5, relief ending at local x
// 62, which is the point returned.
QPointF drawUsbAPlug(QPainter &p, const QPointF &tip, int dir, qreal scale) {
  p.save();
  p.translate(tip);
  p.scale(-dir * scale, scale);
  QLinearGradient metal(0, -6.5, 0, 6.5);
  metal.setColorAt(0.0, QColor(0xF4, 0xF6, 0xF8));
  metal.setColorAt(0.5, QColor(0xBE, 0xC5, 0xCC));
  metal.setColorAt(1.0, QColor(0x92, 0x9A, 0xA3));
  p.setPen(QPen(QColor(0x7E, 0x86, 0x8F), 0.6));
  p.setBrush(metal);
  p.drawRoundedRect(QRectF(0, -6.5, 23, 13), 0.8, 0.8);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x4A, 0x51, 0x5A));
  p.drawRect(QRectF(4.5, -3.4, 4.2, 2.6));
  p.drawRect(QRectF(13.0, -3.4, 4.2, 2.6));

  QLinearGradient mould(0, -9, 0, 9);
  mould.setColorAt(0.0, QColor(0x55, 0x5D, 0x67));
  mould.setColorAt(1.0, QColor(0x25, 0x2A, 0x31));
  p.setPen(QPen(QColor(0x1E, 0x22, 0x28), 0.6));
  p.setBrush(mould);
  p.drawRoundedRect(QRectF(21.5, -9, 31, 18), 4, 4);
  QPainterPath relief;
  relief.moveTo(52, -5.0);
  relief.cubicTo(56, -4.4, 58, -2.9, 62, -2.6);
  relief.lineTo(62, 2.6);
  relief.cubicTo(58, 2.9, 56, 4.4, 52, 5.0);
  relief.closeSubpath();
  p.drawPath(relief);
  p.setPen(roundPen(QColor(255, 255, 255, 55), 0.9));
  for (qreal x : {38.0, 41.5, 45.0}) p.drawLine(QPointF(x, -5.5), QPointF(x, 5.5));
  p.setPen(roundPen(QColor(255, 255, 255, 60), 0.9));
  p.drawLine(QPointF(24.5, -7.3), QPointF(49.5, -7.3));
  const QPointF out = p.transform().map(QPointF(62, 0));
  p.restore();
  return out;
}

// Three strokes over one path, each over the last: dark full width, lighter core, then a faint
// highlight shifted up and left. For width 10 they are 10, 6.2 and 2.2 wide, the last offset by
// (-1.2, -1.6).
void drawCable(QPainter &p, const QPainterPath &path, qreal width) {
  p.save();
  p.setBrush(Qt::NoBrush);
  p.setPen(roundPen(QColor(0x23, 0x28, 0x2E), width));
  p.drawPath(path);
  p.setPen(roundPen(QColor(0x4B, 0x53, 0x5D), width * 0.62));
  p.drawPath(path);
  p.translate(-width * 0.12, -width * 0.16);
  p.setPen(roundPen(QColor(255, 255, 255, 45), width * 0.22));
  p.drawPath(path);
  p.restore();
}

}  // namespace art
