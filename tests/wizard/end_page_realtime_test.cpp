// The end page at the program's own timings, where the cloud or the device takes
// its time: the waits the user sees longest. Each function is a ctest entry of its
// own (label realtime): they wait tens of seconds.
#include <QElapsedTimer>

#include "EndPageRig.h"

using namespace endpage;

class EndPageRealtimeTest : public QObject {
  Q_OBJECT

  Home home;
  testcloud::TestCloud &cloud = home.cloud;

 private slots:
  void initTestCase() { QVERIFY(home.start()); }
  void init() { home.reset(); }

  // A cloud that never answers the address match: the page still waits close to
  // its own bound, then ends on the failure screen.
  void silentAddressMatchAtTheRealBound() {
    Reply held;
    held.hang = true;
    cloud.setReply("/api/associateifipmatch", held);
    Rig rig;
    QVERIFY(rig.enter());
    QTest::qWait(MyEndPage::cloudWaitMs - 5000);
    QCOMPARE(rig.page()->step(), MyEndPage::MatchingIp);
    QCOMPARE(rig.status(), ui(UiText::pleaseWait));
    QVERIFY(rig.waitFor(MyEndPage::Final, 20000));
    QVERIFY(rig.page()->showsFailure());
    QVERIFY(rig.finish()->isEnabled());
    cloud.releaseHeld();
  }

  // The module to delete is the last of ten, and the device answers each read of
  // its walk late, within the read's own bound: the delete takes well over half a
  // minute. The page waits for it, sends it once, and asks the module's type only
  // once the device has answered.
  void slowModuleDeleteIsWaitedFor() {
    std::vector<rozir_sim::Bytes> modules;
    for (int i = 0; i < 10; ++i) {
      QByteArray mac = plugMac;
      mac[5] = char(i);
      modules.push_back(moduleEntry(mac, 0xE5));
      cloud.queueReply("/api/associatemodule", i < 9 ? Reply::ok() : Reply::error(34, 409));
    }
    Rig rig(0, modules);
    WizardTimings t = Rig::timings();
    t.moduleDeleteMs = rig.w.end()->deleteWaitMs();
    rig.w.end()->setTimingsForTesting(t);
    QVERIFY(DeviceLink::identify(rig.w.deviceManager()));
    GuiThreadSignal deleted(rig.w.deviceManager(), &DeviceManager::rfModuleDeleted);
    rozir_sim::Faults slow;
    slow.delayToHostMs = 3500;
    rig.link.sim.setFaults(slow);
    rig.link.sim.clearRequests();
    static_cast<QWidget &>(rig.w).show();
    rig.w.setCurrentWidget(rig.page());

    QVERIFY(rig.waitFor(MyEndPage::DeletingModule, 20000));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(QTest::qWaitFor([&] { return !cloud.requestsTo("/mgt/getdevicetype").empty(); }, 120000));
    // The type query went out after the device's answer, not before it.
    QCOMPARE(deleted.count(), 1);
    QVERIFY2(clock.elapsed() > 30000, qPrintable(QString::number(clock.elapsed())));
    int deletes = 0;
    for (const auto &r : rig.link.sim.requests()) deletes += r.type == NETCOM_REC_ITEM_DELETE;
    QCOMPARE(deletes, 1);
    QCOMPARE(rig.link.sim.item(NETCOM_ITEM_RF_MODULES).size(), size_t(9));
    QVERIFY(rig.waitFor(MyEndPage::Final, 20000));
  }
};

QTEST_MAIN(EndPageRealtimeTest)
#include "end_page_realtime_test.moc"
