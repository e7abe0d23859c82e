// The device control against a device that misbehaves on purpose, at the
// program's own timings: requests it takes and never answers, and a close of
// the data session it never acknowledges.
#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "HostileRig.h"
#include "ManagerSettled.h"
#include "netcom_cmd.h"
#include "netcom_records.h"

using namespace hostile_rig;

class ManagerHostileTest : public QObject {
  Q_OBJECT

 private slots:
  // The keep-alive ping taken and never answered holds the page's command
  // behind it until the ping's bound; then the device counts as lost, once.
  void unansweredPingEndsInOneDeviceError() {
    HostileRig r;
    QVERIFY(r.connectAndInitWifi());
    *r.answerPings = false;
    const size_t before = r.requestsOf(NETCOM_REC_PING);
    QVERIFY(r.waitForPing(before, 3 * DeviceTimings().pingIntervalMs));
    QElapsedTimer clock;
    clock.start();
    r.dm.getDeviceIDs();
    const int bound = netcom_cmd_reply_wait_ms(NETCOM_REC_PING);
    QVERIFY2(r.rec.waitFor("deviceError", 1, bound + 5000), qPrintable(r.rec.texts().join(' ')));
    QVERIFY2(clock.elapsed() < bound + 1000, qPrintable(QString::number(clock.elapsed())));
    QTest::qWait(200);
    QCOMPARE(r.rec.texts(kInternal), (QStringList{"mfgError(false)", "deviceError()"}));
    QCOMPARE(r.requestsOf(NETCOM_REC_ITEM_READ), size_t(0));
  }

  // A scan cut before its closing status, which the device sends only once the
  // next request, a join, has gone out, and then the join's own refusal (the key
  // is wrong). Nothing tells the two statuses apart, so the cut scan ends the
  // session as a lost reply: the page, which asks for the join as soon as the
  // scan has ended, is never told that the network was joined. With the
  // keep-alive off, and on with pings between the commands.
  void lateScanStatusIsNotTheJoinsReply_data() {
    QTest::addColumn<bool>("keepAlive");
    QTest::newRow("keep-alive off") << false;
    QTest::newRow("keep-alive on") << true;
  }
  void lateScanStatusIsNotTheJoinsReply() {
    QFETCH(bool, keepAlive);
    HostileRig r;
    DeviceTimings t;
    t.scanBudgetMs = 1000;  // the cut itself at any time: what matters is what follows it
    if (keepAlive) t.pingIntervalMs = 50;
    r.dm.setTimingsForTesting(t);
    QVERIFY(r.connectAndInitWifi());
    if (!keepAlive) r.dm.stopPing();
    r.dev.onRequest([](hostile::Device &d, const hostile::Bytes &req) {
      switch (typeOf(req)) {
        case NETCOM_REC_PING:
          d.sendRecord(hostile::pongRecord());
          break;
        case NETCOM_REC_WIFI_SCAN_ALL:
          d.sendRecord(accessPointRecord("home"));
          break;
        case NETCOM_REC_WIFI_JOIN:
          d.sendRecord(wifiStatusRecord(0));  // the scan's, late
          d.sendRecord(wifiStatusRecord(8));  // the join's own
          break;
        case NETCOM_REC_NETW_DOWN:
          d.sendRecord(wifiStatusRecord(0));
          break;
      }
    });
    connect(&r.dm, &DeviceManager::wifiProbeComplete, this,
            [&r] { r.dm.netwWifiStartWithDHCP("home", "not-the-key", 11); });
    r.dm.wifiProbe();
    QVERIFY(QTest::qWaitFor([&r] { return r.rec.count("deviceError") + r.rec.count("netwLinkStatus") > 0; }, 10000));
    QCOMPARE(r.rec.only({"netwLinkStatus"}), QStringList());
    QVERIFY(managerSettled(r.dm));
    QCOMPARE(r.rec.texts(kInternal), (QStringList{"wifiProbeStarted(true)", r.rec.only({"wifiNewNetw"}).value(0),
                                                  "mfgError(false)", "deviceError()", "wifiProbeComplete(false)"}));
    QVERIFY(r.dm.sessionForTesting() == nullptr);
    QCOMPARE(r.requestsOf(NETCOM_REC_WIFI_JOIN), size_t(0));
  }

  // The identity read of a device that answers every request slowly but each well
  // inside its own bound, under a bound of the whole read: inside it the read
  // succeeds; past it (wherever it runs out, also at the server address, which
  // may be missing but not late) it fails as on a lost reply.
  void identityReadKeepsToItsWholeBound_data() {
    QTest::addColumn<int>("replyMs");   // every reply's delay
    QTest::addColumn<int>("targetMs");  // the server address's delay
    QTest::addColumn<int>("budgetMs");
    QTest::addColumn<bool>("done");
    // Two modules: 2 items, the hello, 2n + 1 = 5 list reads and the address.
    QTest::newRow("inside the bound") << 60 << 60 << 3000 << true;
    QTest::newRow("past the bound") << 60 << 60 << 300 << false;
    QTest::newRow("server address past the bound") << 0 << 1500 << 600 << false;
  }
  void identityReadKeepsToItsWholeBound() {
    QFETCH(int, replyMs);
    QFETCH(int, targetMs);
    QFETCH(int, budgetMs);
    QFETCH(bool, done);
    HostileRig r;
    DeviceTimings t;
    t.identityBudgetMs = budgetMs;
    r.dm.setTimingsForTesting(t);
    QVERIFY(r.connectAndInitWifi());
    r.dm.stopPing();
    r.dev.onRequest([replyMs, targetMs](hostile::Device &d, const hostile::Bytes &req) {
      uint8_t rec[64];
      if (typeOf(req) == NETCOM_REC_PING) {
        d.sendRecord(hostile::pongRecord());
        return;
      }
      if (typeOf(req) == NETCOM_REC_HELLO) {
        std::this_thread::sleep_for(std::chrono::milliseconds(replyMs));
        netcom_rec_hello_reply_t hello = {};
        hello.fw_version = 70;
        hello.product_id = 241;
        d.sendRecord(recordOf(rec, netcom_rec_build_hello_reply(rec, sizeof rec, 26, &hello)));
        return;
      }
      netcom_rec_item_req_t ask;
      if (typeOf(req) != NETCOM_REC_ITEM_READ || netcom_rec_parse_item_read(&ask, req.data()) != 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(ask.item == NETCOM_ITEM_TCP_TARGET ? targetMs : replyMs));
      QByteArray data;
      if (ask.item == NETCOM_ITEM_MAC) data = "00:04:a3:0b:00:01";
      if (ask.item == NETCOM_ITEM_DEVICE_SECRET) data = "secret";
      if (ask.item == NETCOM_ITEM_TCP_TARGET) data = "127.0.0.1:1";
      if (ask.item == NETCOM_ITEM_RF_MODULES && ask.index < 2) {
        data = QByteArray::fromHex("0004a300000004000000");
        data[5] = char(ask.index + 1);
      }
      d.sendRecord(
          recordOf(rec, netcom_rec_build_item_data(rec, sizeof rec, reinterpret_cast<const uint8_t *>(data.constData()),
                                                   uint16_t(data.size()))));
    });
    r.dm.getDeviceIDs();
    QVERIFY(QTest::qWaitFor([&r] { return r.rec.count("deviceGotIDs") + r.rec.count("deviceError") > 0; }, 10000));
    QVERIFY(managerSettled(r.dm));
    if (done) {
      QCOMPARE(r.rec.texts(kInternal), QStringList{"deviceGotIDs()"});
      QCOMPARE(r.dm.tcpTarget(), QStringLiteral("127.0.0.1:1"));
      QList<ModuleInfo> modules;
      QCOMPARE(r.dm.getModules(modules), 2);
    } else {
      QCOMPARE(r.rec.texts(kInternal), (QStringList{"mfgError(false)", "deviceError()"}));
    }
  }

  // The quit's Wi-Fi release queued behind a ping that is never answered: the
  // disconnection unblocks the ping and lets it end by itself, within the
  // disconnection's budget, without terminating the thread.
  void disconnectBehindAStuckPingLetsTheThreadEnd() {
    HostileRig r;
    QVERIFY(r.connectAndInitWifi());
    *r.answerPings = false;
    const size_t before = r.requestsOf(NETCOM_REC_PING);
    QVERIFY(r.waitForPing(before, 3 * DeviceTimings().pingIntervalMs));
    r.dm.wifiRelease();  // held behind the ping
    QElapsedTimer clock;
    clock.start();
    r.dm.disconnectDevice();
    const qint64 ms = clock.elapsed();
    QVERIFY(!r.dm.isRunning());
    QVERIFY(r.dm.sessionForTesting() == nullptr);
    QCOMPARE(r.dm.terminationsForTesting(), 0);
    QVERIFY2(ms <= DeviceTimings().disconnectWaitMs + 100, qPrintable(QString::number(ms)));
  }

  // A command the device never answers, and a device that never acknowledges
  // the close of the data session: the whole disconnection keeps to its budget.
  // A device lost to a command it took and never answered, that then leaves the
  // close unacknowledged too: the error is handled on the GUI thread, inside the
  // budget of a disconnection, and the device is still told.
  void deviceErrorWithAnUnacknowledgedCloseKeepsItsBudget() {
    HostileRig r;
    QVERIFY(r.connectAndInitWifi());
    hostile::Behaviour b = r.dev.behaviour();
    b.ackCloseSession = false;
    r.dev.setBehaviour(b);
    QElapsedTimer clock;
    qint64 handlingFrom = -1, handlingTo = -1;
    connect(&r.dm, &DeviceManager::mfgError, this, [&] { handlingFrom = clock.elapsed(); });
    connect(&r.dm, &DeviceManager::deviceError, this, [&] { handlingTo = clock.elapsed(); });
    clock.start();
    r.dm.getNetwConfig();
    QVERIFY(r.rec.waitFor("deviceError", 1, netcom_cmd_reply_wait_ms(NETCOM_REC_ITEM_READ) + 10000));
    QVERIFY(handlingFrom >= 0);
    const qint64 ms = handlingTo - handlingFrom;
    QVERIFY2(ms <= DeviceTimings().disconnectWaitMs + 100, qPrintable(QString::number(ms)));
    QVERIFY(r.dm.sessionForTesting() == nullptr);
    QVERIFY(r.dev.countFromHost(NETCOM_LINK_CLOSE_SESSION) >= 1);
  }

  void disconnectWithAnUnacknowledgedCloseKeepsItsBudget() {
    HostileRig r;
    QVERIFY(r.connectAndInitWifi());
    hostile::Behaviour b = r.dev.behaviour();
    b.ackCloseSession = false;
    r.dev.setBehaviour(b);
    const size_t before = r.dev.requests().size();
    r.dm.getNetwConfig();
    QVERIFY(r.dev.waitForRequests(before + 1, 5000));
    QElapsedTimer clock;
    clock.start();
    r.dm.disconnectDevice();
    const qint64 ms = clock.elapsed();
    QVERIFY(r.dm.sessionForTesting() == nullptr);
    QCOMPARE(r.dm.terminationsForTesting(), 0);
    QVERIFY2(ms <= DeviceTimings().disconnectWaitMs + 100, qPrintable(QString::number(ms)));
    QVERIFY(r.dev.countFromHost(NETCOM_LINK_CLOSE_SESSION) >= 1);  // the device was told
  }
};

QTEST_MAIN(ManagerHostileTest)
#include "manager_hostile_test.moc"
