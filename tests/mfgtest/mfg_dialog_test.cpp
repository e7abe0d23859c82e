// The manufacturing test dialog against the simulated Rozir: the tab set, each
// tab's start and stop with the records the device received, the deferred
// records, the band change with its reboot, and the failure paths.
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <memory>

#include "BoxAnswerer.h"
#include "BuildPath.h"
#include "GuiThreadSignal.h"
#include "ManagerSettled.h"
#include "MfgRig.h"
#include "MfgTestDialog.h"
#include "Mnemonics.h"
#include "UiTexts.h"
#include "netcom_records.h"

using namespace mfgrig;

// Registers Bytes with Qt's meta-type system, so data-driven rows can hold payloads as columns and
// QFETCH can read them back.
Q_DECLARE_METATYPE(rozir_sim::Bytes)

namespace {

// Bound in milliseconds for every QTRY and signal wait here. The band-change cases wait three
// times this, because a reboot sits in their path.
constexpr int kWait = 10000;

// Low byte first: u16(0x0110) gives {0x10, 0x01}, the order in which the expected payloads and
// stored items are laid out.
Bytes u16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
// Low byte first over four bytes: u32(1000) gives {0xE8, 0x03, 0x00, 0x00}.
Bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// Joins the parts in the order given. An empty part adds nothing, so a row can mix fixed bytes
// with u16/u32 fields freely.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Payloads are compared as hex text so that a failing QCOMPARE prints readable bytes, e.g. {0xFF,
// 0x3F} becomes "ff 3f".
QByteArray hex(const Bytes &b) {
  return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())).toHex(' ');
}

// Holds one MfgTestDialog for a test. The QPointer turns null if the dialog deletes itself after
// Exit or close, so the destructor's delete then does nothing.
struct Dialog : DialogControls {
  QPointer<MfgTestDialog> d;
  std::unique_ptr<QSignalSpy> finished;
  std::unique_ptr<GuiThreadSignal> geo;
  explicit Dialog(DeviceManager *dm) {
    // The watcher is made before the dialog, so the regulatory-write answer is caught even when it
    // arrives while the dialog is still being created.
    geo = std::make_unique<GuiThreadSignal>(dm, &DeviceManager::deviceGeoInfoSet);
    // A dropped command is noticed within this bound; the band change gets more.
    d = MfgTestDialog::create(dm, nullptr, {4000, 15000});
    // The spy records each `finished` emission together with its result code, which the failure
    // tests compare with Closed or HandedToWizard.
    finished = std::make_unique<QSignalSpy>(d.data(), &QDialog::finished);
  }
  ~Dialog() override { delete d.data(); }
  QWidget *dialog() const override { return d.data(); }
  // The regulatory write of the opening has been answered.
  bool geoSet() const { return !geo->isEmpty() || geo->wait(kWait); }
  // Tab captions in index order, so a row's expected list also checks the order of the tabs.
  QStringList tabLabels() const {
    QStringList out;
    auto *tabs = w<QTabWidget>("mfgTabs");
    for (int i = 0; i < tabs->count(); ++i) out << tabs->tabText(i);
    return out;
  }
};

// The payload of the only request of that type (empty when there is not one).
Bytes onlyPayload(Rig &r, uint16_t type) {
  // When there is not exactly one request of the type, it returns the marker {0xEE, 0xEE}. A
  // missing or repeated request then fails the comparison with the expected payload.
  const auto reqs = r.requestsOf(type);
  return reqs.size() == 1 ? reqs[0].payload : Bytes{0xEE, 0xEE};
}

}  // namespace

// Each slot builds its own Rig and Dialog, so no device state or request log carries over from one
// case to the next.
class MfgDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // The status and box texts compared below are the English ones.
  void initTestCase() { applyLanguage(UiLanguageEnglish); }

  // ---- Frame ----

  void tabSetAndRfSelectorsFollowTheProduct_data() {
    QTest::addColumn<int>("product");
    QTest::addColumn<QStringList>("tabs");
    QTest::addColumn<QStringList>("bands");  // empty: no band selector
    QTest::addColumn<QStringList>("channels");
    const QStringList four{"Wi-Fi", "RF", "BT", "BLE"}, three{"Wi-Fi", "RF", "BT"};
    const QStringList bands{"868 MHz", "915 MHz", "783 MHz", "921 MHz"};
    const QStringList channels{"5 (+ 1 MHz)", "9 (+ 1.8 MHz)"};
    // Each row lists the tabs, the band texts and the channel texts the product must show. 0xEE
    // has no RF tab, yet its rows still list bands and channels, so those selectors exist outside
    // the shown tabs.
    QTest::newRow("0xEE") << 0xEE << QStringList{"Wi-Fi", "BT"} << bands << channels;
    QTest::newRow("0xEC") << 0xEC << QStringList{"Wi-Fi", "RF"} << bands << channels;
    // 0xF6 and 0xEF show every band 1.4 MHz above the plain labels (869.4 against 868) and have no
    // channel selector.
    QTest::newRow("0xF6") << 0xF6 << four << QStringList{"869.4 MHz", "916.4 MHz", "784.4 MHz", "922.4 MHz"}
                          << QStringList{};
    QTest::newRow("0xEF") << 0xEF << four << QStringList{"869.4 MHz", "916.4 MHz", "784.4 MHz", "922.4 MHz"}
                          << QStringList{};
    // 0xF7 has channels but no band selector. Its channel texts differ from the usual pair.
    QTest::newRow("0xF7") << 0xF7 << three << QStringList{} << QStringList{"2 (+ 0.4 MHz)", "0 (+ 0 MHz)"};
    // 0xFE shows neither selector.
    QTest::newRow("0xFE") << 0xFE << three << QStringList{} << QStringList{};
    QTest::newRow("0xF4") << 0xF4 << three << QStringList{"868 MHz"} << channels;
    QTest::newRow("0xFD") << 0xFD << three << QStringList{"868 MHz", "915 MHz"} << channels;
    // Any product id not listed above, here 0x02, gets the three default tabs with all four bands
    // and both channels.
    QTest::newRow("other") << 0x02 << three << bands << channels;
  }
  void tabSetAndRfSelectorsFollowTheProduct() {
    QFETCH(int, product);
    QFETCH(QStringList, tabs);
    QFETCH(QStringList, bands);
    QFETCH(QStringList, channels);
    Rig r{uint8_t(product)};
    QVERIFY(r.ready);
    // Presets a different block (mask 0x00FF, 10, "FR"), so the final check proves the opening
    // overwrote the item instead of finding it already there.
    r.dev.setItem(NETCOM_ITEM_COUNTRY_PARAMS, {Bytes{0xFF, 0x00, 10, 'F', 'R', 0, 0, 0}});
    Dialog d(&r.dm);
    QCOMPARE(d.tabLabels(), tabs);
    QCOMPARE(d.d->windowTitle(), QString::fromUtf8(UiText::wizardTitle));
    auto *band = d.w<QComboBox>("rfBand");
    auto *channel = d.w<QComboBox>("rfChannel");
    // A missing selector maps to an empty list, which the rows use to mean "no selector".
    QCOMPARE(band ? itemTexts(band) : QStringList{}, bands);
    QCOMPARE(channel ? itemTexts(channel) : QStringList{}, channels);
    // Behind the texts, the channel items carry the bare channel numbers 5 and 9, which is what
    // choose() matches.
    if (channel) QCOMPARE(itemData(channel), (QList<int>{5, 9}));
    // Opening sends the regulatory block "ALL", 0x3FFF, 20 dBm.
    QVERIFY(d.geoSet());
    // The mask 0x3FFF is stored low byte first as ff 3f, then 20, then "ALL" padded with zeros to
    // five bytes.
    QCOMPARE(hex(r.dev.item(NETCOM_ITEM_COUNTRY_PARAMS).at(0)), hex(Bytes{0xFF, 0x3F, 20, 'A', 'L', 'L', 0, 0}));
  }

  void withoutDeviceTheDefaultTabsOpen() {
    // A manager with no log, no modules and no device: the dialog still builds and shows the same
    // three tabs as the fallback product row.
    DeviceManager dm(nullptr, nullptr);
    Dialog d(&dm);
    QCOMPARE(d.tabLabels(), (QStringList{"Wi-Fi", "RF", "BT"}));
    QVERIFY(d.deferred()->isVisibleTo(d.d));
    // Either kind of modality passes.
    QVERIFY(d.d->isModal() || d.d->windowModality() != Qt::NonModal);
  }

  // Every tab with the controls below the tabs: no two share a mnemonic, and
  // the buttons and the deferred box have one.
  void mnemonicsDoNotClashOnAnyTab() {
    // 0xEF is used because it shows all four tabs, which the count check below requires.
    Rig r{0xEF};
    QVERIFY(r.ready);
    Dialog d(&r.dm);
    auto *tabs = d.w<QTabWidget>("mfgTabs");
    // Everything outside the tab widget (buttons, deferred box, status line) stays visible on
    // every tab, so it is checked together with each tab's own widgets.
    QList<QWidget *> common;
    for (QWidget *c : d.d->findChildren<QWidget *>())
      if (!tabs->isAncestorOf(c)) common << c;
    QCOMPARE(tabs->count(), 4);
    for (int i = 0; i < tabs->count(); ++i) {
      // sharedMnemonic returns the clashing mnemonic text, or an empty string when none clash. The
      // message names the tab.
      const QString shared = sharedMnemonic(common + tabs->widget(i)->findChildren<QWidget *>());
      QVERIFY2(shared.isEmpty(), qPrintable(tabs->tabText(i) + QStringLiteral(": ") + shared));
    }
    for (const char *name : {"startButton", "stopButton", "exitButton"})
      QVERIFY2(!mnemonicOf(d.w<QWidget>(name)).isEmpty(), name);
    // The deferred check box gets its mnemonic through a buddy label, so the label is looked for
    // instead of the box's own text.
    const QList<QLabel *> labels = d.d->findChildren<QLabel *>();
    QVERIFY(std::any_of(labels.begin(), labels.end(),
                        [&](QLabel *l) { return l->buddy() == d.deferred() && !mnemonicOf(l).isEmpty(); }));
  }

  // ---- Wi-Fi ----

  void wifiStartAndStopSendTheModesRecords_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("infinite");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("bandwidth");
    QTest::addColumn<int>("startType");
    QTest::addColumn<Bytes>("startPayload");
    QTest::addColumn<int>("stopType");
    QTest::addColumn<QString>("box");
    // payload: 2, rate, channel, power, bandwidth, u32 length, u32 count
    auto p = [](int rate, int bw, uint32_t len, uint32_t count) {
      return cat({{2, uint8_t(rate), 9, 20, uint8_t(bw)}, u32(len), u32(count)});
    };
    // An endless TX packet test sends length 1000 with count 0.
    QTest::newRow("TX packet, infinite") << 0 << true << 13 << 0 << int(NETCOM_REC_WIFI_TEST_TX_PACKET)
                                         << p(13, 0, 1000, 0) << int(NETCOM_REC_WIFI_TEST_TX_PACKET_STOP) << QString();
    // The count 10000 is whatever the packet-number box holds, because the test does not set it.
    // Rate 4 and bandwidth 2 are picked by item data.
    QTest::newRow("TX packet, counted, 11 Mbps, upper")
        << 0 << false << 4 << 2 << int(NETCOM_REC_WIFI_TEST_TX_PACKET) << p(4, 2, 1000, 10000)
        << int(NETCOM_REC_WIFI_TEST_TX_PACKET_STOP) << QString();
    // The unmodulated carrier ends with its own start record, every parameter 0.
    QTest::newRow("TX unmodulated, 6 Mbps, lower")
        << 2 << true << 5 << 1 << int(NETCOM_REC_WIFI_TEST_TX_UNMODULATED) << p(5, 1, 0, 0)
        << int(NETCOM_REC_WIFI_TEST_TX_UNMODULATED) << QString();
    // Both RX modes send the same start record with length and count 0. Only the sensitivity row
    // expects a box on stop.
    QTest::newRow("RX packet") << 3 << true << 13 << 0 << int(NETCOM_REC_WIFI_TEST_RX) << p(13, 0, 0, 0)
                               << int(NETCOM_REC_WIFI_TEST_RX_STOP) << QString();
    // The 42 in the box is the stop status that the test body scripts into the device.
    QTest::newRow("RX sensitivity") << 4 << true << 13 << 0 << int(NETCOM_REC_WIFI_TEST_RX) << p(13, 0, 0, 0)
                                    << int(NETCOM_REC_WIFI_TEST_RX_STOP)
                                    << QStringLiteral("Number of packets received: 42");
  }
  void wifiStartAndStopSendTheModesRecords() {
    QFETCH(int, mode);
    QFETCH(bool, infinite);
    QFETCH(int, rate);
    QFETCH(int, bandwidth);
    QFETCH(int, startType);
    QFETCH(Bytes, startPayload);
    QFETCH(int, stopType);
    QFETCH(QString, box);
    Rig r;
    QVERIFY(r.ready);
    // Every row's stop answer is 42, but only the sensitivity mode turns it into a box.
    r.dev.edit([](rozir_sim::Script &s) { s.wifiTestStopStatus = 42; });
    BoxAnswerer boxes;
    Dialog d(&r.dm);
    // choose() fails when no item has that data, so a mode missing from the list fails here rather
    // than silently keeping the default.
    QVERIFY(choose(d.w<QComboBox>("wifiMode"), mode));
    // The infinite box starts ticked, so one click gives a counted test.
    if (!infinite) d.w<QCheckBox>("wifiInfinite")->click();
    // The packet-number box is live only for a counted TX packet test.
    QCOMPARE(d.w<QSpinBox>("wifiPacketNumber")->isEnabled(), mode == 0 && !infinite);
    QVERIFY(choose(d.w<QComboBox>("wifiRate"), rate));
    QVERIFY(choose(d.w<QComboBox>("wifiBandwidth"), bandwidth));
    // Waits for the opening's regulatory write before clearing, so none of the opening's requests
    // can land in the log after the clear.
    QVERIFY(d.geoSet());
    r.dev.sim().clearRequests();

    d.start()->click();
    // The dialog counts as running as soon as Start is clicked, before the device answers.
    QVERIFY(d.d->isTestRunning());
    // Index 1 is the RF tab here. It is locked while a test runs.
    QVERIFY(!d.w<QTabWidget>("mfgTabs")->isTabEnabled(1));
    QTRY_COMPARE_WITH_TIMEOUT(d.status(), QStringLiteral("Running..."), kWait);
    QVERIFY(d.stop()->isEnabled());
    QCOMPARE(hex(onlyPayload(r, uint16_t(startType))), hex(startPayload));

    d.stop()->click();
    QTRY_VERIFY_WITH_TIMEOUT(d.idle(), kWait);
    // A normal stop leaves an empty status line.
    QCOMPARE(d.status(), QString());
    QVERIFY(d.w<QTabWidget>("mfgTabs")->isTabEnabled(1));
    // Without the pings, exactly one start and then one stop.
    const auto types = r.requestTypes();
    QCOMPARE(types.size(), 2);
    QCOMPARE(int(types[1]), stopType);
    // For the unmodulated carrier, the "stop" is a second start record. Index 1 picks that second
    // one, which must be all zeros after the leading 2 (see p0).
    if (stopType == startType) QCOMPARE(hex(r.requestsOf(uint16_t(stopType))[1].payload), hex(p0()));
    QCOMPARE(boxes.count(), box.isEmpty() ? 0 : 1);
    if (!box.isEmpty()) QCOMPARE(boxes.boxes()[0].text, box);
    // Stop keeps the dialog open.
    QCOMPARE(d.finished->count(), 0);
  }

  // Showing the tab again resets the selectors but keeps the two numbers.
  void wifiTabShownAgainResetsItsSelectors() {
    DeviceManager dm(nullptr, nullptr);
    Dialog d(&dm);
    // The return values are ignored: only the reset on showing the tab again matters here.
    choose(d.w<QComboBox>("wifiMode"), 3);
    choose(d.w<QComboBox>("wifiRate"), 4);
    choose(d.w<QComboBox>("wifiChannel"), 1);
    d.w<QSpinBox>("wifiPacketLength")->setValue(77);
    d.w<QSpinBox>("wifiPacketNumber")->setValue(55);
    // Leaving the tab and coming back is what triggers the reset.
    d.selectTab("BT");
    d.selectTab("Wi-Fi");
    QCOMPARE(d.w<QComboBox>("wifiMode")->currentData().toInt(), 0);
    // Rate 13, channel 9 and power 20 are the same values that p() puts into every expected start
    // payload.
    QCOMPARE(d.w<QComboBox>("wifiRate")->currentData().toInt(), 13);
    QCOMPARE(d.w<QComboBox>("wifiChannel")->currentData().toInt(), 9);
    QCOMPARE(d.w<QComboBox>("wifiPower")->currentData().toInt(), 20);
    QVERIFY(d.w<QCheckBox>("wifiInfinite")->isChecked());
    QCOMPARE(d.w<QSpinBox>("wifiPacketLength")->value(), 77);
    QCOMPARE(d.w<QSpinBox>("wifiPacketNumber")->value(), 55);
    // The mode list has no entry with data 1.
    QCOMPARE(itemData(d.w<QComboBox>("wifiMode")), (QList<int>{0, 2, 3, 4}));
  }

  // A start the device control never answers (dropped because Wi-Fi is not
  // initialised, or answered -8, for which it emits nothing) ends in an error on
  // the idle tab; a start the device refuses is stopped and says so. The answer
  // to that stop is no count of received packets: the sensitivity test never ran.
  void wifiStartWithoutAnswerOrRefused_data() {
    QTest::addColumn<bool>("wifiReady");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("deviceStatus");
    QTest::addColumn<QString>("note");
    QTest::addColumn<int>("stopType");
    QTest::addColumn<int>("stops");
    const int txStop = NETCOM_REC_WIFI_TEST_TX_PACKET_STOP, rxStop = NETCOM_REC_WIFI_TEST_RX_STOP;
    // The rig skips Wi-Fi init, so the manager drops the start. No stop follows, since nothing
    // started.
    QTest::newRow("dropped") << false << 0 << 0 << "No answer from the product: the test did not start." << txStop << 0;
    // The device answers -8, but the manager emits nothing for it, so the dialog sees the same
    // silence as a dropped start and sends no stop.
    QTest::newRow("answered -8") << true << 0 << -8 << "No answer from the product: the test did not start." << txStop
                                 << 0;
    // A refused start is still stopped, once, and the tab says it could not start.
    QTest::newRow("answered -3") << true << 0 << -3 << "Can't start Wi-Fi test" << txStop << 1;
    // The RX stop is answered with 42, yet no box may appear, since the sensitivity test never
    // ran.
    QTest::newRow("sensitivity answered -3") << true << 4 << -3 << "Can't start Wi-Fi test" << rxStop << 1;
  }
  void wifiStartWithoutAnswerOrRefused() {
    QFETCH(bool, wifiReady);
    QFETCH(int, mode);
    QFETCH(int, deviceStatus);
    QFETCH(QString, note);
    QFETCH(int, stopType);
    QFETCH(int, stops);
    // The third argument decides whether the rig initialises Wi-Fi; the dropped row passes false.
    Rig r(0x02, "70:ee:50:00:00:0a", wifiReady);
    QVERIFY(r.ready);
    r.dev.edit([deviceStatus](rozir_sim::Script &s) {
      s.wifiTestStatus = deviceStatus;
      s.wifiTestStopStatus = 42;
    });
    BoxAnswerer boxes;
    Dialog d(&r.dm);
    QVERIFY(choose(d.w<QComboBox>("wifiMode"), mode));
    QVERIFY(d.geoSet());
    d.start()->click();
    // Right after the click the tab is busy and not yet running, which shows that the outcome
    // below arrives asynchronously.
    QVERIFY(!d.idle());
    QVERIFY(d.status() != QStringLiteral("Running..."));
    QTRY_VERIFY_WITH_TIMEOUT(d.idle(), kWait);
    QCOMPARE(d.status(), note);
    QVERIFY(!d.d->isTestRunning());
    QVERIFY(d.w<QComboBox>("wifiMode")->isEnabled());
    // A refusal sends exactly one stop; a start with no answer sends none.
    QCOMPARE(int(r.requestsOf(uint16_t(stopType)).size()), stops);
    QCOMPARE(boxes.count(), 0);
  }

  // The tab is idle again only once the device answered the stop; a stop that
  // stays unanswered ends in an error, not in a tab that waits for ever.
  void wifiStopWaitsForTheAnswer() {
    Rig r;
    QVERIFY(r.ready);
    Dialog d(&r.dm);
    d.start()->click();
    QTRY_COMPARE_WITH_TIMEOUT(d.status(), QStringLiteral("Running..."), kWait);
    // The device takes the stop but never answers it.
    r.dev.sim().on(NETCOM_REC_WIFI_TEST_TX_PACKET_STOP, [](rozir_sim::SimRozir &, const Record &) {});
    d.stop()->click();
    // The device has the request and has acknowledged it on the link, which is
    // all it sends back for it; the stop's own bound is far off.
    QVERIFY(QTest::qWaitFor([&] { return r.requestsOf(NETCOM_REC_WIFI_TEST_TX_PACKET_STOP).size() == 1; }, kWait));
    QVERIFY(postedCallsDelivered());
    // While the stop is pending, Start and the RF tab stay locked, so nothing new can be sent.
    QCOMPARE(d.status(), QStringLiteral("Stopping..."));
    QVERIFY(!d.start()->isEnabled());
    QVERIFY(!d.w<QTabWidget>("mfgTabs")->isTabEnabled(1));
    QTRY_VERIFY_WITH_TIMEOUT(d.idle(), kWait);
    // The stop's bound is the 4000 ms given to create(), well inside kWait, so the error arrives
    // before the wait gives up.
    QCOMPARE(d.status(), QStringLiteral("No answer from the product to the stop request."));
  }

  // ---- Deferred tests ----

  void deferredRecordsAsTheDeviceStoresThem_data() {
    QTest::addColumn<QString>("tab");
    QTest::addColumn<int>("product");
    QTest::addColumn<Bytes>("item");
    // item 40: u16 kind, u16 size, the record, a pad byte when the size is odd
    const Bytes bdAddr{0x70, 0xee, 0x50, 0x00, 0x00, 0x0b};
    // Wi-Fi item: kind 0, size 17 = 2 + 2 + 13 (type, length, the p(13, 0, 1000, 0) payload).
    // Because 17 is odd, one pad byte follows.
    QTest::newRow("Wi-Fi TX packet")
        << "Wi-Fi" << 0x02 << cat({u16(0), u16(17), u16(0x0110), u16(13), {2, 13, 9, 20, 0}, u32(1000), u32(0), {0}});
    // BT TX: size 18 = 2 + 2 + 14, with payload 6 + 5 + 2 + 1 bytes. It is even, so the trailing 0
    // belongs to the record and is not a pad.
    QTest::newRow("BT TX test") << "BT tx" << 0x02
                                << cat({u16(1), u16(18), u16(0x0140), u16(14), bdAddr, {1, 0, 1, 1, 3}, u16(20), {0}});
    // BT RX: 6 + 2 + 4 + 2 = 14 payload bytes, an even size, so no pad.
    QTest::newRow("BT RX test")
        << "BT rx" << 0x02 << cat({u16(1), u16(18), u16(0x0141), u16(14), bdAddr, u16(100), {0, 1, 1, 3}, u16(20)});
    // BT carrier: 5 payload bytes, size 9. It is odd, so a pad byte follows.
    QTest::newRow("BT carrier") << "BT car" << 0x02
                                << cat({u16(1), u16(9), u16(0x0143), u16(5), u16(2400), {0, 0, 0}, {0}});
    // BLE: kind 3, size 8, frequency 39 as the second payload byte.
    QTest::newRow("BLE TX test") << "BLE" << 0xF6 << cat({u16(3), u16(8), u16(0x0145), u16(4), {2, 39, 0, 20}});
    // RF: header only, after the band change; channel 9 with data modulation.
    QTest::newRow("RF TX permanent") << "RF" << 0x02 << cat({u16(2), u16(4), u16(0x0133), u16(0)});
  }
  void deferredRecordsAsTheDeviceStoresThem() {
    QFETCH(QString, tab);
    QFETCH(int, product);
    QFETCH(Bytes, item);
    Rig r{uint8_t(product)};
    QVERIFY(r.ready);
    BoxAnswerer boxes;
    Dialog d(&r.dm);
    QVERIFY(d.geoSet());
    // The first word names the tab ("BT tx" becomes "BT"). The rest picks the radio button below.
    d.selectTab(tab.section(' ', 0, 0));
    if (tab == "BT tx") d.w<QRadioButton>("btTxTest")->click();
    if (tab == "BT rx") d.w<QRadioButton>("btRxTest")->click();
    if (tab == "BT car") d.w<QRadioButton>("btCarrierTest")->click();
    if (tab == "BLE") {
      d.w<QRadioButton>("bleTxTest")->click();
      QVERIFY(choose(d.w<QComboBox>("bleFrequency"), 39));
      // Item data 39 shows as 2480 MHz, matching the 39 stored in the BLE record.
      QCOMPARE(d.w<QComboBox>("bleFrequency")->currentText(), QStringLiteral("2480 MHz"));
    }
    if (tab == "RF") {
      QVERIFY(choose(d.w<QComboBox>("rfMode"), 1));
      QVERIFY(choose(d.w<QComboBox>("rfChannel"), 9));
    }
    d.deferred()->click();
    QVERIFY(d.deferred()->isChecked());
    r.dev.sim().clearRequests();
    d.start()->click();
    // RF waits three times longer, because its deferred start passes through the band change and a
    // reboot.
    QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 1, tab == "RF" ? 3 * kWait : kWait);
    QVERIFY(boxes.boxes()[0].text.startsWith(QStringLiteral("Setting saved.")));
    QTRY_VERIFY_WITH_TIMEOUT(d.idle(), kWait);
    // The item is the first value of the deferred-test item, compared byte for byte with the row.
    QCOMPARE(hex(r.dev.item(NETCOM_ITEM_DEFERRED_MFG_TEST).at(0)), hex(item));
    // Nothing ran live.
    for (uint16_t t : r.requestTypes())
      QVERIFY2(t == NETCOM_REC_ITEM_WRITE || t == NETCOM_REC_ITEM_READ || t == NETCOM_REC_HELLO ||
                   t == NETCOM_REC_WIFI_INIT || t == NETCOM_REC_RF_PACKET_TEST_STOP || t == NETCOM_REC_REBOOT,
               qPrintable(QString::number(t, 16)));
  }

  // Exit before the device confirmed the record: no "Setting saved".
  void exitDuringADeferredStartClaimsNothing() {
    Rig r;
    QVERIFY(r.ready);
    BoxAnswerer boxes;
    Dialog d(&r.dm);
    QVERIFY(d.geoSet());
    // Item writes are swallowed, so the device never confirms the deferred record.
    r.dev.sim().on(NETCOM_REC_ITEM_WRITE, [](rozir_sim::SimRozir &, const Record &) {});
    d.deferred()->click();
    d.start()->click();
    // The status changes at once on the click, before any answer.
    QCOMPARE(d.status(), QStringLiteral("Please wait..."));
    d.exit()->click();
    // Exit still shows one box, but it is a warning and not the success message.
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.boxes()[0].icon, QMessageBox::Warning);
    QVERIFY(!boxes.boxes()[0].text.contains(QStringLiteral("Setting saved")));
    QCOMPARE(d.finished->count(), 1);
    // The dialog ends with Closed, not HandedToWizard.
    QCOMPARE(d.finished->at(0).at(0).toInt(), int(MfgTestDialog::Closed));
    // The dialog deletes itself after Exit, which the QPointer shows by turning null.
    QTRY_VERIFY_WITH_TIMEOUT(d.d.isNull(), kWait);
  }

  // A deferred DUT test is refused locally: the status names DUT, nothing is sent, no item is
  // stored and no box appears.
  void deferredDutIsRefusedWithoutSending() {
    Rig r;
    QVERIFY(r.ready);
    BoxAnswerer boxes;
    Dialog d(&r.dm);
    d.selectTab("BT");
    d.w<QRadioButton>("btDutTest")->click();
    d.deferred()->click();
    r.dev.sim().clearRequests();
    d.start()->click();
    QVERIFY(d.idle());
    QVERIFY(!d.d->isTestRunning());
    QVERIFY(d.status().contains(QStringLiteral("DUT")));
    // Waits for the manager to go quiet before reading the item, so any write it had started would
    // already show.
    QVERIFY(managerSettled(r.dm));
    QVERIFY(r.dev.item(NETCOM_ITEM_DEFERRED_MFG_TEST).empty());
    QCOMPARE(boxes.count(), 0);
  }

  // ---- BT and BLE ----

  void btAddressIsTheMacPlusOne_data() {
    QTest::addColumn<QByteArray>("mac");
    QTest::addColumn<QString>("address");
    // Each row is a worked increment of the 48-bit address: 0a → 0b, 0f → 10.
    QTest::newRow("0a") << QByteArray("70:ee:50:00:00:0a") << "70:ee:50:00:00:0b";
    QTest::newRow("0f") << QByteArray("70:ee:50:00:00:0f") << "70:ee:50:00:00:10";
    // ff becomes 00 and carries into the next byte (12 → 13).
    QTest::newRow("ff carries") << QByteArray("70:ee:50:00:12:ff") << "70:ee:50:00:13:00";
    // The carry passes through two ff bytes.
    QTest::newRow("ff ff carries on") << QByteArray("70:ee:50:00:ff:ff") << "70:ee:50:01:00:00";
    // All ff wraps to all zeros, with no error.
    QTest::newRow("all ff wraps") << QByteArray("ff:ff:ff:ff:ff:ff") << "00:00:00:00:00:00";
    // The explicit size 20 keeps the NUL and "zz" in the array. The address is read only up to the
    // NUL.
    QTest::newRow("NUL ends the text") << QByteArray("70:ee:50:00:00:01\0zz", 20) << "70:ee:50:00:00:02";
  }
  void btAddressIsTheMacPlusOne() {
    QFETCH(QByteArray, mac);
    QFETCH(QString, address);
    QCOMPARE(MfgTestDialog::btAddressAfter(mac), address);
  }

  // The field shows the address within its mask also when the last byte is ff.
  void btAddressFieldTakesTheCarriedAddress() {
    // A MAC ending in ff, so the field must hold the carried address …:13:00.
    Rig r(0x02, "70:ee:50:00:12:ff");
    QVERIFY(r.ready);
    Dialog d(&r.dm);
    d.selectTab("BT");
    auto *field = d.w<QLineEdit>("btAddress");
    QCOMPARE(field->text(), QStringLiteral("70:ee:50:00:13:00"));
    // The carried text also passes the field's input rules, so Start can use it.
    QVERIFY(field->hasAcceptableInput());
  }

  void btControlsFollowTheMode() {
    DeviceManager dm(nullptr, nullptr);
    Dialog d(&dm);
    d.selectTab("BT");
    auto *freq = d.w<QComboBox>("btFrequency");
    auto *packet = d.w<QComboBox>("btPacketType");
    auto *logical = d.w<QComboBox>("btLogicalChannel");
    auto *hopping = d.w<QComboBox>("btHopping");
    // No mode radio is checked at first, so Start is off.
    QVERIFY(!d.start()->isEnabled());  // no mode chosen

    d.w<QRadioButton>("btRxTest")->click();
    QVERIFY(d.start()->isEnabled());
    QCOMPARE(freq->itemText(freq->count() - 1), QStringLiteral("Fixed Pattern"));
    QVERIFY(choose(freq, 240));
    // With frequency 240 in RX mode, logical channel 1 and packet type 4 are forced and locked.
    QVERIFY(!logical->isEnabled());
    QCOMPARE(logical->currentData().toInt(), 1);
    QVERIFY(!packet->isEnabled());
    QCOMPARE(packet->currentData().toInt(), 4);

    d.w<QRadioButton>("btTxTest")->click();
    // TX mode has no item with data 240.
    QVERIFY(freq->findData(240) < 0);
    QCOMPARE(itemData(packet).mid(0, 4), (QList<int>{0, 1, 2, 3}));
    QCOMPARE(itemTexts(packet).mid(0, 3), (QStringList{"NULL", "POLL", "FHS"}));
    QVERIFY(freq->isEnabled());  // single frequency
    // Hopping 2 locks both the frequency and the logical channel. The packet type stays at 4.
    QVERIFY(choose(hopping, 2));
    QVERIFY(!freq->isEnabled());
    QVERIFY(!logical->isEnabled());
    QCOMPARE(packet->currentData().toInt(), 4);
    // Hopping 0 keeps the frequency locked but frees the logical channel and packet type.
    QVERIFY(choose(hopping, 0));
    QVERIFY(!freq->isEnabled());
    QVERIFY(logical->isEnabled());
    QVERIFY(packet->isEnabled());

    d.w<QRadioButton>("btRxTest")->click();
    // The RX packet list starts at 3: NULL, POLL and FHS are TX-only.
    QCOMPARE(itemData(packet).mid(0, 1), QList<int>{3});

    d.w<QRadioButton>("btCarrierTest")->click();
    auto *carrierFreq = d.w<QComboBox>("btCarrierFrequency");
    auto *carrierMod = d.w<QComboBox>("btCarrierModulation");
    QVERIFY(!freq->isVisibleTo(d.d) && carrierFreq->isVisibleTo(d.d));
    // 86 carrier frequencies, the first carrying 2400 as its data.
    QCOMPARE(carrierFreq->count(), 86);
    QCOMPARE(carrierFreq->itemData(0).toInt(), 2400);
    // Carrier mode 0 leaves the modulation locked; mode 1 unlocks it.
    QVERIFY(carrierMod->isVisibleTo(d.d) && !carrierMod->isEnabled());  // unmodulated
    QVERIFY(choose(d.w<QComboBox>("btCarrierMode"), 1));
    QVERIFY(carrierMod->isEnabled());
    QCOMPARE(itemTexts(carrierMod), (QStringList{"GFSK", "QPSK", "8PSK"}));

    d.w<QRadioButton>("btDutTest")->click();
    // DUT locks every parameter control, but Start stays available.
    for (const char *name : {"btAddress", "btReportPeriod", "btHopping", "btFrequency", "btCarrierMode", "btModulation",
                             "btLogicalChannel", "btPacketType", "btPacketLength", "btTxPower"})
      QVERIFY2(!d.w<QWidget>(name)->isEnabled(), name);
    QVERIFY(d.start()->isEnabled());
    QCOMPARE(itemData(d.w<QComboBox>("btModulation")), (QList<int>{1, 2, 3, 9, 4}));
  }

  void btAndBleStartAndStop_data() {
    QTest::addColumn<int>("product");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QList<int>>("startTypes");
    QTest::addColumn<int>("recordType");
    QTest::addColumn<Bytes>("payload");
    QTest::addColumn<QList<int>>("stopTypes");
    const Bytes bd{0x70, 0xee, 0x50, 0x00, 0x00, 0x0b};
    // Each row but DUT starts with two records (0x0100, then the test record) and stops with two
    // (the test's stop, then 0x0105). DUT sends one record each way.
    QTest::newRow("TX test") << 0x02 << "btTxTest" << QList<int>{0x0100, 0x0140} << 0x0140
                             << cat({bd, {1, 0, 1, 1, 3}, u16(20), {0}}) << QList<int>{0x0142, 0x0105};
    QTest::newRow("RX test") << 0x02 << "btRxTest" << QList<int>{0x0100, 0x0141} << 0x0141
                             << cat({bd, u16(100), {0, 1, 1, 3}, u16(20)}) << QList<int>{0x0142, 0x0105};
    QTest::newRow("carrier") << 0x02 << "btCarrierTest" << QList<int>{0x0100, 0x0143} << 0x0143
                             << cat({u16(2400), {0, 0, 0}}) << QList<int>{0x0144, 0x0105};
    // DUT's start record has no payload.
    QTest::newRow("DUT") << 0x02 << "btDutTest" << QList<int>{0x0147} << 0x0147 << Bytes{} << QList<int>{0x0148};
    // BLE needs a product with the BLE tab, hence 0xEF.
    QTest::newRow("BLE RX") << 0xEF << "bleRxTest" << QList<int>{0x0100, 0x0145} << 0x0145 << Bytes{1, 0, 0, 20}
                            << QList<int>{0x0146, 0x0105};
  }
  void btAndBleStartAndStop() {
    QFETCH(int, product);
    QFETCH(QString, button);
    QFETCH(QList<int>, startTypes);
    QFETCH(int, recordType);
    QFETCH(Bytes, payload);
    QFETCH(QList<int>, stopTypes);
    Rig r{uint8_t(product)};
    QVERIFY(r.ready);
    Dialog d(&r.dm);
    QVERIFY(d.geoSet());
    d.selectTab(button.startsWith("ble") ? "BLE" : "BT");
    d.w<QRadioButton>(button.toLatin1().constData())->click();
    // Cleared after choosing the tab and mode, so only Start's records are counted.
    r.dev.sim().clearRequests();
    d.start()->click();
    QTRY_COMPARE_WITH_TIMEOUT(d.status(), QStringLiteral("Running..."), kWait);
    QVERIFY(d.stop()->isEnabled());
    QList<int> types;
    for (uint16_t t : r.requestTypes()) types << t;
    QCOMPARE(types, startTypes);
    QCOMPARE(hex(onlyPayload(r, uint16_t(recordType))), hex(payload));
    // Cleared again so that only the stop's records are counted.
    r.dev.sim().clearRequests();
    d.stop()->click();
    QTRY_VERIFY_WITH_TIMEOUT(d.idle(), kWait);
    types.clear();
    for (uint16_t t : r.requestTypes()) types << t;
    QCOMPARE(types, stopTypes);
  }

  void btRefusalIsStoppedAndStaysVisible() {
    Rig r;
    QVERIFY(r.ready);
    // Every BT test start is answered with status 3, a refusal.
    r.dev.edit([](rozir_sim::Script &s) { s.btTestStatus = 3; });
    Dialog d(&r.dm);
    d.selectTab("BT");
    d.w<QRadioButton>("btTxTest")->click();
    d.start()->click();
    // A refused BT start is still followed by a stop, and the status stays on the refusal text
    // once idle.
    QTRY_VERIFY_WITH_TIMEOUT(!r.requestsOf(NETCOM_REC_BT_TEST_STOP).empty(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(d.idle(), kWait);
    QCOMPARE(d.status(), QStringLiteral("Can't start BT test"));
  }

  // ---- RF ----

  void rfBandChangeRebootsThenRunsThePacketTest() {
    // A 150 ms keep-alive instead of the rig's 600000 ms default, so pings happen during the test
    // and the reboot.
    Rig r(0x02, "70:ee:50:00:00:0a", true, 150);
    QVERIFY(r.ready);
    r.dev.edit([](rozir_sim::Script &s) {
      // Away longer than a keep-alive period: a tick falls into the reboot.
      s.rebootAwayMs = 400;
      // Packets 1 to 100 with 90 received give the "PER: 10%" box at the stop, the same case as
      // the first packetErrorRate row.
      s.packetFirst = 1;
      s.packetLast = 100;
      s.packetNb = 90;
    });
    BoxAnswerer boxes;
    Dialog d(&r.dm);
    QVERIFY(d.geoSet());
    d.selectTab("RF");
    QVERIFY(choose(d.w<QComboBox>("rfMode"), 4));
    // Band items are matched by the string "US", which is also what the stored country block ends
    // up holding.
    QVERIFY(choose(d.w<QComboBox>("rfBand"), QStringLiteral("US")));
    QVERIFY(choose(d.w<QComboBox>("rfChannel"), 9));
    // Mode 4 locks the data-modulation box.
    QVERIFY(!d.w<QCheckBox>("rfDataModulation")->isEnabled());
    d.start()->click();
    // The band change begins synchronously on the click, and Exit stays off until it ends.
    QCOMPARE(d.status(), QStringLiteral("Setting band..."));
    QVERIFY(!d.exit()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(d.status(), QStringLiteral("RF Test started"), 3 * kWait);
    // Two boots: the first start and the band change's reboot.
    QCOMPARE(r.dev.observed().boots, 2);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.boxes()[0].text, QStringLiteral("The product will enter the selected mode in a few seconds."));
    QVERIFY(d.exit()->isEnabled());
    QVERIFY(d.stop()->isEnabled() && !d.start()->isEnabled());
    // The band went to the device before the reboot; after it, the chain ran
    // connection, identity and Wi-Fi, then the packet test on channel 9.
    const auto country = r.dev.item(NETCOM_ITEM_COUNTRY_PARAMS).at(0);
    // Same mask and power as the opening's block, with "US" in place of "ALL".
    QCOMPARE(hex(country), hex(Bytes{0xFF, 0x3F, 20, 'U', 'S', 0, 0, 0}));
    // Channel 9 travels as the second byte.
    QCOMPARE(hex(onlyPayload(r, NETCOM_REC_RF_PACKET_TEST_START)), hex(Bytes{1, 9}));
    QVERIFY(!r.requestsOf(NETCOM_REC_WIFI_INIT).empty());

    // The manager's keep-alive survived the band change.
    r.dev.sim().clearRequests();
    // Two pings after the clear show that the keep-alive timer is still running after the reboot.
    QTRY_VERIFY_WITH_TIMEOUT(r.requestsOf(NETCOM_REC_PING).size() >= 2, kWait);

    d.stop()->click();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 2, kWait);
    // The stop of this mode reports the packet error rate in a box of its own.
    QCOMPARE(boxes.boxes()[1].title, QStringLiteral("Sensitivity test"));
    QCOMPARE(boxes.boxes()[1].text, QStringLiteral("PER: 10%"));
    QVERIFY(d.idle());
    QVERIFY(d.exit()->isEnabled());
  }

  void rfModesChooseTheirRecord_data() {
    QTest::addColumn<int>("product");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("channel");  // 0: no choice
    QTest::addColumn<bool>("modulated");
    QTest::addColumn<int>("type");       // 0: no RF command
    QTest::addColumn<Bytes>("payload");  // of the packet test
    // Normal mode sends no RF record at all.
    QTest::newRow("normal 868") << 0x02 << 0 << 0 << true << 0 << Bytes{};
    QTest::newRow("TX perm mod ch9") << 0x02 << 1 << 9 << true << 0x0133 << Bytes{};
    // Channel 5 without modulation uses 0x0136 where channel 9 with modulation uses 0x0133.
    QTest::newRow("TX perm ch5") << 0x02 << 1 << 5 << false << 0x0136 << Bytes{};
    QTest::newRow("RX perm") << 0x02 << 2 << 0 << true << 0x0134 << Bytes{};
    // On 0xEC the unmodulated channel-9 permanent TX uses 0x0137.
    QTest::newRow("0xEC TX perm ch9 real channel") << 0xEC << 1 << 9 << false << 0x0137 << Bytes{};
    // In the packet test the second byte differs by product: 0xEC sends 1 for channel 5, and 0xF7
    // sends 0 for channel 9.
    QTest::newRow("0xEC TX packet ch5 sends 1") << 0xEC << 3 << 5 << true << 0x0138 << Bytes{2, 1};
    QTest::newRow("0xF7 TX packet ch9 sends 0") << 0xF7 << 3 << 9 << true << 0x0138 << Bytes{2, 0};
    // 0xF6 has no channel selector, yet still sends {1, 5}.
    QTest::newRow("0xF6 no channel selector") << 0xF6 << 4 << 0 << true << 0x0138 << Bytes{1, 5};
  }
  void rfModesChooseTheirRecord() {
    QFETCH(int, product);
    QFETCH(int, mode);
    QFETCH(int, channel);
    QFETCH(bool, modulated);
    QFETCH(int, type);
    QFETCH(Bytes, payload);
    Rig r{uint8_t(product)};
    QVERIFY(r.ready);
    BoxAnswerer boxes;
    Dialog d(&r.dm);
    QVERIFY(d.geoSet());
    d.selectTab("RF");
    QVERIFY(choose(d.w<QComboBox>("rfMode"), mode));
    if (channel) QVERIFY(choose(d.w<QComboBox>("rfChannel"), channel));
    auto *mod = d.w<QCheckBox>("rfDataModulation");
    // The box is toggled only when it differs from the row, since a click flips it.
    if (mod->isChecked() != modulated) mod->click();
    d.start()->click();
    QTRY_COMPARE_WITH_TIMEOUT(d.status(), QStringLiteral("RF Test started"), 3 * kWait);
    // Exactly one box on the way to the started state.
    QCOMPARE(boxes.count(), 1);
    // Only these RF record types are kept, so item writes, reboots and Wi-Fi records in the log do
    // not count.
    const uint16_t rfTypes[] = {0x0130, 0x0133, 0x0134, 0x0135, 0x0136, 0x0137, 0x0138};
    QList<int> sent;
    for (uint16_t t : r.requestTypes())
      if (std::find(std::begin(rfTypes), std::end(rfTypes), t) != std::end(rfTypes)) sent << t;
    QCOMPARE(sent, type ? QList<int>{type} : QList<int>{});
    if (type == 0x0138) QCOMPARE(hex(onlyPayload(r, 0x0138)), hex(payload));
    // Permanent modes leave the device in its mode with the controls free again.
    if (mode < 3) QVERIFY(d.idle() && d.w<QComboBox>("rfMode")->isEnabled());
  }

  void packetErrorRate_data() {
    QTest::addColumn<uint>("first");
    QTest::addColumn<uint>("last");
    QTest::addColumn<uint>("nb");
    QTest::addColumn<QString>("text");
    // Span last − first + 1 = 100, received 90, so 10 lost = 10%.
    QTest::newRow("10%") << 1u << 100u << 90u << "PER: 10%";
    QTest::newRow("none received") << 1u << 100u << 0u << "PER: 100%";
    QTest::newRow("all received") << 1u << 100u << 100u << "PER: 0%";
    // The span is taken modulo 2^32: 0xFFFFFFF0…0xFFFFFFFF is 16 packets and 0…0x0F is 16 more, 32
    // in all. 30 received gives 2 lost = 6.25%.
    QTest::newRow("counter wrapped") << 0xFFFFFFF0u << 0x0000000Fu << 30u << "PER: 6.25%";
    // A span of 2^32 becomes 0 in 32 bits, which the expected text reports as no range.
    QTest::newRow("empty span") << 0u << 0xFFFFFFFFu << 5u
                                << "PER: not available (the product reported no packet range)";
    // 4 − 5 + 1 is also 0, so this row expects the same no-range text.
    QTest::newRow("first after last") << 5u << 4u << 0u << "PER: not available (the product reported no packet range)";
    // More received than the span is reported as 0%, never as a negative rate.
    QTest::newRow("more than sent") << 1u << 10u << 12u << "PER: 0%";
  }
  void packetErrorRate() {
    QFETCH(uint, first);
    QFETCH(uint, last);
    QFETCH(uint, nb);
    QFETCH(QString, text);
    QCOMPARE(MfgTestDialog::packetErrorText(first, last, nb), text);
  }

  // A device that never comes back after the band change: an error the user
  // sees, then the lost-device path, instead of a dialog whose Exit stays off.
  void rfDeviceThatNeverComesBackIsLost() {
    Rig r;
    QVERIFY(r.ready);
    BoxAnswerer boxes;
    GuiThreadSignal lost(&r.dm, &DeviceManager::deviceError);
    GuiThreadSignal mfgError(&r.dm, &DeviceManager::mfgError);
    Dialog d(&r.dm);
    QVERIFY(d.geoSet());
    d.selectTab("RF");
    // The cable is unplugged before Start, so the device never comes back after the band change's
    // reboot.
    r.link->setPlugged(false);
    d.start()->click();
    // Three times kWait covers the reboot wait and the connect budget.
    QTRY_COMPARE_WITH_TIMEOUT(d.finished->count(), 1, 3 * kWait);
    // The dialog hands the lost device to the wizard instead of closing on its own.
    QCOMPARE(d.finished->at(0).at(0).toInt(), int(MfgTestDialog::HandedToWizard));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.boxes()[0].icon, QMessageBox::Critical);
    QVERIFY(boxes.boxes()[0].text.contains(QStringLiteral("band change")));
    // The manager reports the lost device once, and its last mfgError carries false.
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, kWait);
    QVERIFY(!mfgError.isEmpty() && mfgError.last().at(0).toBool() == false);
  }

  // ---- Failures ----

  void transportFailureClosesWithTheRightText_data() {
    QTest::addColumn<bool>("duringStop");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << false << QStringLiteral("We were unable to launch manufacturing tests.");
    QTest::newRow("stop") << true << QStringLiteral("We were unable to stop the manufacturing test.");
  }
  void transportFailureClosesWithTheRightText() {
    QFETCH(bool, duringStop);
    QFETCH(QString, text);
    Rig r;
    QVERIFY(r.ready);
    BoxAnswerer boxes;
    Dialog d(&r.dm);
    QVERIFY(d.geoSet());
    // A record of another type answers nothing; the data session ends behind it.
    auto wrong = [](rozir_sim::SimRozir &sim, const Record &) {
      sim.send(0x7FF0, {1, 2, 3, 4});
      sim.closeDataSession();
    };
    // The wrong answer is placed on either the start or the stop, depending on the row.
    r.dev.sim().on(duringStop ? NETCOM_REC_WIFI_TEST_TX_PACKET_STOP : NETCOM_REC_WIFI_TEST_TX_PACKET, wrong);
    d.start()->click();
    if (duringStop) {
      QTRY_COMPARE_WITH_TIMEOUT(d.status(), QStringLiteral("Running..."), kWait);
      d.stop()->click();
    }
    QTRY_COMPARE_WITH_TIMEOUT(d.finished->count(), 1, kWait);
    // A transport failure closes with Closed, not HandedToWizard.
    QCOMPARE(d.finished->at(0).at(0).toInt(), int(MfgTestDialog::Closed));
    QCOMPARE(boxes.count(), 1);
    QVERIFY2(boxes.boxes()[0].text.startsWith(text), qPrintable(boxes.boxes()[0].text));
    // No stop command after the failure.
    QVERIFY(managerSettled(r.dm));
    // A failure during the stop leaves exactly that one stop; a failure during the start sends
    // none.
    QCOMPARE(int(r.requestsOf(NETCOM_REC_WIFI_TEST_TX_PACKET_STOP).size()), duringStop ? 1 : 0);
  }

  void closeButtonStopsTheRunningTest() {
    Rig r;
    QVERIFY(r.ready);
    Dialog d(&r.dm);
    d.start()->click();
    QTRY_COMPARE_WITH_TIMEOUT(d.status(), QStringLiteral("Running..."), kWait);
    // The close button ends the dialog at once; the stop still goes out, and the dialog deletes
    // itself afterwards.
    d.d->close();
    QCOMPARE(d.finished->count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(int(r.requestsOf(NETCOM_REC_WIFI_TEST_TX_PACKET_STOP).size()), 1, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(d.d.isNull(), kWait);
  }

  void stopOrConfirmationWhileIdleDoesNothing() {
    Rig r;
    QVERIFY(r.ready);
    BoxAnswerer boxes;
    Dialog d(&r.dm);
    QVERIFY(d.geoSet());
    r.dev.sim().clearRequests();
    // A stop with no test running, and a confirmation the dialog never asked for, raised straight
    // from the manager's signal.
    d.d->stopTest();
    emit r.dm.deferredMfgSent();
    QVERIFY(managerSettled(r.dm));
    QCOMPARE(boxes.count(), 0);
    // Neither of them may send a record or open a box.
    QCOMPARE(r.requestTypes(), QList<uint16_t>{});
  }

  // ---- Pictures ----

  void screens() {
    // 0xF6 shows all four tabs, so every page gets a picture.
    Rig r(0xF6, "70:ee:50:00:00:0a");
    QVERIFY(r.ready);
    Dialog d(&r.dm);
    // A fixed size keeps the pictures comparable from run to run.
    d.d->resize(560, 520);
    const QString dir = QString::fromStdString(besideProgram(ROZIR_SCREENS_DIR));
    QVERIFY(QDir().mkpath(dir));
    for (const QString &tab : d.tabLabels()) {
      d.selectTab(tab);
      // BT and BLE get a mode chosen first, so their mode-specific controls are in the picture.
      if (tab == "BT") d.w<QRadioButton>("btTxTest")->click();
      if (tab == "BLE") d.w<QRadioButton>("bleTxTest")->click();
      QTest::qWait(50);
      // File names are the lower-case tab label without hyphens, e.g. "Wi-Fi" gives wifi.png.
      QVERIFY(d.d->grab().save(dir + QLatin1Char('/') + QString(tab).remove('-').toLower() + ".png"));
    }
  }

 private:
  // The 13-byte Wi-Fi payload with only the leading 2 set, which ends the unmodulated carrier.
  static Bytes p0() { return cat({{2, 0, 0, 0, 0}, u32(0), u32(0)}); }
};

QTEST_MAIN(MfgDialogTest)
#include "mfg_dialog_test.moc"
