// The wizard by keyboard alone, in the real window: where each page puts the
// focus and what Return does there, the links of the texts reached by Tab and
// followed by Return, and mnemonics that never clash, in every language.
#include <QApplication>
#include <QDesktopServices>
#include <QSignalSpy>
#include <QStyleOption>
#include <QTest>
#include <QUrl>

#include <functional>

#include "IPField.h"
#include "Installation.h"
#include "Mnemonics.h"
#include "SimRequests.h"
#include "StaticIpWidget.h"
#include "WizardRig.h"
#include "WizardSettings.h"
#include "netcom_records.h"

using namespace e2e;

namespace {

const QString kHome = QStringLiteral("Tavenor-Home");
const QString kKey = QStringLiteral("correct horse battery");
const QString kCafe = QStringLiteral("Cafe Corner");
const QString kNeighbours = QStringLiteral("Neighbours");
constexpr uint8_t kWep = 0x20;

// What the desktop was asked to open.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  UrlCatcher() {
    for (const char *scheme : {"http", "https"}) QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
  }
  ~UrlCatcher() override {
    for (const char *scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
  }
  QList<QUrl> opened;

 public slots:
  void open(const QUrl &url) { opened << url; }
};

WizardRig::Options flow(const QString &name, const QString &locale = QStringLiteral("en_US")) {
  WizardRig::Options o;
  o.flow = name;
  o.locale = locale;
  return o;
}

void networksAround(WizardRig &rig) {
  rig.device().edit([](rozir_sim::Script &s) {
    s.aps = {accessPoint(kHome.toUtf8(), kWpa2, 70), accessPoint(kNeighbours.toUtf8(), kWep, 41),
             accessPoint(kCafe.toUtf8(), kOpen, 30)};
  });
  rig.answer(ui(UiText::relayDetected), QMessageBox::Ok);
}

void ipMatchRefused() { WizardRig::cloud().setReply("/api/associateifipmatch", testcloud::Reply::error(33)); }

QWidget *focused(QWidget *window) { return window->focusWidget(); }

// The focus is on `w` and drawn: the styles mark it only after a focus change
// by keyboard, which the window then carries.
QString focusMissing(QWidget *w) {
  if (!w) return QStringLiteral("no widget");
  QWidget *now = w->window()->focusWidget();
  if (now != w)
    return QStringLiteral("focus on %1, not %2")
        .arg(now ? now->objectName() : QStringLiteral("nothing"), w->objectName());
  QStyleOption option;
  option.initFrom(w);
  if (!(option.state & QStyle::State_HasFocus)) return QStringLiteral("%1 has no focus").arg(w->objectName());
  if (!(option.state & QStyle::State_KeyboardFocusChange))
    return QStringLiteral("the focus on %1 is not drawn").arg(w->objectName());
  return QString();
}

// Tab (or Shift+Tab) from wherever the focus is until it is on `target`, as
// a user presses it; false when a round of the chain never gets there.
bool tabTo(QWidget *target, bool backward = false) {
  QWidget *window = target->window();
  for (int i = 0; i < 40; ++i) {
    if (focused(window) == target) return true;
    QWidget *from = focused(window) ? focused(window) : window;
    QTest::keyClick(from, backward ? Qt::Key_Backtab : Qt::Key_Tab, backward ? Qt::ShiftModifier : Qt::NoModifier);
  }
  return focused(window) == target;
}

void activate(QWidget *window) {
  QApplication::setActiveWindow(window);
  QVERIFY(QTest::qWaitForWindowActive(window));
}

// Through a join to the end page, whose address match the cloud refuses: the
// association dialog asks for a login. Null when it did not open.
AssociationDialog *loginDialog(WizardRig &rig, Installation &in) {
  networksAround(rig);
  ipMatchRefused();
  if (!in.throughWelcome() || !in.join(kHome, kKey)) return nullptr;
  AssociationDialog *dialog = rig.wizard().end()->dialog();
  return in.waitOn([&] { return dialog->isVisible(); }, "association dialog") ? dialog : nullptr;
}

}  // namespace

class KeyboardTest : public QObject {
  Q_OBJECT

 private slots:
  // Each page starts with its focus, drawn, where its user goes next, and
  // Return there does what that control is for.
  void firstFocusAndReturn_data() {
    QTest::addColumn<QString>("where");
    QTest::newRow("welcome: Next") << "welcome";
    QTest::newRow("welcome, a newer wizard required: its download link") << "outdated";
    QTest::newRow("Wi-Fi: the list, no network chosen") << "list";
    QTest::newRow("Wi-Fi: the key of a chosen network") << "key";
    QTest::newRow("hidden network not found: its name") << "not-found";
    QTest::newRow("static panel: open network, DHCP fails") << "static-open";
    QTest::newRow("static panel: the check fails with dns") << "static-dns";
    QTest::newRow("static panel: after the WEP question") << "static-wep";
    QTest::newRow("final screen: Finish") << "final";
  }

  void firstFocusAndReturn() {
    QFETCH(QString, where);
    UrlCatcher desktop;
    WizardRig rig(flow(QStringLiteral("firstFocus-") + where));
    if (where == QLatin1String("outdated"))
      WizardRig::cloud().setReply(WizardSettings::minVersionUrl().path().toStdString(),
                                  testcloud::Reply::text(" 28001\r\n"));
    networksAround(rig);
    Installation in(rig);
    InstallerWizard &w = rig.wizard();
    WifiPage *wifi = w.wifi();
    auto *list = child<QListWidget>(wifi, "wifiList");
    auto *panel = child<StaticIpWidget>(wifi, "staticIpWidget");
    auto *connectButton = child<QPushButton>(wifi, "connectButton");
    auto joins = [&] { return requestCount(rig.device().sim(), NETCOM_REC_WIFI_JOIN); };

    rig.start();
    activate(&w);
    QWidget *expected = nullptr;
    std::function<bool()> returnDid;
    if (where == QLatin1String("welcome")) {
      QVERIFY2(in.waitOn([&] { return Installation::nextEnabled(w.welcome()); }, "welcome ready"),
               qPrintable(in.failure));
      expected = w.welcome()->nextButton();
      returnDid = [&] { return w.currentPage() == w.connection(); };
    } else if (where == QLatin1String("outdated")) {
      auto *status = child<QLabel>(w.welcome(), "statusLabel");
      QVERIFY2(in.waitOn([&] { return status->text().contains(WizardSettings::downloadPageUrl()); }, "the link"),
               qPrintable(in.failure));
      expected = status;
      returnDid = [&] { return desktop.opened == QList<QUrl>{QUrl(WizardSettings::downloadPageUrl())}; };
    } else if (where == QLatin1String("final")) {
      QVERIFY(rig.clickNext());
      QVERIFY2(in.join(kHome, kKey), qPrintable(in.failure));
      QVERIFY2(in.waitOn([&] { return w.end()->step() == MyEndPage::Final && Installation::nextEnabled(w.end()); },
                         "final screen"),
               qPrintable(in.failure));
      expected = w.end()->nextButton();
      returnDid = [&] { return w.isQuitting(); };
    } else {
      QVERIFY(in.waitOn([&] { return Installation::nextEnabled(w.welcome()); }, "welcome ready"));
      QVERIFY(rig.clickNext());
      QVERIFY2(in.scanShows(kHome), qPrintable(in.failure));
      if (where == QLatin1String("list")) {
        expected = list;
        // The list keeps Return for its own items: with none chosen nothing joins.
        returnDid = [&] { return !list->currentItem() && !connectButton->isEnabled() && joins() == 0; };
      } else if (where == QLatin1String("key")) {
        // The arrows choose as before; a secured network asks for its key.
        activate(&w);
        QVERIFY2(focusMissing(list).isEmpty(), qPrintable(focusMissing(list)));
        QTest::keyClick(list, Qt::Key_Down);
        QVERIFY(list->currentItem());
        expected = child<QLineEdit>(wifi, "keyEdit");
        QCOMPARE(list->currentItem()->text(), kHome);
        QTest::keyClicks(expected, kKey);
        returnDid = [&] { return joins() == 1; };
      } else if (where == QLatin1String("not-found")) {
        child<QCheckBox>(wifi, "hiddenCheckBox")->click();
        auto *ssid = child<QLineEdit>(wifi, "ssidEdit");
        QTest::keyClicks(ssid, QStringLiteral("Nowhere"));
        child<QPushButton>(wifi, "hiddenSearchButton")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(focused(&w), Qt::Key_Return);
        auto *status = child<QLabel>(wifi, "statusLabel");
        QVERIFY2(in.waitOn([&] { return status->text() == ui(UiText::networkNotFound); }, "not found"),
                 qPrintable(in.failure));
        expected = ssid;
        const int searches = requestCount(rig.device().sim(), NETCOM_REC_WIFI_SCAN_SSID);
        returnDid = [&, searches] { return requestCount(rig.device().sim(), NETCOM_REC_WIFI_SCAN_SSID) > searches; };
      } else {
        QString ssid = kCafe, key;
        rig.device().edit([&](rozir_sim::Script &s) {
          if (where == QLatin1String("static-dns")) {
            s.checkStatus = NETCOM_WIFI_CHECK_NO_DNS;
            s.dhcpConfig = {{192, 168, 77, 50}, {255, 255, 255, 0}, {192, 168, 77, 1}, {192, 168, 77, 1}, {}};
          } else {
            s.dhcpStatus = -1;
          }
        });
        if (where == QLatin1String("static-dns")) {
          ssid = kHome;
          key = kKey;
        } else if (where == QLatin1String("static-wep")) {
          ssid = kNeighbours;
          key = QStringLiteral("Rozir");
          // The box's second choice is the one taken.
          rig.whileOpen(ui(UiText::noDhcpChooseAction), [] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
              box->setDefaultButton(box->findChild<QPushButton *>(QStringLiteral("setStaticIpButton")));
          });
        }
        QVERIFY2(in.join(ssid, key), qPrintable(in.failure));
        QVERIFY2(in.waitOn([&] { return panel->isVisible() && connectButton->isEnabled(); }, "static panel"),
                 qPrintable(in.failure));
        // Filled from the computer's network: the address comes first.
        expected = panel->ipField->octet(0);
        const int before = joins();
        returnDid = [&, before] { return joins() > before; };
      }
    }
    // As the desktop does once the boxes on the way closed.
    activate(&w);
    QVERIFY2(in.waitOn([&] { return focusMissing(expected).isEmpty(); }, "the first focus"),
             qPrintable(focusMissing(expected)));
    rig.shot(QStringLiteral("first-focus"));
    QTest::keyClick(expected, Qt::Key_Return);
    QVERIFY2(in.waitOn(returnDid, "what Return does"), qPrintable(in.failure));
  }

  // Tab goes through the Wi-Fi page from top to bottom and round again, over
  // what is hidden or disabled.
  void wifiTabOrderIsTopToBottom() {
    WizardRig rig(flow(QStringLiteral("wifiTabOrder")));
    networksAround(rig);
    Installation in(rig);
    InstallerWizard &w = rig.wizard();
    QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
    QVERIFY2(in.chooseAndType(kHome, kKey), qPrintable(in.failure));
    activate(&w);
    const QStringList order{"searchButton", "wifiList", "hiddenCheckBox", "keyEdit", "connectButton"};
    child<QWidget>(w.wifi(), "searchButton")->setFocus(Qt::TabFocusReason);
    QStringList seen;
    for (int i = 0; i <= order.size(); ++i) {
      seen << focused(&w)->objectName();
      QTest::keyClick(focused(&w), Qt::Key_Tab);
    }
    QCOMPARE(seen, order + QStringList{order.first()});
  }

  // Return on a control that takes no Return, or on no control, presses the
  // page's forward button when it is enabled; the control stays as it was.
  void returnWhereNoControlTakesIt_data() {
    QTest::addColumn<bool>("welcome");
    QTest::newRow("the welcome page's statistics box") << true;
    QTest::newRow("the final screen's shortcut box") << false;
  }

  void returnWhereNoControlTakesIt() {
    QFETCH(bool, welcome);
    WizardRig rig(flow(QStringLiteral("returnOnABox")));
    networksAround(rig);
    Installation in(rig);
    InstallerWizard &w = rig.wizard();
    rig.start();
    activate(&w);
    QVERIFY(in.waitOn([&] { return Installation::nextEnabled(w.welcome()); }, "welcome ready"));
    WizardPage *page = w.welcome();
    QCheckBox *box = child<QCheckBox>(page, "statisticsCheckBox");
    if (!welcome) {
      QVERIFY(rig.clickNext());
      QVERIFY2(in.join(kHome, kKey), qPrintable(in.failure));
      page = w.end();
      QVERIFY2(in.waitOn([&] { return w.end()->step() == MyEndPage::Final && Installation::nextEnabled(page); },
                         "final screen"),
               qPrintable(in.failure));
      box = child<QCheckBox>(page, "shortcutCheckBox");
    }
    QVERIFY(tabTo(box));
    const bool ticked = box->isChecked();
    QSignalSpy forward(page->nextButton(), &QPushButton::clicked);
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(forward.count(), 1);
    QCOMPARE(box->isChecked(), ticked);
    if (welcome) QVERIFY(in.reached(w.connection(), "connection page"));
  }

  // The final screen's access link, after a cancelled login: reached by Tab
  // and Shift+Tab, followed by Return, which opens the dialog every time.
  void accessLinkByKeyboard() {
    WizardRig rig(flow(QStringLiteral("accessLink")));
    Installation in(rig);
    InstallerWizard &w = rig.wizard();
    AssociationDialog *dialog = loginDialog(rig, in);
    QVERIFY2(dialog, qPrintable(in.failure));
    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY2(in.waitOn([&] { return w.end()->step() == MyEndPage::Final && Installation::nextEnabled(w.end()); },
                       "final screen"),
             qPrintable(in.failure));
    // As the desktop does when a dialog closes.
    activate(&w);
    QVERIFY2(focusMissing(w.end()->nextButton()).isEmpty(), qPrintable(focusMissing(w.end()->nextButton())));
    auto *link = child<QLabel>(w.end(), "accessLinkLabel");
    QVERIFY(link->isVisible());
    for (int round = 0; round < 2; ++round) {
      // Forward from Finish the first time, backward the second.
      QVERIFY2(tabTo(link, round == 1), qPrintable(focusMissing(link)));
      if (round == 0) rig.shot(QStringLiteral("access-link-focused"));
      QTest::keyClick(link, Qt::Key_Return);
      QVERIFY2(in.waitOn([&] { return dialog->isVisible(); }, "the dialog again"), qPrintable(in.failure));
      QTest::keyClick(dialog, Qt::Key_Escape);
      QVERIFY2(in.waitOn([&] { return !dialog->isVisible() && w.end()->step() == MyEndPage::Final; }, "closed"),
               qPrintable(in.failure));
      activate(&w);
      // Back where the user left it.
      QCOMPARE(focused(&w), static_cast<QWidget *>(link));
      if (round == 0) QTest::keyClick(link, Qt::Key_Tab);
    }
  }

  // The dialog's sign-up link and, once logged in, the final screen's link to
  // the web application go to the desktop by Tab and Return (Enter the second).
  void linksGoToTheDesktopByKeyboard() {
    UrlCatcher desktop;
    WizardRig rig(flow(QStringLiteral("signUpLink")));
    Installation in(rig);
    InstallerWizard &w = rig.wizard();
    AssociationDialog *dialog = loginDialog(rig, in);
    QVERIFY2(dialog, qPrintable(in.failure));
    activate(dialog);
    auto *email = child<QLineEdit>(dialog, "emailEdit");
    QCOMPARE(focused(dialog), static_cast<QWidget *>(email));

    auto *intro = child<QLabel>(dialog, "introLabel");
    QVERIFY(tabTo(intro, true));
    rig.shot(QStringLiteral("sign-up-link-focused"), dialog);
    QTest::keyClick(intro, Qt::Key_Return);
    QCOMPARE(desktop.opened, QList<QUrl>{QUrl(QStringLiteral("https://") + WizardSettings::accountHost() +
                                              QStringLiteral("/access/signup"))});
    QVERIFY(dialog->isVisible());

    // The fields by their mnemonics, then Return associates.
    QTest::keyClick(dialog, QKeySequence::mnemonic(ui(UiText::emailLabel))[0].key(), Qt::AltModifier);
    QCOMPARE(focused(dialog), static_cast<QWidget *>(email));
    QTest::keyClicks(email, QStringLiteral("ana@example.org"));
    QTest::keyClick(dialog, QKeySequence::mnemonic(ui(UiText::passwordLabel))[0].key(), Qt::AltModifier);
    QCOMPARE(focused(dialog), static_cast<QWidget *>(child<QLineEdit>(dialog, "passwordEdit")));
    QTest::keyClicks(focused(dialog), QStringLiteral("secret"));
    QTest::keyClick(focused(dialog), Qt::Key_Return);
    QVERIFY2(in.waitOn([&] { return w.end()->step() == MyEndPage::Final && Installation::nextEnabled(w.end()); },
                       "final screen"),
             qPrintable(in.failure));
    activate(&w);
    auto *status = child<QLabel>(w.end(), "statusLabel");
    QVERIFY(tabTo(status));
    QTest::keyClick(status, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(desktop.opened.size(), 2);
    QCOMPARE(desktop.opened.last(), QUrl(WizardSettings::webAppUrl()));
    QVERIFY(!w.isQuitting());
  }

  // A box's support link is on its Tab chain too, while the box keeps its
  // first focus on its button.
  void supportLinkInABox() {
    UrlCatcher desktop;
    WizardRig rig(flow(QStringLiteral("supportLink")));
    networksAround(rig);
    rig.device().edit([](rozir_sim::Script &s) { s.checkStatus = NETCOM_WIFI_CHECK_NO_CLOUD; });
    QString wrong = QStringLiteral("box never open");
    rig.whileOpen(
        ui(UiText::cloudServicesUnreachable),
        [&] {
          auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
          if (!box) return;
          wrong.clear();
          QApplication::setActiveWindow(box);
          if (!QTest::qWaitForWindowActive(box)) wrong = QStringLiteral("the box never active");
          if (!qobject_cast<QPushButton *>(box->focusWidget()))
            wrong = QStringLiteral("the box starts off its button, on ") +
                    (box->focusWidget() ? box->focusWidget()->metaObject()->className() : "nothing");
          auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
          if (!tabTo(label)) wrong = QStringLiteral("the link is off the Tab chain");
          QTest::keyClick(label, Qt::Key_Return);
        },
        QMessageBox::Ok);
    Installation in(rig);
    QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
    QVERIFY2(in.join(kHome, kKey), qPrintable(in.failure));
    QVERIFY(rig.waitForBoxes(2));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(desktop.opened, QList<QUrl>{QUrl(QStringLiteral("https://") + WizardSettings::supportHost())});
  }

  // No two controls of a window share a mnemonic, in any language (Qt's own
  // Back, Next and Finish included); the check boxes, the key and login
  // labels and the dialog's Cancel have one.
  void mnemonicsDoNotClash_data() {
    QTest::addColumn<QString>("locale");
    for (const char *name : uiLanguageNames) QTest::newRow(name) << QString::fromLatin1(name);
  }

  void mnemonicsDoNotClash() {
    QFETCH(QString, locale);
    WizardRig rig(flow(QStringLiteral("mnemonics"), locale));
    InstallerWizard &w = rig.wizard();
    AssociationDialog *dialog = w.end()->dialog();
    const QList<QWidget *> windows{w.welcome(), w.connection(), w.wifi(), w.end(), dialog};
    for (QWidget *window : windows) {
      QList<QWidget *> controls = window->findChildren<QWidget *>();
      // The dialog over the end page is a window of its own.
      if (window != dialog) controls.removeIf([dialog](QWidget *c) { return dialog->isAncestorOf(c); });
      const QString shared = sharedMnemonic(controls);
      QVERIFY2(shared.isEmpty(), qPrintable(window->objectName() + QStringLiteral(": ") + shared));
    }
    auto labelOf = [](QWidget *window, const char *buddy) -> QWidget * {
      for (QLabel *l : window->findChildren<QLabel *>())
        if (l->buddy() && l->buddy()->objectName() == QLatin1String(buddy)) return l;
      return nullptr;
    };
    const QList<QWidget *> required{child<QWidget>(w.welcome(), "statisticsCheckBox"),
                                    child<QWidget>(w.end(), "shortcutCheckBox"),
                                    child<QWidget>(w.wifi(), "hiddenCheckBox"),
                                    labelOf(w.wifi(), "keyEdit"),
                                    labelOf(dialog, "emailEdit"),
                                    labelOf(dialog, "passwordEdit"),
                                    child<QWidget>(dialog, "cancelButton")};
    for (QWidget *control : required) {
      QVERIFY(control);
      QVERIFY2(!mnemonicOf(control).isEmpty(), qPrintable(control->objectName() + QStringLiteral(" has none")));
    }

    // The pictures of this language: each of these controls as it shows.
    networksAround(rig);
    ipMatchRefused();
    Installation in(rig);
    QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
    QVERIFY2(in.join(kHome, kKey), qPrintable(in.failure));
    QVERIFY2(in.waitOn([&] { return dialog->isVisible(); }, "association dialog"), qPrintable(in.failure));
    rig.shot(QStringLiteral("association"), dialog);
    dialog->reject();
    QVERIFY2(in.finish(true), qPrintable(in.failure));
  }
};

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
