// The device control against a device that misbehaves on purpose, at the
// program's own timings: requests it takes and never answers, and a close of
// the data session it never acknowledges.
#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <memory>

#include "DeviceManager.h"
#include "LogManager.h"
#include "ModulesManager.h"
#include "SignalRecorder.h"
#include "hostile_device.h"
#include "netcom_cmd.h"
#include "netcom_records.h"

namespace {

const QList<QByteArray> kInternal = {"privateDeviceError", "privateNetwInterfaceChange"};

uint16_t typeOf(const hostile::Bytes &rec) { return rec.size() >= 2 ? uint16_t(rec[0] | rec[1] << 8) : 0; }

// The manager with the program's own timings on a hostile device. Requests of
// the types in `answered` get `reply` with status 0; every other one is taken
// and never answered.
struct HostileRig {
  LogManager log{LogKey::TavenorWizard, 1};
  ModulesManager modules{&log};
  DeviceManager dm{&log, &modules};
  SignalRecorder rec{&dm};
  hostile::Device dev;
  std::shared_ptr<std::atomic<bool>> answerPings = std::make_shared<std::atomic<bool>>(true);

  HostileRig() {
    dm.setTransportForTesting([this](netcom_session_t *s) { return dev.attach(s); });
    auto pings = answerPings;
    dev.onRequest([pings](hostile::Device &d, const hostile::Bytes &req) {
      const uint16_t type = typeOf(req);
      if (type == NETCOM_REC_PING) {
        if (*pings) d.sendRecord(hostile::record(NETCOM_REC_PONG, {}));
      } else if (type == NETCOM_REC_WIFI_INIT || type == NETCOM_REC_WIFI_RELEASE) {
        d.sendRecord(hostile::record(NETCOM_REC_WIFI_STATUS, {0, 0, 0, 0}));
      }
      // Anything else: taken and never answered.
    });
  }
  ~HostileRig() {
    dm.disconnectDevice();
    dev.stop();
  }
  bool connectAndInitWifi() {
    dm.connectDevice();
    if (!rec.waitFor("deviceConnected", 1, 10000)) return false;
    dm.wifiInit();
    if (!rec.waitFor("wifiInitOK", 1, 10000)) return false;
    rec.clear();
    return true;
  }
  size_t requestsOf(uint16_t type) const {
    size_t n = 0;
    for (const hostile::Bytes &r : dev.requests()) n += typeOf(r) == type;
    return n;
  }
  // Waits, with the event loop running, until the keep-alive has sent its next
  // ping.
  bool waitForPing(size_t before, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (requestsOf(NETCOM_REC_PING) <= before) {
      if (t.elapsed() > timeoutMs) return false;
      QTest::qWait(5);
    }
    return true;
  }
};

}  // namespace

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

  // A scan the device starts and then leaves: one access point, and around it
  // only records that are not part of the scan. The scan still ends at its time, as
  // failed, and the device stays connected.
  void scanLeftOpenEndsAtItsTime() {
    HostileRig r;
    QVERIFY(r.connectAndInitWifi());
    r.dev.onRequest([](hostile::Device &d, const hostile::Bytes &req) {
      if (typeOf(req) == NETCOM_REC_PING) {
        d.sendRecord(hostile::record(NETCOM_REC_PONG, {}));
      } else if (typeOf(req) == NETCOM_REC_WIFI_SCAN_ALL) {
        wifi_ap_t ap = {};
        ap.ssid_len = 4;
        std::memcpy(ap.ssid, "only", 4);
        uint8_t rec[64];
        const int n = netcom_rec_build_wifi_ap(rec, sizeof rec, &ap);
        d.sendRecord(hostile::Bytes(rec, rec + n));
      }
    });
    r.dev.startRepeating([&r] { return r.dev.nextData(hostile::record(0x0099, {0xEE})); }, 20);
    QElapsedTimer clock;
    clock.start();
    r.dm.wifiProbe();
    const int bound = DeviceTimings().scanBudgetMs;
    const bool ended = r.rec.waitFor("wifiProbeComplete", 1, bound + 10000);
    const qint64 took = clock.elapsed();
    r.dev.stopRepeating();
    QVERIFY(ended);
    QVERIFY2(took >= bound - 100 && took < bound + 2000, qPrintable(QString::number(took)));
    QCOMPARE(r.rec.texts(kInternal),
             (QStringList{"wifiProbeStarted(true)", r.rec.only({"wifiNewNetw"}).value(0), "wifiProbeComplete(false)"}));
    QCOMPARE(r.rec.count("wifiNewNetw"), 1);
    QVERIFY(r.dm.sessionForTesting() != nullptr);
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
