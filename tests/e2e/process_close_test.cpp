// The program as a process, closed at every stage of an installation. The
// program without hardware drives itself (--drive-to) and closes its window
// where asked, or presses Finish; from then on nothing but the wizard's own quit
// sequence may end it: the process must exit by itself, with code 0, within the
// close budget, and the cloud must have received the statistics exactly once
// (never before the device was identified). The process's main() wires quitApp()
// to the application's quit() as the shipped program's does.
#include <QElapsedTimer>
#include <QTest>

#include "DemoRun.h"

class ProcessCloseTest : public QObject {
  Q_OBJECT

 private slots:
  void closedAtEachStageExits_data() {
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("uploads");
    QTest::addColumn<int>("budgetMs");

    // No identity yet: nothing to upload.
    QTest::newRow("welcome") << "welcome" << QStringList{} << 0 << kCloseBudgetMs;
    QTest::newRow("connecting") << "connecting" << QStringList{} << 0 << kCloseBudgetMs;
    // Identified, the cloud still checking the device's grant.
    QTest::newRow("connection") << "connection" << QStringList{} << 1 << kCloseBudgetMs;
    // The quit waits for a transfer that makes progress (96 KiB here).
    QTest::newRow("firmware transfer") << "firmware" << QStringList{} << 1 << kCloseBudgetMs + 10000;
    QTest::newRow("firmware rebooting") << "rebooting" << QStringList{} << 1 << kCloseBudgetMs;
    // A transfer without progress is cut after the updater's stall limit (15 s).
    QTest::newRow("firmware stalled") << "firmware" << QStringList{"--firmware-stalls"} << 1 << kCloseBudgetMs + 15000;
    QTest::newRow("wifi") << "wifi" << QStringList{} << 1 << kCloseBudgetMs;
    QTest::newRow("joining") << "joining" << QStringList{} << 1 << kCloseBudgetMs;
    QTest::newRow("end") << "end" << QStringList{} << 1 << kCloseBudgetMs;
    QTest::newRow("finish") << "finish" << QStringList{} << 1 << kCloseBudgetMs;
    // A device that refuses the image keeps its firmware; the installation goes on.
    QTest::newRow("finish, firmware refused") << "finish" << QStringList{"--firmware-refused"} << 1 << kCloseBudgetMs;
  }

  void closedAtEachStageExits() {
    QFETCH(QString, stage);
    QFETCH(QStringList, extra);
    QFETCH(int, uploads);
    QFETCH(int, budgetMs);

    DemoRun run(QStringList{"--drive-to", stage} + extra);
    const QByteArray closeLine = "CLOSE " + stage.toUtf8() + "\n";
    QVERIFY2(run.waitForLine(closeLine, kDriveMs), run.tail().constData());
    // Nothing uploaded before the close. The upload that follows it may already
    // have been read with the close line.
    QVERIFY2(run.count(kUpload, 0, run.offsetOf(closeLine)) == 0, run.tail().constData());

    QElapsedTimer sinceClose;
    sinceClose.start();
    const bool exited = run.waitExit(budgetMs);
    const qint64 ms = sinceClose.elapsed();
    const int sent = run.count(kUpload, run.offsetOf(closeLine));
    QVERIFY2(exited, qPrintable(QStringLiteral("still running %1 ms after the close, %2 statistics uploads so far:\n%3")
                                    .arg(ms)
                                    .arg(sent)
                                    .arg(QString::fromUtf8(run.tail()))));
    QVERIFY2(run.p.exitStatus() == QProcess::NormalExit, run.tail().constData());
    QVERIFY2(run.p.exitCode() == 0, run.tail().constData());
    // Closed while the grant check is out (the demo holds its answer): the quit
    // drops the page's call, so only the upload's own answer ends its wait.
    QVERIFY2(sent == uploads, qPrintable(QStringLiteral("%1 statistics uploads, %2 expected:\n%3")
                                             .arg(sent)
                                             .arg(uploads)
                                             .arg(QString::fromUtf8(run.tail()))));
    qInfo("%s: the process ended %lld ms after the close", qPrintable(stage), ms);
  }
};

QTEST_GUILESS_MAIN(ProcessCloseTest)
#include "process_close_test.moc"
