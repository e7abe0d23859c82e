// The program without hardware as a newcomer runs it, as a process: closed on
// a welcome page left open until the device's link is full (nobody reads it
// there), and through an installation whose firmware transfer stalls every
// time. Each must end by itself with code 0.
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The quit's own bounds (the statistics upload, a running device command) and
// what the end of a process adds, generous for a loaded machine.
constexpr int kCloseBudgetMs = 5000 + 1800 + 4000;

class Demo {
 public:
  explicit Demo(const QStringList &args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LC_MESSAGES"));
    env.insert(QStringLiteral("HOME"), home.path());
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(ROZIR_DEMO),
            QStringList{"--verbose", "--lock-path", home.filePath(QStringLiteral("wizard.lock"))} + args);
  }
  ~Demo() {
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(10000);
    }
  }
  bool waitForLine(const QByteArray &line, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!out.contains(line)) {
      if (p.state() == QProcess::NotRunning || deadline.hasExpired()) {
        out += p.readAll();
        return out.contains(line);
      }
      p.waitForReadyRead(int(qBound(qint64(1), deadline.remainingTime(), qint64(200))));
      out += p.readAll();
    }
    return true;
  }
  bool waitExit(int timeoutMs) {
    const bool ended = p.state() == QProcess::NotRunning || p.waitForFinished(timeoutMs);
    out += p.readAll();
    return ended;
  }
  int count(const QByteArray &what) const { return int(out.count(what)); }
  bool endedWell() const { return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0; }
  QByteArray tail() const { return out.right(3000); }

  QTemporaryDir home;
  QProcess p;
  QByteArray out;
};

}  // namespace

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
    Demo demo(QStringList{"--drive-to", "welcome", "--wait-full-link"} + extra);
    QVERIFY2(demo.waitForLine("LINK FULL\n", fillMs), demo.tail().constData());
    QVERIFY2(demo.waitForLine("CLOSE welcome\n", 10000), demo.tail().constData());
    QElapsedTimer sinceClose;
    sinceClose.start();
    const bool exited = demo.waitExit(kCloseBudgetMs);
    QVERIFY2(exited, qPrintable(QStringLiteral("still running %1 ms after the close:\n%2")
                                    .arg(sinceClose.elapsed())
                                    .arg(QString::fromUtf8(demo.tail()))));
    QVERIFY2(demo.endedWell(), demo.tail().constData());
    QVERIFY2(demo.out.contains("EXIT 0\n"), demo.tail().constData());
  }

  // A device whose firmware stalls in every transfer: each cut transfer costs
  // a restart of the installation and is offered again, a bounded number of
  // times; then the installation goes on with the old firmware to the Wi-Fi
  // page, and the close there ends the process with one upload.
  void stallingFirmwareStillReachesTheWifiPage() {
    Demo demo(QStringList{"--drive-to", "wifi", "--firmware-stalls"});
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
