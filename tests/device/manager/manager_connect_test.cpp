// Connection with its retries and budgets, reboot, identity read, regulatory
// and time-zone writes, factory reset and MAC change.
#include <QDateTime>
#include <QElapsedTimer>
#include <QtTest>

#include <chrono>
#include <cstring>
#include <thread>

#include "ManagerRig.h"
#include "TextBytes.h"
#include "netcom_tz.h"

using rig::Bytes;
using rig::Record;
using rig::Rig;
using rozir_sim::SimRozir;

namespace {

// Signals the manager sends to itself; tests that check the public sequence leave them out of
// texts().
const QList<QByteArray> kInternal = {"privateDeviceError", "privateNetwInterfaceChange"};

// Builds the country-parameters item as the device stores it, for a byte-for-byte comparison with
// what the manager writes; country must point at four bytes, zero-padded as in "FR\0\0".
Bytes countryBlock(uint16_t mask, uint8_t power, const char country[4]) {
  netcom_country_params_t p = {};
  p.channel_mask = mask;
  p.pwr_max_dbm = power;
  std::memcpy(p.country, country, 4);
  return rig::bytesOf(p);
}

// The data of the last write of an item (its 2-byte index and id dropped).
Bytes lastWrite(const Rig &r, uint8_t item) {
  Bytes out;
  // The item id is the payload's second byte; later matches overwrite earlier ones, leaving the
  // last write, or empty data when none was sent.
  for (const Record &rec : r.requestsOf(NETCOM_REC_ITEM_WRITE))
    if (rec.payload.size() >= 2 && rec.payload[1] == item) out.assign(rec.payload.begin() + 2, rec.payload.end());
  return out;
}

}  // namespace

// Each slot builds its own Rig, so no device, session or recorded signal carries over from one
// test to the next.
class ManagerConnectTest : public QObject {
  Q_OBJECT

 private slots:
  // Without a Rozir the connect waits at the transport, retrying, and reports
  // nothing until one is plugged in.
  void connectWaitsForTheRozir() {
    Rig r;
    // With the cable unplugged every transport open fails. Five opens within 200 ms show that the
    // connect keeps retrying at the fast timings and does not give up.
    r.setPlugged(false);
    r.dm.connectDevice();
    Rig::settle(200);
    QVERIFY2(r.transportOpens() >= 5, qPrintable(QString::number(r.transportOpens())));
    // No error signal while retrying: a missing device is waited for, not reported.
    QCOMPARE(r.rec.texts(), QStringList());
    r.setPlugged(true);
    // Plugging in is picked up by the next retry, with no new connectDevice call.
    QVERIFY(r.rec.waitFor("deviceConnected", 1, 3000));
    QCOMPARE(r.rec.texts(), QStringList{"deviceConnected()"});
  }

  // A Rozir that never identifies: attempts go on until the budget is spent,
  // each from the third on followed by the long pause; then the connect fails
  // critically with the negated session result.
  void identificationBudget() {
    Rig r;
    DeviceTimings t = rig::managerTimings();
    t.identifyMs = 60;
    t.retryPauseMs = 300;
    t.connectBudgetMs = 500;
    r.dm.setTimingsForTesting(t);
    // With announcing off, the device never identifies, so every attempt spends its full identify
    // wait.
    r.sim().setAnnounce(false);
    QElapsedTimer clock;
    clock.start();
    r.dm.connectDevice();
    QVERIFY(r.rec.waitFor("fatalError", 1, 5000));
    const qint64 ms = clock.elapsed();
    // 70 + 70 + (70 + 300) ms: the third attempt's pause crosses the budget.
    QVERIFY2(ms >= 500 && ms < 1500, qPrintable(QString::number(ms)));
    // One state change from the host per attempt: three attempts in all.
    QCOMPARE(int(r.sim().counters.stateChangesFromHost), 3);
    QCOMPARE(r.rec.texts(kInternal), (QStringList{"mfgError(false)", "fatalError(514)"}));
    // After the fatal error the manager counts as disconnected and holds no session.
    QCOMPARE(r.dm.disconnectedForTesting(), 1);
    QVERIFY(r.dm.sessionForTesting() == nullptr);
    // The logged fatal value is the same as the signal's argument.
    QCOMPARE(Rig::valuesOf(r.logEntries(), LogKey::FatalError), QList<QVariant>{514});
  }

  // The device ignores the request to open the data session, so each attempt fails after the 60 ms
  // open wait. With a 1 ms budget that first failure is final, and it is reported as fatal with a
  // code of its own, distinct from the identification failure's.
  void dataSessionNeverOpens() {
    Rig r;
    DeviceTimings t = rig::managerTimings();
    t.openDataMs = 60;
    t.connectBudgetMs = 1;  // the first failure ends it
    r.dm.setTimingsForTesting(t);
    rozir_sim::Faults f;
    f.ignoreOpenSession = true;
    r.sim().setFaults(f);
    r.dm.connectDevice();
    QVERIFY(r.rec.waitFor("fatalError", 1, 5000));
    QCOMPARE(r.rec.args("fatalError"), QVariantList{1026});
    QCOMPARE(r.rec.count("deviceConnected"), 0);
  }

  // Unplugged while identifying: the procedure starts over at the transport
  // and connects to the Rozir plugged in next, without any error.
  void unpluggedDuringIdentificationStartsOver() {
    Rig r;
    r.sim().setAnnounce(false);
    r.dm.connectDevice();
    // Waits until the procedure has reached the transport, then gives it time to be identifying
    // before the device is swapped.
    QTRY_VERIFY(r.transportOpens() >= 1);
    Rig::settle(50);
    r.replug();
    QVERIFY(r.rec.waitFor("deviceConnected", 1, 5000));
    // A second open shows that the procedure went back to the transport instead of staying with
    // the old device.
    QVERIFY(r.transportOpens() >= 2);
    QCOMPARE(r.rec.texts(), QStringList{"deviceConnected()"});
  }

  void rebootReconnects() {
    Rig r;
    QVERIFY(r.connect());
    QVERIFY(r.initWifi());
    r.rec.clear();
    // The argument is the budget for reconnecting after the reboot; 60 s leaves plenty here.
    r.dm.rebootDevice(60000);
    QVERIFY(r.rec.waitFor("deviceConnected", 1, 5000));
    // The reboot reports only the reconnection, with no error for the link that dropped.
    QCOMPARE(r.rec.texts(), QStringList{"deviceConnected()"});
    QCOMPARE(r.requestsOf(NETCOM_REC_REBOOT).size(), size_t(1));
    // Two data sessions: the first connect's and the one opened after the reboot.
    QCOMPARE(int(r.sim().counters.sessionsOpened), 2);
    QCOMPARE(r.dm.disconnectedForTesting(), 0);
    // Wi-Fi initialisation does not survive the reboot; a page has to call wifiInit again.
    QCOMPARE(r.dm.wifiInitialisedForTesting(), 0);
    // The new session serves commands.
    r.dm.getNetwConfig();
    QVERIFY(r.rec.waitFor("netwFoundConfig"));
  }

  // The accessors may be called while the reboot replaces the session: they
  // never read the session itself, and they show the new one only once it has
  // replaced the old one.
  void accessorsDuringReboot() {
    Rig r;
    rozir_sim::Identity id;
    id.productId = 241;
    id.fwVersion = 175;
    r.sim().setIdentity(id);
    Bytes target = text("srv.local");
    target.resize(32, 0);
    r.sim().setItem(NETCOM_ITEM_TCP_TARGET, {target});
    QVERIFY(r.connect());
    // Reads the identity first, so the accessors have values (241, srv.local) to show before the
    // reboot.
    r.dm.getDeviceIDs();
    QVERIFY(r.rec.waitFor("deviceGotIDs"));
    r.rec.clear();
    r.dm.rebootDevice(60000);
    QSet<QString> targets;
    QSet<int> products;
    // Polls every accessor from the GUI thread while the command thread replaces the session. The
    // loop ends on either outcome, so a failed reboot cannot hang it.
    while (r.rec.count("deviceConnected") == 0 && r.rec.count("deviceError") == 0) {
      targets << r.dm.tcpTarget();
      products << r.dm.productId();
      const netcom_ip_config_t ip = r.dm.ipInfo();
      QCOMPARE(ip.address[0], uint8_t(0));
      (void)r.dm.supportsFactoryReset();
      (void)r.dm.deviceMac(false);
      QTest::qWait(1);
    }
    QCOMPARE(r.rec.count("deviceConnected"), 1);
    // Before the reboot's new session: the old identity; after: none read yet.
    targets.remove(QStringLiteral("srv.local"));
    targets.remove(QString());
    products.remove(241);
    products.remove(255);
    QVERIFY(targets.isEmpty());
    QVERIFY(products.isEmpty());
    // After the reconnect the identity is not read again by itself, so the defaults stay until
    // getDeviceIDs runs.
    QCOMPARE(r.dm.productId(), uint8_t(255));
    QVERIFY(r.dm.tcpTarget().isNull());
  }

  // rebootDevice(0) makes a single attempt: a device that does not identify
  // after the reboot is a lost device, not a fatal error.
  void rebootWithoutBudgetFailsAsLostDevice() {
    Rig r;
    QVERIFY(r.connect());
    // The device stops announcing only once it is told to reboot, so the first connect succeeds
    // and only the attempt after the reboot fails.
    r.sim().on(NETCOM_REC_REBOOT, [](SimRozir &sim, const Record &) { sim.setAnnounce(false); });
    r.rec.clear();
    QElapsedTimer clock;
    clock.start();
    r.dm.rebootDevice(0);
    QVERIFY(r.rec.waitFor("deviceError", 1, 5000));
    // Well under 2 s: without a budget there is neither a retry nor a pause.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(r.rec.texts(kInternal), (QStringList{"mfgError(false)", "deviceError()"}));
    // Non-fatal with 0, the same report that a removed device gives.
    QCOMPARE(r.rec.args("privateDeviceError"), (QVariantList{false, 0}));
    QCOMPARE(int(r.sim().counters.stateChangesFromHost), 1);
    QCOMPARE(r.dm.disconnectedForTesting(), 1);
  }

  void identityRead() {
    Rig r;
    rozir_sim::Identity id;
    id.fwVersion = 175;
    id.productId = 241;
    r.sim().setIdentity(id);
    // Item values are zero-padded to fixed field sizes (20 for the MAC text, 16 for the secret);
    // the accessors return them without the padding.
    r.sim().setItem(NETCOM_ITEM_MAC, {text("70:ee:50:12:34:56", 20)});
    r.sim().setItem(NETCOM_ITEM_DEVICE_SECRET, {text("s3cr3t", 16)});
    // Trailing zeros dropped, then cut at the first zero.
    Bytes target = text("srv.local");
    target.push_back(0);
    for (char c : std::string("junk")) target.push_back(uint8_t(c));
    target.resize(32, 0);
    r.sim().setItem(NETCOM_ITEM_TCP_TARGET, {target});
    // Two module entries with raw six-byte MACs and type bytes 4 and 7.
    r.sim().setItem(NETCOM_ITEM_RF_MODULES, {rig::moduleEntry(QByteArray::fromHex("0011223344a1"), 4),
                                             rig::moduleEntry(QByteArray::fromHex("0011223344a2"), 7)});
    QVERIFY(r.connect());
    r.dm.getDeviceIDs();
    QVERIFY(r.rec.waitFor("deviceGotIDs"));
    // The settle lets any late signal show up in the check below.
    Rig::settle(50);
    QCOMPARE(r.rec.texts(), QStringList{"deviceGotIDs()"});
    // Pins the whole request sequence of the identity read: items 1 and 3, a hello, then item 12
    // read plain and by index twice, then item 2. Any added, dropped or reordered request fails
    // it.
    QCOMPARE(r.itemOps().join(' '), QStringLiteral("r1 r3 hello r12 r12/1 r12/2 r12 r12/1 r2"));

    QCOMPARE(r.dm.deviceMac(true), QByteArray("70:ee:50:12:34:56"));
    QCOMPARE(r.dm.deviceMac(false), QByteArray("70:ee:50:12:34:56"));
    QCOMPARE(r.dm.deviceSecret(true), QByteArray("s3cr3t"));
    QCOMPARE(r.dm.tcpTarget(), QStringLiteral("srv.local"));
    QCOMPARE(r.dm.firmwareVersion(), uint8_t(175));
    QCOMPARE(r.dm.productId(), uint8_t(241));
    // Product 241 at firmware 175 supports factory reset, as the data table further down also
    // pins.
    QCOMPARE(r.dm.supportsFactoryReset(), true);

    QList<ModuleInfo> mods;
    QCOMPARE(r.dm.getModules(mods), 2);
    QCOMPARE(mods[0].mac, QByteArray::fromHex("0011223344a1"));
    // The kind is mapped from the entry's type byte: 4 gives 9.
    QCOMPARE(mods[0].kind, 9);
    QCOMPARE(mods[1].kind, 8);  // type byte 7 without a cloud type
    // true starts at the first module and false moves on to the next one; the MACs come back as
    // colon-separated lowercase hex.
    QCOMPARE(r.dm.nextModuleMac(true), QByteArray("00:11:22:33:44:a1"));
    QCOMPARE(r.dm.nextModuleMac(false), QByteArray("00:11:22:33:44:a2"));

    const auto log = r.logEntries();
    QCOMPARE(Rig::valuesOf(log, LogKey::TcpTarget), QList<QVariant>{QStringLiteral("srv.local")});
    const QList<QVariant> listed = Rig::valuesOf(log, LogKey::ExistingModule);
    QCOMPARE(listed.size(), 4);  // construction's pair, then the refill's
    // The refill's pair lists both modules, first as committed and then as staged, spelled as the
    // log spells them.
    QCOMPARE(listed[2].toStringList(), (QStringList{"Commited", "00:11:22:33:44:a1", "00:11:22:33:44:a2"}));
    QCOMPARE(listed[3].toStringList(), (QStringList{"Staged", "00:11:22:33:44:a1", "00:11:22:33:44:a2"}));

    // The kept copies outlive the session.
    r.dm.disconnectDevice();
    QCOMPARE(r.dm.deviceMac(true), QByteArray("70:ee:50:12:34:56"));
    QCOMPARE(r.dm.deviceSecret(true), QByteArray("s3cr3t"));
    // The false form goes through the session, which the disconnect removed.
    QVERIFY(r.dm.deviceMac(false).isNull());
  }

  void identityReadWithoutServerAddress() {
    Rig r;
    r.sim().setItem(NETCOM_ITEM_MAC, {text("70:ee:50:12:34:56")});
    r.sim().setItem(NETCOM_ITEM_DEVICE_SECRET, {text("s")});
    QVERIFY(r.connect());
    r.dm.getDeviceIDs();
    QVERIFY(r.rec.waitFor("deviceGotIDs"));
    // With no TCP target item on the device the target reads empty, and the log records a
    // placeholder instead of an empty value.
    QVERIFY(r.dm.tcpTarget().isEmpty());
    QCOMPARE(Rig::valuesOf(r.logEntries(), LogKey::TcpTarget), QList<QVariant>{QStringLiteral("Not Found")});
  }

  void identityReadFailureIsADeviceError() {
    Rig r;
    r.sim().setItem(NETCOM_ITEM_MAC, {text("70:ee:50:12:34:56")});
    QVERIFY(r.connect());
    // Only the secret read gets the wrong-type answer, which fails it as a lost link would. Other
    // items are answered from the device's store, with empty data for an unset item.
    r.sim().on(NETCOM_REC_ITEM_READ, [](SimRozir &sim, const Record &req) {
      if (req.payload.size() >= 2 && req.payload[1] == NETCOM_ITEM_DEVICE_SECRET)
        rig::wrongType()(sim, req);
      else
        sim.sendItemData(sim.item(req.payload[1]).empty() ? Bytes{} : sim.item(req.payload[1])[0]);
    });
    r.dm.getDeviceIDs();
    QVERIFY(r.rec.waitFor("deviceError"));
    Rig::settle(100);
    QCOMPARE(r.rec.count("deviceGotIDs"), 0);
    // The MAC read before the failure is not kept: a failed identity read leaves nothing behind.
    QVERIFY(r.dm.deviceMac(true).isNull());
    QVERIFY(r.requestsOf(NETCOM_REC_HELLO).empty());  // nothing after the failed step
  }

  // Rows pin the factory-reset rule for each product and firmware: 241 from 175, 246 from 58, 227
  // at 175. 251 at 174 and 236 even at 250 do not support it.
  void factoryResetSupport_data() {
    QTest::addColumn<int>("product");
    QTest::addColumn<int>("firmware");
    QTest::addColumn<int>("helloLength");
    QTest::addColumn<bool>("expected");
    QTest::newRow("241 fw 175") << 241 << 175 << 26 << true;
    QTest::newRow("241 fw 174") << 241 << 174 << 26 << false;
    QTest::newRow("227 fw 175") << 227 << 175 << 26 << true;
    QTest::newRow("251 fw 174") << 251 << 174 << 26 << false;
    QTest::newRow("246 fw 58") << 246 << 58 << 26 << true;
    QTest::newRow("246 fw 57") << 246 << 57 << 26 << false;
    QTest::newRow("236 fw 250") << 236 << 250 << 26 << false;
    // A hello without a product id counts as product 250.
    QTest::newRow("no product id, fw 200") << 7 << 200 << 25 << true;
  }

  void factoryResetSupport() {
    QFETCH(int, product);
    QFETCH(int, firmware);
    QFETCH(int, helloLength);
    QFETCH(bool, expected);
    Rig r;
    rozir_sim::Identity id;
    id.productId = uint8_t(product);
    id.fwVersion = uint8_t(firmware);
    id.helloLength = helloLength;
    r.sim().setIdentity(id);
    QVERIFY(r.connect());
    r.dm.getDeviceIDs();
    QVERIFY(r.rec.waitFor("deviceGotIDs"));
    // A 25-byte hello carries no product id, so the expected product is 250 instead of the row's.
    QCOMPARE(r.dm.productId(), uint8_t(helloLength == 25 ? 250 : product));
    QCOMPARE(r.dm.supportsFactoryReset(), expected);
  }

  // The country is uppercased and then cut or zero-padded to the block's four bytes; the log keeps
  // the caller's text beside the stored one.
  void geoInfoWritesRegulatoryBlockAndZone_data() {
    QTest::addColumn<QString>("country");
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("stored");
    QTest::newRow("two letters") << "fr" << QByteArray("FR\0\0", 4) << "FR";
    QTest::newRow("three letters") << "ALL" << QByteArray("ALL\0", 4) << "ALL";
    QTest::newRow("four letters") << "abcd" << QByteArray("ABCD") << "ABCD";
    QTest::newRow("longer") << "abcdef" << QByteArray("ABCD") << "ABCD";
  }

  void geoInfoWritesRegulatoryBlockAndZone() {
    QFETCH(QString, country);
    QFETCH(QByteArray, field);
    QFETCH(QString, stored);
    const char *tz = "CET-1CEST,M3.5.0,M10.5.0/3";
    Rig r;
    QVERIFY(r.connect());
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // 0x1FFF is the channel mask and 17 the maximum power, laid out as countryBlock lays them.
    r.dm.setDeviceGeoInfo(country, tz, 0x1FFF, 17);
    QVERIFY(r.rec.waitFor("deviceGeoInfoSet"));
    // Country parameters (item 8), then time-zone rules (item 5), then a hello.
    QCOMPARE(r.itemOps().join(' '), QStringLiteral("w8 w5 hello"));

    Bytes block = lastWrite(r, NETCOM_ITEM_COUNTRY_PARAMS);
    QCOMPARE(block, countryBlock(0x1FFF, 17, field.constData()));
    Bytes zone = lastWrite(r, NETCOM_ITEM_TZ_RULES);
    // The zone is written as the rules that netcom_tz_rules_for makes of the POSIX string, not as
    // the string.
    QCOMPARE(zone, rig::bytesOf(*netcom_tz_rules_for(tz)));

    netcom_rec_hello_t hello;
    const auto sent = r.requestsOf(NETCOM_REC_HELLO);
    QVERIFY(!sent.empty());
    QCOMPARE(netcom_rec_parse_hello(&hello, sent[0].raw.data()), 0);
    // The hello carries the host's clock in seconds since the epoch, read while the command ran.
    QVERIFY(qint64(hello.time) >= before && qint64(hello.time) <= QDateTime::currentSecsSinceEpoch());

    const QList<QVariant> logged = Rig::valuesOf(r.logEntries(), LogKey::CountryParams);
    QCOMPARE(logged.size(), 1);
    // The mask is logged in decimal: 0x1FFF is 8191.
    QCOMPARE(logged[0].toStringList(), (QStringList{country, stored, QString::fromLatin1(tz), "8191", "17"}));
  }

  void countryParamsSavedAndRestored() {
    Rig r;
    const Bytes original = countryBlock(0x0FFF, 14, "JP\0\0");
    r.sim().setItem(NETCOM_ITEM_COUNTRY_PARAMS, {original});
    QVERIFY(r.connect());
    // Forcing "us" first reads the device's block to keep it, then writes the forced one: mask
    // 0x3FFF, power 20, "US".
    r.dm.saveAndForceCountryParams("us");
    QVERIFY(r.rec.waitFor("deviceCountryParamsSaved"));
    QCOMPARE(r.itemOps().join(' '), QStringLiteral("r8 w8"));
    QCOMPARE(r.sim().item(NETCOM_ITEM_COUNTRY_PARAMS)[0], countryBlock(0x3FFF, 20, "US\0\0"));
    // The kept copy is the block read from the device, not the forced one.
    QCOMPARE(rig::bytesOf(r.dm.savedCountryParamsForTesting()), original);

    r.sim().clearRequests();
    // The restore writes the kept block back without reading anything first.
    r.dm.restoreCountryParams();
    QVERIFY(r.rec.waitFor("deviceCountryParamsRestored"));
    QCOMPARE(r.itemOps().join(' '), QStringLiteral("w8"));
    QCOMPARE(r.sim().item(NETCOM_ITEM_COUNTRY_PARAMS)[0], original);
    QCOMPARE(r.rec.texts(), (QStringList{"deviceCountryParamsSaved()", "deviceCountryParamsRestored()"}));

    const auto log = r.logEntries();
    // The first logged entry pairs the caller's country with the stored one; the restore logs the
    // restored block's country.
    QCOMPARE(Rig::valuesOf(log, LogKey::CountryParams)[0].toStringList(), (QStringList{"us", "US"}));
    QCOMPARE(Rig::valuesOf(log, LogKey::CountryParamsRestored), QList<QVariant>{QStringLiteral("JP")});
    QCOMPARE(Rig::valuesOf(log, LogKey::SaveCountryParams).size(), 1);
  }

  // The restore's log line reads the saved block on the GUI thread while a save
  // runs on the command thread and writes it: the thread sanitizer build sees a
  // race there unless the block is shared safely.
  void restoreWhileTheSaveRuns() {
    Rig r;
    const Bytes original = countryBlock(0x0FFF, 14, "JP\0\0");
    r.sim().setItem(NETCOM_ITEM_COUNTRY_PARAMS, {original});
    QVERIFY(r.connect());
    // The kept block before any save is the default made when the manager was built.
    const netcom_country_params_t before = r.dm.savedCountryParamsForTesting();
    // The device takes its time with the read, on its own: nothing the GUI
    // thread does orders the save's write after the restore's read.
    r.sim().on(NETCOM_REC_ITEM_READ, [](SimRozir &dev, const Record &req) {
      // Sleeping on the simulator's side holds the save's read for 300 ms, so the restore below is
      // called while the save still waits.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      dev.sendItemData(dev.item(req.payload.size() >= 2 ? req.payload[1] : 0).at(0));
    });
    r.dm.saveAndForceCountryParams("us");
    r.dm.restoreCountryParams();
    QVERIFY(r.rec.waitFor("deviceCountryParamsSaved"));
    QCOMPARE(rig::bytesOf(r.dm.savedCountryParamsForTesting()), original);
    // The restore logs the country held before the save, cut at its first zero within four bytes.
    // The save's own kept copy ends up as the original that was read.
    QCOMPARE(Rig::valuesOf(r.logEntries(), LogKey::CountryParamsRestored),
             QList<QVariant>{QString::fromLatin1(before.country, int(qstrnlen(before.country, 4)))});
  }

  // Before the first save the block to restore comes from the computer's
  // country, or "ALL" when it reports none.
  void defaultCountryFromLocale_data() {
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("de_DE") << QByteArray("de_DE.UTF-8") << QByteArray("DE\0\0", 4);
    QTest::newRow("no territory") << QByteArray("C") << QByteArray("ALL\0", 4);
  }

  void defaultCountryFromLocale() {
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, field);
    const QByteArray saved = qgetenv("LC_ALL");
    // The default block is taken when the manager is built, so LC_ALL is set only around the Rig's
    // construction and put back at once.
    qputenv("LC_ALL", locale);
    Rig r;
    qputenv("LC_ALL", saved);
    const netcom_country_params_t p = r.dm.savedCountryParamsForTesting();
    // The default has mask 0x3FFF and power 20, the same as the forced "us" block, with the
    // locale's territory or ALL as the country.
    QCOMPARE(rig::bytesOf(p), countryBlock(0x3FFF, 20, field.constData()));
  }

  void factoryReset_data() {
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("done") << true << QStringList{"factoryResetComplete()"};
    QTest::newRow("wrong reply") << false << QStringList{"mfgError(false)", "deviceError()"};
  }

  void factoryReset() {
    QFETCH(bool, answered);
    QFETCH(QStringList, expected);
    Rig r;
    QVERIFY(r.connect());
    r.rec.clear();
    // The done record with 0 counts as success; a wrong-type answer ends the session as a lost
    // link does.
    r.sim().on(NETCOM_REC_FACTORY_RESET, [answered](SimRozir &sim, const Record &req) {
      uint8_t rec[16];
      if (answered)
        sim.sendRecord(rec, netcom_rec_build_factory_reset_done(rec, sizeof rec, 0));
      else
        rig::wrongType()(sim, req);
    });
    r.dm.factoryReset();
    // QTRY_COMPARE keeps running the event loop until the sequence matches or its timeout ends.
    QTRY_COMPARE(r.rec.texts(kInternal), expected);
  }

  void changeMacSendsOldAndNewText_data() {
    QTest::addColumn<bool>("identified");
    QTest::addColumn<QByteArray>("oldText");
    QTest::newRow("after identity read") << true << QByteArray("70:ee:50:12:34:56");
    QTest::newRow("without MAC item") << false << QByteArray(17, '\0');
  }

  void changeMacSendsOldAndNewText() {
    QFETCH(bool, identified);
    QFETCH(QByteArray, oldText);
    Rig r;
    r.sim().setItem(NETCOM_ITEM_MAC, {text("70:ee:50:12:34:56", 20)});
    // An empty item-data record is the acknowledgment that the change waits for.
    r.sim().on(NETCOM_REC_CHANGE_MAC, [](SimRozir &sim, const Record &) { sim.sendItemData({}); });
    QVERIFY(r.connect());
    if (identified) {
      r.dm.getDeviceIDs();
      QVERIFY(r.rec.waitFor("deviceGotIDs"));
    }
    // Clears the identity read's requests so that only the change request is counted.
    r.sim().clearRequests();
    r.dm.changeMac("70:ee:50:00:00:99");
    QVERIFY(r.rec.waitFor("deviceMacChanged"));
    const auto req = r.requestsOf(NETCOM_REC_CHANGE_MAC);
    QCOMPARE(req.size(), size_t(1));
    const QByteArray payload(reinterpret_cast<const char *>(req[0].payload.data()), qsizetype(req[0].payload.size()));
    // The payload is the old MAC text, 17 characters, followed directly by the new one; without an
    // identity read the old text is 17 zero bytes.
    QCOMPARE(payload, oldText + QByteArray("70:ee:50:00:00:99"));
  }
};

// Builds a test main that runs every private slot above, running each data-driven slot once per
// row.
QTEST_MAIN(ManagerConnectTest)
#include "manager_connect_test.moc"
