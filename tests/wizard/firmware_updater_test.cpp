// The firmware updater inside the connection page: an image written into the
// simulated Rozir, its reboot and the second pass; what the cloud's answer says
// when nothing is written; the quit held while the image goes in; a device lost
// during the transfer.
#include <QElapsedTimer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

#include "CloudSettled.h"
#include "DeviceConnectionPage.h"
#include "FirmwareTestData.h"
#include "FirmwareUpdater.h"
#include "MfgTestPage.h"
#include "PageRig.h"
#include "WifiPage.h"

using namespace fwtests;
using namespace pagerig;
using testcloud::Reply;

namespace {

// Every frame to the host a little late, so that a transfer of many chunks lasts
// long enough to act during it.
void slowLink(rozir_sim::RozirDevice &d) {
  rozir_sim::Faults f;
  f.delayToHostMs = 4;
  d.sim().setFaults(f);
}

}  // namespace

class FirmwareUpdaterTest : public FirmwareTestCase {
  Q_OBJECT

 private slots:
  void updateRebootAndSecondPass() {
    const std::string fw = image(60 * 1008 + 17);
    cloud().offerFirmware(kFwPath, fw);
    Rig rig(0, {}, [](rozir_sim::RozirDevice &d) {
      updatable(d);
      slowLink(d);
    });
    DeviceConnectionPage *page = rig.wizard->connection();
    FirmwareUpdater *updater = page->firmwareUpdater();
    rig.startAtConnection();

    QVERIFY(waitUntil([&] { return updater->isTransferring() && updater->progressBar()->value() > 0; }));
    QVERIFY(updater->isVisible());
    QVERIFY(page->busyBar()->isHidden());
    QCOMPARE(updater->statusLabel()->text(), ui(UiText::relayFirmwareUpgrading));
    QVERIFY(rig.wizard->isQuitHeld());
    shot(rig.wizard.get(), QStringLiteral("connection-firmware-transfer"));

    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->wifi(); }, 30000));
    const rozir_sim::Observed seen = rig.dev.observed();
    QVERIFY(seen.fwComplete);
    QCOMPARE(std::string(seen.fwImage.begin(), seen.fwImage.end()), fw);
    QCOMPARE(seen.boots, 2);
    QVERIFY(page->firmwareUpdated());
    QVERIFY(!rig.wizard->isQuitHeld());
    QCOMPARE(boxTexts(rig.boxes), QStringList{ui(UiText::updateDoneProceed)});
    // The second pass checks the rebooted device again, but asks for no firmware.
    QCOMPARE(cloud().requestsTo("/api/getfirmwareinfo").size(), size_t(1));
    QCOMPARE(cloud().requestsTo("/api/devicecheckdoublemac").size(), size_t(2));
    QCOMPARE(rig.loggedValues(LogKey::CurrentFw),
             (QVariantList{QVariantList{"40", "Unknown product ID 2"}, QVariantList{"41", "Unknown product ID 2"}}));
  }

  void mfgModeUpdateNotice() {
    cloud().offerFirmware(kFwPath, image(5000));
    Rig rig(1, {}, updatable);
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->mfgTest(); }, 30000));
    // The fixed English notice, the only box of this run.
    QCOMPARE(boxTexts(rig.boxes), QStringList{DeviceConnectionPage::mfgFirmwareUpdatedNotice});
    QVERIFY(DeviceConnectionPage::mfgFirmwareUpdatedNotice.contains(QLatin1String("RF Mode \"Normal\" and")));
    QCOMPARE(rig.dev.observed().boots, 2);
    QCOMPARE(rig.dm()->wifiInitialisedForTesting(), 1);
  }

  // Why nothing was written decides what the user is told: only an image
  // that did not arrive is a matter of the connection.
  void nothingWrittenTellsWhy_data() {
    QTest::addColumn<QString>("cloudCase");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("nothing newer") << "none" << int(FirmwareUpdater::UpToDate)
                                   << QStringList{ui(UiText::relayDetected)};
    QTest::newRow("image does not arrive") << "lost" << int(FirmwareUpdater::DownloadFailed)
                                           << QStringList{ui(UiText::networkErrorOccurred), ui(UiText::relayDetected)};
    QTest::newRow("image trickles in past its whole bound")
        << "trickle" << int(FirmwareUpdater::DownloadFailed)
        << QStringList{ui(UiText::networkErrorOccurred), ui(UiText::relayDetected)};
    QTest::newRow("image fails its digest")
        << "digest" << int(FirmwareUpdater::ImageRejected) << QStringList{ui(UiText::relayDetected)};
    QTest::newRow("image address refused")
        << "http" << int(FirmwareUpdater::ImageRejected) << QStringList{ui(UiText::relayDetected)};
    QTest::newRow("cloud fails") << "query" << int(FirmwareUpdater::CheckFailed)
                                 << QStringList{ui(UiText::relayDetected)};
  }

  void nothingWrittenTellsWhy() {
    QFETCH(QString, cloudCase);
    QFETCH(int, outcome);
    QFETCH(QStringList, boxes);
    const std::string offered = image(cloudCase == "trickle" ? 40 * 4096 : 3000);
    if (cloudCase != "none" && cloudCase != "query") cloud().offerFirmware(kFwPath, offered);
    if (cloudCase == "lost") cloud().setReply(kFwPath, Reply::text("gone", 404));
    if (cloudCase == "trickle") {
      // Every piece well inside the wait for a byte, the whole far past its end.
      Reply slow = Reply::text(offered);
      slow.contentType = "application/octet-stream";
      slow.chunked = true;
      slow.chunkDelayMs = 100;
      cloud().setReply(kFwPath, slow);
    }
    if (cloudCase == "digest") cloud().setFile(kFwPath + ".md5", "00000000000000000000000000000000\n");
    if (cloudCase == "http")
      cloud().setReply("/api/getfirmwareinfo", Reply::ok("{\"fw_url\":\"http://" + cloud().host() + kFwPath + "\"}"));
    if (cloudCase == "query") cloud().setReply("/api/getfirmwareinfo", Reply::error(500, 500));
    Rig rig(0, {}, noStoredConfig);
    if (cloudCase == "trickle") {
      WizardTimings t;
      t.cloudMs = 1000;
      t.cloudRenewedMs = 2000;
      rig.wizard->connection()->firmwareUpdater()->setTimingsForTesting(t);
    }
    if (cloudCase == "lost" || cloudCase == "trickle")
      rig.boxes.push([&](QMessageBox *box) {
        shot(box, QStringLiteral("connection-firmware-download-failed-box"));
        return QMessageBox::Ok;
      });
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->wifi(); }));
    QCOMPARE(int(rig.wizard->connection()->firmwareUpdater()->outcome()), outcome);
    QCOMPARE(rig.offSchema(), QStringList());
    QCOMPARE(boxTexts(rig.boxes), boxes);
    QCOMPARE(fwStarts(rig.dev), 0);
    QVERIFY(!rig.wizard->connection()->firmwareUpdated());
  }

  void productNames_data() {
    QTest::addColumn<int>("product");
    QTest::addColumn<QString>("name");
    QTest::newRow("0xE5") << 0xE5 << "KDR V4  ";
    QTest::newRow("0xFE") << 0xFE << "YDK V1  ";
    QTest::newRow("17") << 17 << "Unknown product ID 17";
  }

  void productNames() {
    QFETCH(int, product);
    QFETCH(QString, name);
    rozir_sim::Identity id;
    id.productId = static_cast<uint8_t>(product);
    id.fwVersion = 33;
    Rig rig(0, id, noStoredConfig);
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->wifi(); }));
    QCOMPARE(rig.loggedValues(LogKey::CurrentFw), (QVariantList() << QVariant(QVariantList{"33", name})));
    const auto asked = cloud().requestsTo("/api/getfirmwareinfo");
    QCOMPARE(asked.size(), size_t(1));
    QVERIFY(asked[0].body.find("&fw=33&hw_version=" + std::to_string(product)) != std::string::npos);
  }

  void quitWaitsForTheTransfer() {
    const std::string fw = image(60 * 1008);
    cloud().offerFirmware(kFwPath, fw);
    Rig rig(0, {}, [](rozir_sim::RozirDevice &d) {
      noStoredConfig(d);
      slowLink(d);
      d.edit([](rozir_sim::Script &s) { s.rebootAfterImage = true; });
    });
    FirmwareUpdater *updater = rig.wizard->connection()->firmwareUpdater();
    QSignalSpy quit(rig.wizard.get(), &TavenorWizard::quitApp);
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return updater->isTransferring() && updater->progressBar()->value() > 0; }));

    // The window's close button.
    rig.wizard->close();
    QVERIFY(rig.wizard->isQuitWaiting());
    QVERIFY(waitUntil([&] { return updater->statusLabel()->text().contains(ui(UiText::pleaseWait)); }, 3000));
    QCOMPARE(quit.count(), 0);
    shot(rig.wizard.get(), QStringLiteral("connection-firmware-quit-waits"));

    QVERIFY(waitUntil([&] { return quit.count() == 1; }, 30000));
    // The image went in whole before the quit sequence ran, and nothing else followed.
    QVERIFY(rig.dev.observed().fwComplete);
    // The device restarts by itself with the new image; once it has and the
    // wizard is idle, anything that followed would have shown.
    QVERIFY(waitUntil([&] { return rig.dev.observed().boots >= 2; }));
    QVERIFY(wizardSettled(*rig.dm(), rig.wizard->apiManager()));
    QCOMPARE(rig.dev.observed().boots, 2);
    QCOMPARE(cloud().requestsTo("/api/devicecheckdoublemac").size(), size_t(1));
    QVERIFY(!rig.wizard->isQuitHeld());
  }

  // The device goes away at a chunk, or takes a chunk on the link and never
  // answers it; the stalled one is cut after the stall limit (the program's
  // own) as a lost device cuts it. Back to health, the device gets the image on
  // the next pass.
  void deviceLostDuringTransfer_data() {
    QTest::addColumn<bool>("stall");
    QTest::newRow("device gone") << false;
    QTest::newRow("chunk never answered") << true;
  }

  void deviceLostDuringTransfer() {
    QFETCH(bool, stall);
    const std::string fw = image(20 * 1008);
    cloud().offerFirmware(kFwPath, fw);
    Rig rig(0, {}, [stall](rozir_sim::RozirDevice &d) {
      updatable(d);
      d.edit([stall](rozir_sim::Script &s) { (stall ? s.fwStallAtChunk : s.fwVanishAtChunk) = 3; });
    });
    DeviceConnectionPage *page = rig.wizard->connection();
    bool updatedAtLoss = true;
    QElapsedTimer clock;
    clock.start();
    qint64 lossAtMs = -1;
    rig.boxes.push([&](QMessageBox *) {
      updatedAtLoss = page->firmwareUpdated();
      lossAtMs = clock.elapsed();
      // The device is back with its old firmware; this time the transfer holds.
      rig.dev.edit([](rozir_sim::Script &s) { s.fwVanishAtChunk = s.fwStallAtChunk = -1; });
      return QMessageBox::Ok;
    });
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return rig.dev.observed().fwChunks == 3 || !rig.boxes.boxes().isEmpty(); }));
    clock.start();
    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->wifi(); }, FirmwareUpdater::stallLimitMs + 30000));
    if (stall) QVERIFY2(lossAtMs > FirmwareUpdater::stallLimitMs - 1000, qPrintable(QString::number(lossAtMs)));

    // A loss, never a success: the box says so, and the update is offered again.
    QVERIFY(!updatedAtLoss);
    QCOMPARE(boxTexts(rig.boxes), (QStringList{ui(UiText::connectionLostRestart), ui(UiText::updateDoneProceed)}));
    QCOMPARE(cloud().requestsTo("/api/getfirmwareinfo").size(), size_t(2));
    // The cut transfer is told by the log's own entry for a transfer.
    QCOMPARE(rig.loggedValues(LogKey::FwUpdateDone), (QVariantList{false, true}));
    QCOMPARE(rig.offSchema(), QStringList());
    const rozir_sim::Observed seen = rig.dev.observed();
    QVERIFY(seen.fwComplete);
    QCOMPARE(std::string(seen.fwImage.begin(), seen.fwImage.end()), fw);
    QVERIFY(page->firmwareUpdated());
    QVERIFY(!rig.wizard->isQuitHeld());
  }

  // The device refuses the image, at its start or at one chunk: the link is
  // fine, so this is no cut cable. The loss is reported once, and the
  // installation goes on with the old firmware instead of sending it again.
  void refusedImageIsNotSentAgain_data() {
    QTest::addColumn<int>("startStatus");
    QTest::addColumn<int>("refusedChunk");
    QTest::newRow("start refused") << 1 << -1;
    QTest::newRow("chunk 2 refused") << 0 << 2;
  }

  void refusedImageIsNotSentAgain() {
    QFETCH(int, startStatus);
    QFETCH(int, refusedChunk);
    cloud().offerFirmware(kFwPath, image(10 * 1008));
    Rig rig(0, {}, [&](rozir_sim::RozirDevice &d) {
      noStoredConfig(d);
      d.edit([&](rozir_sim::Script &s) {
        s.fwStartStatus = uint8_t(startStatus);
        s.fwRefuseChunk = refusedChunk;
      });
    });
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->wifi(); }, 30000));
    QVERIFY(wizardSettled(*rig.dm(), rig.wizard->apiManager()));
    QCOMPARE(rig.page(), rig.wizard->wifi());
    QCOMPARE(fwStarts(rig.dev), 1);
    QCOMPARE(cloud().requestsTo(kFwPath).size(), size_t(1));
    QCOMPARE(boxTexts(rig.boxes), (QStringList{ui(UiText::connectionLostRestart), ui(UiText::relayDetected)}));
    QCOMPARE(rig.loggedValues(LogKey::FwUpdateDone), QVariantList{false});
    QCOMPARE(rig.offSchema(), QStringList());
    QCOMPARE(rig.wizard->connection()->firmwareUpdater()->outcome(), FirmwareUpdater::TransferRefused);
    QVERIFY(!rig.wizard->connection()->firmwareUpdated());
    QCOMPARE(rig.dm()->firmwareVersion(), uint8_t(40));
  }

  // A device that stalls, or is cut off, on every try: the image is sent a
  // bounded number of times, then the installation goes on with the old firmware.
  void transferCutEveryTimeEndsTheTries() {
    cloud().offerFirmware(kFwPath, image(20 * 1008));
    Rig rig(0, {}, [](rozir_sim::RozirDevice &d) {
      noStoredConfig(d);
      d.edit([](rozir_sim::Script &s) { s.fwStallAtChunk = 3; });
    });
    WizardTimings t;
    t.fwStallMs = 300;
    rig.wizard->connection()->firmwareUpdater()->setTimingsForTesting(t);
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->wifi(); }, 60000));
    QVERIFY(wizardSettled(*rig.dm(), rig.wizard->apiManager()));
    QCOMPARE(fwStarts(rig.dev), FirmwareUpdater::maxTransfers);
    QCOMPARE(cloud().requestsTo(kFwPath).size(), size_t(FirmwareUpdater::maxTransfers));
    QStringList expected(FirmwareUpdater::maxTransfers, ui(UiText::connectionLostRestart));
    expected << ui(UiText::relayDetected);
    QCOMPARE(boxTexts(rig.boxes), expected);
    QVERIFY(!rig.wizard->connection()->firmwareUpdated());
  }

  void quitWaitingWhenTheDeviceIsLost() {
    cloud().offerFirmware(kFwPath, image(60 * 1008));
    Rig rig(0, {}, [](rozir_sim::RozirDevice &d) {
      noStoredConfig(d);
      slowLink(d);
      d.edit([](rozir_sim::Script &s) { s.fwVanishAtChunk = 30; });
    });
    FirmwareUpdater *updater = rig.wizard->connection()->firmwareUpdater();
    QSignalSpy quit(rig.wizard.get(), &TavenorWizard::quitApp);
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return updater->isTransferring() && updater->progressBar()->value() > 0; }));
    rig.wizard->close();
    QCOMPARE(quit.count(), 0);
    // The cut transfer releases the quit, which then runs instead of a new pass,
    // and without a restart to announce.
    QVERIFY(waitUntil([&] { return quit.count() == 1; }, 30000));
    QCOMPARE(boxTexts(rig.boxes), QStringList());
    // A new pass, had one started, would have gone from the device to the cloud
    // by the time both are idle.
    QVERIFY(wizardSettled(*rig.dm(), rig.wizard->apiManager()));
    QCOMPARE(cloud().requestsTo("/api/devicecheckdoublemac").size(), size_t(1));
    QVERIFY(!rig.wizard->connection()->firmwareUpdated());
  }
};

QTEST_MAIN(FirmwareUpdaterTest)
#include "firmware_updater_test.moc"
