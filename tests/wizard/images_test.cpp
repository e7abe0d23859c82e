// The embedded images: every one is there at its size, the busy indicator plays,
// and the generator still draws exactly what is committed.
#include "GifWriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Expected {
    const char* name;
    int width;
    int height;
};

const Expected kImages[] = {
    {"WifiRSSI0.png", 60, 26},       {"WifiRSSI1.png", 60, 26},       {"WifiRSSI2.png", 60, 26},
    {"WifiRSSI3.png", 60, 26},       {"WifiRSSI0S.png", 60, 26},      {"WifiRSSI1S.png", 60, 26},
    {"WifiRSSI2S.png", 60, 26},      {"WifiRSSI3S.png", 60, 26},      {"WifiRSSI0SU.png", 60, 26},
    {"WifiRSSI1SU.png", 60, 26},     {"WifiRSSI2SU.png", 60, 26},     {"WifiRSSI3SU.png", 60, 26},
    {"USBCable.png", 336, 400},      {"Loader.gif", 20, 20},          {"Valid.png", 20, 20},
    {"Invalid.png", 20, 20},         {"Step1_Orange.png", 24, 24},    {"Step2_Orange.png", 24, 24},
    {"Step3_Orange.png", 24, 24},    {"Step1_Orange_Empty.png", 24, 24}, {"Step2_Orange_Empty.png", 24, 24},
    {"Step3_Orange_Empty.png", 24, 24}, {"KDRAppIcon.png", 128, 128}, {"KDRPlugIn.png", 558, 300},
    {"KDRPlugOut.png", 560, 349},
};

QStringList expectedNames()
{
    QStringList names;
    for (const Expected& e : kImages)
        names << QString::fromLatin1(e.name);
    names.sort();
    return names;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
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
    void theGeneratorReproducesTheCommittedImages();
};

void ImagesTest::everyImageHasItsSizeAndAClearBackground_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    for (const Expected& e : kImages)
        QTest::newRow(e.name) << QStringLiteral(":/resources/") + e.name << QSize(e.width, e.height);
}

void ImagesTest::everyImageHasItsSizeAndAClearBackground()
{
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

void ImagesTest::theResourcesAreExactlyTheListedImages()
{
    QStringList embedded = QDir(QStringLiteral(":/resources")).entryList(QDir::Files);
    embedded.sort();
    QCOMPARE(embedded, expectedNames());
    QVERIFY(!QFile::exists(QStringLiteral(":/resources/KDR.png")));
}

void ImagesTest::theBusyIndicatorPlaysInALoop()
{
    QMovie movie(QStringLiteral(":/resources/Loader.gif"));
    QVERIFY(movie.isValid());
    QVERIFY2(movie.frameCount() > 4, qPrintable(QString::number(movie.frameCount())));
    QCOMPARE(movie.loopCount(), -1);  // forever

    QVector<QImage> frames;
    QVERIFY(movie.jumpToFrame(0));
    frames << movie.currentImage();
    while (movie.jumpToNextFrame() && frames.size() < movie.frameCount())
        frames << movie.currentImage();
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

void ImagesTest::gifEncoderRoundTrips_data()
{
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

void ImagesTest::gifEncoderRoundTrips()
{
    QFETCH(int, colours);
    QFETCH(int, side);
    QFETCH(int, transparent);
    QVector<QRgb> palette;
    for (int i = 0; i < colours; ++i)
        palette << qRgb(i, (i * 7) & 0xFF, 255 - i);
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
                                     .arg(f).arg(p).arg(got, 8, 16).arg(palette[index], 8, 16)));
            }
        }
    }
}

void ImagesTest::theGeneratorReproducesTheCommittedImages()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess generator;
    generator.start(QStringLiteral(ROZIR_MAKE_IMAGES), {dir.path()});
    QVERIFY(generator.waitForFinished(90000));
    QCOMPARE(generator.exitStatus(), QProcess::NormalExit);
    QCOMPARE(generator.exitCode(), 0);

    QStringList written = QDir(dir.path()).entryList(QDir::Files);
    written.sort();
    QCOMPARE(written, expectedNames());
    for (const QString& name : written) {
        const QByteArray fresh = readAll(dir.filePath(name));
        const QByteArray embedded = readAll(QStringLiteral(":/resources/") + name);
        if (fresh == embedded)
            continue;
        // Tell a changed drawing from a different compressor.
        const bool samePixels = QImage::fromData(fresh).convertToFormat(QImage::Format_ARGB32) ==
                                QImage::fromData(embedded).convertToFormat(QImage::Format_ARGB32);
        QFAIL(qPrintable(name + (samePixels ? QStringLiteral(": same pixels, other bytes (compressor?)")
                                            : QStringLiteral(": the drawing changed; run rozir-make-images "
                                                             "into resources/ and commit"))));
    }
}

QTEST_MAIN(ImagesTest)
#include "images_test.moc"
