// The firmware transfer against a device of the test's own: one that takes every
// chunk slowly but answers each well inside its bound. The transfer as a whole
// has a bound of its own, after which it fails as on a lost reply.
#include <QElapsedTimer>
#include <QtTest>

#include <chrono>
#include <thread>

#include "HostileRig.h"
#include "netcom_bounds.h"

using hostile_rig::HostileRig;
using hostile_rig::kInternal;
using hostile_rig::typeOf;

namespace {

// The start is answered at once; each chunk after chunkMs, status 0.
struct SlowChunksRig : HostileRig {
  explicit SlowChunksRig(int chunkMs)
      : HostileRig([chunkMs](hostile::Device &d, const hostile::Bytes &req) {
          const uint16_t type = typeOf(req);
          if (type == NETCOM_REC_FW_UPDATE_START) {
            d.sendRecord(hostile::record(NETCOM_REC_FW_STATUS, {0}));
            return true;
          }
          if (type == NETCOM_REC_FW_CHUNK && req.size() > NETCOM_REC_HEADER_SIZE) {
            // Writing its flash, the device reads nothing else meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(chunkMs));
            d.sendRecord(hostile::record(NETCOM_REC_FW_STATUS, {0}));
            return true;
          }
          return false;
        }) {}
  size_t chunks() const { return requestsOf(NETCOM_REC_FW_CHUNK); }
};

}  // namespace

class ManagerFirmwareHostileTest : public QObject {
  Q_OBJECT

 private slots:
  // 40 chunks of 200 ms each, and a budget of 1.5 s for the whole transfer: the
  // transfer ends at the budget, in the middle of a chunk's wait, as a lost
  // device, and sends no closing chunk. A budget of 0 is no time at all, as for
  // every budget of the manager: the start's wait runs out at once.
  void transferEndsAtItsBudget_data() {
    QTest::addColumn<int>("budgetMs");
    QTest::addColumn<int>("fewestChunks");
    QTest::addColumn<int>("mostChunks");
    QTest::newRow("1.5 s") << 1500 << 2 << 9;
    QTest::newRow("none at all") << 0 << 0 << 0;
  }
  void transferEndsAtItsBudget() {
    QFETCH(int, budgetMs);
    QFETCH(int, fewestChunks);
    QFETCH(int, mostChunks);
    SlowChunksRig r(200);
    DeviceTimings t;
    t.fwTransferBudgetMs = budgetMs;
    r.dm.setTimingsForTesting(t);
    r.dm.connectDevice();
    QVERIFY(r.rec.waitFor("deviceConnected", 1, 10000));
    r.rec.clear();

    const QByteArray image(40 * 1008, '\x5A');
    QElapsedTimer clock;
    clock.start();
    r.dm.fwUpdate(image.constData(), int(image.size()));
    QVERIFY(r.rec.waitFor("deviceError", 1, 20000));
    const qint64 took = clock.elapsed();
    QVERIFY2(took >= budgetMs - 100 && took < budgetMs + 2000, qPrintable(QString::number(took)));
    QTest::qWait(300);
    QCOMPARE(r.rec.count("fwUpdateDone"), 0);
    QCOMPARE(r.rec.texts(kInternal).mid(r.rec.texts(kInternal).size() - 2),
             (QStringList{"mfgError(false)", "deviceError()"}));
    // No chunk past the budget, and no closing (empty) one.
    const int chunks = int(r.chunks());
    QVERIFY2(chunks >= fewestChunks && chunks <= mostChunks, qPrintable(QString::number(chunks)));
    QVERIFY(!r.dm.fwRefusedByDevice());
  }

  // A device at the figures the transfer's budget is built from (scaled down,
  // keeping the rule): its start answered at once, every chunk at the slow rate.
  // The budget holds it, with the link's time for each chunk on top, and the
  // transfer completes.
  void transferAtTheBudgetsOwnFiguresCompletes() {
    enum { SLOW_CHUNK_MS = 40, CHUNKS = 40 };
    SlowChunksRig r(SLOW_CHUNK_MS);
    const QByteArray image(CHUNKS * 1008, '\x5A');
    DeviceTimings t;
    t.fwTransferBudgetMs = netcom_fw_transfer_budget_ms(unsigned(image.size()), 0, SLOW_CHUNK_MS);
    r.dm.setTimingsForTesting(t);
    r.dm.connectDevice();
    QVERIFY(r.rec.waitFor("deviceConnected", 1, 10000));
    r.rec.clear();
    r.dm.fwUpdate(image.constData(), int(image.size()));
    QVERIFY(r.rec.waitFor("fwUpdateDone", 1, t.fwTransferBudgetMs + 10000));
    QCOMPARE(r.rec.count("deviceError"), 0);
    QCOMPARE(r.chunks(), size_t(CHUNKS + 1));  // and the closing, empty one
  }
};

QTEST_MAIN(ManagerFirmwareHostileTest)
#include "manager_firmware_hostile_test.moc"
