// Shared palette and drawing helpers of the wizard's pictures. Everything is
// drawn from geometry (no fonts, no files), so the output depends only on Qt.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QVector>

namespace art {

// One orange accent on neutral slate greys.
inline const QColor kOrange{0xF2, 0x8A, 0x1E};
inline const QColor kOrangeDark{0xD0, 0x6A, 0x0A};
inline const QColor kOrangeLight{0xFB, 0xB5, 0x64};
inline const QColor kInk{0x33, 0x39, 0x41};
inline const QColor kSlate{0x5A, 0x62, 0x6C};
inline const QColor kGrey{0x98, 0x9F, 0xA8};
inline const QColor kSilver{0xC9, 0xCE, 0xD4};
inline const QColor kLight{0xDD, 0xE1, 0xE6};
inline const QColor kPale{0xF1, 0xF3, 0xF5};
inline const QColor kWhite{0xFF, 0xFF, 0xFF};
inline const QColor kGreen{0x2F, 0x9E, 0x5C};
inline const QColor kRed{0xD6, 0x37, 0x2C};
// The window background the busy indicator is blended onto where GIF has no alpha.
inline const QColor kWindow{0xEF, 0xEF, 0xEF};

inline QImage canvas(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  // The default resolution follows the screen when a GUI application runs;
  // a fixed 96 dpi keeps the files' bytes the same wherever they are drawn.
  img.setDotsPerMeterX(3780);
  img.setDotsPerMeterY(3780);
  return img;
}

inline void smooth(QPainter &p) {
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

inline QPen roundPen(const QColor &c, qreal width) {
  return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A step digit 1..3 as a stroke path in an 8 x 12 box (a rounded sans look).
QPainterPath digitPath(int digit);

// A soft elliptic shadow on the ground under an object.
void groundShadow(QPainter &p, const QPointF &centre, qreal rx, qreal ry, int alpha);

// The Rozir relay seen from the front; its micro-USB port is on the right edge,
// at the vertical middle. Returns the port's outer point.
QPointF drawRozir(QPainter &p, const QRectF &body);

// Length of the plugs' metal shells in plug units: how deep they go into a port.
constexpr qreal kMicroShell = 8.5;
constexpr qreal kUsbAShell = 21.5;

// A micro-USB plug whose metal tip ends at tip, pointing in direction dir
// (+1: to the right, -1: to the left). Returns where the cable leaves it.
QPointF drawMicroUsbPlug(QPainter &p, const QPointF &tip, int dir, qreal scale);

// A USB-A plug whose metal shell ends at tip, pointing to the given side.
QPointF drawUsbAPlug(QPainter &p, const QPointF &tip, int dir, qreal scale);

// A cable along path, drawn as a shaded tube.
void drawCable(QPainter &p, const QPainterPath &path, qreal width);

}  // namespace art

// The pictures, one function each.
QImage wifiIcon(int level, bool secured, bool unsupported);
QImage stepIcon(int step, bool filled);
QImage validityMark(bool valid);
QImage appIcon();
QVector<QImage> loaderFrames(int count);
QImage usbCablePicture();
QImage plugInPicture();
QImage plugOutPicture();
