// The command thread's machinery against the simulated Rozir: queuing and
// dropping, the error and interface-change handling with suspension, the
// keep-alive, and disconnection.
#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "ManagerRig.h"
#include "netcom_cmd.h"

using rig::Rig;

using SlotCall = std::function<void(DeviceManager &)>;
Q_DECLARE_METATYPE(SlotCall)

namespace {

const QList<QByteArray> kInternal = {"privateDeviceError", "privateNetwInterfaceChange"};

uint8_t ip1[4] = {192, 0, 2, 10}, ip2[4] = {255, 255, 255, 0}, ip3[4] = {192, 0, 2, 1}, ip4[4] = {192, 0, 2, 53},
        ip5[4] = {0, 0, 0, 0};
const char kFirmware[100] = {1, 2, 3};
uint8_t kBdAddr[6] = {1, 2, 3, 4, 5, 6};
const unsigned char kDeferred[4] = {0x31, 0, 0, 0};

// Every slot whose precondition is "none" (it may run while no session exists).
QList<QPair<const char *, SlotCall>> slotsWithoutPrecondition() {
  static const wifi_ap_t ap = rig::accessPoint("home");
  return {
      {"getDeviceIDs", [](DeviceManager &d) { d.getDeviceIDs(); }},
      {"setDeviceGeoInfo",
       [](DeviceManager &d) { d.setDeviceGeoInfo("fr", "CET-1CEST,M3.5.0,M10.5.0/3", 0x1FFF, 18); }},
      {"saveAndForceCountryParams", [](DeviceManager &d) { d.saveAndForceCountryParams("de"); }},
      {"restoreCountryParams", [](DeviceManager &d) { d.restoreCountryParams(); }},
      {"fwUpdate", [](DeviceManager &d) { d.fwUpdate(kFirmware, sizeof kFirmware); }},
      {"sendFwUrl", [](DeviceManager &d) { d.sendFwUrl("https://127.0.0.1/fw.bin"); }},
      {"getNetwConfig", [](DeviceManager &d) { d.getNetwConfig(); }},
      {"testNetwConfig", [](DeviceManager &d) { d.testNetwConfig(); }},
      {"netwWifiStartWithDHCP", [](DeviceManager &d) { d.netwWifiStartWithDHCP("home", "key", 3); }},
      {"netwEthStartWithDHCP", [](DeviceManager &d) { d.netwEthStartWithDHCP(); }},
      {"netwEthStartWithIp", [](DeviceManager &d) { d.netwEthStartWithIp(ip1, ip2, ip3, ip4, ip5); }},
      {"netwSaveConfig", [](DeviceManager &d) { d.netwSaveConfig(); }},
      {"ethLinkCheck", [](DeviceManager &d) { d.ethLinkCheck(); }},
      {"wifiProbe", [](DeviceManager &d) { d.wifiProbe("home", 4); }},
      {"wifiAddNetw", [](DeviceManager &d) { d.wifiAddNetw(&ap); }},
  };
}

// Connects, then leaves a configuration read waiting for its reply (the test
// answers with sendItemData); the Ethernet link check is answered "up".
bool startHeldConfigRead(Rig &r) {
  if (!r.connect()) return false;
  r.sim().on(NETCOM_REC_ITEM_READ, rig::silent());
  r.sim().on(NETCOM_REC_ETH_LINK, rig::statusReply(netcom_rec_build_eth_link_state, 1));
  r.dm.getNetwConfig();
  return r.sim().waitRequests(1, 2000);
}

void pingEvery(Rig &r, int ms) {
  DeviceTimings t = rig::managerTimings();
  t.pingIntervalMs = ms;
  r.dm.setTimingsForTesting(t);
}

// Waits for the keep-alive's first ping. That tick comes with deviceConnected,
// queued from the connect command's thread: handled before the thread has
// ended, it finds a command running and is skipped, as any such tick is, and
// with the keep-alive out of the way no other tick follows for minutes. Then the
// test ticks once more itself; the pings here are held unanswered, so a tick
// that comes while the first ping is still on its way only finds it running.
bool firstPingSent(Rig &r, const std::shared_ptr<std::atomic<int>> &pings) {
  if (QTest::qWaitFor([&] { return *pings >= 1; }, 1000)) return true;
  QMetaObject::invokeMethod(&r.dm, "ping", Qt::QueuedConnection);
  return QTest::qWaitFor([&] { return *pings >= 1; }, 5000);
}

}  // namespace

class ManagerCoreTest : public QObject {
  Q_OBJECT

 private slots:
  void connectBringsTheDeviceUp() {
    Rig r;
    r.dm.connectDevice();
    QVERIFY(r.rec.waitFor("deviceConnected"));
    Rig::settle(100);
    QCOMPARE(r.rec.texts(), QStringList{"deviceConnected()"});
    QCOMPARE(r.dm.disconnectedForTesting(), 0);
    QVERIFY(r.dm.sessionForTesting() != nullptr);
    QVERIFY(r.sim().sessionOpen());
    // A second connect while connected does nothing.
    const int opens = r.transportOpens();
    r.dm.connectDevice();
    Rig::settle(100);
    QCOMPARE(r.rec.count("deviceConnected"), 1);
    QCOMPARE(int(r.transportOpens()), opens);
  }

  // A command without precondition queued while disconnected only stores its
  // code; the connect that follows replaces it.
  void commandWhileDisconnectedIsReplacedByConnect() {
    Rig r;
    r.dm.getDeviceIDs();
    r.dm.getNetwConfig();
    Rig::settle(100);
    QVERIFY(r.rec.texts().isEmpty());
    QVERIFY(r.sim().requests().empty());
    r.dm.connectDevice();
    QVERIFY(r.rec.waitFor("deviceConnected"));
    Rig::settle(150);
    QCOMPARE(r.rec.texts(), QStringList{"deviceConnected()"});
    QVERIFY(r.requestTypes().isEmpty());
  }

  void preconditionDropsTheCommand_data() {
    QTest::addColumn<bool>("connected");
    QTest::addColumn<SlotCall>("call");
    const QByteArray mac = QByteArray::fromHex("70ee50000001");
    // Commands that need a connected device, called before any connect.
    QTest::newRow("rebootDevice") << false << SlotCall([](DeviceManager &d) { d.rebootDevice(1000); });
    QTest::newRow("factoryReset") << false << SlotCall([](DeviceManager &d) { d.factoryReset(); });
    QTest::newRow("changeMac") << false << SlotCall([](DeviceManager &d) { d.changeMac("70:ee:50:00:00:09"); });
    QTest::newRow("rfMfgTest") << false << SlotCall([](DeviceManager &d) { d.rfMfgTest(0x0130); });
    QTest::newRow("rfMfgPacketStart") << false << SlotCall([](DeviceManager &d) { d.rfMfgPacketStart(1, 2); });
    QTest::newRow("rfMfgPacketStop") << false << SlotCall([](DeviceManager &d) { d.rfMfgPacketStop(); });
    QTest::newRow("rfDeleteAllModules") << false << SlotCall([](DeviceManager &d) { d.rfDeleteAllModules(); });
    QTest::newRow("rfDeleteModule") << false << SlotCall([mac](DeviceManager &d) { d.rfDeleteModule(mac); });
    QTest::newRow("rfGetModules") << false << SlotCall([](DeviceManager &d) { d.rfGetModules(); });
    QTest::newRow("sendDeferredMfgTest") << false << SlotCall([](DeviceManager &d) {
      d.sendDeferredMfgTest(DeferredRf, 4, kDeferred);
    });
    // Commands that need Wi-Fi initialised, called while connected without it.
    QTest::newRow("wifiProbe") << true << SlotCall([](DeviceManager &d) { d.wifiProbe(); });
    QTest::newRow("wifiRelease") << true << SlotCall([](DeviceManager &d) { d.wifiRelease(); });
    QTest::newRow("netwWifiStartWithDHCP") << true << SlotCall([](DeviceManager &d) {
      const wifi_ap_t ap = rig::accessPoint("home");
      d.wifiAddNetw(&ap);
      d.netwWifiStartWithDHCP("home", "secret-key", 10);
    });
    QTest::newRow("wifiStartMfgTest") << true << SlotCall([](DeviceManager &d) {
      d.wifiStartMfgTest(WMFGT_TX_PACKET, WIFI_RATE_1M, 6, 10, WIFI_BW_20MHZ, 1000, 10);
    });
    QTest::newRow("wifiStopMfgTest") << true << SlotCall([](DeviceManager &d) { d.wifiStopMfgTest(); });
    QTest::newRow("wifiStopMfgPermanentTxTest")
        << true << SlotCall([](DeviceManager &d) { d.wifiStopMfgPermanentTxTest(); });
    QTest::newRow("btMfgTxTest") << true << SlotCall([](DeviceManager &d) {
      d.btMfgTxTest(kBdAddr, BRCM43XX_BTMFG_HM_79_CHANNEL, BRCM43XX_BTMFG_FREQ_2402, BRCM43XX_BTMFG_MT_PRBS9,
                    BRCM43XX_BTMFG_LC_ACL_BASIC, BRCM43XX_BTMFG_BBPT_DH1, 27, BRCM43XX_BTMFG_TXPWR_0DBM);
    });
    QTest::newRow("btMfgStop") << true << SlotCall([](DeviceManager &d) { d.btMfgStop(); });
    QTest::newRow("btMfgDeviceUnderTestStart")
        << true << SlotCall([](DeviceManager &d) { d.btMfgDeviceUnderTestStart(); });
    QTest::newRow("bleDtmStop") << true << SlotCall([](DeviceManager &d) { d.bleDtmStop(); });
  }

  void preconditionDropsTheCommand() {
    QFETCH(bool, connected);
    QFETCH(SlotCall, call);
    Rig r;
    if (connected) QVERIFY(r.connect());
    r.rec.clear();
    call(r.dm);
    Rig::settle(150);
    QCOMPARE(r.rec.texts(), QStringList());
    QCOMPARE(r.requestTypes(), QList<uint16_t>());
    if (!connected) {
      // Nothing was left pending either: the connect runs alone.
      QVERIFY(r.connect());
      Rig::settle(150);
      QCOMPARE(r.rec.texts(), QStringList());
      QCOMPARE(r.requestTypes(), QList<uint16_t>());
    }
  }

  void wifiInitTwiceRunsOnce() {
    Rig r;
    QVERIFY(r.connect());
    QVERIFY(r.initWifi());
    r.dm.wifiInit();
    Rig::settle(150);
    QCOMPARE(r.rec.count("wifiInitOK"), 0);
    QVERIFY(r.requestsOf(NETCOM_REC_WIFI_INIT).empty());
  }

  // A slot that finds a command running for longer than its wait drops its own
  // command; the GUI thread is held for about that wait, not longer.
  void busyCommandDropsTheNext() {
    Rig r;
    QVERIFY(startHeldConfigRead(r));
    QElapsedTimer held;
    held.start();
    r.dm.ethLinkCheck();
    const qint64 ms = held.elapsed();
    QVERIFY2(ms >= 450 && ms < 1500, qPrintable(QString::number(ms)));
    r.sim().sendItemData({});
    QVERIFY(r.rec.waitFor("netwFoundConfig"));
    Rig::settle(200);
    QCOMPARE(r.rec.texts(), QStringList{"netwFoundConfig(0)"});
    QVERIFY(r.requestsOf(NETCOM_REC_ETH_LINK).empty());
  }

  // A negative queue wait is no wait, as 0 is: a slot that finds the manager busy
  // gives up at once instead of waiting for good.
  void negativeQueueWaitsDoNotWait() {
    Rig r;
    DeviceTimings t = rig::managerTimings();
    t.queueLockMs = -1;
    t.queueWaitMs = -1;
    r.dm.setTimingsForTesting(t);
    QVERIFY(startHeldConfigRead(r));
    QElapsedTimer held;
    held.start();
    r.dm.ethLinkCheck();
    const qint64 ms = held.elapsed();
    QVERIFY2(ms < 450, qPrintable(QString::number(ms)));
    r.sim().sendItemData({});
    QVERIFY(r.rec.waitFor("netwFoundConfig"));
    QVERIFY(r.requestsOf(NETCOM_REC_ETH_LINK).empty());
  }

  void commandEndingWithinTheWaitRunsNext() {
    Rig r;
    QVERIFY(startHeldConfigRead(r));
    rozir_sim::SimRozir &sim = r.sim();
    std::thread answer([&sim] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      sim.sendItemData({});
    });
    r.dm.ethLinkCheck();
    answer.join();
    QVERIFY(r.rec.waitFor("ethLinkState"));
    QCOMPARE(r.rec.texts(), (QStringList{"netwFoundConfig(0)", "ethLinkState(true)"}));
  }

  // A link failure in any family's command ends in one device error: the
  // session is gone, Wi-Fi counts as released, the log holds "Error" 0.
  void lostDeviceEndsInDeviceError_data() {
    QTest::addColumn<SlotCall>("call");
    QTest::addColumn<QStringList>("expected");
    const QStringList lost = {"mfgError(false)", "deviceError()"};
    QTest::newRow("identity") << SlotCall([](DeviceManager &d) { d.getDeviceIDs(); }) << lost;
    QTest::newRow("geo") << SlotCall([](DeviceManager &d) { d.setDeviceGeoInfo("fr", nullptr, 0x1FFF, 20); }) << lost;
    QTest::newRow("config") << SlotCall([](DeviceManager &d) { d.getNetwConfig(); }) << lost;
    QTest::newRow("modules") << SlotCall([](DeviceManager &d) { d.rfGetModules(); }) << lost;
    QTest::newRow("firmware") << SlotCall([](DeviceManager &d) { d.fwUpdate(kFirmware, sizeof kFirmware); }) << lost;
    QTest::newRow("scan") << SlotCall([](DeviceManager &d) {
      d.wifiProbe();
    }) << QStringList{"wifiProbeStarted(true)", "mfgError(false)", "deviceError()", "wifiProbeComplete(false)"};
  }

  void lostDeviceEndsInDeviceError() {
    QFETCH(SlotCall, call);
    QFETCH(QStringList, expected);
    Rig r;
    QVERIFY(r.connect());
    QVERIFY(r.initWifi());
    r.rec.clear();
    r.unplug();
    call(r.dm);
    QVERIFY(r.rec.waitFor("deviceError"));
    Rig::settle(150);
    QVERIFY2(r.rec.texts(kInternal) == expected, qPrintable(r.rec.texts().join(' ')));
    QCOMPARE(r.rec.args("privateDeviceError"), (QVariantList{false, 0}));
    QCOMPARE(r.rec.count("fatalError"), 0);
    QVERIFY(r.dm.sessionForTesting() == nullptr);
    QCOMPARE(r.dm.disconnectedForTesting(), 1);
    QCOMPARE(r.dm.wifiInitialisedForTesting(), 0);
    QCOMPARE(Rig::valuesOf(r.logEntries(), LogKey::Error), QList<QVariant>{0});
  }

  // The device closes the data session while a command waits for its reply:
  // the command ends and the manager reports the loss as it does a removal.
  void dataSessionClosedByTheDeviceIsALoss() {
    Rig r;
    QVERIFY(r.connect());
    r.sim().on(NETCOM_REC_ITEM_READ, [](rozir_sim::SimRozir &sim, const rig::Record &) { sim.closeDataSession(); });
    r.dm.getNetwConfig();
    QVERIFY(r.rec.waitFor("deviceError", 1, 8000));
    Rig::settle(100);
    QCOMPARE(r.rec.texts(kInternal), (QStringList{"mfgError(false)", "deviceError()"}));
    QVERIFY(r.dm.sessionForTesting() == nullptr);
    QCOMPARE(r.dm.disconnectedForTesting(), 1);
  }

  // Held back while a box is open: the session goes at once, the signal comes
  // once when the box closes, however many errors came meanwhile.
  void deviceErrorHeldWhileSuspended() {
    Rig r;
    QVERIFY(r.connect());
    QCOMPARE(r.dm.suspendErrorSignals(true), false);
    emit r.dm.privateDeviceError(false, 0);
    emit r.dm.privateDeviceError(false, 0);
    Rig::settle(50);
    QCOMPARE(r.rec.count("deviceError"), 0);
    QCOMPARE(r.rec.count("mfgError"), 2);
    QVERIFY(r.dm.sessionForTesting() == nullptr);
    QCOMPARE(r.dm.disconnectedForTesting(), 1);
    QCOMPARE(r.dm.suspendErrorSignals(false), true);
    QCOMPARE(r.rec.count("deviceError"), 1);
    QCOMPARE(r.dm.suspendErrorSignals(false), false);
    QCOMPARE(r.rec.count("deviceError"), 1);
    QCOMPARE(Rig::valuesOf(r.logEntries(), LogKey::Error), (QList<QVariant>{0, 0}));
  }

  // The page disconnects and connects again before the old session's error
  // reaches the GUI thread: that error belongs to the session that is gone
  // and must leave the new one alone.
  void staleErrorLeavesTheNewSessionAlone() {
    Rig r;
    QVERIFY(r.connect());
    r.unplug();
    r.dm.getNetwConfig();
    // The GUI thread does not run its queue meanwhile: the error waits in it.
    QVERIFY(r.dm.wait(5000));
    r.replug();
    r.dm.disconnectDevice();
    r.dm.connectDevice();
    QVERIFY(r.rec.waitFor("deviceConnected"));
    Rig::settle(200);
    QCOMPARE(r.rec.count("deviceError"), 0);
    QCOMPARE(r.rec.count("mfgError"), 0);
    QVERIFY(r.dm.sessionForTesting() != nullptr);
    QCOMPARE(r.dm.disconnectedForTesting(), 0);
    r.dm.getNetwConfig();
    QVERIFY(r.rec.waitFor("netwFoundConfig"));
    // The same holds for an interface change of the old session.
    r.sim().on(NETCOM_REC_WIFI_INIT, rig::wifiStatus(-8));
    r.dm.wifiInit();
    QVERIFY(r.dm.wait(5000));
    r.dm.disconnectDevice();
    r.dm.connectDevice();
    QVERIFY(r.rec.waitFor("deviceConnected", 2));
    Rig::settle(100);
    QCOMPARE(r.rec.count("netwInterfaceChange"), 0);
  }

  // A second box opens over the first while an error is held: the error is
  // still delivered, once, when the last box closes; closing the inner box
  // delivers nothing, but tells that box its answer is void. Each row holds an
  // error and an interface change at the given moments.
  void heldSignalsSurviveNestedBoxes_data() {
    QTest::addColumn<bool>("errorBeforeInner");
    QTest::addColumn<bool>("changeInsideInner");
    QTest::newRow("error before the inner box") << true << false;
    QTest::newRow("error while both are open") << false << false;
    QTest::newRow("error before, change inside") << true << true;
  }

  void heldSignalsSurviveNestedBoxes() {
    QFETCH(bool, errorBeforeInner);
    QFETCH(bool, changeInsideInner);
    Rig r;
    QVERIFY(r.connect());
    QCOMPARE(r.dm.suspendErrorSignals(true), false);
    if (errorBeforeInner) emit r.dm.privateDeviceError(false, 0);
    QCOMPARE(r.dm.suspendErrorSignals(true), false);
    if (!errorBeforeInner) emit r.dm.privateDeviceError(false, 0);
    if (changeInsideInner) emit r.dm.privateNetwInterfaceChange();
    QCOMPARE(r.dm.suspendErrorSignals(false), true);
    QCOMPARE(r.rec.texts(kInternal), QStringList{"mfgError(false)"});
    QCOMPARE(r.dm.suspendErrorSignals(false), true);
    QStringList expected{"mfgError(false)", "deviceError()"};
    if (changeInsideInner) expected << "netwInterfaceChange()";
    QCOMPARE(r.rec.texts(kInternal), expected);
    // Nothing is left to deliver, and an unmatched release does nothing.
    QCOMPARE(r.dm.suspendErrorSignals(false), false);
    QCOMPARE(r.rec.texts(kInternal), expected);
  }

  // A receiver of the released error opens a box of its own: that box holds
  // and releases by itself, and the error is delivered only once.
  void boxOpenedByTheReleasedErrorsReceiver() {
    Rig r;
    QVERIFY(r.connect());
    r.dm.suspendErrorSignals(true);
    emit r.dm.privateDeviceError(false, 0);
    bool innerResult = true;
    QObject::connect(&r.dm, &DeviceManager::deviceError, &r.dm, [&] {
      r.dm.suspendErrorSignals(true);
      innerResult = r.dm.suspendErrorSignals(false);
    });
    QCOMPARE(r.dm.suspendErrorSignals(false), true);
    QCOMPARE(innerResult, false);
    QCOMPARE(r.rec.count("deviceError"), 1);
  }

  void fatalErrorIsNeverHeld() {
    Rig r;
    QVERIFY(r.connect());
    r.dm.suspendErrorSignals(true);
    emit r.dm.privateDeviceError(true, 514);
    QCOMPARE(r.rec.texts(kInternal), (QStringList{"mfgError(false)", "fatalError(514)"}));
    QVERIFY(r.dm.sessionForTesting() == nullptr);
    QCOMPARE(r.dm.suspendErrorSignals(false), false);
    QCOMPARE(r.rec.count("deviceError"), 0);
    QCOMPARE(Rig::valuesOf(r.logEntries(), LogKey::FatalError), QList<QVariant>{514});
  }

  void heldErrorComesBeforeHeldInterfaceChange() {
    Rig r;
    QVERIFY(r.connect());
    r.dm.suspendErrorSignals(true);
    emit r.dm.privateNetwInterfaceChange();
    QVERIFY(r.dm.sessionForTesting() != nullptr);  // an interface change keeps the session
    emit r.dm.privateDeviceError(false, 0);
    QCOMPARE(r.rec.texts(kInternal), QStringList{"mfgError(false)"});
    QCOMPARE(r.dm.suspendErrorSignals(false), true);
    QCOMPARE(r.rec.texts(kInternal), (QStringList{"mfgError(false)", "deviceError()", "netwInterfaceChange()"}));
    QStringList keys = Rig::keysOf(r.logEntries());
    keys.removeAll(LogKey::ExistingModule);
    QCOMPARE(keys, (QStringList{LogKey::NetwInterfaceChange, LogKey::Error}));
  }

  void interfaceChangeKeepsTheSession() {
    Rig r;
    QVERIFY(r.connect());
    emit r.dm.privateNetwInterfaceChange();
    QCOMPARE(r.rec.texts(kInternal), QStringList{"netwInterfaceChange()"});
    QVERIFY(r.dm.sessionForTesting() != nullptr);
    QCOMPARE(r.dm.disconnectedForTesting(), 0);
    // The session still answers.
    r.dm.getNetwConfig();
    QVERIFY(r.rec.waitFor("netwFoundConfig"));
  }

  void keepAlivePingsAndStops() {
    Rig r;
    pingEvery(r, 40);
    QVERIFY(r.connect());
    Rig::settle(400);
    const size_t pings = r.requestsOf(NETCOM_REC_PING).size();
    QVERIFY2(pings >= 4 && pings <= 14, qPrintable(QString::number(pings)));
    QCOMPARE(r.rec.texts(), QStringList());  // success emits nothing
  }

  // Stopped right after a tick has pinged, the next tick must not ping. The
  // period leaves room on both sides: the ping already sent arrives before the
  // requests are cleared, and the next tick would come well after that.
  void keepAliveStopsAtTheNextTick() {
    Rig r;
    pingEvery(r, 300);
    QVERIFY(r.connect());
    r.sim().clearRequests();
    QTRY_VERIFY_WITH_TIMEOUT(!r.requestsOf(NETCOM_REC_PING).empty(), 2000);
    r.dm.stopPing();
    QCOMPARE(r.dm.keepAliveForTesting(), false);
    Rig::settle(100);
    r.sim().clearRequests();
    Rig::settle(600);
    QVERIFY(r.requestsOf(NETCOM_REC_PING).empty());
  }

  // deviceConnected starts a ping before any page can act; a device slow to
  // answer it must not cost the page its first command. The command waits
  // for the ping, however long, and then runs.
  void commandBehindASlowPingRuns() {
    Rig r;
    auto pings = std::make_shared<std::atomic<int>>(0);
    r.sim().on(NETCOM_REC_PING, [pings](rozir_sim::SimRozir &, const rig::Record &) { ++*pings; });
    QVERIFY(r.connect());
    QVERIFY(firstPingSent(r, pings));
    r.dm.getDeviceIDs();
    Rig::settle(800);  // well past the slot's own wait for a running command
    QCOMPARE(r.rec.count("deviceGotIDs"), 0);
    uint8_t pong[8];
    r.sim().sendRecord(pong, netcom_rec_build_pong(pong, sizeof pong));
    QVERIFY(r.rec.waitFor("deviceGotIDs"));
    Rig::settle(100);
    QCOMPARE(r.rec.texts(), QStringList{"deviceGotIDs()"});
    QCOMPARE(r.requestTypes().first(), uint16_t(NETCOM_REC_ITEM_READ));
  }

  // A keep-alive ping that the device takes and never answers must not hold a
  // page's command behind it for good: at the ping's bound the device counts as
  // lost, with the one error the pages handle. One that answers late, but
  // within the bound, lets the command run. At the program's own ping period.
  void commandBehindAPingAtItsBound_data() {
    QTest::addColumn<int>("answerMs");  // -1: never
    QTest::newRow("never answered") << -1;
    QTest::newRow("answered just inside the bound") << netcom_cmd_reply_wait_ms(NETCOM_REC_PING) - 700;
  }

  void commandBehindAPingAtItsBound() {
    QFETCH(int, answerMs);
    const int bound = netcom_cmd_reply_wait_ms(NETCOM_REC_PING);
    Rig r;
    DeviceTimings t = rig::managerTimings();
    t.pingIntervalMs = DeviceTimings().pingIntervalMs;
    r.dm.setTimingsForTesting(t);
    auto pings = std::make_shared<std::atomic<int>>(0);
    r.sim().on(NETCOM_REC_PING, [pings](rozir_sim::SimRozir &, const rig::Record &) { ++*pings; });
    QVERIFY(r.connect());
    QTRY_VERIFY(*pings >= 1);
    QElapsedTimer clock;
    clock.start();
    std::thread pong;
    if (answerMs >= 0) {
      rozir_sim::SimRozir &sim = r.sim();
      pong = std::thread([&sim, answerMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(answerMs));
        uint8_t rec[8];
        sim.sendRecord(rec, netcom_rec_build_pong(rec, sizeof rec));
      });
    }
    r.dm.getDeviceIDs();
    const char *outcome = answerMs >= 0 ? "deviceGotIDs" : "deviceError";
    const bool ended = r.rec.waitFor(outcome, 1, bound + 5000);
    const qint64 took = clock.elapsed();
    if (pong.joinable()) pong.join();
    QVERIFY2(ended, qPrintable(r.rec.texts().join(' ')));
    Rig::settle(200);
    if (answerMs >= 0) {
      QCOMPARE(r.rec.texts(kInternal), QStringList{"deviceGotIDs()"});
      return;
    }
    QVERIFY2(took < bound + 1000, qPrintable(QString::number(took)));
    QCOMPARE(r.rec.texts(kInternal), (QStringList{"mfgError(false)", "deviceError()"}));
    QVERIFY(r.dm.sessionForTesting() == nullptr);
    QVERIFY(!r.dm.isRunning());
  }

  // The quit sequence releases Wi-Fi and then disconnects. A ping that the
  // device answers late (here 1.5 s, at the program's own waits and ping
  // period) holds the release back; it must still reach the device before the
  // session ends, and the two calls stay within their budgets.
  void releaseBehindASlowPingReachesTheDevice() {
    Rig r;
    DeviceTimings t = rig::managerTimings();
    t.pingIntervalMs = DeviceTimings().pingIntervalMs;
    r.dm.setTimingsForTesting(t);
    QVERIFY(r.connect());
    QVERIFY(r.initWifi());
    using Clock = std::chrono::steady_clock;
    auto pinged = std::make_shared<std::atomic<bool>>(false);
    r.sim().on(NETCOM_REC_PING, [pinged](rozir_sim::SimRozir &, const rig::Record &) { *pinged = true; });
    QTRY_VERIFY_WITH_TIMEOUT(*pinged, 10000);
    rozir_sim::SimRozir &sim = r.sim();
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(1500);
    std::thread pong([&sim, due] {
      std::this_thread::sleep_until(due);
      uint8_t rec[8];
      sim.sendRecord(rec, netcom_rec_build_pong(rec, sizeof rec));
    });

    QElapsedTimer t0;
    t0.start();
    r.dm.wifiRelease();
    r.dm.disconnectDevice();
    const qint64 ms = t0.elapsed();
    pong.join();
    QCOMPARE(int(r.requestsOf(NETCOM_REC_WIFI_RELEASE).size()), 1);
    QVERIFY(r.dm.sessionForTesting() == nullptr);
    const DeviceTimings real;
    QVERIFY2(ms < real.queueLockMs + real.queueWaitMs + real.disconnectWaitMs + 500, qPrintable(QString::number(ms)));
    Rig::settle(200);
    QCOMPARE(r.rec.count("deviceError") + r.rec.count("fatalError"), 0);
  }

  // A ping that loses the device takes the waiting command with it.
  void commandBehindAFailingPingIsDropped() {
    Rig r;
    auto pings = std::make_shared<std::atomic<int>>(0);
    r.sim().on(NETCOM_REC_PING, [pings](rozir_sim::SimRozir &, const rig::Record &) { ++*pings; });
    QVERIFY(r.connect());
    QVERIFY(firstPingSent(r, pings));
    r.dm.getDeviceIDs();
    r.unplug();
    QVERIFY(r.rec.waitFor("deviceError"));
    Rig::settle(200);
    QCOMPARE(r.rec.texts(kInternal), (QStringList{"mfgError(false)", "deviceError()"}));
    QVERIFY(!r.dm.isRunning());
  }

  // A tick that finds a command running skips its ping but keeps the chain.
  void keepAliveSkipsWhileACommandRuns() {
    Rig r;
    pingEvery(r, 40);
    QVERIFY(r.connect());
    r.sim().on(NETCOM_REC_ITEM_READ, rig::silent());
    Rig::settle(50);
    r.dm.getNetwConfig();
    QVERIFY(r.sim().waitRequests(1, 2000));
    Rig::settle(60);  // a ping that was in flight has ended
    r.sim().clearRequests();
    Rig::settle(300);
    QVERIFY(r.requestsOf(NETCOM_REC_PING).empty());
    r.sim().sendItemData({});
    QVERIFY(r.rec.waitFor("netwFoundConfig"));
    // The chain goes on: pings again, however slow the machine.
    QTRY_VERIFY_WITH_TIMEOUT(r.requestsOf(NETCOM_REC_PING).size() >= 2, 5000);
  }

  void failedPingIsADeviceError() {
    Rig r;
    pingEvery(r, 40);
    QVERIFY(r.connect());
    r.unplug();
    QVERIFY(r.rec.waitFor("deviceError", 1, 3000));
    Rig::settle(200);
    QCOMPARE(r.rec.texts(kInternal), (QStringList{"mfgError(false)", "deviceError()"}));
    QVERIFY(r.dm.sessionForTesting() == nullptr);
  }

  // The wizard cuts every connection of the manager when it handles an error;
  // reconnectInternalSignals restores the manager's own.
  void reconnectInternalSignalsRestoresErrorHandlingAndKeepAlive() {
    Rig r;
    pingEvery(r, 40);
    QVERIFY(r.connect());
    r.dm.stopPing();
    QObject::disconnect(&r.dm, nullptr, nullptr, nullptr);
    r.rec.attach();
    emit r.dm.privateDeviceError(false, 0);
    QVERIFY(r.dm.sessionForTesting() != nullptr);  // nobody handled it
    QCOMPARE(r.rec.count("deviceError"), 0);

    r.dm.reconnectInternalSignals();
    QCOMPARE(r.dm.keepAliveForTesting(), true);
    emit r.dm.privateDeviceError(false, 0);
    QCOMPARE(r.rec.count("deviceError"), 1);
    QVERIFY(r.dm.sessionForTesting() == nullptr);

    QVERIFY(r.connect());
    QTRY_VERIFY_WITH_TIMEOUT(r.requestsOf(NETCOM_REC_PING).size() >= 2, 5000);
  }

  // The command blocked in a read is unblocked by closing the session's
  // channels, so the disconnect neither waits for the last resort nor reports
  // the command's failure.
  void disconnectUnblocksAWaitingCommand() {
    Rig r;
    QVERIFY(r.connect());
    QVERIFY(r.initWifi());
    r.rec.clear();
    r.sim().on(NETCOM_REC_ITEM_READ, rig::silent());
    r.dm.getNetwConfig();
    QVERIFY(r.sim().waitRequests(1, 2000));
    QElapsedTimer t;
    t.start();
    r.dm.disconnectDevice();
    const qint64 ms = t.elapsed();
    QVERIFY2(ms < 1000, qPrintable(QString::number(ms)));
    QVERIFY(!r.dm.isRunning());
    QVERIFY(r.dm.sessionForTesting() == nullptr);
    QCOMPARE(r.dm.disconnectedForTesting(), 1);
    QCOMPARE(r.dm.wifiInitialisedForTesting(), 1);  // the device's Wi-Fi state outlives the link
    Rig::settle(200);
    QCOMPARE(r.rec.texts(), QStringList());
    // Nothing runs while disconnected; a new connect brings the device back.
    r.dm.getNetwConfig();
    Rig::settle(100);
    QCOMPARE(r.rec.texts(), QStringList());
    r.sim().on(NETCOM_REC_ITEM_READ, [](rozir_sim::SimRozir &sim, const rig::Record &) { sim.sendItemData({}); });
    QVERIFY(r.connect());
    r.dm.getNetwConfig();
    QVERIFY(r.rec.waitFor("netwFoundConfig"));
  }

  // An error reported while a command still runs on the session: the handler
  // must not destroy the session under that command.
  void errorHandlerStopsTheRunningCommandFirst() {
    Rig r;
    QVERIFY(r.connect());
    r.sim().on(NETCOM_REC_ITEM_READ, rig::silent());
    r.dm.getNetwConfig();
    QVERIFY(r.sim().waitRequests(1, 2000));
    emit r.dm.privateDeviceError(false, 0);
    QVERIFY(!r.dm.isRunning());
    QVERIFY(r.dm.sessionForTesting() == nullptr);
    Rig::settle(200);
    QCOMPARE(r.rec.texts(kInternal), (QStringList{"mfgError(false)", "deviceError()"}));
  }

  // Slots without a precondition store into the session; without one they must
  // neither crash nor send anything, before the first connect and after a lost
  // device alike.
  void slotsWithoutSessionTouchNothing_data() {
    QTest::addColumn<bool>("afterError");
    QTest::addColumn<SlotCall>("call");
    for (const auto &s : slotsWithoutPrecondition()) {
      QTest::newRow(QByteArray("never connected: ") + s.first) << false << s.second;
      QTest::newRow(QByteArray("after error: ") + s.first) << true << s.second;
    }
  }

  void slotsWithoutSessionTouchNothing() {
    QFETCH(bool, afterError);
    QFETCH(SlotCall, call);
    Rig r;
    if (afterError) {
      QVERIFY(r.connect());
      QVERIFY(r.initWifi());
      emit r.dm.privateDeviceError(false, 0);
      QVERIFY(r.dm.sessionForTesting() == nullptr);
    }
    r.rec.clear();
    call(r.dm);
    Rig::settle(100);
    QCOMPARE(r.rec.texts(), QStringList());
    QVERIFY(r.dm.sessionForTesting() == nullptr);
    QCOMPARE(r.requestTypes(), QList<uint16_t>());
  }

  void accessorsWithoutSession() {
    Rig r;
    QCOMPARE(r.dm.productId(), uint8_t(255));
    QCOMPARE(r.dm.firmwareVersion(), uint8_t(0));
    QVERIFY(r.dm.deviceMac(true).isNull());
    QVERIFY(r.dm.deviceMac(false).isNull());
    QVERIFY(r.dm.deviceSecret(true).isNull());
    QVERIFY(r.dm.deviceSecret(false).isNull());
    QVERIFY(r.dm.tcpTarget().isNull());
    QCOMPARE(r.dm.supportsFactoryReset(), false);
    QList<ModuleInfo> out;
    QCOMPARE(r.dm.getModules(out), 0);
    QVERIFY(r.dm.nextModuleMac(true).isEmpty());
  }

  void trimmedLength_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("expected");
    QTest::newRow("no zero") << QByteArray("abc") << 3;
    QTest::newRow("trailing zeros") << QByteArray("abc\0\0\0", 6) << 3;
    QTest::newRow("inner zero kept") << QByteArray("a\0c\0", 4) << 3;
    QTest::newRow("all zero") << QByteArray(4, '\0') << 0;
    QTest::newRow("empty") << QByteArray() << 0;
  }

  void trimmedLength() {
    QFETCH(QByteArray, data);
    QFETCH(int, expected);
    QCOMPARE(DeviceManager::trimmedLength(data.constData(), int(data.size())), expected);
  }
};

QTEST_MAIN(ManagerCoreTest)
#include "manager_core_test.moc"
