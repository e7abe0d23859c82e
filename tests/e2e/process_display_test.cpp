// The program as a process on an X server of the test's own, in a network whose
// name servers take every question and never answer (namespaces of the test's
// own; nothing leaves them). While the welcome page's cloud requests wait for
// their look-up, the X server dies: the display's libraries end the process with
// exit(), and nothing may then wait for the look-up (the resolver would take
// half a minute, the lock held all the while): the process ends within 2 s, and a
// new start is accepted.
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "DemoRun.h"
#include "SilentNameServers.h"

namespace {

// From the display's death to the process's end: the plugin notices the broken
// connection at once; what is left is the exit itself.
constexpr int kLostDisplayEndMs = 2000;

// An X server, killed by its destructor unless before.
struct OwnXServer {
  QProcess x;
  QString display;  // ":N", empty when it did not start

  OwnXServer() {
    // The server picks a free display and says which on its standard output.
    x.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    if (!x.waitForStarted(10000)) return;
    QByteArray out;
    const QDeadlineTimer deadline(20000);
    while (!out.contains('\n') && x.state() == QProcess::Running && !deadline.hasExpired()) {
      x.waitForReadyRead(200);
      out += x.readAllStandardOutput();
    }
    if (out.contains('\n')) display = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
  }
  ~OwnXServer() {
    if (x.state() != QProcess::NotRunning) {
      x.kill();
      x.waitForFinished(10000);
    }
  }
};

}  // namespace

class ProcessDisplayTest : public QObject {
  Q_OBJECT

 public:
  explicit ProcessDisplayTest(OwnXServer &server) : x(server) {}

 private slots:
  void lostDisplayDuringALookUpEndsTheProcess() {
    QTemporaryDir locks;
    QVERIFY(locks.isValid());
    const QString lock = locks.filePath(QStringLiteral("wizard.lock"));

    DemoRun run({"--cloud-name", "cloud.rozir.example"}, lock, QString::fromStdString(besideProgram(ROZIR_DEMO)), {},
                x.display);
    const QDeadlineTimer asked(kDriveMs);
    while (!aQuestionArrived()) {
      QVERIFY2(run.p.state() != QProcess::NotRunning && !asked.hasExpired(), run.tail().constData());
      run.gather(20);
    }
    QVERIFY2(run.out.contains("PLATFORM xcb\n"), run.tail().constData());

    QElapsedTimer sinceDeath;
    sinceDeath.start();
    x.x.kill();
    QVERIFY(x.x.waitForFinished(10000));
    const QString late = run.endWithin(int(qMax(qint64(1), kLostDisplayEndMs - sinceDeath.elapsed())));
    QVERIFY2(late.isEmpty(), qPrintable(late));
    qInfo("the process ended %lld ms after the display", sinceDeath.elapsed());

    const QString refused = newStartRefused(lock);
    QVERIFY2(refused.isEmpty(), qPrintable(refused));
  }

 private:
  OwnXServer &x;
};

int main(int argc, char **argv) {
  // Before the application object, which may start threads.
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
    std::printf("SKIP: no Xvfb here; the lost display was not tried\n");
    return kSkippedExitCode;
  }
  if (!enterSilentNameServers(3)) {
    std::printf("SKIP: no namespaces of its own here; the lost display was not tried\n");
    return kSkippedExitCode;
  }
  QCoreApplication app(argc, argv);
  OwnXServer x;
  if (x.display.isEmpty()) {
    std::printf("SKIP: no X server of its own could be started; the lost display was not tried\n");
    return kSkippedExitCode;
  }
  ProcessDisplayTest test(x);
  return QTest::qExec(&test, argc, argv);
}

#include "process_display_test.moc"
