// The program as a process, sent a closing signal on its final screen (a
// logout, a closed terminal, Ctrl+C): it is a close. The quit sequence uploads
// the statistics once and releases the device, and the process ends by itself
// with code 0 within the close budget. The same signal again while the upload
// is out (the cloud answers it after 3 s) starts nothing.
#include <QElapsedTimer>
#include <QTest>

#include <csignal>

#include "DemoRun.h"

class ProcessSignalTest : public QObject {
  Q_OBJECT

 private slots:
  void closingSignalOnTheEndPageIsAClose_data() {
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGINT") << int(SIGINT);
  }
  void closingSignalOnTheEndPageIsAClose() {
    QFETCH(int, sig);
    // The driver stays on the final screen; only the signal closes the window.
    DemoRun run(QStringList{"--drive-to", "end", "--close-delay", "3600000", "--upload-delay", "3000"});
    QVERIFY2(run.waitForLine("REACHED end\n", kDriveMs), run.tail().constData());
    const qsizetype reachedAt = run.offsetOf("REACHED end\n");
    QVERIFY2(run.count(kUpload) == 0, run.tail().constData());

    QElapsedTimer sinceSignal;
    sinceSignal.start();
    run.sendSignal(sig);
    QVERIFY2(run.waitForLine(kUpload, kCloseBudgetMs), run.tail().constData());
    run.sendSignal(sig);
    const QString late = run.endWithin(int(qMax(qint64(1), kCloseBudgetMs - sinceSignal.elapsed())));
    QVERIFY2(late.isEmpty(), qPrintable(late));
    qInfo("the process ended %lld ms after the signal", sinceSignal.elapsed());
    QVERIFY2(run.endedWell(), run.tail().constData());
    QVERIFY2(run.count(kUpload, reachedAt) == 1, run.tail().constData());
    QVERIFY2(!run.out.contains("CLOSE end\n"), run.tail().constData());
  }
};

QTEST_GUILESS_MAIN(ProcessSignalTest)
#include "process_signal_test.moc"
