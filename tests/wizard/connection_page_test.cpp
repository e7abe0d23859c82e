// The device connection page in the real window, on the simulated Rozir and the
// local test cloud: identity and credentials, the duplicate-MAC change, the
// firmware pass, the location data written into the device and the routes that
// the stored network configuration decides.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "DeviceConnectionPage.h"
#include "FirmwareUpdater.h"
#include "ManagerSettled.h"
#include "MfgTestPage.h"
#include "MyEndPage.h"
#include "PageRig.h"
#include "SimRequests.h"
#include "WifiPage.h"
#include "netcom_tz.h"

using namespace pagerig;
using testcloud::Reply;

namespace {

const char kTz[] = "CET-1CEST,M3.5.0,M10.5.0/3";
const std::string kFwPath = "/fw/rozir-41.bin";

std::string ipInfo(const std::string &fields) { return "{" + fields + "}"; }

netcom_netw_config_t wifiConfig(const char *ssid, const char *key) {
  netcom_netw_config_t c = {};
  c.ssid_len = static_cast<uint8_t>(std::strlen(ssid));
  std::memcpy(c.ssid, ssid, c.ssid_len);
  c.key_len = static_cast<uint8_t>(std::strlen(key));
  std::memcpy(c.key, key, c.key_len);
  c.security = 3;
  c.power_save = 1;
  return c;
}

// The device's requests of one record type.
int requestsOf(rozir_sim::RozirDevice &dev, uint16_t type) { return int(::requestsOf(dev.sim(), type).size()); }

QStringList boxTexts(const BoxAnswerer &boxes) {
  QStringList out;
  for (const BoxAnswerer::Box &b : boxes.boxes()) out << b.text;
  return out;
}

std::string macText(rozir_sim::RozirDevice &dev) {
  const auto e = dev.item(NETCOM_ITEM_MAC);
  return e.empty() ? std::string() : std::string(e[0].begin(), e[0].end());
}

}  // namespace

class ConnectionPageTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    applyLanguage(UiLanguageEnglish);
    // No country from the locale: the fallback is "ALL".
    qputenv("LC_ALL", "C");
    qunsetenv("LC_MESSAGES");
    qputenv("LANG", "C");
    QVERIFY(startCloud());
  }

  void init() {
    cloud().clearScript();
    cloud().clearRequests();
    cloud().setReply("/mgt/getipinfo", Reply::ok(ipInfo(std::string("\"wifi_country\":\"FR\",\"timezone_code\":\"") +
                                                        kTz + "\",\"channel_mask\":8191")));
  }

  void happyPathToWifiPage() {
    Rig rig(0, {}, [](rozir_sim::RozirDevice &d) { d.setItem(NETCOM_ITEM_NETW_CONFIG, {}); });
    DeviceConnectionPage *page = rig.wizard->connection();
    // Unplugged first: the page waits with the plug-in picture.
    rig.cable->setPlugged(false);
    rig.boxes.push([&](QMessageBox *box) {
      shot(rig.wizard.get(), QStringLiteral("connection-detected"));
      shot(box, QStringLiteral("connection-detected-box"));
      return QMessageBox::Ok;
    });
    rig.startAtConnection();
    QCOMPARE(rig.page(), page);
    QVERIFY(page->messageLabel()->text().contains(QLatin1String(":/resources/KDRPlugIn.png")));
    shot(rig.wizard.get(), QStringLiteral("connection-waiting"));
    rig.cable->setPlugged(true);

    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->wifi(); }));
    QCOMPARE(boxTexts(rig.boxes), QStringList{ui(UiText::relayDetected)});
    QCOMPARE(page->configType(), 0);
    QVERIFY(!page->firmwareUpdated());
    QCOMPARE(rig.dm()->wifiInitialisedForTesting(), 1);

    // The cloud, in order: credentials, duplicate MAC, firmware, location.
    QStringList calls;
    for (const testcloud::Request &r : cloud().requests()) calls << QString::fromStdString(r.path);
    // (The location call translates the country itself.)
    QCOMPARE(calls, (QStringList{"/oauth2device/token", "/api/devicecheckdoublemac", "/api/getfirmwareinfo",
                                 "/mgt/getipinfo", "/mgt/wificountrytranslation"}));
    // The device's identity asked for the token; its two paired modules and its
    // firmware went to the duplicate check.
    const std::string token = cloud().requestsTo("/oauth2device/token").at(0).body;
    QVERIFY(token.find("username=70%3Aee%3A50%3A00%3A00%3A01") != std::string::npos);
    QVERIFY(token.find("password=sim-secret-0001") != std::string::npos);
    const std::string body = cloud().requestsTo("/api/devicecheckdoublemac").at(0).body;
    QVERIFY(body.find("fw=40") != std::string::npos);
    QVERIFY(body.find("%2204%3A00%3A00%3A10%3A20%3A30%22%2C%20%2205%3A00%3A00%3A40%3A50%3A60%22") != std::string::npos);

    // What the device stored: the location answer's country, mask and time zone.
    const netcom_country_params_t c = rig.storedCountry();
    QCOMPARE(QByteArray(c.country), QByteArray("FR"));
    QCOMPARE(c.channel_mask, uint16_t(8191));
    QCOMPARE(c.pwr_max_dbm, uint8_t(20));
    QCOMPARE(rig.storedTz(), bytesOf(netcom_tz_rules_for(kTz), sizeof(netcom_tz_rules_t)));
    QVERIFY(rig.storedTz() != bytesOf(&netcom_tz_default, sizeof netcom_tz_default));
    QCOMPARE(rig.loggedValues(LogKey::ApiIpInfo).size(), 1);
  }

  void grantRefused() {
    cloud().setReply("/oauth2device/token", Reply::json(R"({"error":"invalid_client"})", 400));
    Rig rig;
    QSignalSpy refused(rig.wizard->connection(), &DeviceConnectionPage::deviceGrantError);
    QSignalSpy quit(rig.wizard.get(), &TavenorWizard::quitApp);
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return quit.count() == 1; }));
    QCOMPARE(refused.count(), 1);
    QCOMPARE(rig.boxes.count(), 1);
    QCOMPARE(rig.boxes.boxes()[0].icon, QMessageBox::Critical);
    QCOMPARE(rig.boxes.boxes()[0].text, ui(UiText::deviceAuthenticationFailed));
    // Nothing after the refusal but the statistics upload.
    QVERIFY(cloud().requestsTo("/api/devicecheckdoublemac").empty());
    QVERIFY(cloud().requestsTo("/api/getfirmwareinfo").empty());
  }

  void grantRefusedInMfgModeGoesOn() {
    cloud().setReply("/oauth2device/token", Reply::json(R"({"error":"invalid_client"})", 400));
    Rig rig(1, {}, [](rozir_sim::RozirDevice &d) { d.setItem(NETCOM_ITEM_NETW_CONFIG, {}); });
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->mfgTest(); }));
    // Manufacturing mode, nothing updated: no box at all.
    QCOMPARE(rig.boxes.count(), 0);
    // The refused device cannot get a token for the later calls either; they fail
    // and the sequence goes on.
    QVERIFY(cloud().requestsTo("/oauth2device/token").size() >= 2);
  }

  void duplicateMacChanged() {
    cloud().queueReply("/api/devicecheckdoublemac",
                       Reply::ok(R"({"change_mac":true,"new_device_id":"70:ee:50:aa:bb:cc"})"));
    Rig rig(0, {}, [](rozir_sim::RozirDevice &d) { d.setItem(NETCOM_ITEM_NETW_CONFIG, {}); });
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->wifi(); }));
    QCOMPARE(macText(rig.dev), std::string("70:ee:50:aa:bb:cc"));
    // Checked again with the new identity (it asks for the token).
    QCOMPARE(cloud().requestsTo("/api/devicecheckdoublemac").size(), size_t(2));
    const auto tokens = cloud().requestsTo("/oauth2device/token");
    QCOMPARE(tokens.size(), size_t(2));
    QVERIFY(tokens[0].body.find("username=70%3Aee%3A50%3A00%3A00%3A01") != std::string::npos);
    QVERIFY(tokens[1].body.find("username=70%3Aee%3A50%3Aaa%3Abb%3Acc") != std::string::npos);
    QCOMPARE(requestsOf(rig.dev, NETCOM_REC_CHANGE_MAC), 1);
    QCOMPARE(rig.loggedValues(LogKey::ChangeMac).size(), 1);
  }

  void macChangeLoopIsBounded() {
    // A cloud that asks for a new MAC each time it is asked.
    cloud().setReply("/api/devicecheckdoublemac",
                     Reply::ok(R"({"change_mac":true,"new_device_id":"70:ee:50:aa:bb:cc"})"));
    Rig rig;
    QSignalSpy quit(rig.wizard.get(), &TavenorWizard::quitApp);
    // What the log holds when the box tells the user (the quit uploads it).
    QStringList offSchema{QStringLiteral("not read")};
    qsizetype changes = -1;
    rig.boxes.push([&](QMessageBox *) {
      offSchema = rig.offSchema();
      changes = rig.loggedValues(LogKey::ChangeMac).size();
      return QMessageBox::Ok;
    });
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return quit.count() == 1; }));
    QCOMPARE(boxTexts(rig.boxes), QStringList{ui(UiText::deviceAuthenticationFailed)});
    QCOMPARE(cloud().requestsTo("/api/devicecheckdoublemac").size(), size_t(DeviceConnectionPage::maxMacChanges + 1));
    QVERIFY(cloud().requestsTo("/api/getfirmwareinfo").empty());
    // Every request of the cloud is logged as the log has it, the refused one too.
    QCOMPARE(offSchema, QStringList());
    QCOMPARE(changes, qsizetype(DeviceConnectionPage::maxMacChanges + 1));
  }

  void malformedNewMacIsNotUsed_data() {
    QTest::addColumn<QString>("newId");
    QTest::newRow("five parts") << "70:ee:50:aa:bb";
    QTest::newRow("dashes") << "70-ee-50-aa-bb-cc";
    QTest::newRow("not hex") << "70:ee:50:aa:bb:cg";
    QTest::newRow("line break after") << "70:ee:50:aa:bb:cc\n";
    QTest::newRow("seven parts") << "70:ee:50:aa:bb:cc:dd";
    QTest::newRow("empty") << "";
  }

  void malformedNewMacIsNotUsed() {
    QFETCH(QString, newId);
    QJsonObject body{{"change_mac", true}, {"new_device_id", newId}};
    cloud().setReply("/api/devicecheckdoublemac",
                     Reply::ok(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString()));
    Rig rig(0, {}, [](rozir_sim::RozirDevice &d) { d.setItem(NETCOM_ITEM_NETW_CONFIG, {}); });
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->wifi(); }));
    QCOMPARE(requestsOf(rig.dev, NETCOM_REC_CHANGE_MAC), 0);
    QCOMPARE(macText(rig.dev), std::string("70:ee:50:00:00:01"));
    QCOMPARE(cloud().requestsTo("/api/getfirmwareinfo").size(), size_t(1));
    QCOMPARE(rig.offSchema(), QStringList());
    const QVariantList asked = rig.loggedValues(LogKey::ChangeMac);
    QCOMPARE(asked.size(), 1);
    QVERIFY(asked[0].toList().contains(newId));
  }

  void productF6AsksForNoFirmware() {
    rozir_sim::Identity id;
    id.productId = 0xF6;
    Rig rig(0, id, [](rozir_sim::RozirDevice &d) { d.setItem(NETCOM_ITEM_NETW_CONFIG, {}); });
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->wifi(); }));
    QVERIFY(cloud().requestsTo("/api/getfirmwareinfo").empty());
    QCOMPARE(rig.loggedValues(LogKey::CurrentFw), (QVariantList() << QVariant(QVariantList{"40", "BFE     "})));
  }

  void locationFailureFallsBack() {
    cloud().setReply("/mgt/getipinfo", Reply::error(500, 500));
    cloud().setReply("/mgt/wificountrytranslation", Reply::ok(R"({"country":"ALL"})"));
    Rig rig(0, {}, [](rozir_sim::RozirDevice &d) {
      d.setItem(NETCOM_ITEM_NETW_CONFIG, {});
      // Something else than what the fallback writes.
      netcom_country_params_t before = {0x0001, 5, {'D', 'E', 0, 0}, 0};
      d.setItem(NETCOM_ITEM_COUNTRY_PARAMS, {bytesOf(&before, sizeof before)});
    });
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->wifi(); }));
    const auto tr = cloud().requestsTo("/mgt/wificountrytranslation");
    QCOMPARE(tr.size(), size_t(1));
    QCOMPARE(cloudtestFormValue(tr[0].body, "country"), QByteArray("ALL"));
    const netcom_country_params_t c = rig.storedCountry();
    QCOMPARE(QByteArray(c.country), QByteArray("ALL"));
    QCOMPARE(c.channel_mask, uint16_t(0x3FFF));
    QCOMPARE(c.pwr_max_dbm, uint8_t(20));
    QCOMPARE(rig.storedTz(), bytesOf(&netcom_tz_default, sizeof netcom_tz_default));
    QVERIFY(rig.loggedValues(LogKey::ApiIpInfo).contains(QStringLiteral("Fail to retrieve location from IP")));
  }

  // A translation that names no country leaves the country it was asked
  // for, with or without the location, and never an empty one.
  void translationWithoutCountry_data() {
    QTest::addColumn<bool>("located");
    QTest::addColumn<QString>("translation");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("located, empty body") << true << R"({"status":"ok","body":{}})" << QByteArray("FR");
    QTest::newRow("located, null country") << true << R"({"status":"ok","body":{"country":null}})" << QByteArray("FR");
    QTest::newRow("fallback, empty body") << false << R"({"status":"ok","body":{}})" << QByteArray("ALL");
    QTest::newRow("fallback, null country")
        << false << R"({"status":"ok","body":{"country":null}})" << QByteArray("ALL");
  }

  void translationWithoutCountry() {
    QFETCH(bool, located);
    QFETCH(QString, translation);
    QFETCH(QByteArray, stored);
    if (!located) cloud().setReply("/mgt/getipinfo", Reply::error(500, 500));
    cloud().setReply("/mgt/wificountrytranslation", Reply::json(translation.toStdString()));
    Rig rig(0, {}, [](rozir_sim::RozirDevice &d) { d.setItem(NETCOM_ITEM_NETW_CONFIG, {}); });
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->wifi(); }));
    QCOMPARE(cloud().requestsTo("/mgt/wificountrytranslation").size(), size_t(1));
    QCOMPARE(QByteArray(rig.storedCountry().country, 4), stored.leftJustified(4, '\0'));
  }

  void storedConfigRoutes_data() {
    QTest::addColumn<int>("stored");  // 0 none, 1 Wi-Fi, 2 without SSID
    QTest::addColumn<bool>("works");
    QTest::addColumn<int>("answer");  // to the question, when there is one
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("target");
    QTest::newRow("none") << 0 << false << 0 << ui(UiText::relayDetected) << "wifi";
    QTest::newRow("wifi works, keep it") << 1 << true << int(QMessageBox::No)
                                         << ui(UiText::validConfigOverwriteQuestion) << "end";
    QTest::newRow("wifi works, overwrite")
        << 1 << true << int(QMessageBox::Yes) << ui(UiText::validConfigOverwriteQuestion) << "wifi";
    QTest::newRow("wifi fails") << 1 << false << 0 << ui(UiText::brokenConfigOverwrite) << "wifi";
    QTest::newRow("no ssid works, keep it")
        << 2 << true << int(QMessageBox::No) << ui(UiText::validConfigOverwriteQuestion) << "end";
    QTest::newRow("no ssid fails") << 2 << false << 0 << ui(UiText::brokenConfigOverwrite) << "wifi";
  }

  void storedConfigRoutes() {
    QFETCH(int, stored);
    QFETCH(bool, works);
    QFETCH(int, answer);
    QFETCH(QString, notice);
    QFETCH(QString, target);
    Rig rig(0, {}, [&](rozir_sim::RozirDevice &d) {
      if (stored == 0) d.setItem(NETCOM_ITEM_NETW_CONFIG, {});
      if (stored == 1) {
        const netcom_netw_config_t c = wifiConfig("Home", "secret-key");
        d.setItem(NETCOM_ITEM_NETW_CONFIG, {bytesOf(&c, sizeof c)});
      }
      // stored == 2: the default item, a configuration without SSID.
      d.edit([&](rozir_sim::Script &s) {
        if (!works) {
          s.joinStatus = -1;
          s.dhcpStatus = -1;
        }
      });
    });
    if (answer) rig.boxes.push(QMessageBox::StandardButton(answer));
    rig.startAtConnection();
    WizardPage *expected = target == QLatin1String("end") ? static_cast<WizardPage *>(rig.wizard->end())
                                                          : static_cast<WizardPage *>(rig.wizard->wifi());
    QVERIFY(waitUntil([&] { return rig.page() == expected; }));
    QVERIFY(managerSettled(*rig.dm()));
    QCOMPARE(rig.page(), expected);
    // One notice or question, even though a failed test reports more than once.
    QCOMPARE(boxTexts(rig.boxes), QStringList{notice});
    QCOMPARE(rig.wizard->connection()->configType(), stored);
    if (target == QLatin1String("wifi")) QCOMPARE(rig.dm()->wifiInitialisedForTesting(), 1);
    if (QTest::currentDataTag() == QLatin1String("wifi fails"))
      shot(rig.wizard.get(), QStringLiteral("connection-routed-wifi"));
  }

  // The stored configuration works, but the device takes the test's link down
  // slowly: the Wi-Fi page that follows still gets its scan.
  void slowBringDownKeepsTheNextPagesCommand() {
    std::vector<std::thread> answers;
    std::mutex answersMutex;
    Rig rig(0, {}, [&](rozir_sim::RozirDevice &d) {
      const netcom_netw_config_t c = wifiConfig("Home", "secret-key");
      d.setItem(NETCOM_ITEM_NETW_CONFIG, {bytesOf(&c, sizeof c)});
      d.sim().on(NETCOM_REC_NETW_DOWN, [&](rozir_sim::SimRozir &sim, const rozir_sim::Record &) {
        std::lock_guard<std::mutex> lock(answersMutex);
        answers.emplace_back([&sim] {
          std::this_thread::sleep_for(std::chrono::milliseconds(1500));
          rozir_sim::sendWifiStatus(sim, 0);
        });
      });
    });
    rig.boxes.push(QMessageBox::Yes);  // overwrite it
    rig.startAtConnection();
    const bool scanned = waitUntil([&] { return requestsOf(rig.dev, NETCOM_REC_WIFI_SCAN_ALL) == 1; });
    std::vector<std::thread> sent;
    {
      std::lock_guard<std::mutex> lock(answersMutex);
      sent.swap(answers);
    }
    for (std::thread &t : sent) t.join();
    QVERIFY(scanned);
    QCOMPARE(rig.page(), static_cast<WizardPage *>(rig.wizard->wifi()));
    QCOMPARE(boxTexts(rig.boxes), QStringList{ui(UiText::validConfigOverwriteQuestion)});
  }

  void networkChangeReturnsToTheWifiPage() {
    Rig rig(0, {}, [](rozir_sim::RozirDevice &d) { d.setItem(NETCOM_ITEM_NETW_CONFIG, {}); });
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->wifi(); }));
    // The Wi-Fi page's own first scan is over before the device is told to
    // answer scans with -8: on a slow machine it could otherwise take the -8 too.
    QVERIFY(waitUntil([&] { return requestsOf(rig.dev, NETCOM_REC_WIFI_SCAN_ALL) >= 1 && !rig.dm()->isRunning(); }));
    const size_t tokens = cloud().requestsTo("/oauth2device/token").size();
    rig.dev.sim().clearRequests();
    rig.boxes.push([&](QMessageBox *) {
      shot(rig.wizard.get(), QStringLiteral("connection-network-changed"));
      // The change happened once: the Wi-Fi page's next scan is answered normally.
      rig.dev.edit([](rozir_sim::Script &sc) { sc.scanStatus = 0; });
      return QMessageBox::Ok;
    });

    // A scan that the device answers with status -8: the manager forgets that
    // Wi-Fi was up and reports the change.
    rig.dev.edit([](rozir_sim::Script &sc) { sc.scanStatus = -8; });
    rig.dm()->wifiProbe();
    QVERIFY(waitUntil([&] { return rig.boxes.count() == 2; }));
    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->wifi(); }));
    QCOMPARE(boxTexts(rig.boxes), (QStringList{ui(UiText::relayDetected), ui(UiText::networkChangeRestart)}));
    // Wi-Fi brought up again, the device neither reconnected nor checked again.
    QCOMPARE(requestsOf(rig.dev, NETCOM_REC_WIFI_INIT), 1);
    QCOMPARE(rig.dm()->wifiInitialisedForTesting(), 1);
    QCOMPARE(requestsOf(rig.dev, NETCOM_REC_HELLO), 0);
    QCOMPARE(cloud().requestsTo("/oauth2device/token").size(), tokens);
  }

  void silentCloudEndsTheWait_data() {
    QTest::addColumn<QString>("held");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<int>("mask");
    const QStringList detected{ui(UiText::relayDetected)};
    const QStringList lost{ui(UiText::networkErrorOccurred), ui(UiText::relayDetected)};
    QTest::newRow("device token") << "/oauth2device/token" << false << int(FirmwareUpdater::UpToDate) << detected
                                  << 8191;
    QTest::newRow("double MAC") << "/api/devicecheckdoublemac" << false << int(FirmwareUpdater::UpToDate) << detected
                                << 8191;
    QTest::newRow("firmware query") << "/api/getfirmwareinfo" << true << int(FirmwareUpdater::CheckFailed) << detected
                                    << 8191;
    QTest::newRow("firmware image") << QString::fromStdString(kFwPath) << true << int(FirmwareUpdater::DownloadFailed)
                                    << lost << 8191;
    QTest::newRow("firmware digest") << QString::fromStdString(kFwPath + ".md5") << true
                                     << int(FirmwareUpdater::DownloadFailed) << lost << 8191;
    // No location: the device gets the fallback's channel mask.
    QTest::newRow("location") << "/mgt/getipinfo" << false << int(FirmwareUpdater::UpToDate) << detected << 0x3FFF;
    // The location's own translation: the location stands.
    QTest::newRow("translation") << "/mgt/wificountrytranslation" << false << int(FirmwareUpdater::UpToDate) << detected
                                 << 8191;
  }

  // Each cloud call of the page, held unanswered in turn, ends as a failed one
  // once its bound has passed, and the page goes on to the Wi-Fi page.
  void silentCloudEndsTheWait() {
    QFETCH(QString, held);
    QFETCH(bool, offered);
    QFETCH(int, outcome);
    QFETCH(QStringList, boxes);
    QFETCH(int, mask);
    if (offered) cloud().offerFirmware(kFwPath, std::string(3000, '\x5a'));
    Reply hold;
    hold.hang = true;
    cloud().queueReply(held.toStdString(), hold);
    Rig rig(0, {}, [](rozir_sim::RozirDevice &d) { d.setItem(NETCOM_ITEM_NETW_CONFIG, {}); });
    WizardTimings t;
    t.cloudMs = 2000;
    rig.wizard->connection()->setTimingsForTesting(t);
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->wifi(); }, 20000));
    QVERIFY(!cloud().requestsTo(held.toStdString()).empty());
    QCOMPARE(int(rig.wizard->connection()->firmwareUpdater()->outcome()), outcome);
    QCOMPARE(boxTexts(rig.boxes), boxes);
    QCOMPARE(int(rig.storedCountry().channel_mask), mask);
    cloud().releaseHeld();
  }

  // The same at the program's own bound, for the location.
  void silentLocationAtTheRealBound() {
    Reply hold;
    hold.hang = true;
    cloud().queueReply("/mgt/getipinfo", hold);
    Rig rig(0, {}, [](rozir_sim::RozirDevice &d) { d.setItem(NETCOM_ITEM_NETW_CONFIG, {}); });
    rig.startAtConnection();
    DeviceConnectionPage *page = rig.wizard->connection();
    QVERIFY(waitUntil([&] { return page->step() == DeviceConnectionPage::Locating; }));
    // Real time on purpose: the page must still wait this close to its own bound.
    QTest::qWait(DeviceConnectionPage::cloudWaitMs - 5000);
    QCOMPARE(page->step(), DeviceConnectionPage::Locating);
    QCOMPARE(page->messageLabel()->text(), ui(UiText::relayConnectedWait));
    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->wifi(); }, 20000));
    QCOMPARE(rig.storedCountry().channel_mask, uint16_t(0x3FFF));
    cloud().releaseHeld();
  }

  void lateCloudReplyDoesNotLand() {
    // The location answer of a pass that a lost device ended arrives while the
    // next pass waits for its own: the device must get the later one.
    cloud().queueReply("/mgt/getipinfo", [] {
      Reply r = Reply::ok(R"({"wifi_country":"DE","channel_mask":1})");
      r.delayMs = 2500;
      return r;
    }());
    cloud().queueReply("/mgt/getipinfo", [] {
      Reply r = Reply::ok(R"({"wifi_country":"FR","channel_mask":8191})");
      r.delayMs = 5000;
      return r;
    }());
    Rig rig(0, {}, [](rozir_sim::RozirDevice &d) { d.setItem(NETCOM_ITEM_NETW_CONFIG, {}); });
    DeviceTimings t = fastTimings();
    t.connectBudgetMs = 8000;
    t.pingIntervalMs = 100;
    t.fwDonePauseMs = 20;
    rig.dm()->setTimingsForTesting(t);
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return cloud().requestsTo("/mgt/getipinfo").size() == 1; }));
    rig.dev.powerCycle();
    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->wifi(); }, 20000));
    QCOMPARE(cloud().requestsTo("/mgt/getipinfo").size(), size_t(2));
    QCOMPARE(boxTexts(rig.boxes), (QStringList{ui(UiText::connectionLostRestart), ui(UiText::relayDetected)}));
    QCOMPARE(QByteArray(rig.storedCountry().country), QByteArray("FR"));
    QCOMPARE(rig.storedCountry().channel_mask, uint16_t(8191));
  }

 private:
  static QByteArray cloudtestFormValue(const std::string &body, const QByteArray &key) {
    for (const QByteArray &pair : QByteArray::fromStdString(body).split('&')) {
      const qsizetype eq = pair.indexOf('=');
      if (eq >= 0 && pair.left(eq) == key) return QByteArray::fromPercentEncoding(pair.mid(eq + 1));
    }
    return QByteArray();
  }
};

QTEST_MAIN(ConnectionPageTest)
#include "connection_page_test.moc"
