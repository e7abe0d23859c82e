// The program without hardware as a newcomer runs it, as a process: closed on
// a welcome page left open until the device's link is full (nobody reads it
// there), and through an installation whose firmware transfer stalls every
// time. Each must end by itself with code 0.
#include <QTest>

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
};

QTEST_GUILESS_MAIN(DemoRunsTest)
#include "demo_runs_test.moc"
