// The wizard window: pages and steps, the page switch wiring, the quit sequence,
// the error routing and the message boxes that hold device errors back.
#include <unistd.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>
#include <thread>

#include "BoxAnswerer.h"
#include "DesktopShortcut.h"
#include "DeviceManager.h"
#include "GuiThreadSignal.h"
#include "InstallerWizard.h"
#include "MfgTestPage.h"
#include "NavigationItem.h"
#include "Pictures.h"
#include "SafeMessageBox.h"
#include "SimulatedCable.h"
#include "TestCloudSettings.h"
#include "UiTexts.h"
#include "WizardSettings.h"
#include "sim_rozir.h"

namespace {

QString ui(const char *text) { return QString::fromUtf8(text); }

// "todo", "current" or "done" for each step indicator, in order.
QStringList looks(InstallerWizard &w) {
  QStringList out;
  for (NavigationItem *item : w.navigationItems()) {
    const bool bold = item->textLabel()->font().bold();
    if (!item->textLabel()->isEnabled())
      out << (item->showsDoneIcon() || bold ? QStringLiteral("bad-todo") : QStringLiteral("todo"));
    else if (!item->showsDoneIcon())
      out << QStringLiteral("bad");
    else
      out << (bold ? QStringLiteral("current") : QStringLiteral("done"));
  }
  return out;
}

// The quit sequence's wait for the statistics upload.
void setQuitWait(TavenorWizard &w, int ms) {
  WizardTimings t;
  t.quitMs = ms;
  w.setTimingsForTesting(t);
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir home;

  QString desktopFile() const {
    return home.path() + QStringLiteral("/Desktop/") + ui(UiText::productName) + ".webloc";
  }

 private slots:
  void initTestCase() {
    applyLanguage(UiLanguageEnglish);
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    QVERIFY(QDir(home.path()).mkpath("Desktop"));
  }

  void cleanup() {
    QFile::remove(desktopFile());
    QFile::remove(desktopLinkPath());
  }

  void installerPagesAndSteps() {
    InstallerWizard w(0);
    QCOMPARE(w.pageStack()->count(), 4);
    QCOMPARE(w.pageStack()->indexOf(w.connection()), 1);
    QCOMPARE(w.pageStack()->indexOf(w.wifi()), 2);
    QVERIFY(!w.mfgTest());
    QVERIFY(!w.isMfgMode());
    QCOMPARE(w.windowTitle(), ui(UiText::wizardTitle));
    QStringList labels;
    for (NavigationItem *item : w.navigationItems()) labels << item->textLabel()->text();
    QCOMPARE(labels, (QStringList{ui(UiText::stepConnection), ui(UiText::stepConfiguration), ui(UiText::stepFinal)}));
    // Only the last page added reads Finish.
    QCOMPARE(w.welcome()->nextButtonText(), QStringLiteral("Next"));
    QCOMPARE(w.end()->nextButtonText(), QStringLiteral("Finish"));
    QCOMPARE(w.end()->installerWizard(), &w);

    w.show();
    QCOMPARE(w.currentPage(), w.welcome());
    QCOMPARE(looks(w), (QStringList{"todo", "todo", "todo"}));  // the welcome page has no step
    w.setCurrentIndex(1);
    QCOMPARE(looks(w), (QStringList{"current", "todo", "todo"}));
    w.setCurrentIndex(2);
    QCOMPARE(looks(w), (QStringList{"done", "current", "todo"}));
    w.setCurrentIndex(3);
    QCOMPARE(looks(w), (QStringList{"done", "done", "current"}));
    w.setCurrentIndex(3);  // twice in a row: unchanged
    QCOMPARE(looks(w), (QStringList{"done", "done", "current"}));
  }

  void manufacturingModeAddsTheTestPage() {
    InstallerWizard w(1);
    QVERIFY(w.isMfgMode());
    QVERIFY(w.mfgTest());
    QCOMPARE(w.pageStack()->count(), 5);
    QCOMPARE(w.pageStack()->indexOf(w.mfgTest()), 2);
    QCOMPARE(w.navigationItems().size(), 3);
    w.show();
    w.setCurrentIndex(1);
    w.setCurrentIndex(2);  // the test page has no step: looks stay
    QCOMPARE(w.currentPage(), w.mfgTest());
    QCOMPARE(looks(w), (QStringList{"current", "todo", "todo"}));
    w.setCurrentWidget(w.wifi());
    QCOMPARE(looks(w), (QStringList{"done", "current", "todo"}));
  }

  void onlyTheCurrentPageSwitchesPages() {
    InstallerWizard w(0);
    w.show();
    emit w.connection()->goToNextPage();  // not current: reaches nobody
    QCOMPARE(w.currentPage(), w.welcome());
    emit w.welcome()->goToNextPage();
    QCOMPARE(w.currentPage(), w.connection());
    emit w.welcome()->goToPage(w.end());  // no longer current
    QCOMPARE(w.currentPage(), w.connection());
    emit w.connection()->goToPage(w.end());
    QCOMPARE(w.currentPage(), w.end());
    QSignalSpy quit(&w, &TavenorWizard::quitApp);
    emit w.wifi()->requestQuit();
    QCOMPARE(quit.count(), 0);
    emit w.end()->requestQuit();
    QCOMPARE(quit.count(), 1);
  }

  // A page's picture is held while the page is on screen; the others' go, and
  // come back when their page does.
  void picturesOfPagesOutOfSightGo() {
    const QString cable = QStringLiteral(":/resources/USBCable.png");
    const QString plugIn = QStringLiteral(":/resources/KDRPlugIn.png");
    InstallerWizard w(0);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *picture = w.welcome()->findChild<QLabel *>(QStringLiteral("cablePicture"));
    QVERIFY(picture);
    const QImage shown = picture->grab().toImage();
    QVERIFY(Pictures::holds(cable));

    w.setCurrentIndex(1);
    QVERIFY(!Pictures::holds(cable));
    (void)w.grab();
    QVERIFY(Pictures::holds(plugIn));

    w.setCurrentIndex(0);
    QVERIFY(!Pictures::holds(plugIn));
    QVERIFY(picture->grab().toImage() == shown);
    QVERIFY(Pictures::holds(cable));
  }

  void finishWritesTheShortcutOnlyWhenAsked() {
    {
      InstallerWizard w(0);
      QSignalSpy quit(&w, &TavenorWizard::quitApp);
      w.show();
      w.setCurrentWidget(w.end());
      w.end()->findChild<QCheckBox *>("shortcutCheckBox")->setChecked(true);
      emit w.end()->enableNextBtn(true);
      QVERIFY(w.end()->nextButton()->isEnabled());
      w.end()->nextButton()->click();
      // No device identity yet: the quit sequence ends at once.
      QCOMPARE(quit.count(), 1);
      QFile f(desktopFile());
      QVERIFY(f.open(QIODevice::ReadOnly));
      QCOMPARE(f.readAll(), desktopShortcutContent(WizardSettings::webAppUrl().toUtf8().constData()));
      // And the link entry a Linux desktop opens, to the same address.
      QFile link(desktopLinkPath());
      QVERIFY(link.open(QIODevice::ReadOnly));
      QVERIFY(link.readAll().contains("\nURL=" + WizardSettings::webAppUrl().toUtf8() + "\n"));
    }
    QFile::remove(desktopFile());
    QFile::remove(desktopLinkPath());
    {
      InstallerWizard w(0);
      QSignalSpy quit(&w, &TavenorWizard::quitApp);
      w.show();
      w.setCurrentWidget(w.end());
      // Each entry checks the box again; the user clears it.
      w.end()->findChild<QCheckBox *>("shortcutCheckBox")->setChecked(false);
      emit w.end()->enableNextBtn(true);
      w.end()->nextButton()->click();
      QCOMPARE(quit.count(), 1);
      QVERIFY(!QFile::exists(desktopFile()));
      QVERIFY(!QFile::exists(desktopLinkPath()));
    }
    {
      // Closing the window, box checked: the quit sequence, never the shortcut.
      InstallerWizard w(0);
      QSignalSpy quit(&w, &TavenorWizard::quitApp);
      w.show();
      w.setCurrentWidget(w.end());
      w.end()->findChild<QCheckBox *>("shortcutCheckBox")->setChecked(true);
      w.close();
      QCOMPARE(quit.count(), 1);
      // Without a device the sequence ends within the close, which it then lets
      // through: the window goes only once quitApp() is out.
      QVERIFY(!w.isVisible());
      QVERIFY(!QFile::exists(desktopFile()));
      QVERIFY(!QFile::exists(desktopLinkPath()));
    }
  }

  void quitWaitsForTheStatisticsUpload() {
    // A cloud that takes the connection and answers only when the test says so.
    QTcpServer cloud;
    QVERIFY(cloud.listen(QHostAddress::LocalHost));
    TestCloudSettings::setApiHost(QStringLiteral("127.0.0.1:%1").arg(cloud.serverPort()));

    InstallerWizard w(0);
    DeviceLink link(w.deviceManager());
    QVERIFY(DeviceLink::identify(w.deviceManager()));
    setQuitWait(w, 60000);
    QSignalSpy quit(&w, &TavenorWizard::quitApp);
    w.quitRequest();
    QCOMPARE(quit.count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(cloud.hasPendingConnections(), 10000);
    QTcpSocket *upload = cloud.nextPendingConnection();
    QVERIFY(upload);
    QTest::qWait(200);
    QCOMPARE(quit.count(), 0);
    // The cloud goes: the call fails, which is its answer.
    upload->abort();
    QTRY_COMPARE_WITH_TIMEOUT(quit.count(), 1, 10000);
    QCOMPARE(w.deviceManager()->disconnectedForTesting(), 1);
    TestCloudSettings::setApiHost(QStringLiteral("127.0.0.1:9"));
  }

  void quitGivesUpOnASilentUpload() {
    QTcpServer cloud;  // accepts, never answers
    QVERIFY(cloud.listen(QHostAddress::LocalHost));
    TestCloudSettings::setApiHost(QStringLiteral("127.0.0.1:%1").arg(cloud.serverPort()));

    InstallerWizard w(0);
    DeviceLink link(w.deviceManager());
    QVERIFY(DeviceLink::identify(w.deviceManager()));
    setQuitWait(w, 300);
    QSignalSpy quit(&w, &TavenorWizard::quitApp);
    w.quitRequest();
    QCOMPARE(quit.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(quit.count(), 1, 10000);
    QTest::qWait(100);
    QCOMPARE(quit.count(), 1);  // the timer and the call do not both end it
    TestCloudSettings::setApiHost(QStringLiteral("127.0.0.1:9"));
  }

  // A fatal error while the quit waits for the upload: the user has closed the
  // program already, so the wait ends at once, without a box to answer and
  // without a second upload.
  void fatalErrorUnderTheQuitEndsTheWait() {
    QTcpServer cloud;  // accepts, never answers
    QVERIFY(cloud.listen(QHostAddress::LocalHost));
    TestCloudSettings::setApiHost(QStringLiteral("127.0.0.1:%1").arg(cloud.serverPort()));

    BoxAnswerer boxes;
    InstallerWizard w(0);
    DeviceLink link(w.deviceManager());
    QVERIFY(DeviceLink::identify(w.deviceManager()));
    setQuitWait(w, 60000);
    QSignalSpy quit(&w, &TavenorWizard::quitApp);
    w.show();
    w.close();
    QTRY_VERIFY_WITH_TIMEOUT(cloud.hasPendingConnections(), 10000);
    QTcpSocket *upload = cloud.nextPendingConnection();
    QVERIFY(upload);
    QCOMPARE(quit.count(), 0);
    emit w.deviceManager()->privateDeviceError(true, 514);
    QTRY_COMPARE_WITH_TIMEOUT(quit.count(), 1, 5000);
    QCOMPARE(boxes.count(), 0);
    QVERIFY(!cloud.hasPendingConnections());
    QVERIFY(!cloud.waitForNewConnection(0));
    TestCloudSettings::setApiHost(QStringLiteral("127.0.0.1:9"));
  }

  void quitHeldUntilReleased() {
    InstallerWizard w(0);
    QSignalSpy quit(&w, &TavenorWizard::quitApp);
    w.holdQuit();
    w.close();
    QCOMPARE(quit.count(), 0);
    QVERIFY(w.isQuitWaiting());
    w.releaseQuit();
    QCOMPARE(quit.count(), 1);
  }

  void fatalErrorShowsBothNumbersAndQuits_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("number");
    QTest::newRow("514") << 514 << "2/2";
    QTest::newRow("7") << 7 << "7/0";
    QTest::newRow("1538") << 1538 << "2/6";
  }
  void fatalErrorShowsBothNumbersAndQuits() {
    QFETCH(int, code);
    QFETCH(QString, number);
    BoxAnswerer boxes;
    InstallerWizard w(0);
    QSignalSpy quit(&w, &TavenorWizard::quitApp);
    w.show();
    emit w.deviceManager()->privateDeviceError(true, code);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.boxes()[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes.boxes()[0].text, ui(UiText::internalErrorPrefix) + number + ui(UiText::errorOccurredAdvice));
    QCOMPARE(quit.count(), 1);
  }

  void deviceErrorRestartsAtTheConnectionPage() {
    BoxAnswerer boxes;
    InstallerWizard w(0);
    w.show();
    w.setCurrentWidget(w.end());
    emit w.deviceManager()->privateDeviceError(false, 0);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.boxes()[0].icon, QMessageBox::Information);
    QCOMPARE(boxes.boxes()[0].text, ui(UiText::connectionLostRestart));
    QCOMPARE(w.currentPage(), w.connection());
    QCOMPARE(looks(w), (QStringList{"current", "todo", "todo"}));

    // The error routing is wired again, the manager's own chain too.
    w.setCurrentWidget(w.wifi());
    emit w.deviceManager()->privateDeviceError(false, 0);
    QCOMPARE(boxes.count(), 2);
    QCOMPARE(w.currentPage(), w.connection());

    // An interface change restarts there without the window's box; the
    // connection page gives its own notice.
    w.setCurrentWidget(w.wifi());
    emit w.deviceManager()->privateNetwInterfaceChange();
    QTRY_COMPARE(boxes.count(), 3);
    QCOMPARE(boxes.boxes()[2].text, ui(UiText::networkChangeRestart));
    QCOMPARE(w.currentPage(), w.connection());
  }

  // A scan record the manager's thread had already queued for the Wi-Fi page
  // when the device went away is stale once the window has cut the pages off:
  // it lands in no list.
  void queuedReplyLandsNowhereAfterADeviceError() {
    BoxAnswerer boxes;
    InstallerWizard w(0);
    DeviceManager *dm = w.deviceManager();
    w.show();
    w.setCurrentWidget(w.wifi());  // its scan waits for the device
    auto *list = w.wifi()->findChild<QListWidget *>(QStringLiteral("wifiList"));
    QVERIFY(list);
    bool sentinel = false;
    std::thread([&] {
      wifi_ap_t net = {};
      net.ssid_len = 4;
      net.security = 0x84;
      std::memcpy(net.ssid, "Home", 4);
      emit dm->wifiNewNetw(net);
      QMetaObject::invokeMethod(
          w.wifi(), [&sentinel] { sentinel = true; }, Qt::QueuedConnection);
    }).join();
    emit dm->privateDeviceError(false, 0);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(w.currentPage(), w.connection());
    QTRY_VERIFY(sentinel);
    QCOMPARE(list->count(), 0);
  }

  // However the connection page became current again, its refused grant still
  // reaches the window: page switches cut only the page protocol's requests.
  void refusedDeviceGrantEndsTheWizard_data() {
    QTest::addColumn<QString>("route");
    QTest::newRow("first entry") << "first";
    QTest::newRow("back from the Wi-Fi page") << "back";
    QTest::newRow("restart after a lost device") << "restart";
    QTest::newRow("restart after an interface change") << "change";
  }
  void refusedDeviceGrantEndsTheWizard() {
    QFETCH(QString, route);
    BoxAnswerer boxes;
    InstallerWizard w(0);
    QSignalSpy quit(&w, &TavenorWizard::quitApp);
    w.show();
    w.setCurrentWidget(w.connection());
    if (route != "first") w.setCurrentWidget(w.wifi());
    if (route == "back") w.setCurrentWidget(w.connection());
    if (route == "restart") emit w.deviceManager()->privateDeviceError(false, 0);
    if (route == "change") {
      emit w.deviceManager()->privateNetwInterfaceChange();
      QTRY_COMPARE(boxes.count(), 1);  // the connection page's own notice
    }
    QCOMPARE(w.currentPage(), w.connection());
    const int before = boxes.count();
    emit w.connection()->deviceGrantError();
    QCOMPARE(boxes.count(), before + 1);
    QCOMPARE(boxes.boxes()[before].icon, QMessageBox::Critical);
    QCOMPARE(boxes.boxes()[before].text, ui(UiText::deviceAuthenticationFailed));
    QCOMPARE(quit.count(), 1);
  }

  void deviceErrorWaitsForTheOpenBox() {
    BoxAnswerer boxes;
    InstallerWizard w(0);
    w.show();
    w.setCurrentWidget(w.wifi());
    DeviceManager *dm = w.deviceManager();

    int boxesWhileOpen = -1;
    WizardPage *pageWhileOpen = nullptr;
    boxes.push([&](QMessageBox *) {
      emit dm->privateDeviceError(false, 0);
      boxesWhileOpen = boxes.count();
      pageWhileOpen = w.currentPage();
      return QMessageBox::Ok;
    });
    const auto answer = SafeMessageBox::information(&w, "t", "first", dm, QMessageBox::Ok, QMessageBox::NoButton);
    // Held: nothing restarted under the open box.
    QCOMPARE(boxesWhileOpen, 1);
    QCOMPARE(pageWhileOpen, w.wifi());
    QCOMPARE(answer, QMessageBox::NoButton);  // the answer is void
    QCOMPARE(boxes.count(), 2);
    QCOMPARE(boxes.boxes()[1].text, ui(UiText::connectionLostRestart));
    QCOMPARE(w.currentPage(), w.connection());

    // The same through a box of the page's own making.
    w.setCurrentWidget(w.wifi());
    SafeMessageBox box(QMessageBox::Question, "t", "own", dm, QMessageBox::NoButton, nullptr);
    box.addButton(QMessageBox::Yes);
    boxes.push([&](QMessageBox *) {
      emit dm->privateNetwInterfaceChange();
      pageWhileOpen = w.currentPage();
      return QMessageBox::Yes;
    });
    QCOMPARE(box.exec(), -1);
    QCOMPARE(pageWhileOpen, w.wifi());
    QCOMPARE(w.currentPage(), w.connection());
    // The window shows no box for an interface change; the page's notice follows.
    QTRY_COMPARE(boxes.count(), 4);
    QCOMPARE(boxes.boxes()[3].text, ui(UiText::networkChangeRestart));

    // Nothing held: the answer stands.
    boxes.push(QMessageBox::No);
    QCOMPARE(SafeMessageBox::question(&w, "t", "q", dm, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes),
             QMessageBox::No);
  }

  // A question box inside another box: whatever the device manager held back
  // while the inner box was open voids both answers (the page must not act on
  // a lost device), and is delivered once, when the outer box closes. Each row
  // says what arrives before the inner box opens and while it is open, and
  // which kind of box the inner one is.
  void nestedBoxesDeliverOnceWhenTheLastCloses_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("inside");
    QTest::addColumn<bool>("ownBox");  // the inner box: exec() of a page's own box, else question()
    for (bool own : {false, true}) {
      const char *kind = own ? "exec" : "question";
      QTest::addRow("%s: error while both are open", kind) << ""
                                                           << "error" << own;
      QTest::addRow("%s: error before the inner box", kind) << "error"
                                                            << "" << own;
      QTest::addRow("%s: error before and again inside", kind) << "error"
                                                               << "error" << own;
      QTest::addRow("%s: interface change inside", kind) << ""
                                                         << "change" << own;
      QTest::addRow("%s: nothing held", kind) << ""
                                              << "" << own;
    }
  }
  void nestedBoxesDeliverOnceWhenTheLastCloses() {
    QFETCH(QString, before);
    QFETCH(QString, inside);
    QFETCH(bool, ownBox);
    BoxAnswerer boxes;
    InstallerWizard w(0);
    w.show();
    w.setCurrentWidget(w.wifi());
    DeviceManager *dm = w.deviceManager();
    // Until the restart, which drops every connection of the manager.
    QSignalSpy errors(dm, &DeviceManager::deviceError);
    QSignalSpy changes(dm, &DeviceManager::netwInterfaceChange);
    const auto arrive = [dm](const QString &what) {
      if (what == "error") emit dm->privateDeviceError(false, 0);
      if (what == "change") emit dm->privateNetwInterfaceChange();
    };

    int inner = 0;
    int deliveredAfterInner = -1;
    WizardPage *pageAfterInner = nullptr;
    boxes.push([&](QMessageBox *) {
      arrive(before);
      boxes.push([&](QMessageBox *) {
        arrive(inside);
        return QMessageBox::Yes;
      });
      if (ownBox) {
        SafeMessageBox box(QMessageBox::Question, "t", "inner", dm, QMessageBox::NoButton, nullptr);
        box.addButton(QMessageBox::Yes);
        box.addButton(QMessageBox::No);
        inner = box.exec();
      } else {
        inner = SafeMessageBox::question(&w, "t", "inner", dm, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
      }
      deliveredAfterInner = int(errors.count() + changes.count());
      pageAfterInner = w.currentPage();
      return QMessageBox::Ok;
    });
    const auto outer = SafeMessageBox::information(&w, "t", "outer", dm, QMessageBox::Ok, QMessageBox::NoButton);

    // While the outer box was still open nothing was delivered.
    QCOMPARE(deliveredAfterInner, 0);
    QCOMPARE(pageAfterInner, w.wifi());
    const bool held = !before.isEmpty() || !inside.isEmpty();
    if (!held) {
      QCOMPARE(inner, int(QMessageBox::Yes));
      QCOMPARE(outer, QMessageBox::Ok);
      QCOMPARE(boxes.count(), 2);
      QCOMPARE(w.currentPage(), w.wifi());
      return;
    }
    QCOMPARE(inner, ownBox ? -1 : int(QMessageBox::NoButton));
    QCOMPARE(outer, QMessageBox::NoButton);
    QCOMPARE(w.currentPage(), w.connection());
    if (before == "error" || inside == "error") {
      // One connection-lost box, however many errors were held.
      QCOMPARE(boxes.count(), 3);
      QCOMPARE(boxes.boxes()[2].text, ui(UiText::connectionLostRestart));
    } else {
      QTRY_COMPARE(boxes.count(), 3);  // the connection page's own notice
      QCOMPARE(boxes.boxes()[2].text, ui(UiText::networkChangeRestart));
    }
  }

  void fatalErrorOpensOnTopAtOnce() {
    BoxAnswerer boxes;
    InstallerWizard w(0);
    QSignalSpy quit(&w, &TavenorWizard::quitApp);
    w.show();
    DeviceManager *dm = w.deviceManager();
    int boxesWhileOpen = -1;
    boxes.push([&](QMessageBox *) {
      emit dm->privateDeviceError(true, 514);
      boxesWhileOpen = boxes.count();
      return QMessageBox::Ok;
    });
    QCOMPARE(SafeMessageBox::information(&w, "t", "open", dm, QMessageBox::Ok, QMessageBox::NoButton), QMessageBox::Ok);
    // The fatal box came and went while the first one was open.
    QCOMPARE(boxesWhileOpen, 2);
    QCOMPARE(boxes.boxes()[1].icon, QMessageBox::Critical);
    QCOMPARE(quit.count(), 1);
  }

  // Once the quit has begun (the box of a fatal error or a refused grant, the
  // wait for the statistics upload), a device error or an interface change that
  // still comes in restarts nothing: no box, no connection page, and the
  // upload's end still ends the program.
  void noRestartOnceTheQuitHasBegun_data() {
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("change");
    for (const char *when : {"fatal box", "grant box", "upload"}) {
      const char *how = QByteArray(when) == "upload" ? "during the" : "held by the";
      QTest::addRow("error %s %s", how, when) << QString::fromLatin1(when) << false;
      QTest::addRow("interface change %s %s", how, when) << QString::fromLatin1(when) << true;
    }
  }
  void noRestartOnceTheQuitHasBegun() {
    QFETCH(QString, when);
    QFETCH(bool, change);
    QTcpServer cloud;  // takes the upload, answers when the test says so
    QVERIFY(cloud.listen(QHostAddress::LocalHost));
    TestCloudSettings::setApiHost(QStringLiteral("127.0.0.1:%1").arg(cloud.serverPort()));
    BoxAnswerer boxes;
    InstallerWizard w(0);
    DeviceManager *dm = w.deviceManager();
    QSignalSpy quit(&w, &TavenorWizard::quitApp);
    const auto arrive = [dm, change] {
      if (change)
        emit dm->privateNetwInterfaceChange();
      else
        emit dm->privateDeviceError(false, 0);
    };

    // The grant is refused on the connection page, where a restart shows its box.
    WizardPage *shown = when == "grant box" ? static_cast<WizardPage *>(w.connection()) : w.wifi();
    if (when != "upload") {
      w.setCurrentWidget(shown);
      boxes.push([&](QMessageBox *) {
        arrive();
        return QMessageBox::Ok;
      });
      if (when == "fatal box")
        emit dm->privateDeviceError(true, 514);
      else
        emit w.connection()->deviceGrantError();
      QCOMPARE(quit.count(), 1);  // no device identity: the quit ends at once
    } else {
      DeviceLink link(dm);
      QVERIFY(DeviceLink::identify(dm));
      w.setCurrentWidget(w.wifi());
      setQuitWait(w, 60000);
      w.quitRequest();
      QTRY_VERIFY_WITH_TIMEOUT(cloud.hasPendingConnections(), 10000);
      QTcpSocket *upload = cloud.nextPendingConnection();
      QVERIFY(upload);
      arrive();
      QCOMPARE(quit.count(), 0);
      upload->abort();
      QTRY_COMPARE_WITH_TIMEOUT(quit.count(), 1, 10000);
    }
    QTest::qWait(50);  // a notice the connection page would queue
    QCOMPARE(w.currentPage(), shown);
    QCOMPARE(boxes.count(), when == "upload" ? 0 : 1);
    QCOMPARE(quit.count(), 1);
    TestCloudSettings::setApiHost(QStringLiteral("127.0.0.1:9"));
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
