// The scan's bounds at the program's own timings, against a device of the tests'
// own: each record of the stream has its bound, the stream a whole one. Each
// function waits tens of seconds and runs as a ctest entry of its own.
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
      if (typeOf(req) == NETCOM_REC_PING) d.sendRecord(hostile::record(NETCOM_REC_PONG, {}));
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

  // A scan the device leaves after one network, with only records that are not
  // part of it around: the wait for the next record of the stream ends at its
  // bound, and the cut scan ends the session as a lost reply.
  void scanFallenSilentIsCutAtTheRecordBound() {
    HostileRig r;
    QVERIFY(r.connectAndInitWifi());
    r.dev.onRequest([](hostile::Device &d, const hostile::Bytes &req) {
      if (typeOf(req) == NETCOM_REC_PING) d.sendRecord(hostile::record(NETCOM_REC_PONG, {}));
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
};

QTEST_MAIN(ManagerRealtimeTest)
#include "manager_realtime_test.moc"
