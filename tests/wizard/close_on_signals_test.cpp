// The closing signals as a close of the window, in this process: raise() runs
// the handler before it returns, so the pipe holds the signal when the events
// are processed. A SIGHUP or SIGINT that the program was started ignoring stays
// ignored, and each disposition found comes back when the watcher goes.
#include <signal.h>

#include <QSignalSpy>
#include <QTest>

#include "CloseOnSignals.h"
#include "InstallerWizard.h"
#include "UiTexts.h"

class CloseOnSignalsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { applyLanguage(UiLanguageEnglish); }

  void signalClosesTheWindow_data() {
    QTest::addColumn<int>("sig");
    QTest::addColumn<bool>("ignored");
    QTest::addColumn<bool>("closes");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false << true;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false << true;
    QTest::newRow("SIGINT") << int(SIGINT) << false << true;
    // Started by nohup, or as a background job.
    QTest::newRow("SIGHUP ignored") << int(SIGHUP) << true << false;
    QTest::newRow("SIGINT ignored") << int(SIGINT) << true << false;
    // Nobody is asked to ignore a termination: it is still a close.
    QTest::newRow("SIGTERM ignored") << int(SIGTERM) << true << true;
  }
  void signalClosesTheWindow() {
    QFETCH(int, sig);
    QFETCH(bool, ignored);
    QFETCH(bool, closes);
    const sighandler_t found = ignored ? SIG_IGN : SIG_DFL;
    ::signal(sig, found);
    {
      InstallerWizard w(0);
      QSignalSpy quit(&w, &TavenorWizard::quitApp);
      auto *watcher = new CloseOnSignals(&w);
      QCOMPARE(::raise(sig), 0);
      QCoreApplication::processEvents();
      QCOMPARE(quit.count(), closes ? 1 : 0);
      QCOMPARE(w.isQuitting(), closes);
      // A further signal once the quit has run starts nothing.
      QCOMPARE(::raise(sig), 0);
      QCoreApplication::processEvents();
      QCOMPARE(quit.count(), closes ? 1 : 0);
      delete watcher;
      struct sigaction now = {};
      QCOMPARE(::sigaction(sig, nullptr, &now), 0);
      QVERIFY(now.sa_handler == found);
    }
    ::signal(sig, SIG_DFL);
  }
};

QTEST_MAIN(CloseOnSignalsTest)
#include "close_on_signals_test.moc"
