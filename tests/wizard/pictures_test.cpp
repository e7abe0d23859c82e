// The shared picture store: what it decodes, what the rich texts take from it,
// what it lets go, and that no image plug-in is asked about its pictures.
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QTest>

#include "IPField.h"
#include "NavigationItem.h"
#include "Pictures.h"

namespace {

const QString cable = QStringLiteral(":/resources/USBCable.png");
const QString plugIn = QStringLiteral(":/resources/KDRPlugIn.png");
const QString valid = QStringLiteral(":/resources/Valid.png");

QString imageOf(const QString &source) { return QStringLiteral("<img src=\"%1\" />").arg(source); }

int threadCount() {
  return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The label as it paints itself.
QImage painted(QLabel &label) {
  label.adjustSize();
  return label.grab().toImage();
}

}  // namespace

class PicturesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { Pictures::serveRichText(); }

  // Qt converts a picture of this size for painting on a pool of threads that
  // it starts for the purpose; the store converts on the calling thread. First,
  // before anything here has started a pool.
  void decodingStartsNoThread() {
    const int before = threadCount();
    QVERIFY(!Pictures::get(QStringLiteral(":/resources/KDRPlugOut.png")).isNull());
    QCOMPARE(threadCount(), before);
  }

  // Qt asks every image plug-in about a file it reads with its defaults, and
  // loads each of them to do so: the store's pictures must not. Before any
  // test reads a file the default way.
  void noImagePluginIsAsked() {
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/imageformats/");
    const QStringList others = {QStringLiteral("libqjpeg.so"), QStringLiteral("libqico.so")};
    bool any = false;
    for (const QString &p : others) any = any || QFile::exists(plugins + p);
    if (!any) {
      QTest::qSkip("no JPEG or ICO image plug-in installed here", __FILE__, __LINE__);
      return;
    }

    NavigationItem step(QStringLiteral("Step"), QStringLiteral(":/resources/Step1_Orange_Empty.png"),
                        QStringLiteral(":/resources/Step1_Orange.png"));
    step.setCurrent();
    IPField field;
    field.catchIPChanged(true);
    field.catchIPChanged(false);
    QLabel picture(imageOf(QStringLiteral(":/resources/KDRPlugOut.png")));
    (void)painted(picture);
    const QIcon windowIcon(Pictures::get(QStringLiteral(":/resources/KDRAppIcon.png")));
    (void)windowIcon.pixmap(32, 32);

    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    for (const QString &p : others) QVERIFY2(!mapped.contains(("imageformats/" + p).toUtf8()), qPrintable(p));
  }

  void aPictureIsDecodedOnceReadyToPaint() {
    const int before = Pictures::decodedCount();
    const QPixmap first = Pictures::get(plugIn);
    const QPixmap second = Pictures::get(plugIn);
    QCOMPARE(Pictures::decodedCount(), before + 1);
    QCOMPARE(second.cacheKey(), first.cacheKey());

    // What Qt itself reads from the file, premultiplied for painting.
    const QImage expected = QImage(plugIn).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage got = first.toImage();
    QCOMPARE(got.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(got.size(), QSize(558, 300));
    QVERIFY(got == expected);

    QVERIFY(Pictures::get(QStringLiteral(":/resources/NoSuchPicture.png")).isNull());
    QVERIFY(!Pictures::holds(QStringLiteral(":/resources/NoSuchPicture.png")));
  }

  void richTextsShareTheStoresPicture() {
    Pictures::releaseUnused();
    const int before = Pictures::decodedCount();
    QLabel a(imageOf(cable)), b(imageOf(cable));
    const QImage shownByA = painted(a), shownByB = painted(b);
    QCOMPARE(Pictures::decodedCount(), before + 1);
    QVERIFY(Pictures::holds(cable));
    // The picture itself, not the small mark Qt shows for one it cannot find.
    QVERIFY(a.sizeHint().width() >= 336 && a.sizeHint().height() >= 400);
    QVERIFY(shownByA == shownByB);
  }

  void otherSourcesAreLeftToQt_data() {
    QTest::addColumn<QString>("source");
    QTest::newRow("a file") << QStringLiteral("file:///nonexistent/USBCable.png");
    QTest::newRow("another resource folder") << QStringLiteral(":/elsewhere/USBCable.png");
    QTest::newRow("not a PNG") << QStringLiteral(":/resources/Loader.gif");
    QTest::newRow("a web address") << QStringLiteral("https://example.invalid/USBCable.png");
  }
  void otherSourcesAreLeftToQt() {
    QFETCH(QString, source);
    const int before = Pictures::decodedCount();
    QLabel label(imageOf(source));
    (void)painted(label);
    QCOMPARE(Pictures::decodedCount(), before);
  }

  void releaseKeepsWhatWidgetsHold() {
    QLabel mark;
    mark.setPixmap(Pictures::get(valid));
    const QIcon icon(Pictures::get(plugIn));
    QLabel picture(imageOf(cable));
    const QImage before = painted(picture);
    QVERIFY(Pictures::holds(cable));

    Pictures::releaseUnused();
    QVERIFY(!Pictures::holds(cable));  // only the store held it
    QVERIFY(Pictures::holds(valid));
    QVERIFY(Pictures::holds(plugIn));

    // Shown again, the picture comes back as it was.
    const int decoded = Pictures::decodedCount();
    picture.update();
    const QImage after = painted(picture);
    QCOMPARE(Pictures::decodedCount(), decoded + 1);
    QVERIFY(after == before);
  }
};

QTEST_MAIN(PicturesTest)
#include "pictures_test.moc"
