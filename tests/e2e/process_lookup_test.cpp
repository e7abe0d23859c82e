// The program as a process, closed while a look-up of a name is under way, in a
// network whose three name servers take every question and never answer
// (namespaces of the test's own; nothing leaves them). The resolver gives up
// only after half a minute; the program must not wait for it: it ends within
// its close budget, having sent its statistics when it knew its device, and a
// new start is then accepted.
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "DemoRun.h"
#include "SilentNameServers.h"

class ProcessLookupTest : public QObject {
  Q_OBJECT

 private slots:
  void closeDuringALookUpEndsTheProcess_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("closeLine");
    QTest::addColumn<int>("uploads");
    // The computer's own check of the device's server, which looks the
    // server's name up aside, after the device's network check failed.
    QTest::newRow("server check") << QStringList{"--drive-to",          "end",
                                                 "--check-fails",       "cloud",
                                                 "--server-name",       "server.rozir.example",
                                                 "--close-in-diagnosis"}
                                  << QByteArray("CLOSE diagnosis\n") << 1;
    // The welcome page's version check and cloud ping, whose requests look
    // their host up; the device is not known yet, so nothing is uploaded.
    QTest::newRow("welcome checks") << QStringList{"--cloud-name", "cloud.rozir.example", "--close-after", "1000"}
                                    << QByteArray("CLOSE after\n") << 0;
  }
  void closeDuringALookUpEndsTheProcess() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, closeLine);
    QFETCH(int, uploads);
    QTemporaryDir locks;
    QVERIFY(locks.isValid());
    const QString lock = locks.filePath(QStringLiteral("wizard.lock"));
    const QString wrong = closedRunEnds(args, closeLine, uploads, kCloseBudgetMs, lock);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    // The lock went with the process: a new start shows its welcome page.
    const QString refused = newStartRefused(lock);
    QVERIFY2(refused.isEmpty(), qPrintable(refused));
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
