// Once the wizard is closed, its window stays up while the statistics upload is
// on its way (here the cloud answers it after 3 s), and the user may still
// click. A click 1 s after the close on any control that starts work, on a page
// or in a dialog, must start nothing: the device sees no record but the quit's
// own Wi-Fi release (and the keep-alive), the cloud nothing but the one upload,
// and the program ends by itself with 0.
//
// Each row waits for the slow upload in real time: CTest runs every row as an
// entry of its own ("function:row"), side by side.
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstring>

#include "AssociationDialog.h"
#include "DesktopShortcut.h"
#include "Installation.h"
#include "MfgTestDialog.h"
#include "MfgTestPage.h"
#include "QuitRun.h"
#include "StaticIpWidget.h"
#include "WizardRig.h"
#include "netcom_records.h"

using namespace e2e;

namespace {

const QString kHome = QStringLiteral("Tavenor-Home");
const QString kKey = QStringLiteral("correct horse battery");
constexpr int kUploadAnswerMs = 3000;
constexpr int kClickAfterMs = 1000;

QString recordTypes(const std::vector<rozir_sim::Record> &records, size_t from) {
  QStringList out;
  for (size_t i = from; i < records.size(); ++i)
    out << QStringLiteral("0x%1").arg(records[i].type, 4, 16, QLatin1Char('0'));
  return out.join(QLatin1Char(' '));
}

}  // namespace

class QuitControlsTest : public QObject {
  Q_OBJECT

 private slots:
  void noControlStartsWorkAfterTheClose_data() {
    QTest::addColumn<QString>("control");
    // The Wi-Fi page: Connect with a typed key, the scan, the hidden network's
    // search, Connect on the static panel.
    QTest::newRow("connect") << QStringLiteral("connect");
    QTest::newRow("search") << QStringLiteral("search");
    QTest::newRow("hidden-search") << QStringLiteral("hidden-search");
    QTest::newRow("static-panel") << QStringLiteral("static-panel");
    // The end page: Associate in the login dialog, Finish on the final screen.
    QTest::newRow("associate") << QStringLiteral("associate");
    QTest::newRow("finish") << QStringLiteral("finish");
    // Manufacturing mode: Start on the test dialog's tab.
    QTest::newRow("mfg-start") << QStringLiteral("mfg-start");
  }

  void noControlStartsWorkAfterTheClose() {
    QFETCH(QString, control);
    WizardRig::Options o;
    o.mode = control == QLatin1String("mfg-start") ? 1 : 0;
    // The rows run as processes of their own, side by side: each keeps its pictures apart.
    o.flow = QStringLiteral("quitControls-") + control;
    WizardRig rig(o);
    rig.device().edit([](rozir_sim::Script &s) {
      s.aps = {accessPoint(kHome.toUtf8(), kWpa2, 70), accessPoint("Neighbours", kWpa2, 40)};
      // Found by its name only.
      s.aps.push_back(accessPoint("Hidden-Attic", kWpa2, 50));
    });
    rig.answer(ui(UiText::relayDetected), QMessageBox::Ok);
    Installation in(rig);
    InstallerWizard &w = rig.wizard();
    WifiPage *wifi = w.wifi();

    // The test dialog goes with the quit's first step, and its controls with it.
    QPointer<QWidget> target;
    if (control == QLatin1String("mfg-start")) {
      QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
      QVERIFY2(in.reached(w.mfgTest(), "test page"), qPrintable(in.failure));
      QVERIFY2(in.waitOn([&] { return w.mfgTest()->dialog() && w.mfgTest()->dialog()->isVisible(); }, "test dialog"),
               qPrintable(in.failure));
      target = child<QPushButton>(w.mfgTest()->dialog(), "startButton");
    } else if (control == QLatin1String("connect")) {
      QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
      target = in.chooseAndType(kHome, kKey);
      QVERIFY2(target, qPrintable(in.failure));
    } else if (control == QLatin1String("search")) {
      QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
      QVERIFY2(in.scanShows(kHome), qPrintable(in.failure));
      target = child<QPushButton>(wifi, "searchButton");
    } else if (control == QLatin1String("hidden-search")) {
      QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
      QVERIFY2(in.scanShows(kHome), qPrintable(in.failure));
      child<QCheckBox>(wifi, "hiddenCheckBox")->click();
      QTest::keyClicks(child<QLineEdit>(wifi, "ssidEdit"), QStringLiteral("Hidden-Attic"));
      target = child<QPushButton>(wifi, "hiddenSearchButton");
    } else if (control == QLatin1String("static-panel")) {
      rig.device().edit([](rozir_sim::Script &s) { s.dhcpStatus = -1; });
      QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
      QVERIFY2(in.join(kHome, kKey), qPrintable(in.failure));
      auto *panel = child<StaticIpWidget>(wifi, "staticIpWidget");
      target = child<QPushButton>(wifi, "connectButton");
      QVERIFY2(in.waitOn([&] { return panel->isVisible() && target->isEnabled(); }, "static panel ready"),
               qPrintable(in.failure));
    } else if (control == QLatin1String("associate")) {
      WizardRig::cloud().setReply("/api/associateifipmatch", testcloud::Reply::error(33));
      QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
      QVERIFY2(in.join(kHome, kKey), qPrintable(in.failure));
      QVERIFY2(in.reached(w.end(), "end page"), qPrintable(in.failure));
      AssociationDialog *dialog = w.end()->dialog();
      QVERIFY2(in.waitOn([&] { return dialog->isVisible(); }, "association dialog"), qPrintable(in.failure));
      QTest::keyClicks(child<QLineEdit>(dialog, "emailEdit"), QStringLiteral("owner@example.invalid"));
      QTest::keyClicks(child<QLineEdit>(dialog, "passwordEdit"), QStringLiteral("pa55word"));
      target = child<QPushButton>(dialog, "associateButton");
    } else if (control == QLatin1String("finish")) {
      QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
      QVERIFY2(in.join(kHome, kKey), qPrintable(in.failure));
      QVERIFY2(in.waitOn([&] { return w.end()->step() == MyEndPage::Final && Installation::nextEnabled(w.end()); },
                         "final screen"),
               qPrintable(in.failure));
      target = w.end()->nextButton();
    }
    QVERIFY(target);
    QVERIFY2(in.waitOn([&] { return target->isVisible() && target->isEnabled(); }, "control enabled"),
             qPrintable(in.failure));

    testcloud::Reply slow = testcloud::Reply::ok();
    slow.delayMs = kUploadAnswerMs;
    WizardRig::cloud().setReply("/api/storestats", slow);
    size_t recordsAtClose = 0;
    qsizetype callsAtClose = -1;
    bool clicked = false;
    const Ending e = closeAndRun(rig, [&] {
      recordsAtClose = rig.device().sim().requests().size();
      callsAtClose = rig.cloudPaths().size();
      w.close();
      QTimer::singleShot(kClickAfterMs, &w, [&] {
        clicked = true;
        rig.shot(QStringLiteral("after-close"), target ? target->window() : &w);
        if (target) QTest::mouseClick(target, Qt::LeftButton);
      });
    });

    QVERIFY(clicked);
    const QString wrong = endedWell(e, rig, 1);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QStringList calls = rig.cloudPaths().mid(callsAtClose);
    calls.removeAll(QStringLiteral("/oauth2device/token"));
    QCOMPARE(calls, QStringList{QStringLiteral("/api/storestats")});
    // The keep-alive runs on while a device is connected: no control starts it.
    const std::vector<rozir_sim::Record> records = rig.device().sim().requests();
    int releases = 0;
    for (size_t i = recordsAtClose; i < records.size(); ++i) {
      if (records[i].type == NETCOM_REC_WIFI_RELEASE)
        ++releases;
      else
        QVERIFY2(records[i].type == NETCOM_REC_PING,
                 qPrintable(QStringLiteral("records after the close: ") + recordTypes(records, recordsAtClose)));
    }
    QCOMPARE(releases, 1);
    // Finish writes the desktop shortcut; after the close it did not.
    QVERIFY(!QFile::exists(desktopShortcutPath()));
  }
};

QTEST_MAIN(QuitControlsTest)
#include "quit_controls_test.moc"
