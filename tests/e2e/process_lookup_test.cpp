// The program as a process, closed while the computer's own check of the
// device's server looks up the server's name, in a network whose three name
// servers take every question and never answer (namespaces of the test's own;
// nothing leaves them). The resolver gives up only after half a minute; the
// program must not wait for it: it ends within its close budget, having sent its
// statistics, and a new start is then accepted.
#include <QElapsedTimer>
#include <QTest>

#include <cstdio>

#include "DemoRun.h"
#include "SilentNameServers.h"

class ProcessLookupTest : public QObject {
  Q_OBJECT

 private slots:
  void closeDuringTheLookUpEndsTheProcess() {
    DemoRun run({"--drive-to", "end", "--check-fails", "cloud", "--server-name", "server.rozir.example",
                 "--close-in-diagnosis"});
    const QByteArray closeLine = "CLOSE diagnosis\n";
    QVERIFY2(run.waitForLine(closeLine, kDriveMs), run.tail().constData());
    QElapsedTimer sinceClose;
    sinceClose.start();
    const QString late = run.endWithin(kCloseBudgetMs);
    QVERIFY2(late.isEmpty(), qPrintable(QStringLiteral("after the close, ") + late));
    QVERIFY2(run.endedWell(), run.tail().constData());
    QCOMPARE(run.count(kUpload, run.offsetOf(closeLine)), 1);
    qInfo("the process ended %lld ms after the close", sinceClose.elapsed());

    // The lock went with the process: a new start shows its welcome page.
    DemoRun next({"--quit-after-welcome"}, run.lock);
    QVERIFY2(next.waitExit(kDriveMs), next.tail().constData());
    QVERIFY2(next.endedWell(), next.tail().constData());
    QVERIFY2(next.count("READY welcome") == 1, next.tail().constData());
  }
};

int main(int argc, char **argv) {
  // Before the application object, which may start threads.
  if (!enterSilentNameServers(3)) {
    std::printf("SKIP: no namespaces of its own here; the close during a look-up was not tried\n");
    return kSkippedExitCode;
  }
  QCoreApplication app(argc, argv);
  ProcessLookupTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "process_lookup_test.moc"
