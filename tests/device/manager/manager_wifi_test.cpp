// Wi-Fi and network commands: init and release, the scan stream, the join
// procedure with its single retry without power saving, the stored
// configuration (read, tested, saved) and the Ethernet link memory.
#include <QtTest>
#include <atomic>
#include <chrono>
#include <thread>

#include <cstring>
#include <memory>

#include "ManagerRig.h"

using rig::Bytes;
using rig::Record;
using rig::Rig;
using rozir_sim::SimRozir;

// The device's answers to the join procedure's steps; a sequence answers one
// request each, its last value repeating.
struct NetScript {
  // Sequences answer the join, DHCP and check requests in turn. The defaults give a join that
  // works: join and DHCP answer 0, and the check answers 1, which the tests expect to be reported
  // as netwCheckDone(true,1).
  std::vector<int32_t> join{0}, dhcp{0}, check{1};
  // The static-address and bring-down requests get one fixed status each time, unlike the
  // sequences above.
  int32_t staticIp = 0, down = 0;
  // The address block is returned for the IP-info request. Its fields run address, mask, gateway,
  // d1, d2, the same order in which saveAfterJoin passes its five arrays. joinWithDhcp expects the
  // manager's ipInfo() to match it byte for byte.
  netcom_ip_config_t ip = {{127, 0, 0, 2}, {255, 0, 0, 0}, {127, 0, 0, 1}, {127, 0, 0, 53}, {0, 0, 0, 0}};
};
using NetScriptPtr = std::shared_ptr<NetScript>;
// Registers the shared pointer as a metatype so that joinStepResults_data can hand a whole script
// through a QTest data column.
Q_DECLARE_METATYPE(NetScriptPtr)
Q_DECLARE_METATYPE(rig::Bytes)

namespace {

// These two names go to rec.texts in every comparison of the full signal list. None of the
// expected lists in this file contains them.
const QList<QByteArray> kInternal = {"privateDeviceError", "privateNetwInterfaceChange"};

// Installs one answer for each step of the join procedure on the simulated device. Call it before
// the command starts, because a request that arrives first gets no scripted answer.
void install(SimRozir &sim, const NetScript &s) {
  sim.on(NETCOM_REC_WIFI_JOIN, rig::wifiStatusSequence(s.join));
  sim.on(NETCOM_REC_DHCP_START, rig::wifiStatusSequence(s.dhcp));
  sim.on(NETCOM_REC_STATIC_IP, rig::wifiStatus(s.staticIp));
  sim.on(NETCOM_REC_NETW_CHECK, rig::wifiStatusSequence(s.check));
  sim.on(NETCOM_REC_NETW_DOWN, rig::wifiStatus(s.down));
  // Copying the block lets the handler capture a value rather than refer to s. Callers often pass
  // a temporary, as in install(r.sim(), NetScript()), which is gone by the time the request
  // arrives.
  const netcom_ip_config_t ip = s.ip;
  sim.on(NETCOM_REC_GET_IP_INFO, [ip](SimRozir &dev, const Record &) {
    // The builder returns the number of bytes it wrote into the 64-byte buffer, and that count is
    // the length sendRecord sends. The status given is 0.
    uint8_t rec[64];
    dev.sendRecord(rec, netcom_rec_build_wifi_ip_status(rec, sizeof rec, 0, &ip));
  });
}

// The scan answers: every access point, then the closing status.
void scanAnswers(SimRozir &sim, std::vector<wifi_ap_t> aps, int32_t closing) {
  // A single handler serves both the full scan and the single-SSID scan. It sends every access
  // point and then the closing status, whatever the request holds, so scanForOneNetwork checks the
  // request itself. aps is captured by value, so the list stays with the handler.
  auto h = [aps, closing](SimRozir &dev, const Record &) {
    uint8_t rec[64];
    for (const wifi_ap_t &ap : aps) dev.sendRecord(rec, netcom_rec_build_wifi_ap(rec, sizeof rec, &ap));
    dev.sendRecord(rec, netcom_rec_build_wifi_status(rec, sizeof rec, closing));
  };
  sim.on(NETCOM_REC_WIFI_SCAN_ALL, h);
  sim.on(NETCOM_REC_WIFI_SCAN_SSID, h);
}

// Connected, identified as the given product, Wi-Fi initialised.
bool ready(Rig &r, uint8_t product = 2, uint8_t firmware = 40) {
  rozir_sim::Identity id;
  id.productId = product;
  id.fwVersion = firmware;
  r.sim().setIdentity(id);
  // Returns false at the first step that fails, so the caller's QVERIFY fails before the test body
  // runs.
  if (!r.connect()) return false;
  // The identity read has to finish before Wi-Fi is initialised. Without it the manager would not
  // yet hold the product and firmware.
  r.dm.getDeviceIDs();
  if (!r.rec.waitFor("deviceGotIDs")) return false;
  return r.initWifi();
}

// Joins whose record does not parse are skipped. A size check on the result therefore also fails
// when a join is malformed.
std::vector<netcom_rec_join_t> joins(const Rig &r) {
  std::vector<netcom_rec_join_t> out;
  for (const Record &rec : r.requestsOf(NETCOM_REC_WIFI_JOIN)) {
    netcom_rec_join_t j;
    if (netcom_rec_parse_wifi_join(&j, rec.raw.data()) == 0) out.push_back(j);
  }
  return out;
}

// These are the signals of the join procedure. Tests compare them in the order they were recorded,
// so both a missing signal and an extra or reordered one fail the comparison.
const QStringList kJoinSignals = {"netwLinkStatus", "netwDHCPDone", "netwStaticDone",
                                  "netwCheckDone",  "netwDownDone", "netwInterfaceChange"};

QStringList joinSignals(const Rig &r) {
  QList<QByteArray> names;
  // rec.only takes QByteArray names, hence the Latin-1 conversion.
  for (const QString &s : kJoinSignals) names << s.toLatin1();
  return r.rec.only(names);
}

// The configuration's bytes become the single entry of the network-configuration item on the
// simulated device.
void storeConfig(SimRozir &sim, const netcom_netw_config_t &c) {
  sim.setItem(NETCOM_ITEM_NETW_CONFIG, {rig::bytesOf(c)});
}

netcom_netw_config_t savedConfig(const Rig &r) {
  // Zero-initialising c means a missing entry, or one shorter than the structure, yields an
  // all-zero configuration. The size check keeps memcpy from reading past the entry.
  netcom_netw_config_t c = {};
  const auto entries = r.sim().item(NETCOM_ITEM_NETW_CONFIG);
  if (!entries.empty() && entries[0].size() >= sizeof c) std::memcpy(&c, entries[0].data(), sizeof c);
  return c;
}

}  // namespace

class ManagerWifiTest : public QObject {
  Q_OBJECT

 private slots:
  // Rows by status: 0 initialises Wi-Fi. -8 is reported as an interface change and leaves Wi-Fi
  // uninitialised but the session kept. 3 is a fatal error with code 1 and drops the session.
  void wifiInitResult_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("initialised");
    QTest::addColumn<bool>("sessionKept");
    QTest::newRow("accepted") << 0 << QStringList{"wifiInitOK()"} << 1 << true;
    QTest::newRow("interface changed") << -8 << QStringList{"netwInterfaceChange()"} << 0 << true;
    QTest::newRow("refused") << 3 << QStringList{"mfgError(false)", "fatalError(1)"} << 0 << false;
  }

  void wifiInitResult() {
    QFETCH(int, status);
    QFETCH(QStringList, expected);
    QFETCH(int, initialised);
    QFETCH(bool, sessionKept);
    Rig r;
    QVERIFY(r.connect());
    r.sim().on(NETCOM_REC_WIFI_INIT, rig::wifiStatus(status));
    r.dm.wifiInit();
    // The reply arrives asynchronously, so QTRY_COMPARE keeps running the event loop until the
    // texts match or its timeout passes.
    QTRY_COMPARE(r.rec.texts(kInternal), expected);
    QCOMPARE(r.dm.wifiInitialisedForTesting(), initialised);
    QCOMPARE(r.dm.sessionForTesting() != nullptr, sessionKept);
  }

  // Release codes mirror init, but refusal reports fatal error 5 instead of 1.
  void wifiReleaseResult_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("released") << 0 << QStringList{"wifiReleaseOK()"};
    QTest::newRow("interface changed") << -8 << QStringList{"netwInterfaceChange()"};
    QTest::newRow("refused") << 3 << QStringList{"mfgError(false)", "fatalError(5)"};
  }

  void wifiReleaseResult() {
    QFETCH(int, status);
    QFETCH(QStringList, expected);
    Rig r;
    QVERIFY(ready(r));
    r.sim().on(NETCOM_REC_WIFI_RELEASE, rig::wifiStatus(status));
    r.dm.wifiRelease();
    QTRY_COMPARE(r.rec.texts(kInternal), expected);
    // Every row, the refused one included, expects Wi-Fi to count as uninitialised after the
    // release.
    QCOMPARE(r.dm.wifiInitialisedForTesting(), 0);
  }

  // A closing status of 2 ends the probe as failed but keeps Wi-Fi initialised. Only -8 clears it.
  void scanStream_data() {
    QTest::addColumn<int>("closing");
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("initialised");
    QTest::newRow("complete") << 0 << "wifiProbeComplete(true)" << 1;
    QTest::newRow("refused") << 2 << "wifiProbeComplete(false)" << 1;
    QTest::newRow("interface changed") << -8 << "netwInterfaceChange()" << 0;
  }

  void scanStream() {
    QFETCH(int, closing);
    QFETCH(QString, end);
    QFETCH(int, initialised);
    Rig r;
    QVERIFY(ready(r));
    scanAnswers(r.sim(), {rig::accessPoint("alpha"), rig::accessPoint("beta"), rig::accessPoint("gamma")}, closing);
    r.dm.wifiProbe();
    // Five texts are expected: the start, three networks and the end. The 50 ms settle lets any
    // late extra signal arrive, so the size check below catches it.
    QTRY_COMPARE(r.rec.texts(kInternal).size(), 5);
    Rig::settle(50);
    QStringList texts = r.rec.texts(kInternal);
    QCOMPARE(texts.takeFirst(), QStringLiteral("wifiProbeStarted(true)"));
    QCOMPARE(texts.takeLast(), end);
    QCOMPARE(texts.size(), 3);
    // Each record arrives as its own copy, in scan order.
    const char *names[] = {"alpha", "beta", "gamma"};
    for (int i = 0; i < 3; ++i) {
      const wifi_ap_t ap = r.rec.args("wifiNewNetw", i)[0].value<wifi_ap_t>();
      QCOMPARE(QByteArray(reinterpret_cast<const char *>(ap.ssid), ap.ssid_len), QByteArray(names[i]));
    }
    QCOMPARE(r.dm.wifiInitialisedForTesting(), initialised);
    // Only one request may reach the device: the full scan, with no SSID scan and nothing after
    // the closing status.
    QCOMPARE(r.requestTypes(), QList<uint16_t>{NETCOM_REC_WIFI_SCAN_ALL});
  }

  // The records reach the handler after their scan slots are gone: the page's
  // Cancel disconnects during the scan, or a second scan refills the slots
  // before the first one's records are handled. Each record is its own copy.
  void scanRecordsOutliveTheirSlots_data() {
    QTest::addColumn<bool>("secondScan");
    QTest::newRow("disconnected before the records are handled") << false;
    QTest::newRow("second scan before the records are handled") << true;
  }

  void scanRecordsOutliveTheirSlots() {
    QFETCH(bool, secondScan);
    Rig r;
    QVERIFY(ready(r));
    scanAnswers(r.sim(), {rig::accessPoint("alpha"), rig::accessPoint("beta"), rig::accessPoint("gamma")}, 0);
    r.dm.wifiProbe();
    // The GUI thread does not run its queue meanwhile: every record waits in it.
    QVERIFY(r.dm.wait(5000));
    // The QTRY loop below is the first point at which the test thread runs its queue, so every
    // record is delivered only then.
    QStringList expected{"alpha", "beta", "gamma"};
    if (secondScan) {
      // The name is longer than any of the first three. If a record from the first scan were read
      // from a slot this scan refilled, the final comparison would see this name in its place.
      scanAnswers(r.sim(), {rig::accessPoint("delta-network-with-a-long-name")}, 0);
      r.dm.wifiProbe();
      QVERIFY(r.dm.wait(5000));
      expected << "delta-network-with-a-long-name";
    } else {
      // Disconnecting with the records still queued must not lose them: all three are still
      // expected.
      r.dm.disconnectDevice();
    }
    QTRY_COMPARE(r.rec.count("wifiNewNetw"), int(expected.size()));
    QStringList seen;
    for (int i = 0; i < r.rec.count("wifiNewNetw"); ++i) {
      const wifi_ap_t ap = r.rec.args("wifiNewNetw", i)[0].value<wifi_ap_t>();
      seen << QString::fromLatin1(reinterpret_cast<const char *>(ap.ssid), ap.ssid_len);
    }
    QCOMPARE(seen, expected);
  }

  // Given an SSID and its length of 4, the probe sends a single-SSID scan. The parsed request must
  // carry exactly those four bytes.
  void scanForOneNetwork() {
    Rig r;
    QVERIFY(ready(r));
    scanAnswers(r.sim(), {rig::accessPoint("abcd")}, 0);
    r.dm.wifiProbe("abcd", 4);
    QVERIFY(r.rec.waitFor("wifiProbeComplete"));
    const auto scans = r.requestsOf(NETCOM_REC_WIFI_SCAN_SSID);
    QCOMPARE(scans.size(), size_t(1));
    netcom_rec_ssid_req_t req;
    QCOMPARE(netcom_rec_parse_wifi_scan_ssid(&req, scans[0].raw.data()), 0);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(req.ssid), req.ssid_len), QByteArray("abcd"));
  }

  // More networks than slots: the first 50 are handed out, and the stream is
  // read to its closing status so that the next command gets its own reply.
  void scanBeyondTheSlots() {
    Rig r;
    QVERIFY(ready(r));
    std::vector<wifi_ap_t> aps;
    // 52 networks, two more than the 50 slots.
    for (int i = 0; i < 52; ++i) aps.push_back(rig::accessPoint(QByteArray("net-") + QByteArray::number(i)));
    scanAnswers(r.sim(), aps, 0);
    r.dm.wifiProbe();
    QVERIFY(r.rec.waitFor("wifiProbeComplete"));
    QCOMPARE(r.rec.count("wifiNewNetw"), 50);
    // The next command's reply must be its own. The found-config answer of 0, with no device
    // error, shows that the two surplus access points and the closing status were not taken as its
    // reply.
    r.dm.getNetwConfig();
    QVERIFY(r.rec.waitFor("netwFoundConfig"));
    QCOMPARE(r.rec.args("netwFoundConfig"), QVariantList{0});
    QCOMPARE(r.rec.count("deviceError"), 0);
  }

  // A device that never closes the scan's stream: it keeps sending access
  // points, falls silent after two, or sends only records that are not part of
  // the scan. Whatever it sends, the scan ends as failed once its time is up, as
  // a lost reply: the rest of the stream may still come, and could not be told
  // from the next command's reply. (At the program's own bounds in
  // manager_realtime_test.)
  void unendingScanIsBounded_data() {
    // Each row uses a 300 ms scan budget. The expected networks are 50 for the flood (the slots
    // cap it), 2 for the silent device, and 0 for strays, which never send an access point.
    QTest::addColumn<int>("budgetMs");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("networks");  // access points reported before the end
    for (const char *device : {"access points", "silent", "strays"}) {
      const int networks = QByteArray(device) == "access points" ? 50 : QByteArray(device) == "silent" ? 2 : 0;
      QTest::addRow("%s", device) << 300 << QString(device) << networks;
    }
  }

  void unendingScanIsBounded() {
    QFETCH(int, budgetMs);
    QFETCH(QString, device);
    QFETCH(int, networks);
    Rig r;
    const int bound = budgetMs;
    // Starting from the rig's timings and changing only the scan budget leaves every other bound
    // as it was.
    DeviceTimings t = rig::managerTimings();
    t.scanBudgetMs = budgetMs;
    r.dm.setTimingsForTesting(t);
    QVERIFY(ready(r));
    // The device's handler and the flood thread run outside the test thread, so these flags are
    // atomic. The flood sends nothing until the scan request has set scanning.
    std::atomic<bool> scanning{false};
    std::atomic<bool> stop{false};
    const bool silent = device == "silent";
    r.sim().on(NETCOM_REC_WIFI_SCAN_ALL, [&](SimRozir &sim, const Record &) {
      scanning = true;
      if (!silent) return;
      for (const char *name : {"first", "second"}) {
        const wifi_ap_t ap = rig::accessPoint(name);
        uint8_t rec[64];
        sim.sendRecord(rec, netcom_rec_build_wifi_ap(rec, sizeof rec, &ap));
      }
    });
    SimRozir &dev = r.sim();
    const bool strays = device == "strays";
    std::thread flood([&] {
      const wifi_ap_t ap = rig::accessPoint("again");
      uint8_t rec[64];
      // The record is built once: a pong for strays, an access point otherwise. n is its length.
      const int n = strays ? netcom_rec_build_pong(rec, sizeof rec) : netcom_rec_build_wifi_ap(rec, sizeof rec, &ap);
      // Every 2 ms the flood sends an access point, or for strays a pong and a record of type
      // 0x0099. The silent device gets nothing from the flood after its two networks.
      while (!stop) {
        if (scanning && !silent) dev.sendRecord(rec, n);
        if (scanning && strays) dev.send(0x0099, {0xEE});
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    QElapsedTimer clock;
    clock.start();
    r.dm.wifiProbe();
    // The generous wait only limits a hung test. The bound itself is checked against took below.
    const bool ended = r.rec.waitFor("wifiProbeComplete", 1, bound + 20000);
    const qint64 took = clock.elapsed();
    // Both flags are cleared before joining, so the thread leaves its loop within one 2 ms sleep.
    scanning = false;
    stop = true;
    flood.join();
    QVERIFY(ended);
    QCOMPARE(r.rec.args("wifiProbeComplete"), QVariantList{false});
    QVERIFY2(took >= bound - 100, qPrintable(QString::number(took)));
    QVERIFY2(took < bound + 2000, qPrintable(QString::number(took)));
    QCOMPARE(r.rec.count("wifiNewNetw"), networks);
    // The device error is waited for separately because it may be recorded after the failed probe
    // completes. The session is then gone.
    QVERIFY(r.rec.waitFor("deviceError", 1, 10000));
    QVERIFY(r.dm.sessionForTesting() == nullptr);
  }

  void joinWithDhcp() {
    Rig r;
    QVERIFY(ready(r));
    NetScript s;
    install(r.sim(), s);
    // Security 4 and the value 7 are expected back as the join's security and ap_info parameters.
    // wifiAddNetw makes the network known before the join looks it up.
    const wifi_ap_t ap = rig::accessPoint("home", 4, 7);
    r.dm.wifiAddNetw(&ap);
    r.dm.netwWifiStartWithDHCP("home", "secret-key", 10);
    QVERIFY(r.rec.waitFor("netwDownDone"));
    QCOMPARE(joinSignals(r), (QStringList{"netwLinkStatus(true,0)", "netwDHCPDone(true)", "netwCheckDone(true,1)",
                                          "netwDownDone(true)"}));
    const auto j = joins(r);
    QCOMPARE(j.size(), size_t(1));
    QCOMPARE(j[0].join.params.security, 4u);
    QCOMPARE(j[0].join.params.ap_info, 7u);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(j[0].join.key), int(j[0].join.params.key_len)),
             QByteArray("secret-key"));
    // The first join always asks for power saving. Only the retry in powerSavingRetry sends 0.
    QCOMPARE(j[0].power_save, uint8_t(1));
    // A check answered 1 for a network the user entered leaves the marker.
    QCOMPARE(r.itemOps(), QStringList{"w30"});
    // The IP-info request made after DHCP fills ipInfo() with the script's address block.
    QCOMPARE(rig::bytesOf(r.dm.ipInfo()), rig::bytesOf(s.ip));
  }

  void joinPicksTheFirstListedSlot() {
    Rig r;
    QVERIFY(ready(r));
    install(r.sim(), NetScript());
    scanAnswers(r.sim(), {rig::accessPoint("other"), rig::accessPoint("twin", 2), rig::accessPoint("twin", 5)}, 0);
    r.dm.wifiProbe();
    QVERIFY(r.rec.waitFor("wifiProbeComplete"));
    // "absent" is in no slot, so no join is sent. The settle gives a join time to show before the
    // empty check.
    r.dm.netwWifiStartWithDHCP("absent", "k", 1);
    Rig::settle(100);
    QVERIFY(joins(r).empty());
    r.dm.netwWifiStartWithDHCP("twin", "k", 1);
    QVERIFY(r.rec.waitFor("netwDownDone"));
    QCOMPARE(joins(r).size(), size_t(1));
    // "twin" appears twice, with security 2 and 5. The join uses the first one listed, so security
    // 2 is expected.
    QCOMPARE(joins(r)[0].join.params.security, 2u);
  }

  // A failing DHCP is retried once without power saving on the products that
  // allow it; the retry repeats the join and its link status.
  void powerSavingRetry_data() {
    // Rows: 241 retries, 250 retries from firmware 69 but not at 68, 251 retries even at firmware
    // 0, and product 2 never retries, even at firmware 200.
    QTest::addColumn<int>("product");
    QTest::addColumn<int>("firmware");
    QTest::addColumn<bool>("retry");
    QTest::newRow("241") << 241 << 40 << true;
    QTest::newRow("250 fw 68") << 250 << 68 << false;
    QTest::newRow("250 fw 69") << 250 << 69 << true;
    QTest::newRow("251 fw 0") << 251 << 0 << true;
    QTest::newRow("other product") << 2 << 200 << false;
  }

  void powerSavingRetry() {
    QFETCH(int, product);
    QFETCH(int, firmware);
    QFETCH(bool, retry);
    Rig r;
    QVERIFY(ready(r, uint8_t(product), uint8_t(firmware)));
    NetScript s;
    // The first DHCP answers 5, the retry's DHCP answers 0, and any later one repeats 0.
    s.dhcp = {5, 0};  // fails, then succeeds
    install(r.sim(), s);
    const wifi_ap_t ap = rig::accessPoint("home");
    r.dm.wifiAddNetw(&ap);
    r.dm.netwWifiStartWithDHCP("home", "k", 1);
    QVERIFY(r.rec.waitFor("netwDownDone"));
    Rig::settle(50);
    const auto j = joins(r);
    const auto log = r.logEntries();
    if (retry) {
      // The link status appears twice but DHCP-done only once: the failed first DHCP is not
      // reported when a retry follows.
      QCOMPARE(joinSignals(r), (QStringList{"netwLinkStatus(true,0)", "netwLinkStatus(true,0)", "netwDHCPDone(true)",
                                            "netwCheckDone(true,1)", "netwDownDone(true)"}));
      QCOMPARE(j.size(), size_t(2));
      QCOMPARE(j[0].power_save, uint8_t(1));
      QCOMPARE(j[1].power_save, uint8_t(0));
      // The bring-down between the two runs reports nothing.
      QCOMPARE(r.requestTypes(), (QList<uint16_t>{NETCOM_REC_WIFI_JOIN, NETCOM_REC_DHCP_START, NETCOM_REC_NETW_DOWN,
                                                  NETCOM_REC_WIFI_JOIN, NETCOM_REC_DHCP_START, NETCOM_REC_GET_IP_INFO,
                                                  NETCOM_REC_NETW_CHECK, NETCOM_REC_ITEM_WRITE, NETCOM_REC_NETW_DOWN}));
      // One power-saving change is logged, with value 0, and one join-done entry for each of the
      // two runs.
      QCOMPARE(Rig::valuesOf(log, LogKey::WifiChangePwSv), QList<QVariant>{0});
      QCOMPARE(Rig::valuesOf(log, LogKey::JoinDone).size(), 2);
    } else {
      // With no retry the failed DHCP is reported and the procedure goes straight to the
      // bring-down.
      QCOMPARE(joinSignals(r), (QStringList{"netwLinkStatus(true,0)", "netwDHCPDone(false)", "netwDownDone(true)"}));
      QCOMPARE(j.size(), size_t(1));
      QCOMPARE(Rig::valuesOf(log, LogKey::WifiChangePwSv), QList<QVariant>());
    }
  }

  void joinStepResults_data() {
    QTest::addColumn<NetScriptPtr>("script");
    QTest::addColumn<QStringList>("expected");
    // Builds a default script, applies the row's change, and shares it so that QFETCH can hand it
    // out.
    auto s = [](auto change) {
      auto p = std::make_shared<NetScript>();
      change(*p);
      return p;
    };
    // Refused join: no retry even on a product that allows one.
    QTest::newRow("join refused") << s([](NetScript &n) { n.join = {8}; })
                                  << QStringList{"netwLinkStatus(false,8)", "netwDownDone(true)"};
    // The negative check also leads to a retry on product 241, so link and DHCP show twice. The
    // second check gets -21 again, since a sequence repeats its last value, and it is reported as
    // 4294967275, which is 2^32 − 21. Down status 3 is reported as false.
    QTest::newRow("check negative") << s([](NetScript &n) {
      n.check = {-21};
      n.down = 3;
    }) << QStringList{"netwLinkStatus(true,0)",          "netwDHCPDone(true)",
                      "netwLinkStatus(true,0)",          "netwDHCPDone(true)",
                      "netwCheckDone(false,4294967275)", "netwDownDone(false)"};
    // An interface change at the check ends the procedure with no netwDownDone.
    QTest::newRow("check interface change")
        << s([](NetScript &n) { n.check = {-8}; })
        << QStringList{"netwLinkStatus(true,0)", "netwDHCPDone(true)", "netwInterfaceChange()"};
  }

  void joinStepResults() {
    QFETCH(NetScriptPtr, script);
    QFETCH(QStringList, expected);
    Rig r;
    // Product 241 allows the retry. The "join refused" row shows that a refused join still gets
    // none.
    QVERIFY(ready(r, 241));
    install(r.sim(), *script);
    const wifi_ap_t ap = rig::accessPoint("home");
    r.dm.wifiAddNetw(&ap);
    r.dm.netwWifiStartWithDHCP("home", "k", 1);
    // The count is awaited first. The settle then lets any extra signal arrive before the exact
    // comparison.
    QTRY_COMPARE(joinSignals(r).size(), expected.size());
    Rig::settle(100);
    QCOMPARE(joinSignals(r), expected);
  }

  // A config item with an SSID and a key counts as Wi-Fi (1), one with both empty as Ethernet (2),
  // and no item at all as 0.
  void storedConfigKind_data() {
    QTest::addColumn<Bytes>("item");
    QTest::addColumn<int>("found");
    QTest::newRow("none") << Bytes() << 0;
    QTest::newRow("wifi") << rig::bytesOf(rig::storedConfig("home", "k")) << 1;
    QTest::newRow("ethernet") << rig::bytesOf(rig::storedConfig("", "")) << 2;
    // Shorter than its layout: refused rather than read past its end.
    Bytes shortItem = rig::bytesOf(rig::storedConfig("home", "k"));
    shortItem.resize(100);
    QTest::newRow("short") << shortItem << 0;
  }

  void storedConfigKind() {
    QFETCH(Bytes, item);
    QFETCH(int, found);
    Rig r;
    QVERIFY(ready(r));
    install(r.sim(), NetScript());
    if (!item.empty()) r.sim().setItem(NETCOM_ITEM_NETW_CONFIG, {item});
    r.dm.getNetwConfig();
    QVERIFY(r.rec.waitFor("netwFoundConfig"));
    QCOMPARE(r.rec.args("netwFoundConfig"), QVariantList{found});
    // The record is cleared so that only requests from the test call are seen. With nothing found,
    // the test must send none.
    r.sim().clearRequests();
    r.dm.testNetwConfig();
    Rig::settle(100);
    if (found == 0) QCOMPARE(r.requestTypes(), QList<uint16_t>());
  }

  // The stored Ethernet configuration with static addresses: no Wi-Fi join and
  // no bring-down request, the stored addresses, the check.
  void storedEthernetConfigTest() {
    Rig r;
    QVERIFY(r.connect());  // Wi-Fi is not needed for Ethernet
    install(r.sim(), NetScript());
    const netcom_ip_config_t ip = {{10, 1, 2, 3}, {255, 255, 0, 0}, {10, 1, 0, 1}, {10, 1, 0, 2}, {10, 1, 0, 3}};
    storeConfig(r.sim(), rig::storedConfig("", "", 0, 1, &ip));
    r.sim().setItem(NETCOM_ITEM_NETW_CHECK_MARK, {Bytes{0, 0}});
    r.dm.getNetwConfig();
    QVERIFY(r.rec.waitFor("netwFoundConfig"));
    r.sim().clearRequests();
    r.dm.testNetwConfig();
    QVERIFY(r.rec.waitFor("netwDownDone"));
    QCOMPARE(joinSignals(r), (QStringList{"netwLinkStatus(true,0)", "netwStaticDone(true)", "netwCheckDone(true,1)",
                                          "netwDownDone(true)"}));
    // There is no join, no DHCP and no bring-down request, although netwDownDone(true) is still
    // emitted. The item read follows the check.
    QCOMPARE(r.requestTypes(), (QList<uint16_t>{NETCOM_REC_STATIC_IP, NETCOM_REC_NETW_CHECK, NETCOM_REC_ITEM_READ}));
    netcom_rec_static_ip_t req;
    const auto sent = r.requestsOf(NETCOM_REC_STATIC_IP);
    QVERIFY(!sent.empty());
    // The static-address request must carry the stored addresses exactly.
    QCOMPARE(netcom_rec_parse_static_ip(&req, sent[0].raw.data()), 0);
    QCOMPARE(rig::bytesOf(req.config), rig::bytesOf(ip));
  }

  // Wi-Fi is never initialised here. Testing a stored Wi-Fi configuration then sends nothing and
  // logs one existing-config entry.
  void storedWifiConfigNeedsWifi() {
    Rig r;
    QVERIFY(r.connect());
    install(r.sim(), NetScript());
    storeConfig(r.sim(), rig::storedConfig("home", "k"));
    r.dm.getNetwConfig();
    QVERIFY(r.rec.waitFor("netwFoundConfig"));
    r.sim().clearRequests();
    r.dm.testNetwConfig();
    Rig::settle(150);
    QCOMPARE(r.requestTypes(), QList<uint16_t>());
    QCOMPARE(Rig::valuesOf(r.logEntries(), LogKey::ExistingConfig).size(), 1);
  }

  // A stored configuration whose check answers 1 counts only with its marker.
  void storedConfigCheckNeedsTheMarker() {
    Rig r;
    QVERIFY(ready(r));
    install(r.sim(), NetScript());
    storeConfig(r.sim(), rig::storedConfig("home", "k"));
    r.dm.getNetwConfig();
    QVERIFY(r.rec.waitFor("netwFoundConfig"));
    r.dm.testNetwConfig();
    QVERIFY(r.rec.waitFor("netwDownDone"));
    // No check-mark item is set, so the check's answer of 1 is reported as failed with 4294967274,
    // which is 2^32 − 22.
    QCOMPARE(r.rec.args("netwCheckDone"), (QVariantList{false, 4294967274u}));
    QCOMPARE(r.rec.count("netwLinkStatus"), 1);  // a stored configuration is never retried
  }

  // Lengths from a stored configuration or from a page never outgrow the
  // session's 32-byte SSID and 64-byte key.
  void joinLengthsAreCut() {
    Rig r;
    QVERIFY(ready(r));
    install(r.sim(), NetScript());
    netcom_netw_config_t c = rig::storedConfig(QByteArray(32, 's'), QByteArray(64, 'k'));
    // The stored lengths are raised past the 32- and 64-byte contents. The manager must cut them
    // back to the session's sizes.
    c.ssid_len = 40;
    c.key_len = 90;
    storeConfig(r.sim(), c);
    r.dm.getNetwConfig();
    QVERIFY(r.rec.waitFor("netwFoundConfig"));
    r.dm.testNetwConfig();
    QVERIFY(r.rec.waitFor("netwDownDone"));
    const netcom_join_block_t &kept = r.dm.sessionForTesting()->join;
    QCOMPARE(kept.params.ssid_len, 32u);
    QCOMPARE(kept.params.key_len, 64u);

    // A 100-byte key from the page must reach the join as its first 64 bytes.
    const QByteArray longKey(100, 'p');
    const wifi_ap_t ap = rig::accessPoint("home");
    r.dm.wifiAddNetw(&ap);
    r.dm.netwWifiStartWithDHCP("home", longKey.constData(), uint(longKey.size()));
    // The count of 2 waits for the second procedure's bring-down.
    QVERIFY(r.rec.waitFor("netwDownDone", 2));

    const auto j = joins(r);
    QCOMPARE(j.size(), size_t(2));
    QCOMPARE(j[0].join.params.ssid_len, 32u);
    QCOMPARE(j[0].join.params.key_len, 64u);
    QCOMPARE(j[1].join.params.key_len, 64u);
    // The session block is checked after the page join replaced the stored network, so its SSID is
    // "home".
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(j[1].join.key), 64), QByteArray(64, 'p'));
    // The key did not run over into the SSID behind it.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(kept.ssid), int(kept.params.ssid_len)), QByteArray("home"));
    QCOMPARE(kept.params.key_len, 64u);
  }

  void saveAfterJoin_data() {
    QTest::addColumn<bool>("staticJoin");
    QTest::newRow("dhcp") << false;
    QTest::newRow("static") << true;
  }

  void saveAfterJoin() {
    QFETCH(bool, staticJoin);
    Rig r;
    QVERIFY(ready(r));
    install(r.sim(), NetScript());
    const wifi_ap_t ap = rig::accessPoint("home", 4);
    r.dm.wifiAddNetw(&ap);
    unsigned char ip[4] = {10, 0, 0, 9}, mask[4] = {255, 0, 0, 0}, gw[4] = {10, 0, 0, 1}, d1[4] = {10, 0, 0, 2},
                  d2[4] = {10, 0, 0, 3};
    if (staticJoin)
      r.dm.netwWifiStartWithIp("home", "key1", 4, ip, mask, gw, d1, d2);
    else
      r.dm.netwWifiStartWithDHCP("home", "key1", 4);
    // The save uses what the finished join left in the session.
    QVERIFY(r.rec.waitFor("netwDownDone"));
    r.dm.netwSaveConfig();
    QVERIFY(r.rec.waitFor("netwConfigSaved"));
    QCOMPARE(r.rec.args("netwConfigSaved"), QVariantList{true});
    const auto items = r.sim().item(NETCOM_ITEM_NETW_CONFIG);
    QCOMPARE(items.size(), size_t(1));
    // Only one entry is written, and it is 130 bytes long.
    QCOMPARE(items[0].size(), size_t(130));
    const netcom_netw_config_t c = savedConfig(r);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(c.ssid), c.ssid_len), QByteArray("home"));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(c.key), c.key_len), QByteArray("key1"));
    QCOMPARE(c.security, uint8_t(4));
    QCOMPARE(c.power_save, uint8_t(1));
    const netcom_ip_config_t expected =
        staticJoin ? netcom_ip_config_t{{10, 0, 0, 9}, {255, 0, 0, 0}, {10, 0, 0, 1}, {10, 0, 0, 2}, {10, 0, 0, 3}}
                   : netcom_ip_config_t{};
    QCOMPARE(rig::bytesOf(c.static_config), rig::bytesOf(expected));
  }

  // A second join request while a join runs is dropped and must leave the
  // running join's network alone: the save that follows stores the network
  // that was joined, with its key and static addresses.
  void secondJoinRequestLeavesTheRunningJoinAlone() {
    Rig r;
    QVERIFY(ready(r));
    install(r.sim(), NetScript());
    // The join gets no answer, so the first join stays pending while the second request is made.
    r.sim().on(NETCOM_REC_WIFI_JOIN, rig::silent());
    const wifi_ap_t home = rig::accessPoint("home", 4), other = rig::accessPoint("other", 2);
    r.dm.wifiAddNetw(&home);
    r.dm.wifiAddNetw(&other);
    unsigned char ip[4] = {10, 0, 0, 9}, mask[4] = {255, 0, 0, 0}, gw[4] = {10, 0, 0, 1}, d1[4] = {10, 0, 0, 2},
                  d2[4] = {10, 0, 0, 3};
    unsigned char ip2[4] = {10, 9, 9, 9};
    r.dm.netwWifiStartWithIp("home", "key1", 4, ip, mask, gw, d1, d2);
    // Waiting for the first request ensures the join is under way before the second call.
    QVERIFY(r.sim().waitRequests(1, 2000));
    r.dm.netwWifiStartWithIp("other", "another-key", 11, ip2, ip2, ip2, ip2, ip2);
    uint8_t status[16];
    // The status is sent by hand and answers the pending first join.
    r.sim().sendRecord(status, netcom_rec_build_wifi_status(status, sizeof status, 0));
    QVERIFY(r.rec.waitFor("netwDownDone"));
    Rig::settle(100);
    QCOMPARE(joinSignals(r), (QStringList{"netwLinkStatus(true,0)", "netwStaticDone(true)", "netwCheckDone(true,1)",
                                          "netwDownDone(true)"}));
    QCOMPARE(joins(r).size(), size_t(1));
    r.dm.netwSaveConfig();
    QVERIFY(r.rec.waitFor("netwConfigSaved"));
    const netcom_netw_config_t c = savedConfig(r);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(c.ssid), c.ssid_len), QByteArray("home"));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(c.key), c.key_len), QByteArray("key1"));
    QCOMPARE(c.security, uint8_t(4));
    QCOMPARE(
        rig::bytesOf(c.static_config),
        rig::bytesOf(netcom_ip_config_t{{10, 0, 0, 9}, {255, 0, 0, 0}, {10, 0, 0, 1}, {10, 0, 0, 2}, {10, 0, 0, 3}}));
  }

  void saveFailureIsCritical() {
    Rig r;
    QVERIFY(ready(r));
    // A write answered with the wrong record type is a fatal error with code 4, with no retry or
    // recovery seen in the signals.
    r.sim().on(NETCOM_REC_ITEM_WRITE, rig::wrongType());
    r.dm.netwSaveConfig();
    QTRY_COMPARE(r.rec.texts(kInternal), (QStringList{"mfgError(false)", "fatalError(4)"}));
  }

  // A record that answers nothing ahead of a lease that takes 3 s: the lease is
  // the answer, and the session stays.
  void slowDhcpBehindAStraySucceeds() {
    Rig r;
    QVERIFY(ready(r));
    install(r.sim(), NetScript{});
    // The DHCP request is answered first with a pong, which answers nothing, and the real status
    // follows only later.
    r.sim().on(NETCOM_REC_DHCP_START, [](SimRozir &dev, const Record &) { dev.send(NETCOM_REC_PONG); });
    r.dm.netwEthStartWithDHCP();
    QTRY_COMPARE_WITH_TIMEOUT(int(r.requestsOf(NETCOM_REC_DHCP_START).size()), 1, 5000);
    QTest::qWait(3000);  // the device's own time for the lease
    uint8_t rec[16];
    // The status arrives about 3 s after the request. DHCP-done must be true, with no error of
    // either kind.
    r.sim().sendRecord(rec, netcom_rec_build_wifi_status(rec, sizeof rec, 0));
    QVERIFY(r.rec.waitFor("netwDHCPDone"));
    QCOMPARE(r.rec.args("netwDHCPDone", 0), QVariantList{true});
    QCOMPARE(r.rec.count("privateDeviceError"), 0);
    QCOMPARE(r.rec.count("deviceError"), 0);
  }

  // Ethernet link reports 1, 0, 1, then another value, then 0: a change
  // between up and down releases Wi-Fi; an unknown state forgets the last one.
  void ethernetLinkMemory() {
    Rig r;
    QVERIFY(ready(r));
    auto state = std::make_shared<int32_t>(0);
    r.sim().on(NETCOM_REC_ETH_LINK, rig::statusReply(netcom_rec_build_eth_link_state, [state] { return *state; }));
    // Each step gives the state the device reports, the expected ethLinkState argument, the
    // manager's link memory, and Wi-Fi's initialised flag afterwards.
    struct Step {
      int32_t reported;
      bool up;
      int memory;
      int wifiAfter;
    };
    // Trace: 1 is up, memory 1, Wi-Fi kept. 0 is down, memory 2, and Wi-Fi is released because up
    // changed to down. 1 is up, memory 1, released again. 7 is unknown, reported false, memory 0,
    // Wi-Fi kept. 0 is memory 2, Wi-Fi kept, because no last state was left to change from.
    const Step steps[] = {{1, true, 1, 1}, {0, false, 2, 0}, {1, true, 1, 0}, {7, false, 0, 1}, {0, false, 2, 1}};
    for (const Step &s : steps) {
      // Wi-Fi is initialised again before a step whenever the previous step released it, so each
      // step's wifiAfter reflects only its own report.
      if (r.dm.wifiInitialisedForTesting() == 0) QVERIFY(r.initWifi());
      *state = s.reported;
      const int before = r.rec.count("ethLinkState");
      r.dm.ethLinkCheck();
      // The count before the call is used so the wait is for this step's signal, not an earlier
      // one.
      QVERIFY(r.rec.waitFor("ethLinkState", before + 1));
      QCOMPARE(r.rec.args("ethLinkState", before), QVariantList{s.up});
      QCOMPARE(r.dm.ethLinkMemoryForTesting(), s.memory);
      QCOMPARE(r.dm.wifiInitialisedForTesting(), s.wifiAfter);
    }
  }
};

// QTEST_MAIN builds the application and runs each private slot, feeding a slot with rows from its
// _data slot where one exists.
QTEST_MAIN(ManagerWifiTest)
#include "manager_wifi_test.moc"
