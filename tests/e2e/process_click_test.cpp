// The program as a process, closed on its final screen while the cloud takes
// 3 s to answer the statistics upload: the window is still up, and a click on
// Finish a second into the close must start nothing (no second upload, no
// desktop shortcut). The process ends by itself with 0 after one upload.
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTest>

#include "DemoRun.h"

class ProcessClickTest : public QObject {
  Q_OBJECT

 private slots:
  void finishAfterTheCloseStartsNothing() {
    DemoRun run(QStringList{"--drive-to", "end", "--upload-delay", "3000", "--click-after-close", "finish"});
    QVERIFY2(run.waitForLine("CLOSE end\n", kDriveMs), run.tail().constData());
    const qsizetype closedAt = run.offsetOf("CLOSE end\n");
    QElapsedTimer sinceClose;
    sinceClose.start();
    QVERIFY2(run.waitForLine("CLICKED finish\n", 5000), run.tail().constData());
    QVERIFY2(run.waitExit(kCloseBudgetMs), run.tail().constData());
    qInfo("the process ended %lld ms after the close", sinceClose.elapsed());
    QVERIFY2(run.endedWell(), run.tail().constData());
    // The click came while the upload was still out, before the window went.
    QVERIFY2(run.count(kUpload, closedAt) == 1, run.tail().constData());
    QVERIFY2(run.offsetOf("CLICKED finish\n") < run.offsetOf("EXIT 0\n"), run.tail().constData());
    for (QDirIterator it(run.home.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
      const QString file = it.next();
      QVERIFY2(!file.endsWith(QLatin1String(".webloc")) && !file.endsWith(QLatin1String(".desktop")), qPrintable(file));
    }
  }
};

QTEST_GUILESS_MAIN(ProcessClickTest)
#include "process_click_test.moc"
