// What the device still sends for a command of a session that has ended (a reply
// whose wait was cut, the rest of a stream left unread when the session closed)
// arrives in the next session, at the program's own timings: it must never be
// taken as the answer of a command there. The device of these tests answers one
// request at a time whatever the host's sessions, as the Rozir does, and keeps
// what it has not sent when a session closes for the next one. Each function
// waits seconds and runs as a ctest entry of its own.
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "HostileRig.h"
#include "ManagerSettled.h"
#include "netcom_bounds.h"
#include "netcom_cmd.h"
#include "netcom_records.h"

using namespace hostile_rig;

namespace {

// The records that answer one request, each sent `afterMs` after the one before
// it (the first after the device has begun the request).
struct Step {
  int afterMs;
  hostile::Bytes record;
};
using Script = std::function<std::vector<Step>(const hostile::Bytes &request)>;

// Takes the device's requests in order, one at a time: a request waits until the
// answers of the one before are all sent. An answer due while the host has no
// data session open, or has not yet sent anything in the one it opened, waits for
// that: the device's link keeps what it has not sent.
class OneAtATime {
 public:
  OneAtATime(hostile::Device &dev, Script script) : dev_(dev), script_(std::move(script)) {
    auto state = state_;
    dev.onRequest([state](hostile::Device &, const hostile::Bytes &req) {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->queue.push_back(req);
      state->changed.notify_all();
    });
    thread_ = std::thread([this] { run(); });
  }
  ~OneAtATime() {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->stop = true;
      state_->changed.notify_all();
    }
    thread_.join();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<hostile::Bytes> queue;
    bool stop = false;
  };

  // The host has a data session open and has sent a request in it.
  bool sessionTalks() const {
    bool open = false, talked = false;
    for (const hostile::HostFrame &f : dev_.framesFromHost()) {
      if (f.command() == NETCOM_LINK_OPEN_SESSION) {
        open = true;
        talked = false;
      }
      if (f.command() == NETCOM_LINK_CLOSE_SESSION) open = false;
      if (f.command() == NETCOM_LINK_HOST_DATA) talked = true;
    }
    return open && talked;
  }
  // Sleeps until `at`, then until the host can take a record; false once stopped.
  bool waitToSend(std::chrono::steady_clock::time_point at) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    for (;;) {
      if (state_->stop) return false;
      if (std::chrono::steady_clock::now() >= at && sessionTalks()) return true;
      state_->changed.wait_for(lock, std::chrono::milliseconds(10));
    }
  }
  void run() {
    for (;;) {
      hostile::Bytes req;
      {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->changed.wait(lock, [this] { return state_->stop || !state_->queue.empty(); });
        if (state_->stop) return;
        req = state_->queue.front();
        state_->queue.pop_front();
      }
      auto at = std::chrono::steady_clock::now();
      for (const Step &step : script_(req)) {
        at += std::chrono::milliseconds(step.afterMs);
        if (!waitToSend(at)) return;
        dev_.sendRecord(step.record);
      }
    }
  }

  hostile::Device &dev_;
  Script script_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

// The identity of a device without modules, each answer after `delayMs`; other
// requests are taken and never answered.
std::vector<Step> identityAnswer(const hostile::Bytes &req, int delayMs) {
  if (typeOf(req) == NETCOM_REC_PING) return {{delayMs, hostile::pongRecord()}};
  const hostile::Bytes reply = hostile::identityReply(req);
  if (reply.empty()) return {};
  return {{delayMs, reply}};
}

// What the wizard does after a lost device: it connects again.
bool reconnect(HostileRig &r, int connectedBefore) {
  r.dm.connectDevice();
  return r.rec.waitFor("deviceConnected", connectedBefore + 1, 20000);
}

// The wizard's restart after a lost device: once the user has taken its box
// (okMs on), it connects again, and reads the identity once connected.
void restartAfterEachLoss(HostileRig &r, int okMs) {
  QObject::connect(&r.dm, &DeviceManager::deviceError, &r.dm,
                   [&r, okMs] { QTimer::singleShot(okMs, &r.dm, [&r] { r.dm.connectDevice(); }); });
  QObject::connect(&r.dm, &DeviceManager::deviceConnected, &r.dm, [&r] { r.dm.getDeviceIDs(); });
}

}  // namespace

class ManagerLateReplyTest : public QObject {
  Q_OBJECT

 private slots:
  // The module list's first entry answered after 12 s, past its 5 s bound: the
  // identity read is cut and the device lost. The late entry arrives once the
  // connection is made again, and must not be read as the device's MAC there.
  void lateListEntryIsNotTheNextIdentity() {
    HostileRig r;
    r.dm.stopPing();
    auto lists = std::make_shared<std::atomic<int>>(0);
    OneAtATime device(r.dev, [lists](const hostile::Bytes &req) -> std::vector<Step> {
      netcom_rec_item_req_t ask;
      if (typeOf(req) == NETCOM_REC_ITEM_READ && netcom_rec_parse_item_read(&ask, req.data()) == 0 &&
          ask.item == NETCOM_ITEM_RF_MODULES && ask.index == 0 && (*lists)++ == 0)
        return {{12000, hostile::itemDataRecord("LATE-ENTRY")}};
      return identityAnswer(req, 0);
    });
    r.dm.connectDevice();
    QVERIFY(r.rec.waitFor("deviceConnected", 1, 10000));
    r.dm.getDeviceIDs();
    QVERIFY(r.rec.waitFor("deviceError", 1, netcom_cmd_reply_wait_ms(NETCOM_REC_ITEM_READ) + 3000));
    // The wizard connects again once its box has been closed: here 3 s on, so that
    // the late entry comes while the next read of item 1 waits for its answer.
    QTest::qWait(3000);
    QVERIFY(reconnect(r, 1));
    r.dm.getDeviceIDs();
    QVERIFY(QTest::qWaitFor([&r] { return r.rec.count("deviceGotIDs") + r.rec.count("deviceError") > 1; }, 20000));
    QVERIFY(managerSettled(r.dm));
    QCOMPARE(r.rec.only({"deviceError", "deviceGotIDs"}), (QStringList{"deviceError()", "deviceGotIDs()"}));
    QCOMPARE(r.dm.deviceMac(true), QByteArray(hostile::kIdentityMac));
    QCOMPARE(r.requestsOf(NETCOM_REC_PING), size_t(1));  // the new session's first exchange
  }

  // A scan cut before its closing status (success), which the device sends 8 s
  // after the cut, into the next session, whose Wi-Fi init it refuses: the init
  // fails as refused and is not taken for done.
  void lateScanStatusIsNotTheNextWifiInit() {
    HostileRig r;
    DeviceTimings t;
    t.scanBudgetMs = 2000;  // the cut itself at any time: what matters is what follows it
    r.dm.setTimingsForTesting(t);
    auto inits = std::make_shared<std::atomic<int>>(0);
    OneAtATime device(r.dev, [inits, t](const hostile::Bytes &req) -> std::vector<Step> {
      switch (typeOf(req)) {
        case NETCOM_REC_PING:
          return {{0, hostile::pongRecord()}};
        case NETCOM_REC_WIFI_INIT:
          return {{0, wifiStatusRecord((*inits)++ == 0 ? 0 : -1)}};
        case NETCOM_REC_WIFI_SCAN_ALL:
          return {{0, accessPointRecord("home")}, {t.scanBudgetMs + 8000, wifiStatusRecord(0)}};
      }
      return {};
    });
    QVERIFY(r.connectAndInitWifi());
    r.dm.stopPing();
    r.dm.wifiProbe();
    QVERIFY(r.rec.waitFor("deviceError", 1, t.scanBudgetMs + 3000));
    r.rec.clear();
    QVERIFY(reconnect(r, 0));
    r.dm.wifiInit();
    QVERIFY(QTest::qWaitFor([&r] { return r.rec.count("wifiInitOK") + r.rec.count("fatalError") > 0; }, 20000));
    QVERIFY(managerSettled(r.dm));
    QCOMPARE(r.rec.count("wifiInitOK"), 0);
    QCOMPARE(r.rec.args("fatalError"), QVariantList{int(DEVICE_ERR_WIFI_INIT)});
    QCOMPARE(r.requestsOf(NETCOM_REC_WIFI_INIT), size_t(2));
  }

  // A scan of every network closed cleanly after its first access point: the
  // device keeps the rest of the stream and sends it in the next session, where
  // the first command is a scan for one network. Its results are that network
  // only.
  void closedSessionsQueuedRecordsAreNotTheNextScan() {
    HostileRig r;
    OneAtATime device(r.dev, [](const hostile::Bytes &req) -> std::vector<Step> {
      switch (typeOf(req)) {
        case NETCOM_REC_PING:
          return {{0, hostile::pongRecord()}};
        case NETCOM_REC_WIFI_INIT:
          return {{0, wifiStatusRecord(0)}};
        case NETCOM_REC_WIFI_SCAN_ALL:
          return {{0, accessPointRecord("Old-Home")},
                  {3000, accessPointRecord("Office-5G")},
                  {0, accessPointRecord("Attic")},
                  {0, wifiStatusRecord(0)}};
        case NETCOM_REC_WIFI_SCAN_SSID:
          return {{0, accessPointRecord("Cafe Corner")}, {0, wifiStatusRecord(0)}};
      }
      return {};
    });
    QVERIFY(r.connectAndInitWifi());
    r.dm.stopPing();
    r.dm.wifiProbe();
    QVERIFY(r.rec.waitFor("wifiNewNetw", 1, 5000));
    r.dm.disconnectDevice();
    QVERIFY(r.dev.countFromHost(NETCOM_LINK_CLOSE_SESSION) >= 1);
    QVERIFY(managerSettled(r.dm));  // the cut scan's own ending
    r.rec.clear();
    QVERIFY(reconnect(r, 0));
    r.dm.wifiProbe("Cafe Corner", 11);
    QVERIFY(QTest::qWaitFor([&r] { return r.rec.count("wifiProbeComplete") + r.rec.count("deviceError") > 0; }, 20000));
    QVERIFY(managerSettled(r.dm));
    QStringList networks;
    for (int i = 0; i < r.rec.count("wifiNewNetw"); ++i) {
      const wifi_ap_t ap = r.rec.args("wifiNewNetw", i)[0].value<wifi_ap_t>();
      networks << QString::fromLatin1(reinterpret_cast<const char *>(ap.ssid), ap.ssid_len);
    }
    QCOMPARE(networks, QStringList{"Cafe Corner"});
    QCOMPARE(r.rec.args("wifiProbeComplete"), QVariantList{true});
  }

  // A device late once, by up to three times the bound of the request it owed: the
  // read is cut and the device lost, the wizard connects again at once after its
  // box, and the next connection is given the time to catch up: the identity is
  // the honest one, and nothing ends the program. Also for a device whose
  // detection of resends outlives the data session, which must not take the new
  // link's first request for a resend of the old link's. A clean end after that
  // adds no ping.
  void lateDeviceIsServedByTheNextConnection_data() {
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<bool>("resendIdKept");
    QTest::newRow("mac_12s") << int(NETCOM_ITEM_MAC) << 12000 << false;
    QTest::newRow("mac_15s") << int(NETCOM_ITEM_MAC) << 15000 << false;
    QTest::newRow("list_entry_12s") << int(NETCOM_ITEM_RF_MODULES) << 12000 << false;
    QTest::newRow("mac_12s_resend_id_kept") << int(NETCOM_ITEM_MAC) << 12000 << true;
  }
  void lateDeviceIsServedByTheNextConnection() {
    QFETCH(int, item);
    QFETCH(int, lateMs);
    QFETCH(bool, resendIdKept);
    HostileRig r;
    r.dm.stopPing();
    hostile::Behaviour b = r.dev.behaviour();
    b.resendIdOutlivesSession = resendIdKept;
    r.dev.setBehaviour(b);
    auto reads = std::make_shared<std::atomic<int>>(0);
    OneAtATime device(r.dev, [reads, item, lateMs](const hostile::Bytes &req) -> std::vector<Step> {
      netcom_rec_item_req_t ask;
      if (typeOf(req) == NETCOM_REC_ITEM_READ && netcom_rec_parse_item_read(&ask, req.data()) == 0 &&
          ask.item == item && ask.index == 0 && (*reads)++ == 0)
        return {{lateMs, hostile::itemDataRecord("LATE-ENTRY")}};
      return identityAnswer(req, 0);
    });
    restartAfterEachLoss(r, 100);
    r.dm.connectDevice();
    QVERIFY(QTest::qWaitFor([&r] { return r.rec.count("deviceGotIDs") + r.rec.count("fatalError") > 0; }, 60000));
    QVERIFY(managerSettled(r.dm));
    QCOMPARE(r.rec.only({"deviceError", "fatalError", "deviceGotIDs"}),
             (QStringList{"deviceError()", "deviceGotIDs()"}));
    QCOMPARE(r.dm.deviceMac(true), QByteArray(hostile::kIdentityMac));
    QCOMPARE(r.requestsOf(NETCOM_REC_PING), size_t(1));  // the next session's first exchange
    // That session ends cleanly: the one after it starts without a ping.
    r.dm.disconnectDevice();
    r.dm.connectDevice();
    QVERIFY(r.rec.waitFor("deviceGotIDs", 2, 10000));
    QCOMPARE(r.requestsOf(NETCOM_REC_PING), size_t(1));
  }

  // The settling's wait, from the identity read cut by its budget 1 s into the MAC
  // read's 5 s bound: up to three bounds from the read's sending, at least the whole
  // bound again on top of what is left of it, and the ping's own. A device that
  // still does not answer loses the connection, not the program.
  void settlingWaitsForALateDeviceThenLosesTheConnection_data() {
    QTest::addColumn<int>("pauseMs");
    QTest::newRow("restart_after_3s") << 3000;    // three bounds from the read hold
    QTest::newRow("restart_after_12s") << 12000;  // the whole bound again holds
  }
  void settlingWaitsForALateDeviceThenLosesTheConnection() {
    QFETCH(int, pauseMs);
    HostileRig r;
    DeviceTimings t;
    t.identityBudgetMs = 1000;
    r.dm.setTimingsForTesting(t);
    r.dm.stopPing();
    OneAtATime device(r.dev, [](const hostile::Bytes &req) -> std::vector<Step> {
      netcom_rec_item_req_t ask;
      if (typeOf(req) == NETCOM_REC_ITEM_READ && netcom_rec_parse_item_read(&ask, req.data()) == 0 &&
          ask.item == NETCOM_ITEM_MAC)
        return {{90000, hostile::itemDataRecord(hostile::kIdentityMac)}};
      return identityAnswer(req, 0);
    });
    r.dm.connectDevice();
    QVERIFY(r.rec.waitFor("deviceConnected", 1, 10000));
    r.dm.getDeviceIDs();
    QVERIFY(r.rec.waitFor("deviceError", 1, t.identityBudgetMs + 3000));
    QTest::qWait(pauseMs);
    QElapsedTimer clock;
    clock.start();
    r.dm.connectDevice();
    QVERIFY(QTest::qWaitFor([&r] { return r.rec.count("deviceError") + r.rec.count("fatalError") > 1; }, 40000));
    const qint64 took = clock.elapsed();
    QVERIFY(managerSettled(r.dm));
    QCOMPARE(r.rec.only({"deviceError", "fatalError"}), (QStringList{"deviceError()", "deviceError()"}));
    const int bound = netcom_cmd_reply_wait_ms(NETCOM_REC_ITEM_READ);
    const int since = t.identityBudgetMs + pauseMs;  // from the read to the new connection, about
    const int expected = std::max(std::max(0, bound - since) + bound, NETCOM_LATE_FACTOR * bound - since) +
                         netcom_cmd_reply_wait_ms(NETCOM_REC_PING);
    QVERIFY2(took >= expected - 300 && took < expected + 2500, qPrintable(QString::number(took)));
  }

  // A device that answers everything 12 s late, pings too: each connection ends with
  // the device still owing, and the wizard restarts after each box. A bounded run of
  // such restarts, then the connection fails for good with a code of its own.
  void deviceThatAnswersEverythingLateEndsInTheFailurePath() {
    HostileRig r;
    r.dm.stopPing();
    OneAtATime device(r.dev, [](const hostile::Bytes &req) { return identityAnswer(req, 12000); });
    restartAfterEachLoss(r, 500);
    r.dm.connectDevice();
    QVERIFY(r.rec.waitFor("fatalError", 1, 80000));
    QVERIFY(managerSettled(r.dm));
    QStringList expected;
    for (int i = 0; i < NETCOM_LATE_RUN_MAX; ++i) expected << "deviceError()";
    expected << QString("fatalError(%1)").arg(-int(NETCOM_SESSION_ERR_SETTLE));
    QCOMPARE(r.rec.only({"deviceError", "fatalError", "deviceGotIDs"}), expected);
    // One connection at the start and one after each box, no more.
    QCOMPARE(r.dev.countFromHost(NETCOM_LINK_OPEN_SESSION), size_t(NETCOM_LATE_RUN_MAX + 1));
  }
};

QTEST_MAIN(ManagerLateReplyTest)
#include "manager_late_reply_test.moc"
