// Return on a focused push button of the window presses it, as Space does and
// as on the rest of the desktop; Enter on the keypad as well. Elsewhere it
// presses the page's forward button (the keyboard test has those cases). A button that is
// disabled, as every page's is once the wizard is closed, is not pressed.
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <functional>

#include "DesktopShortcut.h"
#include "Installation.h"
#include "QuitRun.h"
#include "SimRequests.h"
#include "StaticIpWidget.h"
#include "WizardRig.h"
#include "netcom_records.h"

using namespace e2e;

namespace {

const QString kHome = QStringLiteral("Tavenor-Home");
const QString kKey = QStringLiteral("correct horse battery");

WizardRig::Options withoutPictures() {
  WizardRig::Options o;
  o.pictures = false;
  return o;
}

// The wizard before its start: the networks around, the box that greets the
// relay answered.
struct Setup {
  WizardRig rig{withoutPictures()};
  Installation in{rig};
  Setup() {
    rig.device().edit([](rozir_sim::Script &s) {
      s.aps = {accessPoint(kHome.toUtf8(), kWpa2, 70), accessPoint("Neighbours", kWpa2, 40),
               accessPoint("Hidden-Attic", kWpa2, 50)};
    });
    rig.answer(ui(UiText::relayDetected), QMessageBox::Ok);
  }

  std::function<bool()> pressed;

  // Takes the installation to where `button` is enabled, gives it the focus and
  // says what its press does: `pressed` turns true. Null when it got nowhere.
  QPushButton *reach(const QString &button) {
    InstallerWizard &w = rig.wizard();
    WifiPage *wifi = w.wifi();
    QPushButton *target = nullptr;
    if (button == QLatin1String("welcome-next")) {
      rig.start();
      if (!in.waitOn([&] { return Installation::nextEnabled(w.welcome()); }, "welcome page ready")) return nullptr;
      target = w.welcome()->nextButton();
      pressed = [&w] { return w.currentPage() == w.connection(); };
    } else if (button == QLatin1String("search")) {
      if (!in.throughWelcome() || !in.scanShows(kHome)) return nullptr;
      target = child<QPushButton>(wifi, "searchButton");
      const int before = requestCount(rig.device().sim(), NETCOM_REC_WIFI_SCAN_ALL);
      pressed = [this, before] { return requestCount(rig.device().sim(), NETCOM_REC_WIFI_SCAN_ALL) > before; };
    } else if (button == QLatin1String("hidden-search")) {
      if (!in.throughWelcome() || !in.scanShows(kHome)) return nullptr;
      child<QCheckBox>(wifi, "hiddenCheckBox")->click();
      QTest::keyClicks(child<QLineEdit>(wifi, "ssidEdit"), QStringLiteral("Hidden-Attic"));
      target = child<QPushButton>(wifi, "hiddenSearchButton");
      pressed = [this] { return requestCount(rig.device().sim(), NETCOM_REC_WIFI_SCAN_SSID) > 0; };
    } else if (button == QLatin1String("connect")) {
      if (!in.throughWelcome()) return nullptr;
      target = in.chooseAndType(kHome, kKey);
      pressed = [this] { return requestCount(rig.device().sim(), NETCOM_REC_WIFI_JOIN) > 0; };
    } else if (button == QLatin1String("static-connect") || button == QLatin1String("back")) {
      rig.device().edit([](rozir_sim::Script &s) { s.dhcpStatus = -1; });
      if (!in.throughWelcome() || !in.join(kHome, kKey)) return nullptr;
      auto *panel = child<StaticIpWidget>(wifi, "staticIpWidget");
      auto *connect = child<QPushButton>(wifi, "connectButton");
      if (!in.waitOn([&] { return panel->isVisible() && connect->isEnabled(); }, "static panel ready")) return nullptr;
      if (button == QLatin1String("back")) {
        target = child<QPushButton>(wifi, "backButton");
        pressed = [panel] { return panel->isHidden(); };
      } else {
        target = connect;
        const int before = requestCount(rig.device().sim(), NETCOM_REC_WIFI_JOIN);
        pressed = [this, before] { return requestCount(rig.device().sim(), NETCOM_REC_WIFI_JOIN) > before; };
      }
    } else if (button == QLatin1String("finish")) {
      if (!in.throughWelcome() || !in.join(kHome, kKey)) return nullptr;
      if (!in.waitOn([&] { return w.end()->step() == MyEndPage::Final && Installation::nextEnabled(w.end()); },
                     "final screen"))
        return nullptr;
      child<QCheckBox>(w.end(), "shortcutCheckBox")->setChecked(true);
      target = w.end()->nextButton();
      pressed = [] { return QFile::exists(desktopShortcutPath()); };
    }
    if (!target || !in.waitOn([&] { return target->isVisible() && target->isEnabled(); }, "button enabled"))
      return nullptr;
    target->setFocus(Qt::TabFocusReason);
    return target;
  }
};

}  // namespace

class ReturnKeyTest : public QObject {
  Q_OBJECT

 private slots:
  void returnPressesTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    const int none = Qt::NoModifier, keypad = Qt::KeypadModifier;
    QTest::newRow("welcome Next") << "welcome-next" << int(Qt::Key_Return) << none;
    QTest::newRow("welcome Next, keypad Enter") << "welcome-next" << int(Qt::Key_Enter) << keypad;
    QTest::newRow("Wi-Fi search") << "search" << int(Qt::Key_Return) << none;
    QTest::newRow("hidden network search") << "hidden-search" << int(Qt::Key_Return) << none;
    QTest::newRow("Connect") << "connect" << int(Qt::Key_Return) << none;
    QTest::newRow("Connect on the static panel") << "static-connect" << int(Qt::Key_Return) << none;
    QTest::newRow("Back from the static panel") << "back" << int(Qt::Key_Return) << none;
    QTest::newRow("Finish") << "finish" << int(Qt::Key_Return) << none;
    QTest::newRow("Finish, keypad Enter") << "finish" << int(Qt::Key_Enter) << keypad;
  }

  void returnPressesTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Setup setup;
    QPushButton *target = setup.reach(button);
    QVERIFY2(target, qPrintable(setup.in.failure));
    QVERIFY(!setup.pressed());
    QCOMPARE(setup.rig.wizard().focusWidget(), target);
    QSignalSpy clicked(target, &QPushButton::clicked);
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(clicked.count(), 1);
    QVERIFY2(setup.in.waitOn(setup.pressed, "the button's effect"), qPrintable(setup.in.failure));
  }

  // Return where a control takes it does only that: in the key field it
  // presses Connect once. The final screen's check box takes none: Return
  // there leaves it as it is and presses Finish, the page's forward button.
  void returnElsewhereKeepsItsWay() {
    Setup setup;
    WizardRig &rig = setup.rig;
    Installation &in = setup.in;
    InstallerWizard &w = rig.wizard();
    QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
    QPushButton *connect = in.chooseAndType(kHome, kKey);
    QVERIFY2(connect, qPrintable(in.failure));
    auto *keyEdit = child<QLineEdit>(w.wifi(), "keyEdit");
    keyEdit->setFocus(Qt::TabFocusReason);
    QSignalSpy connectClicked(connect, &QPushButton::clicked);
    QTest::keyClick(keyEdit, Qt::Key_Return);
    QCOMPARE(connectClicked.count(), 1);

    QVERIFY2(in.waitOn([&] { return w.end()->step() == MyEndPage::Final && Installation::nextEnabled(w.end()); },
                       "final screen"),
             qPrintable(in.failure));
    auto *box = child<QCheckBox>(w.end(), "shortcutCheckBox");
    const bool ticked = box->isChecked();
    box->setFocus(Qt::TabFocusReason);
    QSignalSpy finishClicked(w.end()->nextButton(), &QPushButton::clicked);
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(box->isChecked(), ticked);
    QCOMPARE(finishClicked.count(), 1);
    QVERIFY(w.isQuitting());
  }

  // Nothing is pressed by Return on a disabled button, nor on any button once
  // the wizard is closed: the quit runs to its end with its one upload.
  void returnPressesNothingOnAnIdleButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("close");
    QTest::newRow("Connect, disabled") << "connect" << false;
    QTest::newRow("Connect, after the close") << "connect" << true;
    QTest::newRow("Finish, after the close") << "finish" << true;
  }

  void returnPressesNothingOnAnIdleButton() {
    QFETCH(QString, button);
    QFETCH(bool, close);
    Setup setup;
    QPushButton *target = setup.reach(button);
    QVERIFY2(target, qPrintable(setup.in.failure));
    QSignalSpy clicked(target, &QPushButton::clicked);

    if (!close) {
      target->setEnabled(false);
      QTest::keyClick(target, Qt::Key_Return);
      QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
      QCOMPARE(clicked.count(), 0);
      QVERIFY(!setup.pressed());
      return;
    }
    WizardRig &rig = setup.rig;
    const Ending e = closeAndRun(rig, [&] {
      rig.wizard().close();
      QTest::keyClick(target, Qt::Key_Return);
      QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
    });
    const QString wrong = endedWell(e, rig, 1);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(clicked.count(), 0);
    QVERIFY(!setup.pressed());
  }
};

QTEST_MAIN(ReturnKeyTest)
#include "return_key_test.moc"
