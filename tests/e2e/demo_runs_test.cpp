// The program without hardware as a newcomer runs it, as a process: closed on
// a welcome page left open until the device's link is full (nobody reads it
// there), through an installation whose firmware transfer stalls every time,
// and driven to a stage its join never lets it reach. Each must end by itself
// with code 0.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include "BuildPath.h"
#include "DemoRun.h"

class DemoRunsTest : public QObject {
  Q_OBJECT

 private slots:
  // The window closed once the device waits for room on its link: the device
  // is stopped all the same, and the process ends. The flood fills the link at
  // once; left alone, the device's announcements fill it in some twenty seconds.
  void closedOnAFullLinkEnds_data() {
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("fillMs");
    QTest::newRow("flooded") << QStringList{"--flood-link"} << 20000;
    QTest::newRow("left open") << QStringList{} << 90000;
  }
  void closedOnAFullLinkEnds() {
    QFETCH(QStringList, extra);
    QFETCH(int, fillMs);
    DemoRun demo(QStringList{"--drive-to", "welcome", "--wait-full-link"} + extra);
    QVERIFY2(demo.waitForLine("LINK FULL\n", fillMs), demo.tail().constData());
    QVERIFY2(demo.waitForLine("CLOSE welcome\n", 10000), demo.tail().constData());
    const QString late = demo.endWithin(kCloseBudgetMs);
    QVERIFY2(late.isEmpty(), qPrintable(late));
    QVERIFY2(demo.endedWell(), demo.tail().constData());
    QVERIFY2(demo.out.contains("EXIT 0\n"), demo.tail().constData());
  }

  // A device whose firmware stalls in every transfer: each cut transfer costs
  // a restart of the installation and is offered again, a bounded number of
  // times; then the installation goes on with the old firmware to the Wi-Fi
  // page, and the close there ends the process with one upload.
  void stallingFirmwareStillReachesTheWifiPage() {
    DemoRun demo(QStringList{"--drive-to", "wifi", "--firmware-stalls"});
    // Three stalls of 15 s each, the restarts and the drive around them.
    QVERIFY2(demo.waitForLine("CLOSE wifi\n", 150000), demo.tail().constData());
    QVERIFY2(demo.out.contains("REACHED firmware\n"), demo.tail().constData());
    const int lost = demo.count("BOX Sorry, we lost the connection to the Rozir. This installation will restart.");
    const int queries = demo.count("POST /api/getfirmwareinfo ");
    // Every cut transfer but the last is offered again, each after its restart.
    QVERIFY2(lost == 3 && queries == lost, qPrintable(QStringLiteral("%1 restarts, %2 firmware queries:\n%3")
                                                          .arg(lost)
                                                          .arg(queries)
                                                          .arg(QString::fromUtf8(demo.tail()))));
    QVERIFY2(demo.waitExit(kCloseBudgetMs), demo.tail().constData());
    QVERIFY2(demo.endedWell(), demo.tail().constData());
    QCOMPARE(demo.count("POST /api/storestats "), 1);
  }

  // A drive to a stage beyond the join, whose join comes back to the user (a
  // key the device refuses, no address by DHCP, a network check that fails
  // after the device joined): the driver says why it stops
  // there and closes the window, and the quit sequence ends the process.
  void driveStoppedByItsJoinEnds_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("why");
    const QByteArray refused = "the device refused the key for Tavenor-Home: the ";
    QTest::newRow("wrong key, end") << QStringList{"--drive-to", "end", "--drive-key", "wrongwrong"}
                                    << refused + "end stage is not reached\n";
    QTest::newRow("wrong key, finish") << QStringList{"--drive-to", "finish", "--drive-key", "wrongwrong"}
                                       << refused + "finish stage is not reached\n";
    QTest::newRow("no DHCP, end") << QStringList{"--drive-to", "end", "--dhcp-fails"}
                                  << QByteArray(
                                         "the device asks for static settings on Tavenor-Home: the end stage "
                                         "is not reached\n");
    QTest::newRow("check fails, end") << QStringList{"--drive-to", "end", "--check-fails", "cloud"}
                                      << QByteArray(
                                             "the device joined but failed its network check on Tavenor-Home: the "
                                             "end stage is not reached\n");
  }
  void driveStoppedByItsJoinEnds() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, why);
    DemoRun demo(args);
    QVERIFY2(demo.waitForLine("REACHED joining\n", kDriveMs), demo.tail().constData());
    // The simulated device answers a join at once; generous for a loaded machine.
    QVERIFY2(demo.waitForLine("rozir-wizard-demo: " + why, 30000), demo.tail().constData());
    QVERIFY2(demo.waitExit(kCloseBudgetMs), demo.tail().constData());
    QVERIFY2(demo.endedWell(), demo.tail().constData());
    QVERIFY2(demo.out.contains("CLOSE joining\n"), demo.tail().constData());
    QCOMPARE(demo.count(kUpload), 1);
  }

  // A drive told to close late says at once where it stopped, so that a script
  // waiting for the stage goes on then, not at the close.
  void stoppingStageIsToldAsItIsMet() {
    DemoRun demo(QStringList{"--drive-to", "wifi", "--close-delay", "600000"});
    QVERIFY2(demo.waitForLine("REACHED wifi\n", kDriveMs), demo.tail().constData());
  }

  // The manufacturing mode, by the switch and by a copy of the demo in a folder
  // named with the build's marker: the drive meets the test dialog after the
  // connection and its close ends the process. Without either it is refused.
  void manufacturingModeReached_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("copyToMarkedFolder");
    QTest::addColumn<bool>("mfg");
    QTest::newRow("switch") << QStringList{"--mfg"} << false << true;
    QTest::newRow("marked folder") << QStringList{} << true << true;
    QTest::newRow("neither") << QStringList{} << false << false;
  }
  void manufacturingModeReached() {
    QFETCH(QStringList, args);
    QFETCH(bool, copyToMarkedFolder);
    QFETCH(bool, mfg);
    QTemporaryDir station;
    QString program = QString::fromStdString(besideProgram(ROZIR_DEMO));
    if (copyToMarkedFolder) {
      QVERIFY(station.isValid());
      const QString dir = station.filePath(QStringLiteral("line-") + QStringLiteral(ROZIR_MFG_MARKER));
      QVERIFY(QDir().mkpath(dir));
      program = dir + QStringLiteral("/rozir-wizard-demo");
      QVERIFY(QFile::copy(QString::fromStdString(besideProgram(ROZIR_DEMO)), program));
      QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    DemoRun demo(args + QStringList{"--drive-to", "manufacturing"}, QString(), program);
    QVERIFY2(demo.waitExit(kDriveMs + kCloseBudgetMs), demo.tail().constData());
    if (!mfg) {
      QVERIFY2(demo.p.exitCode() == 1 && demo.out.contains("wants the manufacturing mode"), demo.tail().constData());
      return;
    }
    QVERIFY2(demo.endedWell(), demo.tail().constData());
    const qsizetype connection = demo.offsetOf("REACHED connection\n");
    QVERIFY2(connection >= 0 && demo.offsetOf("REACHED manufacturing\nCLOSE manufacturing\n") > connection,
             demo.tail().constData());
    // The manufacturing mode has no version check and no device detected box.
    QCOMPARE(demo.count("_MinVersion.txt"), 0);
    QCOMPARE(demo.count("BOX "), 0);
  }

  // With a drive, the picture is of the page where the drive stops, taken just
  // before the close there: a newcomer sees any page without a display.
  void screenshotWhereTheDriveStops_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("stage");
    QTest::newRow("wifi") << QStringList{"--drive-to", "wifi"} << QByteArray("wifi");
    QTest::newRow("finish") << QStringList{"--drive-to", "finish"} << QByteArray("finish");
    QTest::newRow("test dialog") << QStringList{"--mfg", "--drive-to", "manufacturing"} << QByteArray("manufacturing");
    // A drive its join stops: the Wi-Fi page as it came back.
    QTest::newRow("key refused") << QStringList{"--drive-to", "end", "--drive-key", "wrongwrong"}
                                 << QByteArray("joining");
  }
  void screenshotWhereTheDriveStops() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, stage);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("page.png"));
    DemoRun demo(args + QStringList{"--screenshot", picture});
    QVERIFY2(demo.waitExit(kDriveMs + kCloseBudgetMs), demo.tail().constData());
    const qsizetype reached = demo.offsetOf("REACHED " + stage + "\n");
    const qsizetype shot = demo.offsetOf("SCREENSHOT " + QFile::encodeName(picture) + "\nCLOSE " + stage + "\n");
    QVERIFY2(reached >= 0 && shot > reached, demo.tail().constData());
    QCOMPARE(demo.count("SCREENSHOT "), 1);
    QFile png(picture);
    QVERIFY(png.open(QIODevice::ReadOnly));
    QCOMPARE(png.read(8), QByteArray("\x89PNG\r\n\x1a\n"));
  }

  // A start the demo refuses tells the newcomer what to do instead: where the
  // options are listed, or to run it under a virtual X server (in the form the
  // shell takes back), never Qt's advice to reinstall.
  void refusedStartSaysWhatToDo_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("unset");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("said");
    const QStringList noDisplay{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    QTest::newRow("unknown option") << QStringList{"--bogus"} << QStringList{} << 1
                                    << QByteArray("Unknown option 'bogus'. --help lists every option.\n");
    QTest::newRow("value missing") << QStringList{"--drive-to"} << QStringList{} << 1
                                   << QByteArray("Missing value after '--drive-to'. --help lists every option.\n");
    QTest::newRow("no display") << QStringList{"--drive-key", "it's mine"} << noDisplay << 2
                                << QByteArray(" --drive-key 'it'\\''s mine'\nor choose a Qt platform yourself");
  }
  void refusedStartSaysWhatToDo() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, unset);
    QFETCH(int, code);
    QFETCH(QByteArray, said);
    DemoRun demo(args, QString(), QString::fromStdString(besideProgram(ROZIR_DEMO)), unset);
    QVERIFY2(demo.waitExit(kCloseBudgetMs), demo.tail().constData());
    QVERIFY2(demo.p.exitStatus() == QProcess::NormalExit && demo.p.exitCode() == code, demo.tail().constData());
    QVERIFY2(demo.out.contains(said), demo.tail().constData());
    if (!unset.isEmpty()) QVERIFY2(demo.out.contains("xvfb-run -a "), demo.tail().constData());
    QVERIFY2(!demo.out.contains("PLATFORM "), demo.tail().constData());
  }
};

QTEST_GUILESS_MAIN(DemoRunsTest)
#include "demo_runs_test.moc"
