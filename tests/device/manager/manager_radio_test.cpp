// Firmware transfer, radio-module commands, RF coupling, deferred test and the
// live radio tests.
#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>

#include "ManagerRig.h"

using rig::Bytes;
using rig::moduleEntry;
using rig::Record;
using rig::Rig;
using rozir_sim::SimRozir;

using SlotCall = std::function<void(DeviceManager &)>;
using Script = std::function<void(SimRozir &)>;
// QTest data columns hold only types known to QMetaType, so the two function types used as columns
// below, and the request-type list, are declared here before any _data function adds them.
Q_DECLARE_METATYPE(SlotCall)
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(QList<uint16_t>)

namespace {

// Handed to rec.texts as kInternal; none of the expected signal lists compared against
// rec.texts(kInternal) below contains either of these two names.
const QList<QByteArray> kInternal = {"privateDeviceError", "privateNetwInterfaceChange"};
// Six raw bytes, the form the device sends in its records; kModuleB differs only in the last byte,
// so a walk must compare the whole MAC to tell them apart.
const QByteArray kModuleA = QByteArray::fromHex("0004a3000001");
const QByteArray kModuleB = QByteArray::fromHex("0004a3000002");

// Each of these three builds a handler that answers a request with one status record of its kind,
// through rig::statusReply and the matching record builder.
rozir_sim::Handler fwStatus(uint8_t status) { return rig::statusReply(netcom_rec_build_fw_status, status); }
rozir_sim::Handler rfStatus(int32_t status) { return rig::statusReply(netcom_rec_build_rf_status, status); }
rozir_sim::Handler btStatus(uint8_t status) { return rig::statusReply(netcom_rec_build_bt_status, status); }

// Firmware chunks are answered, except the empty end chunk, which reads no reply.
void acceptFirmware(SimRozir &sim, uint8_t startStatus) {
  // A nonzero startStatus refuses the transfer; firmwareRefusedAtStart passes 1 and expects a
  // deviceError with no chunk sent.
  sim.on(NETCOM_REC_FW_UPDATE_START, fwStatus(startStatus));
  sim.on(NETCOM_REC_FW_CHUNK, [](SimRozir &dev, const Record &req) {
    if (!req.payload.empty()) fwStatus(0)(dev, req);
  });
}

// Builds one RF event record; the MAC is copied up to six bytes, and since e starts zeroed, a
// shorter or empty MAC leaves the rest as zero bytes.
void sendEvent(SimRozir &sim, uint16_t type, const QByteArray &mac = {}, uint32_t value = 0) {
  uint8_t rec[32];
  netcom_rf_event_t e = {};
  e.type = type;
  std::memcpy(e.mac, mac.constData(), size_t(qMin<qsizetype>(mac.size(), 6)));
  e.value = value;
  const int n = netcom_rec_build_rf_event(rec, sizeof rec, &e);
  // When the builder returns zero or less, the type alone is sent, with nothing after it.
  if (n > 0)
    sim.sendRecord(rec, n);
  else
    sim.send(type);  // the bare end events carry nothing
}

// The first up to six payload bytes of a request, compared below with kModuleA and kModuleB to
// show which module an accept or decline named.
QByteArray macOf(const Record &r) {
  return QByteArray(reinterpret_cast<const char *>(r.payload.data()), qMin<qsizetype>(6, r.payload.size()));
}

// Connects and starts a coupling whose start the device answers with `status`
// and that no module joins; the stop is accepted.
bool startCoupling(Rig &r, int32_t status) {
  // False only when the connection fails; the coupling's start is not waited for here, so each
  // caller waits for the signal it expects.
  if (!r.connect()) return false;
  r.sim().on(NETCOM_REC_RF_COUPLING_START, rfStatus(status));
  r.sim().on(NETCOM_REC_RF_COUPLING_STOP, rfStatus(0));
  r.dm.rfCouplingStart();
  return true;
}

}  // namespace

// Runs the manager against the simulated device for firmware, radio-module, coupling and
// radio-test commands, checking the signals it emits and the requests the device receives.
class ManagerRadioTest : public QObject {
  Q_OBJECT

 private slots:
  void firmwareTransfer_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("chunks");
    QTest::addColumn<QStringList>("progress");
    // Chunks carry at most 1008 bytes and the transfer always ends with an empty chunk: 2500 =
    // 1008 + 1008 + 484, then 0. Progress is reported as sent,total before each data chunk and
    // once at the end, so three data chunks give four progress values.
    QTest::newRow("2500 bytes") << 2500 << QList<int>{1008, 1008, 484, 0}
                                << QStringList{"0,2500", "1008,2500", "2016,2500", "2500,2500"};
    // An image that is an exact multiple of 1008 still gets the empty end chunk after its last
    // full chunk.
    QTest::newRow("2016 bytes") << 2016 << QList<int>{1008, 1008, 0} << QStringList{"0,2016", "1008,2016", "2016,2016"};
    // An empty image sends only the end chunk and reports 0,0 once.
    QTest::newRow("empty image") << 0 << QList<int>{0} << QStringList{"0,0"};
  }

  void firmwareTransfer() {
    QFETCH(int, size);
    QFETCH(QList<int>, chunks);
    QFETCH(QStringList, progress);
    Rig r;
    QVERIFY(r.connect());
    acceptFirmware(r.sim(), 0);
    QByteArray image(size, '\0');
    // Each byte differs from its neighbours, so a chunk sent twice, dropped or out of order
    // changes the concatenation compared at 704.
    for (int i = 0; i < size; ++i) image[i] = char(i * 7);
    r.dm.fwUpdate(image.constData(), size);
    image.fill('x');  // the manager works on its own copy
    QVERIFY(r.rec.waitFor("fwUpdateDone"));
    QStringList seen;
    // "fwUpdateProgress(" is 17 characters; mid strips it and the closing parenthesis, so
    // "fwUpdateProgress(0,2500)" becomes "0,2500".
    for (const QString &t : r.rec.only({"fwUpdateProgress"})) seen << t.mid(17, t.size() - 18);
    QCOMPARE(seen, progress);
    QCOMPARE(r.rec.texts().last(), QStringLiteral("fwUpdateDone()"));
    QList<int> lengths;
    QByteArray sent;
    for (const Record &c : r.requestsOf(NETCOM_REC_FW_CHUNK)) {
      lengths << int(c.payload.size());
      sent.append(reinterpret_cast<const char *>(c.payload.data()), qsizetype(c.payload.size()));
    }
    QCOMPARE(lengths, chunks);
    // Rebuilt from scratch because image was overwritten at 689; a match proves the chunks came
    // from the data as it was when fwUpdate was called.
    QByteArray expected(size, '\0');
    for (int i = 0; i < size; ++i) expected[i] = char(i * 7);
    QCOMPARE(sent, expected);
    // A completed transfer logs one FwUpdateDone entry, true; the refused start below logs false.
    QCOMPARE(Rig::valuesOf(r.logEntries(), LogKey::FwUpdateDone), QList<QVariant>{true});
  }

  void firmwareRefusedAtStart() {
    Rig r;
    QVERIFY(r.connect());
    acceptFirmware(r.sim(), 1);
    const char image[10] = {};
    r.dm.fwUpdate(image, sizeof image);
    QVERIFY(r.rec.waitFor("deviceError"));
    QVERIFY(r.requestsOf(NETCOM_REC_FW_CHUNK).empty());
    QCOMPARE(r.rec.count("fwUpdateProgress"), 0);
    QCOMPARE(Rig::valuesOf(r.logEntries(), LogKey::FwUpdateDone), QList<QVariant>{false});
  }

  // A quit withdraws a transfer whose start the device has not answered yet (it
  // is making room for the image), or that waits behind a keep-alive ping:
  // nothing of the image is sent, not even when the answer comes after the
  // withdrawal, nothing is reported, and the session stays for the quit's own
  // commands. Once the device has taken the start, the image goes in whole and
  // the withdrawal is refused.
  void firmwareWithdrawnOnlyBeforeTheStartIsAnswered_data() {
    QTest::addColumn<QString>("when");
    QTest::newRow("behind a keep-alive ping") << "ping";
    QTest::newRow("the device making room") << "start";
    QTest::newRow("the image going in") << "chunks";
  }

  void firmwareWithdrawnOnlyBeforeTheStartIsAnswered() {
    QFETCH(QString, when);
    Rig r;
    // Each answer is the test's to send: the ping's, the start's, the first chunk's.
    auto pings = std::make_shared<std::atomic<int>>(0);
    // The ping is counted but never answered, so the transfer queues behind it and its start never
    // reaches the device.
    if (when == "ping") r.sim().on(NETCOM_REC_PING, [pings](SimRozir &, const Record &) { ++*pings; });
    QVERIFY(r.connect());
    // Both handlers stay silent so the test itself decides when the start and the first chunk are
    // answered.
    r.sim().on(NETCOM_REC_FW_UPDATE_START, rig::silent());
    r.sim().on(NETCOM_REC_FW_CHUNK, rig::silent());
    // Sends a firmware status 0 that nobody asked for; the manager takes it as the answer to
    // whichever firmware request is outstanding.
    const auto answerFw = [&r] { fwStatus(0)(r.sim(), Record()); };
    // If no ping reached the device within a second, one is queued on the manager so the transfer
    // really waits behind it.
    if (when == "ping" && !QTest::qWaitFor([&] { return *pings >= 1; }, 1000)) {
      // The keep-alive's tick at the connection found the connect still running.
      QMetaObject::invokeMethod(&r.dm, "ping", Qt::QueuedConnection);
      QVERIFY(QTest::qWaitFor([&] { return *pings >= 1; }, 5000));
    }
    // Three full chunks, so a transfer that runs to its end sends four chunk requests with the
    // empty end chunk, as checked at 762.
    const QByteArray image(3 * 1008, '\x5A');
    r.dm.fwUpdate(image.constData(), int(image.size()));
    // In the start and chunks rows the start must have reached the device before the withdrawal,
    // unlike the ping row where it is held back.
    if (when != "ping")
      QVERIFY(QTest::qWaitFor([&] { return !r.requestsOf(NETCOM_REC_FW_UPDATE_START).empty(); }, 5000));
    if (when == "chunks") {
      answerFw();
      QVERIFY(QTest::qWaitFor([&] { return !r.requestsOf(NETCOM_REC_FW_CHUNK).empty(); }, 5000));
    }

    // The withdrawal succeeds until the first chunk is under way; in the chunks row it returns
    // false and the image must still go in whole.
    QCOMPARE(r.dm.withdrawFwUpdate(), when != "chunks");
    if (when == "chunks") {
      // Re-installs answering handlers, then answers the first chunk that the silent handler left
      // pending, so the rest of the transfer completes.
      acceptFirmware(r.sim(), 0);
      answerFw();
      QVERIFY(r.rec.waitFor("fwUpdateDone"));
      QCOMPARE(r.requestsOf(NETCOM_REC_FW_CHUNK).size(), size_t(4));
      return;
    }
    // The answer arrives after the withdrawal: a pong for the held ping, or the start's status,
    // and neither may set a chunk going.
    if (when == "ping") {
      uint8_t pong[8];
      r.sim().sendRecord(pong, netcom_rec_build_pong(pong, sizeof pong));
    } else {
      answerFw();
    }
    QVERIFY(QTest::qWaitFor([&] { return !r.dm.isRunning(); }, 5000));
    Rig::settle(100);
    // In the ping row the start is never sent at all; in the start row it was sent once and then
    // abandoned.
    QCOMPARE(r.requestsOf(NETCOM_REC_FW_UPDATE_START).size(), size_t(when == "ping" ? 0 : 1));
    QVERIFY(r.requestsOf(NETCOM_REC_FW_CHUNK).empty());
    QCOMPARE(r.rec.texts(kInternal), QStringList());
    QCOMPARE(Rig::valuesOf(r.logEntries(), LogKey::FwUpdateDone), QList<QVariant>{false});
    // The withdrawal leaves the session open, shown by the next command below being served without
    // a deviceError.
    QCOMPARE(r.dm.disconnectedForTesting(), 0);
    // The session serves the next command.
    r.dm.rfGetModules();
    QVERIFY(r.rec.waitFor("rfGotModules"));
    QCOMPARE(r.rec.count("deviceError"), 0);
  }

  // A quit during a withdrawn start, which only the device's answer or the
  // disconnection ends: its Wi-Fi release is not queued behind that wait, so it
  // does not hold the quit for the queue's wait, and nothing is sent for it.
  void quitsReleaseDoesNotWaitForAWithdrawnStart() {
    Rig r;
    DeviceTimings t;
    // A long queue wait makes a release that waited behind the withdrawn start obvious: it must
    // return in under half of it, 2500 ms.
    t.queueWaitMs = 5000;
    r.dm.setTimingsForTesting(t);
    QVERIFY(r.connect());
    QVERIFY(r.initWifi());
    r.sim().on(NETCOM_REC_FW_UPDATE_START, rig::silent());
    const QByteArray image(1008, '\x5A');
    r.dm.fwUpdate(image.constData(), int(image.size()));
    QVERIFY(QTest::qWaitFor([&] { return !r.requestsOf(NETCOM_REC_FW_UPDATE_START).empty(); }, 5000));
    QVERIFY(r.dm.withdrawFwUpdate());
    QElapsedTimer clock;
    clock.start();
    r.dm.wifiRelease();
    QVERIFY2(clock.elapsed() < t.queueWaitMs / 2, qPrintable(QString::number(clock.elapsed())));
    r.dm.disconnectDevice();
    QVERIFY(QTest::qWaitFor([&] { return !r.dm.isRunning(); }, 5000));
    // The release sent nothing to the device, and the withdrawn start led to no chunk even when
    // the disconnection ended it.
    QVERIFY(r.requestsOf(NETCOM_REC_WIFI_RELEASE).empty());
    QVERIFY(r.requestsOf(NETCOM_REC_FW_CHUNK).empty());
  }

  void firmwareUrl() {
    Rig r;
    QVERIFY(r.connect());
    r.sim().on(NETCOM_REC_FW_URL, fwStatus(0));
    r.dm.sendFwUrl("https://127.0.0.1/fw/img-41.bin");
    QVERIFY(r.rec.waitFor("fwUrlSent"));
    netcom_rec_data_t url;
    const auto sent = r.requestsOf(NETCOM_REC_FW_URL);
    QVERIFY(!sent.empty());
    // Only the prefix is compared, so bytes in the parsed data after the URL do not fail the
    // check.
    QCOMPARE(netcom_rec_parse_fw_url(&url, sent[0].raw.data()), 0);
    QVERIFY(
        QByteArray(reinterpret_cast<const char *>(url.data), url.length).startsWith("https://127.0.0.1/fw/img-41.bin"));
  }

  // Each test's device records, its status signal, and the requests it sent.
  // A refusal is reported through the status; a transport failure is
  // mfgError(true) and keeps the session.
  void radioTests_data() {
    QTest::addColumn<Script>("script");
    QTest::addColumn<SlotCall>("call");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QList<uint16_t>>("sent");
    // Static so that the capture-less lambda below can use it when the row's call runs in
    // radioTests, after this function has returned.
    static uint8_t bd[6] = {1, 2, 3, 4, 5, 6};
    auto wifiStart = SlotCall(
        [](DeviceManager &d) { d.wifiStartMfgTest(WMFGT_TX_PACKET, WIFI_RATE_6M, 6, 12, WIFI_BW_20MHZ, 1024, 100); });
    auto btTx = SlotCall([](DeviceManager &d) {
      d.btMfgTxTest(bd, BRCM43XX_BTMFG_HM_79_CHANNEL, BRCM43XX_BTMFG_FREQ_2402, BRCM43XX_BTMFG_MT_PRBS9,
                    BRCM43XX_BTMFG_LC_ACL_BASIC, BRCM43XX_BTMFG_BBPT_DH1, 27, BRCM43XX_BTMFG_TXPWR_0DBM);
    });
    QTest::newRow("wifi start") << Script([](SimRozir &s) { s.on(0x0110, rig::wifiStatus(0)); }) << wifiStart
                                << QStringList{"wifiMfgStatus(0)"} << QList<uint16_t>{0x0110};
    // A nonzero refusal status from the start is reported as wifiMfgStatus(-1), not as the
    // device's own value.
    QTest::newRow("wifi start refused") << Script([](SimRozir &s) { s.on(0x0110, rig::wifiStatus(3)); }) << wifiStart
                                        << QStringList{"wifiMfgStatus(-1)"} << QList<uint16_t>{0x0110};
    // Status -8 from the start produces none of the signals the comparison counts, yet the session
    // stays, as radioTests checks.
    QTest::newRow("wifi start interface changed") << Script([](SimRozir &s) { s.on(0x0110, rig::wifiStatus(-8)); })
                                                  << wifiStart << QStringList() << QList<uint16_t>{0x0110};
    QTest::newRow("wifi permanent stop") << Script([](SimRozir &s) { s.on(0x0116, rig::wifiStatus(0)); })
                                         << SlotCall([](DeviceManager &d) { d.wifiStopMfgPermanentTxTest(); })
                                         << QStringList{"wifiMfgStatus(0)"} << QList<uint16_t>{0x0116};
    // The stop's answer is the device's status, whatever its value: -1 is a
    // status here, not a lost link. A fresh session stops a packet test.
    auto wifiStop = SlotCall([](DeviceManager &d) { d.wifiStopMfgTest(); });
    const QList<uint16_t> stopSent{NETCOM_REC_WIFI_TEST_TX_PACKET_STOP};
    // Unlike the start, the stop passes the device's status through unchanged, -1 and 931 alike.
    QTest::newRow("wifi stop answered -1")
        << Script([](SimRozir &s) { s.on(NETCOM_REC_WIFI_TEST_TX_PACKET_STOP, rig::wifiStatus(-1)); }) << wifiStop
        << QStringList{"wifiMfgStatus(-1)"} << stopSent;
    QTest::newRow("wifi stop answered 931")
        << Script([](SimRozir &s) { s.on(NETCOM_REC_WIFI_TEST_TX_PACKET_STOP, rig::wifiStatus(931)); }) << wifiStop
        << QStringList{"wifiMfgStatus(931)"} << stopSent;
    // A reply of the wrong record type counts as a transport failure: mfgError(true), while the
    // session is kept.
    QTest::newRow("wifi stop fails") << Script([](SimRozir &s) {
      s.on(NETCOM_REC_WIFI_TEST_TX_PACKET_STOP, rig::wrongType());
    }) << wifiStop << QStringList{"mfgError(true)"}
                                     << stopSent;
    QTest::newRow("rf test") << Script([](SimRozir &s) { s.on(0x0130, rfStatus(0)); })
                             << SlotCall([](DeviceManager &d) { d.rfMfgTest(0x0130); }) << QStringList{"rfMfgStatus(0)"}
                             << QList<uint16_t>{0x0130};
    // A refused RF test is reported as mfgError(true), unlike the Wi-Fi start whose refusal goes
    // through its status signal.
    QTest::newRow("rf test refused") << Script([](SimRozir &s) { s.on(0x0130, rfStatus(1)); })
                                     << SlotCall([](DeviceManager &d) { d.rfMfgTest(0x0130); })
                                     << QStringList{"mfgError(true)"} << QList<uint16_t>{0x0130};
    QTest::newRow("rf packet stop") << Script([](SimRozir &s) {
      s.on(NETCOM_REC_RF_PACKET_TEST_STOP, [](SimRozir &dev, const Record &) {
        uint8_t rec[32];
        // The three values of the packet result reach rfMfgPacketStatus in the same order, 5,9,4.
        dev.sendRecord(rec, netcom_rec_build_rf_packet_result(rec, sizeof rec, 5, 9, 4));
      });
    }) << SlotCall([](DeviceManager &d) { d.rfMfgPacketStop(); })
                                    << QStringList{"rfMfgPacketStatus(5,9,4)"}
                                    << QList<uint16_t>{NETCOM_REC_RF_PACKET_TEST_STOP};
    // When the Bluetooth test mode is refused, the transmit test itself is never sent: only the
    // mode-on request appears.
    QTest::newRow("bt tx mode refused") << Script([](SimRozir &s) { s.on(NETCOM_REC_BT_MFG_ON, btStatus(1)); }) << btTx
                                        << QStringList{"btMfgStatus(-1)"} << QList<uint16_t>{NETCOM_REC_BT_MFG_ON};
    QTest::newRow("bt tx answered 3") << Script([](SimRozir &s) {
      s.on(NETCOM_REC_BT_MFG_ON, btStatus(0));
      s.on(NETCOM_REC_BT_TX_TEST, btStatus(3));
    }) << btTx << QStringList{"btMfgStatus(3)"}
                                      << QList<uint16_t>{NETCOM_REC_BT_MFG_ON, NETCOM_REC_BT_TX_TEST};
    QTest::newRow("bt stop fails") << Script([](SimRozir &s) { s.on(NETCOM_REC_BT_TEST_STOP, rig::wrongType()); })
                                   << SlotCall([](DeviceManager &d) { d.btMfgStop(); }) << QStringList{"mfgError(true)"}
                                   << QList<uint16_t>{NETCOM_REC_BT_TEST_STOP};
    QTest::newRow("bt stop") << Script([](SimRozir &s) {
      s.on(NETCOM_REC_BT_TEST_STOP, btStatus(0));
      s.on(NETCOM_REC_BT_MFG_OFF, btStatus(1));  // a refused mode-off is not reported
    }) << SlotCall([](DeviceManager &d) { d.btMfgStop(); })
                             << QStringList{"btMfgStatus(0)"}
                             << QList<uint16_t>{NETCOM_REC_BT_TEST_STOP, NETCOM_REC_BT_MFG_OFF};
    QTest::newRow("ble start") << Script([](SimRozir &s) {
      s.on(NETCOM_REC_BT_MFG_ON, btStatus(0));
      s.on(NETCOM_REC_BLE_DTM_START, btStatus(0));
    }) << SlotCall([](DeviceManager &d) {
      d.bleDtmStart(brcm43xx_btmfg_bledtm_tm_t(0), 19, brcm43xx_btmfg_bledtm_pt_t(0), 37);
    }) << QStringList{"bleMfgStatus(0)"}
                               << QList<uint16_t>{NETCOM_REC_BT_MFG_ON, NETCOM_REC_BLE_DTM_START};
    // The device-under-test start passes the device's status 2 through as btMfgStatus.
    QTest::newRow("dut start") << Script([](SimRozir &s) { s.on(NETCOM_REC_BT_DUT_START, btStatus(2)); })
                               << SlotCall([](DeviceManager &d) { d.btMfgDeviceUnderTestStart(); })
                               << QStringList{"btMfgStatus(2)"} << QList<uint16_t>{NETCOM_REC_BT_DUT_START};
  }

  void radioTests() {
    QFETCH(Script, script);
    QFETCH(SlotCall, call);
    QFETCH(QStringList, expected);
    QFETCH(QList<uint16_t>, sent);
    Rig r;
    QVERIFY(r.connect());
    QVERIFY(r.initWifi());
    script(r.sim());
    call(r.dm);
    // Waits until the device has taken as many requests as the row expects, then lets late signals
    // arrive before comparing.
    QVERIFY(r.sim().waitRequests(size_t(sent.size()), 2000));
    Rig::settle(150);
    QCOMPARE(r.rec.texts(kInternal), expected);
    QCOMPARE(r.requestTypes(), sent);
    // Every row, failures included, must leave the session open and count no disconnection.
    QVERIFY(r.dm.sessionForTesting() != nullptr);
    QCOMPARE(r.dm.disconnectedForTesting(), 0);
  }

  void deferredTestRecordIsPadded() {
    Rig r;
    QVERIFY(r.connect());
    unsigned char msg[13];
    for (int i = 0; i < 13; ++i) msg[i] = uchar(0xA0 + i);
    r.dm.sendDeferredMfgTest(DeferredBle, sizeof msg, msg);
    QVERIFY(r.rec.waitFor("deferredMfgSent"));
    const auto items = r.sim().item(NETCOM_ITEM_DEFERRED_MFG_TEST);
    QCOMPARE(items.size(), size_t(1));
    // Stored as a four-byte head, the 13 message bytes and one trailing zero byte: 4 + 13 + 1 = 18
    // bytes.
    QCOMPARE(items[0], cat(cat({3, 0, 13, 0}, Bytes(msg, msg + 13)), {0}));
  }

  void deleteAllModules() {
    Rig r;
    r.sim().setItem(NETCOM_ITEM_RF_MODULES, {moduleEntry(kModuleA, 4)});
    QVERIFY(r.connect());
    r.dm.rfGetModules();
    QVERIFY(r.rec.waitFor("rfGotModules"));
    QCOMPARE(r.modules.committedModules().size(), 1);
    r.sim().clearRequests();
    r.dm.rfDeleteAllModules();
    QVERIFY(r.rec.waitFor("rfModulesDeleted"));
    // Deleting all modules sends exactly these two item deletions, then leaves both the committed
    // and the staged module lists empty.
    QCOMPARE(r.itemOps(), (QStringList{"d12/255", "d22/255"}));
    QCOMPARE(r.modules.committedModules().size(), 0);
    QCOMPARE(r.modules.stagedModules().size(), 0);
  }

  // The walk reads entry by entry and deletes only the first matching one.
  void deleteOneModule_data() {
    QTest::addColumn<QByteArray>("mac");
    QTest::addColumn<QStringList>("ops");
    // The second entry is read at index 1 and deleted there; reads stop at the first match.
    QTest::newRow("second entry") << kModuleB << QStringList{"r12", "r12/1", "d12/1"};
    // No match: the walk reads index 2, past the two stored entries, and deletes nothing, yet
    // still emits rfModuleDeleted with the MAC asked for.
    QTest::newRow("no such module") << QByteArray::fromHex("0004a3000009") << QStringList{"r12", "r12/1", "r12/2"};
    // The text form of kModuleA is not its six raw bytes, so it never matches a stored entry
    // either.
    QTest::newRow("MAC text never matches") << QByteArray("00:04:a3:00:00:01") << QStringList{"r12", "r12/1", "r12/2"};
  }

  void deleteOneModule() {
    QFETCH(QByteArray, mac);
    QFETCH(QStringList, ops);
    Rig r;
    r.sim().setItem(NETCOM_ITEM_RF_MODULES, {moduleEntry(kModuleA, 4), moduleEntry(kModuleB, 4)});
    QVERIFY(r.connect());
    r.dm.rfDeleteModule(mac);
    QVERIFY(r.rec.waitFor("rfModuleDeleted"));
    QCOMPARE(r.rec.args("rfModuleDeleted"), QVariantList{mac});
    QCOMPARE(r.itemOps(), ops);
  }

  // Only the first offer reaches the user; the device's completion events end
  // the loop, the list is read again.
  void couplingAccepted_data() {
    QTest::addColumn<QList<uint16_t>>("ending");
    QTest::addColumn<bool>("success");
    // These two event types sent in this order end the coupling with success; the END event alone
    // ends it without.
    QTest::newRow("success then complete") << QList<uint16_t>{0x009B, 0x009A} << true;
    QTest::newRow("end event") << QList<uint16_t>{NETCOM_REC_RF_EVENT_END} << false;
  }

  void couplingAccepted() {
    QFETCH(QList<uint16_t>, ending);
    QFETCH(bool, success);
    Rig r;
    QVERIFY(r.connect());
    SimRozir &sim = r.sim();
    // The start is answered, then a module offer for kModuleA follows at once.
    sim.on(NETCOM_REC_RF_COUPLING_START, [](SimRozir &dev, const Record &req) {
      rfStatus(0)(dev, req);
      sendEvent(dev, NETCOM_REC_RF_EVENT_NEW_MODULE, kModuleA);
    });
    sim.on(NETCOM_REC_RF_COUPLING_ACCEPT, [ending](SimRozir &dev, const Record &req) {
      rfStatus(0)(dev, req);
      // After the accept, the device holds the module, so the list read after the loop finds one
      // committed module.
      dev.setItem(NETCOM_ITEM_RF_MODULES, {moduleEntry(kModuleA, 4)});
      for (uint16_t t : ending) sendEvent(dev, t, {}, 1);
    });
    sim.on(NETCOM_REC_RF_COUPLING_STOP, rfStatus(0));
    QByteArray offered;
    // Accepts from the signal handler, as a user answering the offer would.
    r.rec.onSignal = [&](const RecordedSignal &s) {
      if (s.name != "rfCouplingNewModule") return;
      offered = s.args[0].toByteArray();
      r.dm.rfCouplingAccept();
    };
    r.dm.rfCouplingStart();
    QVERIFY(r.rec.waitFor("rfCouplingComplete"));
    QCOMPARE(offered, kModuleA);
    QCOMPARE(r.rec.texts(kInternal).join(' '),
             QStringLiteral("rfCouplingStarted() rfCouplingNewModule(0004a3000001) rfCouplingComplete(%1)")
                 .arg(success ? "true" : "false"));
    const auto accepts = r.requestsOf(NETCOM_REC_RF_COUPLING_ACCEPT);
    QCOMPARE(accepts.size(), size_t(1));
    QCOMPARE(macOf(accepts[0]), kModuleA);
    // One stop is sent after the loop's end events.
    QCOMPARE(r.requestsOf(NETCOM_REC_RF_COUPLING_STOP).size(), size_t(1));
    QCOMPARE(r.modules.committedModules().size(), 1);
    QVERIFY(Rig::valuesOf(r.logEntries(), LogKey::RfCouplingEvent).size() >= 2);
  }

  void couplingDeclinedDeclinesLaterOffers() {
    Rig r;
    QVERIFY(r.connect());
    SimRozir &sim = r.sim();
    sim.on(NETCOM_REC_RF_COUPLING_START, [](SimRozir &dev, const Record &req) {
      rfStatus(0)(dev, req);
      sendEvent(dev, NETCOM_REC_RF_EVENT_NEW_MODULE, kModuleA);
    });
    auto declines = std::make_shared<int>(0);
    sim.on(NETCOM_REC_RF_COUPLING_DECLINE, [declines](SimRozir &dev, const Record &req) {
      rfStatus(0)(dev, req);
      // The first decline brings a second offer, kModuleB; the second decline ends the coupling
      // with value 0.
      if (++*declines == 1)
        sendEvent(dev, NETCOM_REC_RF_EVENT_NEW_MODULE, kModuleB);
      else
        sendEvent(dev, NETCOM_REC_RF_EVENT_END, {}, 0);
    });
    sim.on(NETCOM_REC_RF_COUPLING_STOP, rfStatus(0));
    r.rec.onSignal = [&](const RecordedSignal &s) {
      if (s.name == "rfCouplingNewModule") r.dm.rfCouplingDecline();
    };
    r.dm.rfCouplingStart();
    QVERIFY(r.rec.waitFor("rfCouplingComplete"));
    // Only the first offer reaches the user; the manager declines kModuleB by itself, giving two
    // decline requests.
    QCOMPARE(r.rec.count("rfCouplingNewModule"), 1);
    const auto sent = r.requestsOf(NETCOM_REC_RF_COUPLING_DECLINE);
    QCOMPARE(sent.size(), size_t(2));
    QCOMPARE(macOf(sent[0]), kModuleA);
    QCOMPARE(macOf(sent[1]), kModuleB);
    QVERIFY(r.requestsOf(NETCOM_REC_RF_COUPLING_ACCEPT).empty());
    QCOMPARE(r.rec.args("rfCouplingComplete"), QVariantList{false});
  }

  // While a coupling runs, a second start does nothing and a stop only ends
  // the running loop.
  void couplingStoppedByTheUser() {
    Rig r;
    QVERIFY(startCoupling(r, 0));
    QVERIFY(r.rec.waitFor("rfCouplingStarted"));
    // A second start while the loop runs sends nothing: the request list holds one start, one stop
    // and the list read after it.
    r.dm.rfCouplingStart();
    Rig::settle(100);
    r.dm.rfCouplingStop();
    QVERIFY(r.rec.waitFor("rfCouplingComplete"));
    Rig::settle(100);
    QCOMPARE(r.rec.texts(kInternal), (QStringList{"rfCouplingStarted()", "rfCouplingComplete(false)"}));
    QCOMPARE(r.requestTypes(),
             (QList<uint16_t>{NETCOM_REC_RF_COUPLING_START, NETCOM_REC_RF_COUPLING_STOP, NETCOM_REC_ITEM_READ}));
  }

  void couplingNotStartedByTheDevice() {
    Rig r;
    // A start refused with status 1 still sends one stop and reports only
    // rfCouplingComplete(false), never rfCouplingStarted.
    QVERIFY(startCoupling(r, 1));
    QVERIFY(r.rec.waitFor("rfCouplingComplete"));
    QCOMPARE(r.rec.texts(kInternal), QStringList{"rfCouplingComplete(false)"});
    QCOMPARE(r.requestsOf(NETCOM_REC_RF_COUPLING_STOP).size(), size_t(1));
  }
};

QTEST_MAIN(ManagerRadioTest)
#include "manager_radio_test.moc"
