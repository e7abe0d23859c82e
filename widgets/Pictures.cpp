#include "Pictures.h"

#include <QCoreApplication>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QTextDocument>
#include <QThread>
#include <QUrl>
#include <QVariant>

namespace Pictures {
namespace {

void forgetAll();

// Pixmaps must not outlive the application object: the store empties itself
// when the application goes.
QHash<QString, QPixmap> &store() {
  static QHash<QString, QPixmap> pictures;
  static const bool cleared = (qAddPostRoutine(forgetAll), true);
  (void)cleared;
  return pictures;
}

void forgetAll() { store().clear(); }

int decoded = 0;

QPixmap decode(const QString &path) {
  QImageReader reader(path, "png");
  reader.setAutoDetectImageFormat(false);
  QImage image = reader.read();
  if (image.isNull()) return QPixmap();
  ++decoded;
  // Premultiplied here, where it lies: a converted copy would double the
  // picture while it is made ready, and Qt's own conversion in place hands a
  // picture of this size to a pool of threads it starts for the purpose, which
  // costs the start more than the conversion itself.
  if (image.format() == QImage::Format_ARGB32) {
    for (int y = 0; y < image.height(); ++y) {
      auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) line[x] = qPremultiply(line[x]);
    }
    image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
  }
  return QPixmap::fromImage(std::move(image));
}

// The resource path a rich text's image source names, or an empty string when
// it names something other than one of the program's PNG pictures. Qt hands a
// source written ":/resources/x.png" over as "qrc:/resources/x.png".
QString resourcePath(const QUrl &url) {
  if (url.scheme() != QLatin1String("qrc")) return QString();
  const QString path = QLatin1Char(':') + url.path();
  if (!path.startsWith(QLatin1String(":/resources/")) || !path.endsWith(QLatin1String(".png"))) return QString();
  return path;
}

}  // namespace

QPixmap get(const QString &path) {
  QHash<QString, QPixmap> &pictures = store();
  auto it = pictures.constFind(path);
  if (it != pictures.constEnd()) return *it;
  const QPixmap picture = decode(path);
  if (!picture.isNull()) pictures.insert(path, picture);
  return picture;
}

void serveRichText() {
  QTextDocument::setDefaultResourceProvider([](const QUrl &url) -> QVariant {
    // A document laid out on another thread gets Qt's own loading: pixmaps
    // belong to the GUI thread.
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return QVariant();
    const QString path = resourcePath(url);
    if (path.isEmpty()) return QVariant();
    const QPixmap picture = get(path);
    return picture.isNull() ? QVariant() : QVariant(picture);
  });
}

void releaseUnused() {
  QHash<QString, QPixmap> &pictures = store();
  for (auto it = pictures.begin(); it != pictures.end();) {
    if (it->isDetached())
      it = pictures.erase(it);
    else
      ++it;
  }
}

bool holds(const QString &path) { return store().contains(path); }

int decodedCount() { return decoded; }

}  // namespace Pictures
