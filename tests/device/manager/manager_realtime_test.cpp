// The bounds of commands of many replies at the program's own timings, against a
// device of the tests' own: each record of a scan's stream has its bound, the
// stream a whole one, and a whole command serves a device at the figures its
// budget is built from. Each function waits tens of seconds and runs as a ctest
// entry of its own.
#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "HostileRig.h"
#include "ManagerSettled.h"
#include "netcom_bounds.h"
#include "netcom_cmd.h"

using namespace hostile_rig;

namespace {

// Once the device has taken the scan request, sends `make(i)` for i = 0, 1, ...
// every `everyMs` (the first one after a wait too), from a thread of its own, until
// `count` are sent (all of them with -1) or the sender is destroyed.
class Trickle {
 public:
  Trickle(hostile::Device &dev, int everyMs, int count, std::function<hostile::Bytes(int)> make)
      : thread_([this, &dev, everyMs, count, make] {
          while (!*stop_ && !*go_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          for (int i = 0; count < 0 || i < count; ++i) {
            const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(everyMs);
            while (!*stop_ && std::chrono::steady_clock::now() < at)
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (*stop_) return;
            dev.sendRecord(make(i));
          }
        }) {
    auto go = go_;
    dev.onRequest([go](hostile::Device &d, const hostile::Bytes &req) {
      if (typeOf(req) == NETCOM_REC_PING) d.sendRecord(hostile::pongRecord());
      if (typeOf(req) == NETCOM_REC_WIFI_SCAN_ALL) *go = true;
    });
  }
  ~Trickle() {
    *stop_ = true;
    thread_.join();
  }

 private:
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> go_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

QByteArray netName(int i) { return "net-" + QByteArray::number(i); }

}  // namespace

class ManagerRealtimeTest : public QObject {
  Q_OBJECT

 private slots:
  // A slow sweep that reports each network as it hears it: three networks 7 s
  // apart, then the closing status. Every record comes within its own bound, and
  // the whole within the stream's: all three are kept and the scan succeeds.
  void scanRecordsSevenSecondsApart() {
    HostileRig r;
    QVERIFY(r.connectAndInitWifi());
    Trickle trickle(r.dev, 7000, 4,
                    [](int i) { return i < 3 ? accessPointRecord(netName(i).constData()) : wifiStatusRecord(0); });
    QElapsedTimer clock;
    clock.start();
    r.dm.wifiProbe();
    QVERIFY(r.rec.waitFor("wifiProbeComplete", 1, 40000));
    const qint64 took = clock.elapsed();
    QVERIFY(managerSettled(r.dm));
    QCOMPARE(r.rec.count("wifiNewNetw"), 3);
    QCOMPARE(r.rec.args("wifiProbeComplete"), QVariantList{true});
    QCOMPARE(r.rec.count("deviceError"), 0);
    QVERIFY2(took >= 4 * 7000 - 100, qPrintable(QString::number(took)));
    QVERIFY(r.dm.sessionForTesting() != nullptr);
  }

  // A device at the figures the stream's budget is built from: it sweeps the air
  // twice, the longest sweep each time (every channel of both bands listened to
  // passively), reports what it heard at the end of each sweep, and closes the
  // stream after the second. Each record comes within its own bound and the whole
  // within the stream's: both networks are kept and the scan succeeds.
  void scanSweptTwiceIsServed() {
    HostileRig r;
    QVERIFY(r.connectAndInitWifi());
    auto go = std::make_shared<std::atomic<bool>>(false);
    r.dev.onRequest([go](hostile::Device &d, const hostile::Bytes &req) {
      if (typeOf(req) == NETCOM_REC_PING) d.sendRecord(hostile::pongRecord());
      if (typeOf(req) == NETCOM_REC_WIFI_SCAN_ALL) *go = true;
    });
    std::atomic<bool> stop{false};
    std::thread sweeps([&] {
      while (!stop && !*go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      for (int sweep = 0; sweep < 2 && !stop; ++sweep) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(NETCOM_SCAN_SWEEP_MS);
        while (!stop && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (stop) return;
        r.dev.sendRecord(accessPointRecord(netName(sweep).constData()));
      }
      r.dev.sendRecord(wifiStatusRecord(0));
    });
    QElapsedTimer clock;
    clock.start();
    r.dm.wifiProbe();
    const bool ended = r.rec.waitFor("wifiProbeComplete", 1, NETCOM_SCAN_BUDGET_MS + 10000);
    const qint64 took = clock.elapsed();
    stop = true;
    sweeps.join();
    QVERIFY(ended);
    QVERIFY(managerSettled(r.dm));
    QCOMPARE(r.rec.count("wifiNewNetw"), 2);
    QCOMPARE(r.rec.args("wifiProbeComplete"), QVariantList{true});
    QCOMPARE(r.rec.count("deviceError"), 0);
    QVERIFY2(took >= 2 * NETCOM_SCAN_SWEEP_MS - 100, qPrintable(QString::number(took)));
  }

  // A scan the device leaves after one network, with only records that are not
  // part of it around: the wait for the next record of the stream ends at its
  // bound, and the cut scan ends the session as a lost reply.
  void scanFallenSilentIsCutAtTheRecordBound() {
    HostileRig r;
    QVERIFY(r.connectAndInitWifi());
    r.dev.onRequest([](hostile::Device &d, const hostile::Bytes &req) {
      if (typeOf(req) == NETCOM_REC_PING) d.sendRecord(hostile::pongRecord());
      if (typeOf(req) == NETCOM_REC_WIFI_SCAN_ALL) d.sendRecord(accessPointRecord("only"));
    });
    r.dev.startRepeating([&r] { return r.dev.nextData(hostile::record(0x0099, {0xEE})); }, 20);
    QElapsedTimer clock;
    clock.start();
    r.dm.wifiProbe();
    const int bound = netcom_cmd_reply_wait_ms(NETCOM_REC_WIFI_SCAN_ALL);
    const bool ended = r.rec.waitFor("wifiProbeComplete", 1, bound + 10000);
    const qint64 took = clock.elapsed();
    r.dev.stopRepeating();
    QVERIFY(ended);
    QVERIFY2(took >= bound - 100 && took < bound + 2000, qPrintable(QString::number(took)));
    QVERIFY(managerSettled(r.dm));
    QCOMPARE(r.rec.texts(kInternal), (QStringList{"wifiProbeStarted(true)", r.rec.only({"wifiNewNetw"}).value(0),
                                                  "mfgError(false)", "deviceError()", "wifiProbeComplete(false)"}));
    QVERIFY(r.dm.sessionForTesting() == nullptr);
  }

  // A device that keeps reporting networks and never closes the stream: no
  // record's wait runs out, and the stream is cut at its whole bound, as a lost
  // reply, with the first 50 networks kept.
  void scanThatNeverEndsIsCutAtItsWholeBound() {
    HostileRig r;
    QVERIFY(r.connectAndInitWifi());
    auto trickle =
        std::make_unique<Trickle>(r.dev, 400, -1, [](int i) { return accessPointRecord(netName(i).constData()); });
    QElapsedTimer clock;
    clock.start();
    r.dm.wifiProbe();
    const int bound = DeviceTimings().scanBudgetMs;
    QCOMPARE(bound, NETCOM_SCAN_BUDGET_MS);
    const bool ended = r.rec.waitFor("wifiProbeComplete", 1, bound + 10000);
    const qint64 took = clock.elapsed();
    trickle.reset();
    QVERIFY(ended);
    QVERIFY2(took >= bound - 100 && took < bound + 2000, qPrintable(QString::number(took)));
    QVERIFY(managerSettled(r.dm));
    QCOMPARE(r.rec.count("wifiNewNetw"), 50);
    QCOMPARE(r.rec.only({"deviceError", "wifiProbeComplete"}),
             (QStringList{"deviceError()", "wifiProbeComplete(false)"}));
    QVERIFY(r.dm.sessionForTesting() == nullptr);
  }

  // A device at every figure a whole command's budget is built from: 255 modules,
  // each entry read at the share of an exchange (the entry figure and the link's,
  // both scaled down, keeping the rule), and every other reply just inside its own
  // bound. The command is served: its budget holds the link's time for each
  // exchange on top, and the identity read's margin for its other replies reaches
  // its list (the list keeps to the budget built with it). The module entries
  // keep to a schedule of the device's own, each 95 % of a share after the one
  // before, so that the budget is all but used up however the link's own time
  // varies: a budget 10 % short cuts the command.
  void budgetsServeADeviceAtTheirOwnFigures_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("identity read") << "identity";
    QTest::newRow("module delete") << "delete";
  }
  void budgetsServeADeviceAtTheirOwnFigures() {
    QFETCH(QString, command);
    enum { MODULES = NETCOM_LIST_ENTRIES_MAX, ENTRY_MS = 5, EXCHANGE_MS = 5 };
    // What the link adds to a reply of its own bound: a device that takes the whole
    // bound less this is just inside it.
    constexpr int kLinkMs = 2 * NETCOM_LINK_EXCHANGE_MS;
    const netcom_cmd_list_timing_t real = netcom_cmd_list_timing;
    netcom_cmd_list_timing = {ENTRY_MS, EXCHANGE_MS};
    struct Restore {
      netcom_cmd_list_timing_t was;
      ~Restore() { netcom_cmd_list_timing = was; }
    } restore{real};
    HostileRig r;
    DeviceTimings t;
    t.identityBudgetMs = netcom_identity_budget_ms(ENTRY_MS, EXCHANGE_MS);
    t.moduleDeleteBudgetMs = netcom_module_delete_budget_ms(ENTRY_MS, EXCHANGE_MS);
    r.dm.setTimingsForTesting(t);
    QVERIFY(r.connectAndInitWifi());
    r.dm.stopPing();
    auto pace = std::make_shared<hostile::Schedule>(std::chrono::microseconds(950 * (ENTRY_MS + EXCHANGE_MS)));
    r.dev.onRequest([pace](hostile::Device &d, const hostile::Bytes &req) {
      const auto after = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
      if (typeOf(req) == NETCOM_REC_PING) {
        d.sendRecord(hostile::pongRecord());
      } else if (typeOf(req) == NETCOM_REC_HELLO) {
        after(netcom_cmd_reply_wait_ms(NETCOM_REC_HELLO) - kLinkMs);
        d.sendRecord(hostile::identityReply(req));
      } else if (typeOf(req) == NETCOM_REC_ITEM_DELETE) {
        after(netcom_cmd_reply_wait_ms(NETCOM_REC_ITEM_DELETE) - kLinkMs);
        d.sendRecord(hostile::itemDataRecord(""));
      }
      netcom_rec_item_req_t ask;
      if (typeOf(req) != NETCOM_REC_ITEM_READ || netcom_rec_parse_item_read(&ask, req.data()) != 0) return;
      if (ask.item != NETCOM_ITEM_RF_MODULES) {
        after(netcom_cmd_reply_wait_ms(NETCOM_REC_ITEM_READ) - kLinkMs);
        d.sendRecord(hostile::identityReply(req));
        return;
      }
      pace->wait();
      std::string entry;
      if (ask.index < MODULES) {
        entry = QByteArray::fromHex("0004a300000004000000").toStdString();
        entry[5] = char(ask.index);
      }
      d.sendRecord(hostile::itemDataRecord(entry));
    });
    const bool identity = command == "identity";
    const QByteArray last = QByteArray::fromHex("0004a30000fe");  // the module of the list's last entry
    if (identity)
      r.dm.getDeviceIDs();
    else
      r.dm.rfDeleteModule(last);
    const int budget = identity ? t.identityBudgetMs : t.moduleDeleteBudgetMs;
    QVERIFY(QTest::qWaitFor(
        [&r] { return r.rec.count("deviceGotIDs") + r.rec.count("rfModuleDeleted") + r.rec.count("deviceError") > 0; },
        budget + 10000));
    QVERIFY(managerSettled(r.dm));
    QCOMPARE(r.rec.count("deviceError"), 0);
    if (identity) {
      QCOMPARE(r.dm.tcpTarget(), QStringLiteral("127.0.0.1:1"));
      QList<ModuleInfo> modules;
      QCOMPARE(r.dm.getModules(modules), int(MODULES));
    } else {
      QCOMPARE(r.rec.args("rfModuleDeleted"), QVariantList{last});
      QCOMPARE(r.requestsOf(NETCOM_REC_ITEM_DELETE), size_t(1));
    }
  }
};

QTEST_MAIN(ManagerRealtimeTest)
#include "manager_realtime_test.moc"
