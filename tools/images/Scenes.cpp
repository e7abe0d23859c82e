// The larger pictures: the cable, the relay on the laptop, the relay on its adapter.
#include "Art.h"

#include <QLinearGradient>
#include <QRadialGradient>

using namespace art;

namespace {

// A laptop seen from the front, slightly from above. Returns its left USB port.
QPointF drawLaptop(QPainter &p, const QRectF &area) {
  const qreal w = area.width();
  const QRectF lid(area.left() + w * 0.07, area.top(), w * 0.86, area.height() * 0.80);
  const QRectF base(area.left(), lid.bottom() - 1, w, area.height() * 0.12);
  groundShadow(p, QPointF(area.center().x(), base.bottom() + 2), w * 0.56, area.height() * 0.06, 80);

  // Lid with its bezel and the screen.
  QLinearGradient bezel(lid.topLeft(), lid.bottomLeft());
  bezel.setColorAt(0.0, QColor(0x3F, 0x46, 0x4F));
  bezel.setColorAt(1.0, QColor(0x2A, 0x2F, 0x36));
  p.setPen(QPen(QColor(0x1F, 0x23, 0x29), 1.0));
  p.setBrush(bezel);
  p.drawRoundedRect(lid, 9, 9);
  const QRectF screen = lid.adjusted(10, 10, -10, -12);
  QLinearGradient glass(screen.topLeft(), screen.bottomRight());
  glass.setColorAt(0.0, QColor(0x4B, 0x6C, 0x8E));
  glass.setColorAt(1.0, QColor(0x2C, 0x44, 0x5E));
  p.setPen(Qt::NoPen);
  p.setBrush(glass);
  p.drawRect(screen);

  // The wizard's window on the screen: title bar, step squares, text lines, button.
  const QRectF win =
      screen.adjusted(screen.width() * 0.12, screen.height() * 0.12, -screen.width() * 0.12, -screen.height() * 0.10);
  p.setBrush(QColor(0, 0, 0, 50));
  p.drawRoundedRect(win.translated(0, 2), 3, 3);
  p.setBrush(kPale);
  p.drawRoundedRect(win, 3, 3);
  p.setBrush(kLight);
  p.drawRoundedRect(QRectF(win.left(), win.top(), win.width(), 9), 3, 3);
  p.drawRect(QRectF(win.left(), win.top() + 5, win.width(), 4));
  const qreal sq = 7;
  for (int i = 0; i < 3; ++i) {
    const QRectF s(win.left() + win.width() * (0.14 + 0.29 * i), win.top() + 15, sq, sq);
    if (i == 0) {
      p.setPen(Qt::NoPen);
      p.setBrush(kOrange);
    } else {
      p.setPen(QPen(kOrange, 1.2));
      p.setBrush(kWhite);
    }
    p.drawRoundedRect(s, 1.6, 1.6);
    p.setPen(Qt::NoPen);
    p.setBrush(i == 0 ? kSlate : kSilver);
    p.drawRoundedRect(QRectF(s.right() + 4, s.top() + 2, win.width() * 0.13, 3), 1.5, 1.5);
  }
  p.setBrush(kSilver);
  p.drawRect(QRectF(win.left(), win.top() + 28, win.width(), 0.8));
  for (int i = 0; i < 4; ++i) {
    const qreal lw = win.width() * (i == 3 ? 0.38 : 0.62 - 0.06 * i);
    p.drawRoundedRect(QRectF(win.left() + 12, win.top() + 38 + i * 9, lw, 3.5), 1.7, 1.7);
  }
  p.setBrush(kOrange);
  p.drawRoundedRect(QRectF(win.right() - 40, win.bottom() - 15, 30, 9), 2.5, 2.5);
  // Gloss across the glass.
  QLinearGradient gloss(screen.topLeft(), screen.bottomLeft());
  gloss.setColorAt(0.0, QColor(255, 255, 255, 34));
  gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
  QPainterPath sheen;
  sheen.moveTo(screen.topLeft());
  sheen.lineTo(screen.left() + screen.width() * 0.55, screen.top());
  sheen.lineTo(screen.left() + screen.width() * 0.25, screen.bottom());
  sheen.lineTo(screen.bottomLeft());
  sheen.closeSubpath();
  p.setBrush(gloss);
  p.drawPath(sheen);
  // Camera.
  p.setBrush(QColor(0x15, 0x18, 0x1C));
  p.drawEllipse(QPointF(lid.center().x(), lid.top() + 5), 1.6, 1.6);

  // Base: the keyboard deck seen edge-on, with the thumb notch.
  QLinearGradient deck(base.topLeft(), base.bottomLeft());
  deck.setColorAt(0.0, QColor(0xE6, 0xE9, 0xEC));
  deck.setColorAt(0.45, QColor(0xCB, 0xD0, 0xD6));
  deck.setColorAt(1.0, QColor(0x9D, 0xA4, 0xAC));
  QPainterPath slab;
  slab.moveTo(base.left() + 4, base.top());
  slab.lineTo(base.right() - 4, base.top());
  slab.quadTo(base.right(), base.top(), base.right(), base.top() + 4);
  slab.lineTo(base.right() - 10, base.bottom());
  slab.lineTo(base.left() + 10, base.bottom());
  slab.lineTo(base.left(), base.top() + 4);
  slab.quadTo(base.left(), base.top(), base.left() + 4, base.top());
  p.setPen(QPen(QColor(0x8A, 0x91, 0x99), 0.8));
  p.setBrush(deck);
  p.drawPath(slab);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xA9, 0xB0, 0xB8));
  p.drawRoundedRect(QRectF(base.center().x() - w * 0.08, base.top(), w * 0.16, base.height() * 0.30), 2, 2);

  // USB port on the left flank of the deck.
  const QRectF port(base.left() + 1.5, base.top() + base.height() * 0.30, 5, base.height() * 0.36);
  p.setBrush(QColor(0x2B, 0x30, 0x36));
  p.drawRoundedRect(port, 1, 1);
  return QPointF(base.left() + 1, port.center().y());
}

// The mains socket: a square wall plate with a round recess and two holes.
QPointF drawSocket(QPainter &p, const QPointF &centre, qreal size) {
  const QRectF plate(centre.x() - size / 2, centre.y() - size / 2, size, size);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(20, 28, 38, 35));
  p.drawRoundedRect(plate.translated(2, 4), size * 0.12, size * 0.12);
  QLinearGradient face(plate.topLeft(), plate.bottomRight());
  face.setColorAt(0.0, kWhite);
  face.setColorAt(1.0, QColor(0xE3, 0xE7, 0xEB));
  p.setPen(QPen(QColor(0xBE, 0xC5, 0xCD), 1.2));
  p.setBrush(face);
  p.drawRoundedRect(plate, size * 0.12, size * 0.12);
  const qreal r = size * 0.34;
  QRadialGradient well(centre + QPointF(0, -r * 0.3), r * 1.2);
  well.setColorAt(0.0, QColor(0xF6, 0xF7, 0xF9));
  well.setColorAt(1.0, QColor(0xC6, 0xCC, 0xD3));
  p.setPen(QPen(QColor(0xA9, 0xB1, 0xBA), 1.2));
  p.setBrush(well);
  p.drawEllipse(centre, r, r);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x30, 0x36, 0x3D));
  const qreal hole = size * 0.055;
  p.drawEllipse(centre + QPointF(-r * 0.45, 0), hole, hole);
  p.drawEllipse(centre + QPointF(r * 0.45, 0), hole, hole);
  return centre;
}

// A USB wall adapter seen from the side, its pins pointing right. Returns the
// USB socket on its bottom face.
QPointF drawAdapter(QPainter &p, const QRectF &body) {
  const qreal h = body.height();
  // Pins.
  QLinearGradient pin(0, 0, 0, 1);
  pin.setCoordinateMode(QGradient::ObjectMode);
  pin.setColorAt(0.0, QColor(0xF3, 0xF5, 0xF7));
  pin.setColorAt(1.0, QColor(0x8E, 0x96, 0x9F));
  p.setPen(QPen(QColor(0x7E, 0x86, 0x8F), 0.8));
  p.setBrush(pin);
  for (qreal y : {body.top() + h * 0.30, body.top() + h * 0.62}) {
    p.drawRoundedRect(QRectF(body.right() - 4, y - h * 0.045, h * 0.42, h * 0.09), h * 0.045, h * 0.045);
  }
  // Housing.
  QLinearGradient shell(body.topLeft(), body.bottomLeft());
  shell.setColorAt(0.0, kWhite);
  shell.setColorAt(1.0, QColor(0xDF, 0xE3, 0xE8));
  p.setPen(QPen(QColor(0xB8, 0xBF, 0xC7), 1.2));
  p.setBrush(shell);
  p.drawRoundedRect(body, h * 0.16, h * 0.16);
  // The face plate that meets the socket.
  p.setBrush(QColor(0xE9, 0xEC, 0xEF));
  p.drawRoundedRect(QRectF(body.right() - body.width() * 0.16, body.top() + 3, body.width() * 0.16 - 3, h - 6),
                    h * 0.08, h * 0.08);
  // Orange power mark.
  const QPointF mark(body.center().x() - body.width() * 0.06, body.center().y());
  p.setBrush(Qt::NoBrush);
  p.setPen(roundPen(kOrange, 2.6));
  const qreal mr = h * 0.13;
  p.drawArc(QRectF(mark.x() - mr, mark.y() - mr, 2 * mr, 2 * mr), 125 * 16, 290 * 16);
  p.drawLine(mark + QPointF(0, -mr * 1.25), mark + QPointF(0, -mr * 0.25));
  // USB socket on the bottom face.
  const QPointF port(body.center().x() - body.width() * 0.08, body.bottom());
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2B, 0x30, 0x36));
  p.drawRoundedRect(QRectF(port.x() - h * 0.09, port.y() - 3, h * 0.18, 4), 1, 1);
  return port;
}

void drawArrow(QPainter &p, const QPointF &from, const QPointF &to, qreal width) {
  const QLineF line(from, to);
  const QPointF dir = (to - from) / line.length();
  const QPointF normal(-dir.y(), dir.x());
  const QPointF headBase = to - dir * width * 2.2;
  p.setPen(roundPen(kOrange, width));
  p.drawLine(from, headBase + dir * width * 0.5);
  QPainterPath head;
  head.moveTo(to);
  head.lineTo(headBase + normal * width * 1.5);
  head.lineTo(headBase - normal * width * 1.5);
  head.closeSubpath();
  p.setPen(QPen(kOrange, width * 0.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(kOrange);
  p.drawPath(head);
}

}  // namespace

QImage usbCablePicture() {
  QImage img = canvas(336, 400);
  QPainter p(&img);
  smooth(p);
  groundShadow(p, QPointF(168, 378), 120, 14, 50);
  // USB-A plug at the upper left pointing up, micro-USB at the lower right
  // pointing down, joined by one loose loop of cable.
  const qreal s = 2.35;
  p.save();
  p.translate(92, 40);
  p.rotate(90);  // local +x now points down: the plug's tip is at the top
  const QPointF aOut = drawUsbAPlug(p, QPointF(0, 0), -1, s);
  p.restore();
  p.save();
  p.translate(244, 352);
  p.rotate(-90);
  const QPointF microOut = drawMicroUsbPlug(p, QPointF(0, 0), -1, s);
  p.restore();

  QPainterPath cable;
  cable.moveTo(aOut);
  cable.cubicTo(aOut + QPointF(0, 150), microOut + QPointF(0, -150), microOut);
  drawCable(p, cable, 12.0);
  // Draw the plugs again on top, so the cable starts under their strain reliefs.
  p.save();
  p.translate(92, 40);
  p.rotate(90);
  drawUsbAPlug(p, QPointF(0, 0), -1, s);
  p.restore();
  p.save();
  p.translate(244, 352);
  p.rotate(-90);
  drawMicroUsbPlug(p, QPointF(0, 0), -1, s);
  p.restore();
  // The small end is the one people mistake: ring it in the accent colour.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(kOrange, 2.4));
  p.drawEllipse(QPointF(244, 345), 21, 21);
  return img;
}

// The plugs sit in their ports: only their mouldings show, so the devices are
// drawn on a layer above the cable and the plugs.
QImage plugInPicture() {
  QImage devices = canvas(558, 300);
  QPainter dp(&devices);
  smooth(dp);
  const QPointF laptopPort = drawLaptop(dp, QRectF(296, 52, 250, 196));
  const QPointF rozirPort = drawRozir(dp, QRectF(34, 166, 112, 112));
  dp.end();

  QImage img = canvas(558, 300);
  QPainter p(&img);
  smooth(p);
  const qreal s = 1.05;
  const QPointF microTip = rozirPort - QPointF(kMicroShell * s, 0);
  const QPointF aTip = laptopPort + QPointF(kUsbAShell * s, 0);
  const QPointF microOut = drawMicroUsbPlug(p, microTip, -1, s);
  const QPointF aOut = drawUsbAPlug(p, aTip, 1, s);
  // The cable hangs between the two plugs in a loose curve.
  const qreal sag = qMax(microOut.y(), aOut.y()) + 46;
  const qreal mid = (microOut.x() + aOut.x()) / 2;
  QPainterPath cable;
  cable.moveTo(microOut);
  cable.cubicTo(microOut + QPointF(22, 0), QPointF(mid - 34, sag), QPointF(mid, sag));
  cable.cubicTo(QPointF(mid + 34, sag), aOut + QPointF(-22, 0), aOut);
  drawCable(p, cable, 6.0);
  drawMicroUsbPlug(p, microTip, -1, s);
  drawUsbAPlug(p, aTip, 1, s);
  p.drawImage(0, 0, devices);
  return img;
}

QImage plugOutPicture() {
  QImage devices = canvas(560, 349);
  QPainter dp(&devices);
  smooth(dp);
  const QPointF socket = drawSocket(dp, QPointF(468, 132), 128);
  const QRectF adapter(262, socket.y() - 40, 88, 80);
  drawArrow(dp, QPointF(adapter.center().x() - 6, adapter.top() - 26), QPointF(socket.x() - 76, adapter.top() - 26),
            5.0);
  const QPointF adapterPort = drawAdapter(dp, adapter);
  const QPointF rozirPort = drawRozir(dp, QRectF(40, 170, 136, 136));
  dp.end();

  QImage img = canvas(560, 349);
  QPainter p(&img);
  smooth(p);
  const qreal s = 1.1;
  const QPointF microTip = rozirPort - QPointF(kMicroShell * s, 0);
  // The USB-A plug goes up into the adapter's bottom socket.
  const QPointF aTip = adapterPort - QPointF(0, kUsbAShell * s);
  const auto adapterPlug = [&p, s, aTip] {
    p.save();
    p.translate(aTip);
    p.rotate(90);
    const QPointF out = drawUsbAPlug(p, QPointF(0, 0), -1, s);
    p.restore();
    return out;
  };
  const QPointF microOut = drawMicroUsbPlug(p, microTip, -1, s);
  const QPointF aOut = adapterPlug();
  const qreal sag = microOut.y() + 66;
  QPainterPath cable;
  cable.moveTo(microOut);
  cable.cubicTo(microOut + QPointF(36, 0), QPointF(microOut.x() + 20, sag), QPointF(microOut.x() + 62, sag));
  cable.cubicTo(QPointF(aOut.x() - 10, sag), aOut + QPointF(0, 40), aOut);
  drawCable(p, cable, 6.2);
  drawMicroUsbPlug(p, microTip, -1, s);
  adapterPlug();
  p.drawImage(0, 0, devices);
  return img;
}
