// The program as a process, closed at every stage of an installation. The
// program without hardware drives itself (--drive-to) and closes its window
// where asked, or presses Finish; from then on nothing but the wizard's own quit
// sequence may end it: the process must exit by itself, with code 0, within the
// close budget, and the cloud must have received the statistics exactly once
// (never before the device was identified). The process's main() wires quitApp()
// to the application's quit() as the shipped program's does.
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
    // Identified, the cloud still checking the device's grant (the demo holds its
    // answer): the quit drops the page's call, so only the upload's own answer
    // ends its wait.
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
    const QString wrong = closedAtStageEnds(stage, extra, uploads, budgetMs);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
  }
};

QTEST_GUILESS_MAIN(ProcessCloseTest)
#include "process_close_test.moc"
