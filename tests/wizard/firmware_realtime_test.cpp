// The firmware updater at the program's own timings, where the device takes its
// time: a start that the device answers only once it has erased its image area,
// one it never answers, and the lost-connection box that the user leaves open
// longer than the transfer's stall limit. Each function is a ctest entry of its
// own (label realtime): they wait tens of seconds.
#include <QElapsedTimer>
#include <QTimer>

#include "CloudSettled.h"
#include "DeviceConnectionPage.h"
#include "FirmwareTestData.h"
#include "FirmwareUpdater.h"
#include "PageRig.h"
#include "WifiPage.h"
#include "netcom_cmd.h"

using namespace fwtests;
using namespace pagerig;

class FirmwareRealtimeTest : public FirmwareTestCase {
  Q_OBJECT

 private slots:
  // The device erases its image area before it answers the start, for 25 s:
  // longer than the transfer's stall limit, well inside the start's own bound.
  // The image goes in, and no loss is reported.
  void startAnsweredAfterTheEraseUpdates() {
    const std::string fw = image(12 * 1008 + 5);
    cloud().offerFirmware(kFwPath, fw);
    Rig rig(0, {}, [](rozir_sim::RozirDevice &d) {
      updatable(d);
      d.edit([](rozir_sim::Script &s) { s.fwStartAnswers = false; });
    });
    DeviceConnectionPage *page = rig.wizard->connection();
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return fwStarts(rig.dev) == 1; }, 30000));
    QCOMPARE(rig.dev.observed().fwAnnouncedSize, uint32_t(fw.size()));
    QTimer::singleShot(25000, [&rig] { rozir_sim::sendFwStatus(rig.dev.sim(), 0); });

    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->wifi(); }, 60000));
    QCOMPARE(boxTexts(rig.boxes), QStringList{ui(UiText::updateDoneProceed)});
    const rozir_sim::Observed seen = rig.dev.observed();
    QVERIFY(seen.fwComplete);
    QCOMPARE(std::string(seen.fwImage.begin(), seen.fwImage.end()), fw);
    QVERIFY(page->firmwareUpdated());
    QCOMPARE(rig.loggedValues(LogKey::FwUpdateDone), QVariantList{true});
    QCOMPARE(rig.loggedValues(LogKey::Error), QVariantList());
  }

  // A start the device never answers: the loss is reported once the command's
  // bound has passed, not at the stall limit, through the lost-device path: the
  // box, nothing written, and the image offered again on the next pass, which a
  // device back to health takes. The start's own bound is the erase of the largest
  // image, minutes; the transfer's budget, which holds the start too, is cut here
  // to a few seconds past the stall limit.
  void startPastItsBoundIsALostDevice() {
    const std::string fw = image(6 * 1008);
    cloud().offerFirmware(kFwPath, fw);
    constexpr int bound = FirmwareUpdater::stallLimitMs + 5000;
    Rig rig(
        0, {},
        [](rozir_sim::RozirDevice &d) {
          updatable(d);
          d.edit([](rozir_sim::Script &s) { s.fwStartAnswers = false; });
        },
        [](DeviceTimings &t) { t.fwTransferBudgetMs = bound; });
    QElapsedTimer clock;
    qint64 lossAtMs = -1;
    int chunksAtLoss = -1;
    rig.boxes.push([&](QMessageBox *) {
      lossAtMs = clock.elapsed();
      chunksAtLoss = rig.dev.observed().fwChunks;
      rig.dev.edit([](rozir_sim::Script &s) { s.fwStartAnswers = true; });
      return QMessageBox::Ok;
    });
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return fwStarts(rig.dev) == 1; }, 30000));
    clock.start();
    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->wifi(); }, bound + 30000));
    QVERIFY2(lossAtMs >= bound - 500 && lossAtMs < bound + 3000, qPrintable(QString::number(lossAtMs)));
    QCOMPARE(chunksAtLoss, 0);
    QCOMPARE(boxTexts(rig.boxes), (QStringList{ui(UiText::connectionLostRestart), ui(UiText::updateDoneProceed)}));
    QCOMPARE(cloud().requestsTo("/api/getfirmwareinfo").size(), size_t(2));
    QCOMPARE(rig.loggedValues(LogKey::FwUpdateDone), (QVariantList{false, true}));
    QCOMPARE(rig.wizard->connection()->firmwareUpdater()->outcome(), FirmwareUpdater::Updated);
    QVERIFY(rig.dev.observed().fwComplete);
  }

  // The device refuses the image, or stops answering under the transfer; the
  // user leaves the lost-connection box open past the stall limit before OK.
  // One loss, one box: the installation then goes on (with the old firmware
  // after a refusal, or with the image on the next pass).
  void lostBoxLeftOpenShowsOnce_data() {
    QTest::addColumn<bool>("refused");
    QTest::newRow("start refused") << true;
    QTest::newRow("chunk never answered") << false;
  }

  void lostBoxLeftOpenShowsOnce() {
    QFETCH(bool, refused);
    cloud().offerFirmware(kFwPath, image(10 * 1008));
    Rig rig(0, {}, [refused](rozir_sim::RozirDevice &d) {
      updatable(d);
      d.edit([refused](rozir_sim::Script &s) {
        if (refused)
          s.fwStartStatus = 1;
        else
          s.fwStallAtChunk = 3;
      });
    });
    rig.boxes.push([&](QMessageBox *) {
      QTest::qWait(FirmwareUpdater::stallLimitMs + 2000);
      rig.dev.edit([](rozir_sim::Script &s) { s.fwStallAtChunk = -1; });
      return QMessageBox::Ok;
    });
    rig.startAtConnection();
    // A second box, had one come, would have come at once after the first.
    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->wifi() || rig.boxes.count() > 2; }, 60000));
    QVERIFY(wizardSettled(*rig.dm(), rig.wizard->apiManager()));
    const QString next = refused ? ui(UiText::relayDetected) : ui(UiText::updateDoneProceed);
    QCOMPARE(boxTexts(rig.boxes), (QStringList{ui(UiText::connectionLostRestart), next}));
    QCOMPARE(rig.loggedValues(LogKey::Error).size(), 1);
    QCOMPARE(cloud().requestsTo("/api/getfirmwareinfo").size(), size_t(refused ? 1 : 2));
  }
};

QTEST_MAIN(FirmwareRealtimeTest)
#include "firmware_realtime_test.moc"
