// The embedded images: every one is there at its size, the busy indicator plays,
// and the generator still draws what is committed.
#include "Art.h"
#include "BuildPath.h"
#include "GifWriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstdlib>

namespace {

struct Expected {
  const char *name;
  int width;
  int height;
};

const Expected kImages[] = {
    {"WifiRSSI0.png", 60, 26},
    {"WifiRSSI1.png", 60, 26},
    {"WifiRSSI2.png", 60, 26},
    {"WifiRSSI3.png", 60, 26},
    {"WifiRSSI0S.png", 60, 26},
    {"WifiRSSI1S.png", 60, 26},
    {"WifiRSSI2S.png", 60, 26},
    {"WifiRSSI3S.png", 60, 26},
    {"WifiRSSI0SU.png", 60, 26},
    {"WifiRSSI1SU.png", 60, 26},
    {"WifiRSSI2SU.png", 60, 26},
    {"WifiRSSI3SU.png", 60, 26},
    {"USBCable.png", 336, 400},
    {"Loader.gif", 20, 20},
    {"Valid.png", 20, 20},
    {"Invalid.png", 20, 20},
    {"Step1_Orange.png", 24, 24},
    {"Step2_Orange.png", 24, 24},
    {"Step3_Orange.png", 24, 24},
    {"Step1_Orange_Empty.png", 24, 24},
    {"Step2_Orange_Empty.png", 24, 24},
    {"Step3_Orange_Empty.png", 24, 24},
    {"KDRAppIcon.png", 128, 128},
    {"KDRPlugIn.png", 558, 300},
    {"KDRPlugOut.png", 560, 349},
};

QStringList expectedNames() {
  QStringList names;
  for (const Expected &e : kImages) names << QString::fromLatin1(e.name);
  names.sort();
  return names;
}

QByteArray readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The raster engine rounds antialiased edges differently from one CPU to the
// next (its vector paths differ): a few edge pixels come out a level or two
// apart in a channel. A changed drawing moves pixels by far more, or moves a
// great many of them a little, so the generator's output is compared with
// what is committed within both bounds.
constexpr int kPngChannelTolerance = 2;
// The busy indicator is quantised to a ramp of 63 steps from the window colour
// to the accent: a level of rounding in an edge's opacity can move a pixel one
// step, and an almost transparent one across the cut between the window colour
// and the first step. Seen on the window, as the wizard shows it, that is at
// most one step of the ramp's widest channel.
constexpr int kLoaderRampSteps = 63;
int loaderChannelTolerance() {
  const QColor &a = art::kWindow;
  const QColor &b = art::kOrange;
  const int widest = qMax(qAbs(a.red() - b.red()), qMax(qAbs(a.green() - b.green()), qAbs(a.blue() - b.blue())));
  return static_cast<int>(std::ceil(static_cast<double>(widest) / kLoaderRampSteps)) + 1;
}
// At most one pixel in twenty may differ at all.
constexpr int kDifferingPixelsPerMille = 50;

struct PixelComparison {
  bool sameSize = false;
  int differing = 0;  // pixels with any channel apart
  int worst = 0;      // the largest channel difference
  QPoint worstAt;
};

PixelComparison comparePixels(const QImage &fresh, const QImage &committed) {
  PixelComparison c;
  const QImage a = fresh.convertToFormat(QImage::Format_ARGB32);
  const QImage b = committed.convertToFormat(QImage::Format_ARGB32);
  c.sameSize = a.size() == b.size();
  if (!c.sameSize) return c;
  for (int y = 0; y < a.height(); ++y) {
    const QRgb *la = reinterpret_cast<const QRgb *>(a.constScanLine(y));
    const QRgb *lb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      const int d = qMax(qMax(std::abs(qRed(la[x]) - qRed(lb[x])), std::abs(qGreen(la[x]) - qGreen(lb[x]))),
                         qMax(std::abs(qBlue(la[x]) - qBlue(lb[x])), std::abs(qAlpha(la[x]) - qAlpha(lb[x]))));
      if (d == 0) continue;
      ++c.differing;
      if (d > c.worst) {
        c.worst = d;
        c.worstAt = QPoint(x, y);
      }
    }
  }
  return c;
}

// Empty when the two pictures are the same drawing, else what tells them apart.
QString drawingDifference(const QImage &fresh, const QImage &committed, int tolerance) {
  const PixelComparison c = comparePixels(fresh, committed);
  if (!c.sameSize)
    return QStringLiteral("size %1x%2 instead of %3x%4")
        .arg(fresh.width())
        .arg(fresh.height())
        .arg(committed.width())
        .arg(committed.height());
  if (c.worst > tolerance)
    return QStringLiteral("pixel (%1,%2) is %3 levels apart").arg(c.worstAt.x()).arg(c.worstAt.y()).arg(c.worst);
  const qint64 pixels = qint64(committed.width()) * committed.height();
  if (qint64(c.differing) * 1000 > pixels * kDifferingPixelsPerMille)
    return QStringLiteral("%1 of %2 pixels differ").arg(c.differing).arg(pixels);
  return {};
}

QImage onWindow(const QImage &image) {
  QImage shown(image.size(), QImage::Format_ARGB32);
  shown.fill(art::kWindow);
  QPainter painter(&shown);
  painter.drawImage(0, 0, image);
  return shown;
}

QVector<QImage> decodedFrames(const QByteArray &data) {
  QByteArray copy = data;
  QBuffer buffer(&copy);
  QImageReader reader(&buffer);
  QVector<QImage> frames;
  for (QImage frame = reader.read(); !frame.isNull(); frame = reader.read()) frames << frame;
  return frames;
}

// Empty when `fresh` draws what `committed` holds: every frame, within the
// rounding a CPU may add.
QString fileDifference(const QString &name, const QByteArray &fresh, const QByteArray &committed) {
  const bool loader = name.endsWith(QLatin1String(".gif"));
  const QVector<QImage> a = decodedFrames(fresh);
  const QVector<QImage> b = decodedFrames(committed);
  if (a.isEmpty() || a.size() != b.size()) return QStringLiteral("%1 frames instead of %2").arg(a.size()).arg(b.size());
  for (int f = 0; f < a.size(); ++f) {
    const QString d = loader ? drawingDifference(onWindow(a[f]), onWindow(b[f]), loaderChannelTolerance())
                             : drawingDifference(a[f], b[f], kPngChannelTolerance);
    if (!d.isEmpty()) return a.size() > 1 ? QStringLiteral("frame %1: %2").arg(f).arg(d) : d;
  }
  return {};
}

// Test alterations of a committed picture.
QImage nudgedEdges(const QImage &image, int levels) {
  // What another CPU does: edge pixels one channel apart.
  QImage out = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    QRgb *line = reinterpret_cast<QRgb *>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const int alpha = qAlpha(line[x]);
      if (alpha > 0 && alpha < 255 && (x + y) % 4 == 0)
        line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBound(0, qBlue(line[x]) + levels, 255), alpha);
    }
  }
  return out;
}

QImage shiftedRight(const QImage &image) {
  QImage out(image.size(), QImage::Format_ARGB32);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(1, 0, image);
  return out;
}

QImage everyPixelOneLevel(const QImage &image) {
  QImage out = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    QRgb *line = reinterpret_cast<QRgb *>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x)
      line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]) ^ 1, qAlpha(line[x]) ^ 1);
  }
  return out;
}

QImage oneDot(const QImage &image) {
  QImage out = image.convertToFormat(QImage::Format_ARGB32);
  const QPoint centre(out.width() / 2, out.height() / 2);
  const QRgb was = out.pixel(centre);
  out.setPixel(centre, qRgba(qRed(was) ^ 0x80, qGreen(was), qBlue(was), 255));
  return out;
}

}  // namespace

class ImagesTest : public QObject {
  Q_OBJECT

 private slots:
  void everyImageHasItsSizeAndAClearBackground_data();
  void everyImageHasItsSizeAndAClearBackground();
  void theResourcesAreExactlyTheListedImages();
  void theBusyIndicatorPlaysInALoop();
  void gifEncoderRoundTrips_data();
  void gifEncoderRoundTrips();
  void theComparisonTellsRoundingFromADrawing_data();
  void theComparisonTellsRoundingFromADrawing();
  void theGeneratorReproducesTheCommittedImages();
  void theGeneratorTakesOptionsAsOptions_data();
  void theGeneratorTakesOptionsAsOptions();
};

void ImagesTest::everyImageHasItsSizeAndAClearBackground_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QSize>("size");
  for (const Expected &e : kImages)
    QTest::newRow(e.name) << QStringLiteral(":/resources/") + e.name << QSize(e.width, e.height);
}

void ImagesTest::everyImageHasItsSizeAndAClearBackground() {
  QFETCH(QString, path);
  QFETCH(QSize, size);
  QImageReader reader(path);
  const QImage image = reader.read();
  QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
  QCOMPARE(image.size(), size);
  // Every picture sits on the window, so nothing is painted in its corners.
  for (const QPoint corner : {QPoint(0, 0), QPoint(size.width() - 1, 0), QPoint(0, size.height() - 1),
                              QPoint(size.width() - 1, size.height() - 1)})
    QCOMPARE(qAlpha(image.pixel(corner)), 0);
}

void ImagesTest::theResourcesAreExactlyTheListedImages() {
  QStringList embedded = QDir(QStringLiteral(":/resources")).entryList(QDir::Files);
  embedded.sort();
  QCOMPARE(embedded, expectedNames());
  QVERIFY(!QFile::exists(QStringLiteral(":/resources/KDR.png")));
}

void ImagesTest::theBusyIndicatorPlaysInALoop() {
  QMovie movie(QStringLiteral(":/resources/Loader.gif"));
  QVERIFY(movie.isValid());
  QVERIFY2(movie.frameCount() > 4, qPrintable(QString::number(movie.frameCount())));
  QCOMPARE(movie.loopCount(), -1);  // forever

  QVector<QImage> frames;
  QVERIFY(movie.jumpToFrame(0));
  frames << movie.currentImage();
  while (movie.jumpToNextFrame() && frames.size() < movie.frameCount()) frames << movie.currentImage();
  QCOMPARE(frames.size(), movie.frameCount());
  QCOMPARE(frames[0].size(), QSize(20, 20));
  QVERIFY(frames[0] != frames[frames.size() / 2]);
  QCOMPARE(qAlpha(frames[frames.size() / 2].pixel(0, 0)), 0);

  // Played the way the wizard plays it: frames keep coming.
  QMovie played(QStringLiteral(":/resources/Loader.gif"));
  int changes = 0;
  connect(&played, &QMovie::frameChanged, this, [&changes] { ++changes; });
  played.start();
  QTRY_VERIFY_WITH_TIMEOUT(changes >= 2 * played.frameCount(), 20000);
}

void ImagesTest::gifEncoderRoundTrips_data() {
  QTest::addColumn<int>("colours");
  QTest::addColumn<int>("side");
  QTest::addColumn<int>("transparent");
  // Two colours use the smallest code size; noisy frames of 64 and 256 colours
  // fill the code table, so the encoder widens its codes up to 12 bits and resets.
  QTest::newRow("2 colours") << 2 << 17 << -1;
  QTest::newRow("64 colours, full table") << 64 << 180 << 0;
  QTest::newRow("256 colours, full table") << 256 << 200 << 5;
  QTest::newRow("one pixel") << 4 << 1 << -1;
}

void ImagesTest::gifEncoderRoundTrips() {
  QFETCH(int, colours);
  QFETCH(int, side);
  QFETCH(int, transparent);
  QVector<QRgb> palette;
  for (int i = 0; i < colours; ++i) palette << qRgb(i, (i * 7) & 0xFF, 255 - i);
  QVector<GifFrame> frames(3);
  quint32 seed = 12345;
  for (int f = 0; f < frames.size(); ++f) {
    for (int p = 0; p < side * side; ++p) {
      seed = seed * 1103515245u + 12345u;
      // Runs alternate with noise, as in real pictures.
      const int v = (p / 9) % 2 == 0 ? (p / 37 + f) % colours : static_cast<int>((seed >> 16) % colours);
      frames[f].indices << static_cast<uint8_t>(v);
    }
    frames[f].delayCs = 4 + f;
  }
  QByteArray data = encodeAnimatedGif(side, side, palette, transparent, frames);
  QBuffer buffer(&data);
  QImageReader reader(&buffer, "gif");
  QCOMPARE(reader.imageCount(), frames.size());
  for (int f = 0; f < frames.size(); ++f) {
    const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), QSize(side, side));
    for (int p = 0; p < side * side; ++p) {
      const int index = frames[f].indices[p];
      const QRgb got = image.pixel(p % side, p / side);
      if (index == transparent) {
        QCOMPARE(qAlpha(got), 0);
      } else if (got != palette[index]) {
        QFAIL(qPrintable(QStringLiteral("frame %1 pixel %2: %3 instead of %4")
                             .arg(f)
                             .arg(p)
                             .arg(got, 8, 16)
                             .arg(palette[index], 8, 16)));
      }
    }
  }
}

void ImagesTest::theComparisonTellsRoundingFromADrawing_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("alteration");
  QTest::addColumn<bool>("sameDrawing");
  enum { Edges1, Edges2, Edges3, Shift, AllOneLevel, Dot };
  for (const char *name : {"Invalid.png", "USBCable.png", "WifiRSSI0.png", "KDRPlugIn.png"}) {
    const QByteArray n(name);
    QTest::newRow(n + ": edges one level apart") << QString::fromLatin1(name) << int(Edges1) << true;
    QTest::newRow(n + ": edges two levels apart") << QString::fromLatin1(name) << int(Edges2) << true;
    QTest::newRow(n + ": edges three levels apart") << QString::fromLatin1(name) << int(Edges3) << false;
    QTest::newRow(n + ": moved by a pixel") << QString::fromLatin1(name) << int(Shift) << false;
    QTest::newRow(n + ": every pixel a level apart") << QString::fromLatin1(name) << int(AllOneLevel) << false;
    QTest::newRow(n + ": one dot drawn") << QString::fromLatin1(name) << int(Dot) << false;
  }
  // The busy indicator has no partly transparent pixels to nudge.
  QTest::newRow("Loader.gif: moved by a pixel") << QStringLiteral("Loader.gif") << int(Shift) << false;
  QTest::newRow("Loader.gif: every pixel a level apart") << QStringLiteral("Loader.gif") << int(AllOneLevel) << false;
  QTest::newRow("Loader.gif: one dot drawn") << QStringLiteral("Loader.gif") << int(Dot) << false;
}

void ImagesTest::theComparisonTellsRoundingFromADrawing() {
  QFETCH(QString, name);
  QFETCH(int, alteration);
  QFETCH(bool, sameDrawing);
  const QImage committed(QStringLiteral(":/resources/") + name);
  QVERIFY(!committed.isNull());
  const QImage altered = alteration == 0   ? nudgedEdges(committed, 1)
                         : alteration == 1 ? nudgedEdges(committed, 2)
                         : alteration == 2 ? nudgedEdges(committed, 3)
                         : alteration == 3 ? shiftedRight(committed)
                         : alteration == 4 ? everyPixelOneLevel(committed)
                                           : oneDot(committed);
  QVERIFY(altered != committed.convertToFormat(QImage::Format_ARGB32));
  const QString difference = name.endsWith(QLatin1String(".gif"))
                                 ? drawingDifference(onWindow(altered), onWindow(committed), loaderChannelTolerance())
                                 : drawingDifference(altered, committed, kPngChannelTolerance);
  QVERIFY2(difference.isEmpty() == sameDrawing,
           qPrintable(difference.isEmpty() ? QStringLiteral("no difference") : difference));
}

void ImagesTest::theGeneratorReproducesTheCommittedImages() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QProcess generator;
  generator.start(QString::fromStdString(besideProgram(ROZIR_MAKE_IMAGES)), {dir.path()});
  QVERIFY(generator.waitForFinished(90000));
  QCOMPARE(generator.exitStatus(), QProcess::NormalExit);
  QCOMPARE(generator.exitCode(), 0);

  QStringList written = QDir(dir.path()).entryList(QDir::Files);
  written.sort();
  QCOMPARE(written, expectedNames());
  // The shipped files stay the committed ones; the bytes may differ with the
  // CPU and the compressor, the drawing may not.
  for (const QString &name : written) {
    const QByteArray fresh = readAll(dir.filePath(name));
    const QByteArray embedded = readAll(QStringLiteral(":/resources/") + name);
    if (fresh == embedded) continue;
    const QString difference = fileDifference(name, fresh, embedded);
    if (!difference.isEmpty())
      QFAIL(qPrintable(name + QStringLiteral(": the drawing changed (") + difference +
                       QStringLiteral("); run rozir-make-images into resources/ and commit")));
  }
}

void ImagesTest::theGeneratorTakesOptionsAsOptions_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("written");  // the folder that must hold the images, or none
  QTest::newRow("--help") << QStringList{"--help"} << 0 << QString();
  QTest::newRow("-h") << QStringList{"-h"} << 0 << QString();
  QTest::newRow("unknown option") << QStringList{"--out"} << 2 << QString();
  QTest::newRow("no folder") << QStringList{} << 2 << QString();
  QTest::newRow("two folders") << QStringList{"a", "b"} << 2 << QString();
  QTest::newRow("a folder named like an option, after --") << QStringList{"--", "--help"} << 0 << "--help";
}

void ImagesTest::theGeneratorTakesOptionsAsOptions() {
  QFETCH(QStringList, arguments);
  QFETCH(int, exitCode);
  QFETCH(QString, written);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QProcess generator;
  generator.setWorkingDirectory(dir.path());
  generator.start(QString::fromStdString(besideProgram(ROZIR_MAKE_IMAGES)), arguments);
  QVERIFY(generator.waitForFinished(90000));
  QCOMPARE(generator.exitStatus(), QProcess::NormalExit);
  QCOMPARE(generator.exitCode(), exitCode);
  const QStringList made = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  QCOMPARE(made, written.isEmpty() ? QStringList() : QStringList{written});
  if (!written.isEmpty()) QCOMPARE(QDir(dir.filePath(written)).entryList(QDir::Files).size(), int(std::size(kImages)));
}

QTEST_MAIN(ImagesTest)
#include "images_test.moc"
