// The manufacturing test dialog when the device answers after the tab's bound,
// or while the device control is still busy: every answer belongs to the
// request it answers, and a test the radio runs always ends in a stop. Also the
// ways out that the band change refuses, the BD address that Start needs whole,
// and the dialog's height at larger fonts.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QThread>

#include "BoxAnswerer.h"
#include "BuildPath.h"
#include "GuiThreadSignal.h"
#include "InstallerWizard.h"
#include "MfgRig.h"
#include "MfgTestDialog.h"
#include "MfgTestPage.h"
#include "SimRequests.h"
#include "UiTexts.h"
#include "netcom_records.h"

using namespace mfgrig;

namespace {

constexpr int kWait = 15000;
// The tab's bound in these tests. The answers that must come in time are the
// simulated device's own (milliseconds); the late ones are sent by the test once
// the tab has given up, so nothing here races the bound.
constexpr int kBound = 3000;
constexpr MfgTestTimings kTimings{kBound, 60000};

const QString kNoStart = QStringLiteral("No answer from the product: the test did not start.");
const QString kNoStop = QStringLiteral("No answer from the product to the stop request.");

struct Dialog : DialogControls {
  QPointer<MfgTestDialog> d;
  int finishedCount = 0;
  explicit Dialog(DeviceManager *dm) {
    GuiThreadSignal geo(dm, &DeviceManager::deviceGeoInfoSet);
    d = MfgTestDialog::create(dm, nullptr, kTimings);
    QObject::connect(d.data(), &QDialog::finished, d.data(), [this] { ++finishedCount; });
    geoSet = geo.wait(kWait);
  }
  ~Dialog() override { delete d.data(); }
  QWidget *dialog() const override { return d.data(); }
  bool geoSet = false;
};

// The device takes the record and keeps its answer back; the test sends it.
void holdAnswer(Rig &r, uint16_t type) {
  r.dev.sim().on(type, [](rozir_sim::SimRozir &, const Record &) {});
}

int count(Rig &r, uint16_t type) { return int(r.requestsOf(type).size()); }

int requestsOfType(RozirDevice &dev, uint16_t type) { return int(::requestsOf(dev.sim(), type).size()); }

}  // namespace

class MfgAnswerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { applyLanguage(UiLanguageEnglish); }

  // A start that the device accepts after the tab gave up on it: the tab said
  // the test did not start, so the radio is stopped, with the stop of that test;
  // Exit then has nothing more to stop.
  void lateAcceptedStartIsStopped_data() {
    QTest::addColumn<QString>("tab");
    QTest::addColumn<int>("startType");
    QTest::addColumn<int>("stopType");
    QTest::newRow("Wi-Fi TX packet") << "Wi-Fi" << int(NETCOM_REC_WIFI_TEST_TX_PACKET)
                                     << int(NETCOM_REC_WIFI_TEST_TX_PACKET_STOP);
    QTest::newRow("BT TX test") << "BT" << int(NETCOM_REC_BT_TX_TEST) << int(NETCOM_REC_BT_TEST_STOP);
    QTest::newRow("BLE TX test") << "BLE" << int(NETCOM_REC_BLE_DTM_START) << int(NETCOM_REC_BLE_DTM_STOP);
  }
  void lateAcceptedStartIsStopped() {
    QFETCH(QString, tab);
    QFETCH(int, startType);
    QFETCH(int, stopType);
    Rig r(0xF6);
    QVERIFY(r.ready);
    BoxAnswerer boxes;
    Dialog d(&r.dm);
    QVERIFY(d.geoSet);
    d.selectTab(tab);
    if (tab == "BT") d.w<QRadioButton>("btTxTest")->click();
    if (tab == "BLE") d.w<QRadioButton>("bleTxTest")->click();
    holdAnswer(r, uint16_t(startType));
    d.start()->click();
    QTRY_VERIFY_WITH_TIMEOUT(count(r, uint16_t(startType)) == 1, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(d.idle(), kWait);
    QCOMPARE(d.status(), kNoStart);
    QCOMPARE(count(r, uint16_t(stopType)), 0);

    // The late acceptance.
    if (tab == "Wi-Fi")
      rozir_sim::sendWifiStatus(r.dev.sim(), 0);
    else
      rozir_sim::sendBtStatus(r.dev.sim(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(count(r, uint16_t(stopType)), 1, kWait);
    QVERIFY(!d.d->isTestRunning());
    QTRY_VERIFY_WITH_TIMEOUT(d.idle(), kWait);
    QTest::qWait(300);
    d.exit()->click();
    QCOMPARE(d.finishedCount, 1);
    QTest::qWait(300);
    QCOMPARE(count(r, uint16_t(stopType)), 1);
    QCOMPARE(count(r, uint16_t(startType)), 1);
  }

  // A start left unanswered past the bound, Start again (held back behind the
  // first, maybe in another mode), then Exit: the held start never goes out.
  // The first start, accepted late, is stopped with its own stop; refused, it
  // leaves nothing to send unless the Bluetooth test mode was entered for it.
  void exitSendsNoHeldStart_data() {
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("firstRadio");
    QTest::addColumn<QString>("secondRadio");
    QTest::addColumn<int>("secondWifiMode");
    QTest::addColumn<int>("startType");
    QTest::addColumn<int>("status");
    QTest::addColumn<QList<uint16_t>>("afterExit");
    const QList<uint16_t> none;
    QTest::newRow("Wi-Fi, accepted") << "Wi-Fi"
                                     << ""
                                     << "" << 0 << int(NETCOM_REC_WIFI_TEST_TX_PACKET) << 0
                                     << QList<uint16_t>{NETCOM_REC_WIFI_TEST_TX_PACKET_STOP};
    QTest::newRow("Wi-Fi, refused") << "Wi-Fi"
                                    << ""
                                    << "" << 0 << int(NETCOM_REC_WIFI_TEST_TX_PACKET) << -1 << none;
    QTest::newRow("Wi-Fi, RX held") << "Wi-Fi"
                                    << ""
                                    << "" << 3 << int(NETCOM_REC_WIFI_TEST_TX_PACKET) << 0
                                    << QList<uint16_t>{NETCOM_REC_WIFI_TEST_TX_PACKET_STOP};
    QTest::newRow("BT, accepted") << "BT"
                                  << "btTxTest"
                                  << "btTxTest" << 0 << int(NETCOM_REC_BT_TX_TEST) << 0
                                  << QList<uint16_t>{NETCOM_REC_BT_TEST_STOP, NETCOM_REC_BT_MFG_OFF};
    QTest::newRow("BT, carrier held") << "BT"
                                      << "btTxTest"
                                      << "btCarrierTest" << 0 << int(NETCOM_REC_BT_TX_TEST) << 0
                                      << QList<uint16_t>{NETCOM_REC_BT_TEST_STOP, NETCOM_REC_BT_MFG_OFF};
    // The test refused in the test mode: the stop leaves the mode. The mode
    // refused: nothing runs.
    QTest::newRow("BT, refused") << "BT"
                                 << "btTxTest"
                                 << "btTxTest" << 0 << int(NETCOM_REC_BT_TX_TEST) << 1
                                 << QList<uint16_t>{NETCOM_REC_BT_TEST_STOP, NETCOM_REC_BT_MFG_OFF};
    QTest::newRow("BT, mode refused") << "BT"
                                      << "btTxTest"
                                      << "btTxTest" << 0 << int(NETCOM_REC_BT_MFG_ON) << 1 << none;
    QTest::newRow("BLE, accepted") << "BLE"
                                   << "bleTxTest"
                                   << "bleRxTest" << 0 << int(NETCOM_REC_BLE_DTM_START) << 0
                                   << QList<uint16_t>{NETCOM_REC_BLE_DTM_STOP, NETCOM_REC_BT_MFG_OFF};
  }
  void exitSendsNoHeldStart() {
    QFETCH(QString, tab);
    QFETCH(QString, firstRadio);
    QFETCH(QString, secondRadio);
    QFETCH(int, secondWifiMode);
    QFETCH(int, startType);
    QFETCH(int, status);
    QFETCH(QList<uint16_t>, afterExit);
    Rig r(0xF6);
    QVERIFY(r.ready);
    BoxAnswerer boxes;
    Dialog d(&r.dm);
    QVERIFY(d.geoSet);
    d.selectTab(tab);
    if (!firstRadio.isEmpty()) d.w<QRadioButton>(firstRadio.toLatin1().constData())->click();
    holdAnswer(r, uint16_t(startType));
    d.start()->click();
    QTRY_VERIFY_WITH_TIMEOUT(count(r, uint16_t(startType)) == 1, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(d.idle(), kWait);
    QCOMPARE(d.status(), kNoStart);

    if (!secondRadio.isEmpty()) d.w<QRadioButton>(secondRadio.toLatin1().constData())->click();
    if (secondWifiMode) QVERIFY(choose(d.w<QComboBox>("wifiMode"), secondWifiMode));
    d.start()->click();
    QVERIFY(d.d->isTestRunning());
    d.exit()->click();
    QCOMPARE(d.finishedCount, 1);
    r.dev.sim().clearRequests();

    if (tab == "Wi-Fi")
      rozir_sim::sendWifiStatus(r.dev.sim(), status);
    else
      rozir_sim::sendBtStatus(r.dev.sim(), uint8_t(status));
    // The dialog gone and the device control idle: everything the dialog
    // sent has been answered, and nothing of it can go out after that.
    auto settled = [&] { return d.d.isNull() && !r.dm.isRunning(); };
    (void)QTest::qWaitFor(settled, kWait);
    QCOMPARE(r.requestTypes(), afterExit);
    QVERIFY(settled());
    QCOMPARE(r.dev.observed().wifiTestType, uint16_t(0));
  }

  // A stop answered after the bound, then Start: the late answer is the stop's
  // (here an RX test's packet count), and the new start runs.
  void lateStopAnswerIsNotTheNextStartsAnswer() {
    Rig r;
    QVERIFY(r.ready);
    BoxAnswerer boxes;
    Dialog d(&r.dm);
    QVERIFY(d.geoSet);
    QVERIFY(choose(d.w<QComboBox>("wifiMode"), 3));
    d.start()->click();
    QTRY_COMPARE_WITH_TIMEOUT(d.status(), QStringLiteral("Running..."), kWait);
    holdAnswer(r, NETCOM_REC_WIFI_TEST_RX_STOP);
    r.dev.sim().clearRequests();
    d.stop()->click();
    QTRY_VERIFY_WITH_TIMEOUT(d.idle(), kWait);
    QCOMPARE(d.status(), kNoStop);

    d.start()->click();
    rozir_sim::sendWifiStatus(r.dev.sim(), 42);
    QTRY_COMPARE_WITH_TIMEOUT(d.status(), QStringLiteral("Running..."), kWait);
    QVERIFY(d.stop()->isEnabled());
    QVERIFY(d.d->isTestRunning());
    QCOMPARE(r.requestTypes(), (QList<uint16_t>{NETCOM_REC_WIFI_TEST_RX_STOP, NETCOM_REC_WIFI_TEST_RX}));
    QCOMPARE(boxes.count(), 0);
  }

  // Exit while the start is in flight: the window goes at once, and the stop
  // goes out as soon as the device has answered the start.
  void exitDuringStartStopsOnceTheStartIsAnswered() {
    Rig r;
    QVERIFY(r.ready);
    BoxAnswerer boxes;
    Dialog d(&r.dm);
    QVERIFY(d.geoSet);
    holdAnswer(r, NETCOM_REC_WIFI_TEST_TX_PACKET);
    d.start()->click();
    QTRY_COMPARE_WITH_TIMEOUT(count(r, NETCOM_REC_WIFI_TEST_TX_PACKET), 1, kWait);
    QCOMPARE(d.status(), QStringLiteral("Starting Wi-Fi test..."));
    QVERIFY(d.exit()->isEnabled());
    d.exit()->click();
    QCOMPARE(d.finishedCount, 1);
    QTest::qWait(600);
    rozir_sim::sendWifiStatus(r.dev.sim(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(count(r, NETCOM_REC_WIFI_TEST_TX_PACKET_STOP), 1, kWait);
    // Once the stop is answered, nothing of the dialog is left.
    QTRY_VERIFY_WITH_TIMEOUT(d.d.isNull(), kWait);
    QCOMPARE(boxes.count(), 0);
  }

  // The end of an earlier run reaches the dialog only after the start's own run
  // has ended, ahead of the start's answer (a busy GUI thread): the start is
  // still answered, and stopped.
  void lateEndOfAnEarlierRunLeavesTheStartItsAnswer() {
    Rig r;
    QVERIFY(r.ready);
    BoxAnswerer boxes;
    Dialog d(&r.dm);
    QVERIFY(d.geoSet);
    holdAnswer(r, NETCOM_REC_WIFI_TEST_TX_PACKET);
    // Each wait below lets the device control run but not this thread's events.
    auto idle = [&r] {
      for (int i = 0; i < kWait / 5 && r.dm.isRunning(); ++i) QThread::msleep(5);
      return !r.dm.isRunning();
    };
    r.dm.getDeviceIDs();
    QVERIFY(idle());
    d.start()->click();
    for (int i = 0; i < kWait / 5 && count(r, NETCOM_REC_WIFI_TEST_TX_PACKET) == 0; ++i) QThread::msleep(5);
    QCOMPARE(count(r, NETCOM_REC_WIFI_TEST_TX_PACKET), 1);
    d.exit()->click();
    rozir_sim::sendWifiStatus(r.dev.sim(), 0);
    QVERIFY(idle());
    QTRY_COMPARE_WITH_TIMEOUT(count(r, NETCOM_REC_WIFI_TEST_TX_PACKET_STOP), 1, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(d.d.isNull(), kWait);
    QCOMPARE(boxes.count(), 0);
  }

  // The same inside the wizard window, where the page moves to the end page
  // as the dialog closes.
  void exitDuringStartInTheWizardStillStops() {
    RozirDevice dev;
    SimulatedCable *link = nullptr;
    {
      InstallerWizard w(1);
      DeviceManager *dm = w.deviceManager();
      DeviceTimings t = mfgTimings();
      dm->setTimingsForTesting(t);
      w.mfgTest()->setDialogTimingsForTesting(kTimings);
      link = cableTo(dm, &dev);
      GuiThreadSignal connected(dm, &DeviceManager::deviceConnected);
      dm->connectDevice();
      QVERIFY(connected.wait(kWait));
      GuiThreadSignal ids(dm, &DeviceManager::deviceGotIDs);
      dm->getDeviceIDs();
      QVERIFY(ids.wait(kWait));
      GuiThreadSignal wifi(dm, &DeviceManager::wifiInitOK);
      dm->wifiInit();
      QVERIFY(wifi.wait(kWait));
      BoxAnswerer boxes;
      w.show();
      w.setCurrentWidget(w.mfgTest());
      QPointer<MfgTestDialog> d = w.mfgTest()->dialog();
      QVERIFY(d);
      dev.sim().on(NETCOM_REC_WIFI_TEST_TX_PACKET, [](rozir_sim::SimRozir &, const Record &) {});
      dev.sim().clearRequests();
      widget<QPushButton>(d, "startButton")->click();
      // The start on its way (the opening's own requests may come first): an
      // answer ahead of its request would be a stray, never taken for the reply.
      QTRY_COMPARE_WITH_TIMEOUT(requestsOfType(dev, NETCOM_REC_WIFI_TEST_TX_PACKET), 1, kWait);
      widget<QPushButton>(d, "exitButton")->click();
      QCOMPARE(w.currentPage(), w.end());
      rozir_sim::sendWifiStatus(dev.sim(), 0);
      QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), kWait);
      auto stops = [&dev] { return requestsOfType(dev, NETCOM_REC_WIFI_TEST_TX_PACKET_STOP); };
      QTRY_COMPARE_WITH_TIMEOUT(stops(), 1, kWait);
      dm->disconnectDevice();
    }
    delete link;
  }

  // A live permanent RF mode, then the deferred box ticked and Exit: no deferred
  // test was stored, so nothing says so.
  void livePermanentRfModeClaimsNoDeferredSetting() {
    Rig r;
    QVERIFY(r.ready);
    BoxAnswerer boxes;
    Dialog d(&r.dm);
    QVERIFY(d.geoSet);
    d.selectTab("RF");
    QVERIFY(choose(d.w<QComboBox>("rfMode"), 2));
    d.start()->click();
    QTRY_COMPARE_WITH_TIMEOUT(d.status(), QStringLiteral("RF Test started"), kWait);
    QCOMPARE(count(r, NETCOM_REC_RF_RX_PERMANENT), 1);
    QVERIFY(d.idle());
    d.deferred()->click();
    QVERIFY(d.deferred()->isChecked());
    d.exit()->click();
    QTRY_COMPARE_WITH_TIMEOUT(count(r, NETCOM_REC_RF_PACKET_TEST_STOP), 1, kWait);
    QTest::qWait(300);
    for (const BoxAnswerer::Box &b : boxes.boxes()) QVERIFY2(!b.text.startsWith("Setting saved"), qPrintable(b.text));
    QVERIFY(r.dev.item(NETCOM_ITEM_DEFERRED_MFG_TEST).empty());
    QCOMPARE(d.finishedCount, 1);
  }

  // The window's close button during the band change is refused as Exit and
  // Escape are; the RF test still starts, and afterwards the window closes.
  void closeButtonFollowsExitDuringTheBandChange() {
    Rig r;
    QVERIFY(r.ready);
    BoxAnswerer boxes;
    Dialog d(&r.dm);
    QVERIFY(d.geoSet);
    d.selectTab("RF");
    d.start()->click();
    QVERIFY(!d.exit()->isEnabled());
    QVERIFY(!d.d->close());
    QTest::keyClick(d.d.data(), Qt::Key_Escape);
    QCOMPARE(d.finishedCount, 0);
    QTRY_COMPARE_WITH_TIMEOUT(d.status(), QStringLiteral("RF Test started"), kWait);
    QCOMPARE(r.dev.observed().boots, 2);
    QCOMPARE(d.finishedCount, 0);
    d.d->close();
    QCOMPARE(d.finishedCount, 1);
  }

  // Start sends the BD address only when it is whole.
  void btStartNeedsACompleteAddress_data() {
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("startable");
    QTest::newRow("TX, part") << "btTxTest"
                              << "12:34:5" << false;
    QTest::newRow("RX, part") << "btRxTest"
                              << "12:34:56:78:9a:b" << false;
    QTest::newRow("TX, empty") << "btTxTest"
                               << "" << false;
    QTest::newRow("TX, whole") << "btTxTest"
                               << "12:34:56:78:9a:bc" << true;
    // The carrier and DUT modes send no address.
    QTest::newRow("carrier, part") << "btCarrierTest"
                                   << "12:34:5" << true;
    QTest::newRow("DUT, part") << "btDutTest"
                               << "12:34:5" << true;
  }
  void btStartNeedsACompleteAddress() {
    QFETCH(QString, radio);
    QFETCH(QString, text);
    QFETCH(bool, startable);
    Rig r;
    QVERIFY(r.ready);
    Dialog d(&r.dm);
    QVERIFY(d.geoSet);
    d.selectTab("BT");
    d.w<QRadioButton>(radio.toLatin1().constData())->click();
    auto *address = d.w<QLineEdit>("btAddress");
    QVERIFY(d.start()->isEnabled());
    address->selectAll();
    QTest::keyClick(address, Qt::Key_Delete);
    QTest::keyClicks(address, text);
    QCOMPARE(d.start()->isEnabled(), startable);
    r.dev.sim().clearRequests();
    d.start()->click();
    QTest::qWait(300);
    if (!startable) {
      QCOMPARE(r.requestTypes(), QList<uint16_t>{});
      QVERIFY(!d.d->isTestRunning());
    }
  }

  // At larger fonts the dialog grows to what its tallest tab needs: no control
  // is squashed below its minimum and nothing is cut; at the usual size it stays
  // 520 pixels high. The pictures are for looking at.
  void heightFollowsTheContentsAtLargerFonts_data() {
    QTest::addColumn<int>("points");
    QTest::newRow("usual") << 0;
    QTest::newRow("12 pt") << 12;
    QTest::newRow("18 pt") << 18;
  }
  void heightFollowsTheContentsAtLargerFonts() {
    QFETCH(int, points);
    const QFont before = QApplication::font();
    QFont font = before;
    if (points) font.setPointSize(points);
    QApplication::setFont(font);
    struct Restore {
      QFont f;
      ~Restore() { QApplication::setFont(f); }
    } restore{before};
    Rig r(0xF6);
    QVERIFY(r.ready);
    Dialog d(&r.dm);
    QVERIFY(d.geoSet);
    QVERIFY(QTest::qWaitForWindowExposed(d.d.data()));
    // 520 unless the contents need more.
    const int minimum = d.d->minimumSizeHint().height();
    QVERIFY2(d.d->height() >= minimum, qPrintable(QStringLiteral("%1 < %2").arg(d.d->height()).arg(minimum)));
    if (minimum < 500) QCOMPARE(d.d->height(), 520);
    const QString dir = QString::fromStdString(besideProgram(ROZIR_SCREENS_DIR));
    QVERIFY(QDir().mkpath(dir));
    auto *tabs = d.w<QTabWidget>("mfgTabs");
    for (int i = 0; i < tabs->count(); ++i) {
      tabs->setCurrentIndex(i);
      const QString label = tabs->tabText(i);
      if (label == "BT") d.w<QRadioButton>("btTxTest")->click();
      if (label == "BLE") d.w<QRadioButton>("bleTxTest")->click();
      QTest::qWait(50);
      QVERIFY2(d.d->height() >= d.d->minimumSizeHint().height(), qPrintable(label));
      QWidget *page = tabs->currentWidget();
      for (QWidget *w : page->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!w->isVisible()) continue;
        QVERIFY2(
            w->height() >= w->minimumSizeHint().height(),
            qPrintable(QStringLiteral("%1 %2: %3 < %4")
                           .arg(label, w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                                 : w->objectName())
                           .arg(w->height())
                           .arg(w->minimumSizeHint().height())));
        QVERIFY2(w->geometry().bottom() <= page->height(), qPrintable(label));
      }
      const QString name = QString(label).remove('-').toLower() + (points ? QStringLiteral("-%1pt").arg(points) : "");
      QVERIFY(d.d->grab().save(dir + QStringLiteral("/answer-") + name + ".png"));
    }
  }
};

QTEST_MAIN(MfgAnswerTest)
#include "mfg_answer_test.moc"
