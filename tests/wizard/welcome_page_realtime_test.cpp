// The welcome page at the program's own bound: a version server that takes the
// request and never answers. A ctest entry of its own (label realtime), since it
// waits the full half minute a user would.
#include <QPushButton>
#include <QTest>

#include "PageRig.h"
#include "WelcomePage.h"

using namespace pagerig;

class WelcomePageRealtimeTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    applyLanguage(UiLanguageEnglish);
    QVERIFY(startCloud());
  }

  // Still checking shortly before the bound, then on as after a failed check:
  // the version file is passed over and one ping opens Next.
  void silentVersionServerAtTheRealBound() {
    testcloud::Reply held;
    held.hang = true;
    cloud().setReply("/TavenorThermostatWizard_MinVersion.txt", held);
    Rig rig;
    WelcomePage *page = rig.wizard->welcome();
    rig.wizard->show();
    QTest::qWait(WelcomePage::cloudWaitMs - 5000);
    QCOMPARE(page->statusLabel()->text(), ui(UiText::checkingNetworkConnection));
    QCOMPARE(cloudCalls().count(QStringLiteral("/mgt/ping")), 0);
    QVERIFY(waitUntil([&] { return page->nextButton() && page->nextButton()->isEnabled(); }, 20000));
    QCOMPARE(cloudCalls().count(QStringLiteral("/mgt/ping")), 1);
    cloud().releaseHeld();
  }
};

QTEST_MAIN(WelcomePageRealtimeTest)
#include "welcome_page_realtime_test.moc"
