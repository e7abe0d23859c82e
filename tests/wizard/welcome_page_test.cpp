// The welcome page against the local test cloud: the published minimum version,
// the cloud check with its repeat, manufacturing mode and the statistics choice.
#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include "MyLoader.h"
#include "PageRig.h"
#include "WelcomePage.h"

using namespace pagerig;

namespace {

const std::string kMinVersion = "/TavenorThermostatWizard_MinVersion.txt";

bool nextEnabled(WelcomePage *p) { return p->nextButton() && p->nextButton()->isEnabled(); }

int countOf(const QStringList &calls, const QString &path) { return int(calls.count(path)); }

}  // namespace

class WelcomePageTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    applyLanguage(UiLanguageEnglish);
    QVERIFY(startCloud());
  }

  void init() {
    cloud().clearScript();
    cloud().clearRequests();
  }

  void versionCheck_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<bool>("newerRequired");
    QTest::newRow("same version") << "28000" << 200 << false;
    QTest::newRow("same, white space around") << " 28000\n" << 200 << false;
    QTest::newRow("newer") << "28001" << 200 << true;
    QTest::newRow("newer, line break") << "\t28001\r\n" << 200 << true;
    QTest::newRow("older") << "27999" << 200 << false;
    QTest::newRow("letters") << "twenty" << 200 << false;
    QTest::newRow("number then letters") << "28001a" << 200 << false;
    QTest::newRow("empty") << "" << 200 << false;
    // An error page that happens to hold a number is not the published file.
    QTest::newRow("http error with a number") << "99999" << 404 << false;
  }

  void versionCheck() {
    QFETCH(QString, body);
    QFETCH(int, httpStatus);
    QFETCH(bool, newerRequired);
    cloud().setReply(kMinVersion, testcloud::Reply::text(body.toStdString(), httpStatus));

    Rig rig;
    rig.wizard->show();
    WelcomePage *page = rig.wizard->welcome();
    QCOMPARE(rig.page(), page);
    QVERIFY(!nextEnabled(page));

    if (newerRequired) {
      QVERIFY(waitUntil([&] { return page->statusLabel()->text().contains(QLatin1String("<a href")); }));
      const QString expected = ui(UiText::newVersionAvailable) + QStringLiteral("<a href=\"") +
                               WizardSettings::downloadPageUrl() + QStringLiteral("\">") + ui(UiText::websiteLinkText) +
                               QStringLiteral("</a>") + ui(UiText::newVersionSuffix);
      QCOMPARE(page->statusLabel()->text(), expected);
      QVERIFY(page->statusLabel()->openExternalLinks());
      QVERIFY(page->loader()->isHidden());
      QTest::qWait(300);
      QVERIFY(!nextEnabled(page));
      QCOMPARE(cloudCalls(), QStringList{QString::fromStdString(kMinVersion)});
      if (QTest::currentDataTag() == QLatin1String("newer"))
        shot(rig.wizard.get(), QStringLiteral("welcome-newer-version"));
    } else {
      QVERIFY(waitUntil([&] { return nextEnabled(page); }));
      QCOMPARE(cloudCalls(), (QStringList{QString::fromStdString(kMinVersion), QStringLiteral("/mgt/ping")}));
      QCOMPARE(page->statusLabel()->text(),
               ui(UiText::pleaseClickPrefix) + QStringLiteral("Next") + ui(UiText::pleaseClickSuffix));
      QVERIFY(page->loader()->isHidden());
      QVERIFY(!page->statisticsCheckBox()->isHidden());
      if (QTest::currentDataTag() == QLatin1String("same version"))
        shot(rig.wizard.get(), QStringLiteral("welcome-ready"));
    }
  }

  void pingFailsThenAnswers() {
    // No version file at all, then a cloud that fails twice before it answers.
    cloud().setReply(kMinVersion, testcloud::Reply::text("gone", 500));
    cloud().queueReply("/mgt/ping", testcloud::Reply::error(500, 500));
    cloud().queueReply("/mgt/ping", testcloud::Reply::error(500, 500));

    Rig rig;
    rig.wizard->show();
    WelcomePage *page = rig.wizard->welcome();
    QVERIFY(waitUntil([&] { return page->statusLabel()->text() == ui(UiText::checkInternetConnection); }));
    QVERIFY(!page->loader()->isHidden());
    QVERIFY(!nextEnabled(page));
    // While checking, only the status and the loader show.
    QVERIFY(page->statisticsCheckBox()->isHidden());
    shot(rig.wizard.get(), QStringLiteral("welcome-check-internet"));

    QVERIFY(waitUntil([&] { return nextEnabled(page); }));
    const QStringList calls = cloudCalls();
    QCOMPARE(countOf(calls, QStringLiteral("/mgt/ping")), 3);
    QCOMPARE(calls.first(), QString::fromStdString(kMinVersion));
    // Ready: no more pings.
    QTest::qWait(1300);
    QCOMPARE(countOf(cloudCalls(), QStringLiteral("/mgt/ping")), 3);
  }

  // A server that takes the request and never answers: after the page's
  // bound the check goes on as after a failed one (the version file is passed
  // over; a ping shows the connection text and is sent again).
  void silentCloudEndsTheWait_data() {
    QTest::addColumn<QString>("silent");
    QTest::newRow("version file") << QString::fromStdString(kMinVersion);
    QTest::newRow("ping") << QStringLiteral("/mgt/ping");
  }

  void silentCloudEndsTheWait() {
    QFETCH(QString, silent);
    testcloud::Reply held;
    held.hang = true;
    cloud().queueReply(silent.toStdString(), held);

    Rig rig;
    WelcomePage *page = rig.wizard->welcome();
    WizardTimings t;
    t.cloudMs = 500;
    page->setTimingsForTesting(t);
    rig.wizard->show();
    bool toldToCheck = false;
    QVERIFY(waitUntil([&] {
      toldToCheck = toldToCheck || page->statusLabel()->text() == ui(UiText::checkInternetConnection);
      return nextEnabled(page);
    }));
    QCOMPARE(toldToCheck, silent == QLatin1String("/mgt/ping"));
    QCOMPARE(countOf(cloudCalls(), QStringLiteral("/mgt/ping")), silent == QLatin1String("/mgt/ping") ? 2 : 1);
    cloud().releaseHeld();
  }

  void mfgModeAsksNothing() {
    Rig rig(1);
    rig.wizard->show();
    WelcomePage *page = rig.wizard->welcome();
    QVERIFY(nextEnabled(page));
    QCOMPARE(page->statusLabel()->text(),
             ui(UiText::pleaseClickPrefix) + QStringLiteral("Next") + ui(UiText::pleaseClickSuffix));
    QTest::qWait(300);
    QVERIFY(cloud().requests().empty());
  }

  void statisticsChoiceFollowsTheLog() {
    Rig rig(1);
    LogManager *log = rig.wizard->logManager();
    rig.wizard->show();
    WelcomePage *page = rig.wizard->welcome();
    QCOMPARE(page->statisticsCheckBox()->checkState(), Qt::Checked);
    page->statisticsCheckBox()->click();
    QVERIFY(!log->isEnabled());
    // Entered again, the box shows what the log says.
    page->enterPage();
    QCOMPARE(page->statisticsCheckBox()->checkState(), Qt::Unchecked);
    log->enableLog(Qt::Checked);
    page->enterPage();
    QCOMPARE(page->statisticsCheckBox()->checkState(), Qt::Checked);
  }

  void strayReplyIsNotTheVersion() {
    // A reply of another call finishing first must not be taken for the version
    // file: the page waits for its own.
    cloud().setReply(kMinVersion, [] {
      testcloud::Reply r = testcloud::Reply::text("28001");
      r.delayMs = 400;
      return r;
    }());
    Rig rig;
    rig.wizard->show();
    WelcomePage *page = rig.wizard->welcome();
    rig.wizard->apiManager()->getIpInfo();  // answers long before the version file
    QVERIFY(waitUntil([&] { return page->statusLabel()->text().contains(QLatin1String("<a href")); }));
    QVERIFY(!nextEnabled(page));
    QCOMPARE(countOf(cloudCalls(), QStringLiteral("/mgt/ping")), 0);
  }
};

QTEST_MAIN(WelcomePageTest)
#include "welcome_page_test.moc"
