// Whole installations on the real window: the simulated Rozir, the local test
// cloud and the fixture host network, boxes answered as a user would. Each flow
// checks what the device stored, which cloud calls were made in which order,
// the files written and the texts shown.
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProgressBar>
#include <QTest>

#include <cstring>

#include "DesktopShortcut.h"
#include "DeviceManager.h"
#include "IPField.h"
#include "Installation.h"
#include "MfgTestPage.h"
#include "StaticIpWidget.h"
#include "WizardRig.h"
#include "WizardSettings.h"
#include "netcom_cmd_types.h"
#include "netcom_records.h"

// A text by its id, read once the rig has applied its language.
Q_DECLARE_METATYPE(const char **)

using namespace e2e;
using testcloud::Reply;

namespace {

const QString kHome = QStringLiteral("Tavenor-Home");
const QString kKey = QStringLiteral("correct horse battery");

netcom_netw_config_t storedNetwork(rozir_sim::RozirDevice &dev) {
  netcom_netw_config_t c = {};
  const auto entries = dev.item(NETCOM_ITEM_NETW_CONFIG);
  if (!entries.empty() && entries[0].size() == sizeof c) std::memcpy(&c, entries[0].data(), sizeof c);
  return c;
}

QByteArray ssidOf(const netcom_netw_config_t &c) {
  return QByteArray(reinterpret_cast<const char *>(c.ssid), c.ssid_len);
}
QByteArray keyOf(const netcom_netw_config_t &c) { return QByteArray(reinterpret_cast<const char *>(c.key), c.key_len); }

QString dotted(IPField *f) {
  QStringList parts;
  for (int i = 0; i < 4; ++i) parts << f->octet(i)->text();
  return parts.join(QLatin1Char('.')) == QLatin1String("...") ? QString() : parts.join(QLatin1Char('.'));
}

void networksAround(WizardRig &rig) {
  rig.device().edit([](rozir_sim::Script &s) {
    s.aps = {accessPoint(kHome.toUtf8(), kWpa2, 70), accessPoint("Neighbours", kWpa2, 40),
             accessPoint("Cafe Corner", kOpen, 30)};
  });
}

// Through the welcome page to the Wi-Fi page's list; there the cable comes out,
// the next scan finds the device gone, and the connection page is current again.
bool unpluggedOnWifiPage(WizardRig &rig, Installation &in) {
  if (!in.throughWelcome() || !in.scanShows(kHome)) return false;
  rig.unplug();
  child<QPushButton>(rig.wizard().wifi(), "searchButton")->click();
  if (!rig.waitForBoxes(2)) {
    in.failure = QStringLiteral("no connection-lost box");
    return false;
  }
  return in.reached(rig.wizard().connection(), "connection page again");
}

// The cloud refuses the association by address, so the user logs in.
void ipMatchRefused() { WizardRig::cloud().setReply("/api/associateifipmatch", Reply::error(33)); }

}  // namespace

class InstallerFlowsTest : public QObject {
  Q_OBJECT

 private slots:
  void happyPath_data() {
    QTest::addColumn<QString>("locale");
    QTest::newRow("en") << QStringLiteral("en_US");
    QTest::newRow("de") << QStringLiteral("de_DE");
  }

  void happyPath() {
    QFETCH(QString, locale);
    WizardRig::Options o;
    o.locale = locale;
    o.flow = QStringLiteral("happyPath");
    WizardRig rig(o);
    networksAround(rig);
    ipMatchRefused();
    rig.answer(ui(UiText::relayDetected), QMessageBox::Ok);
    Installation in(rig);

    QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
    QVERIFY2(in.join(kHome, kKey), qPrintable(in.failure));
    QVERIFY2(in.associateInDialog(QStringLiteral("owner@example.invalid"), QStringLiteral("pa55word")),
             qPrintable(in.failure));
    QVERIFY2(in.finish(true), qPrintable(in.failure));
    QVERIFY(rig.waitForQuit());

    // Texts: the one notice of the connection page, the final screen with the mail.
    QCOMPARE(rig.boxTexts(), QStringList{ui(UiText::relayDetected)});
    QCOMPARE(plain(child<QLabel>(w(rig).end(), "pageTitle")->text()), ui(UiText::congratulations));
    const QString final = child<QLabel>(w(rig).end(), "statusLabel")->text();
    QVERIFY2(final.startsWith(ui(UiText::relayOnline)), qPrintable(final));
    QVERIFY2(final.contains(QStringLiteral("owner@example.invalid")), qPrintable(final));
    QCOMPARE(rig.pagesEntered(), (QStringList{"welcomePage", "deviceConnectionPage", "wifiPage", "endPage"}));

    // The device: the chosen network and key, stored for its next start.
    const netcom_netw_config_t stored = storedNetwork(rig.device());
    QCOMPARE(ssidOf(stored), kHome.toUtf8());
    QCOMPARE(keyOf(stored), kKey.toUtf8());
    QCOMPARE(stored.static_config.address[0], uint8_t(0));  // DHCP
    const rozir_sim::Observed seen = rig.device().observed();
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(seen.lastJoin.ssid),
                        int(qstrnlen(reinterpret_cast<const char *>(seen.lastJoin.ssid), 32))),
             kHome.toUtf8());
    QCOMPARE(seen.fwChunks, 0);  // up to date: nothing flashed
    QCOMPARE(seen.boots, 1);

    // The cloud, in order: version and ping; the device's credentials (its token)
    // and duplicate MAC; firmware; location; the two modules, the address
    // match and the place; the user's login; the statistics at the end.
    QCOMPARE(rig.cloudPaths(), (QStringList{"/TavenorThermostatWizard_MinVersion.txt", "/mgt/ping",
                                            "/oauth2device/token", "/api/devicecheckdoublemac", "/api/getfirmwareinfo",
                                            "/mgt/getipinfo", "/mgt/wificountrytranslation", "/api/associatemodule",
                                            "/api/associatemodule", "/api/associateifipmatch", "/api/upsertplacefromip",
                                            "/oauth2/token", "/api/associatedevice", "/api/storestats"}));
    // A German run shows the German column, and Qt's German Finish.
    if (locale.startsWith(QLatin1String("de"))) {
      QCOMPARE(w(rig).end()->nextButtonText(), QStringLiteral("Abschließen"));
      QVERIFY(final.contains(QStringLiteral("Internet")));
      QVERIFY(!final.contains(QStringLiteral("has now access")));
    }

    const QStringList keys = rig.statsKeys();
    for (const char *key : {"System", "CurrentFw", "ApiIpInfo", "JoinTry"})
      QVERIFY2(keys.contains(QString::fromLatin1(key)), qPrintable(keys.join(QLatin1Char(' '))));

    // Files: the shortcut on the desktop, pointing at the web application.
    QFile shortcut(desktopShortcutPath());
    QVERIFY2(shortcut.open(QIODevice::ReadOnly), qPrintable(desktopShortcutPath()));
    QVERIFY(desktopShortcutPath().startsWith(WizardRig::desktopDir()));
    QCOMPARE(shortcut.readAll(), desktopShortcutContent(WizardSettings::webAppUrl().toUtf8().constData()));
  }

  // Newer firmware: downloaded, flashed, the device reboots into it, and the
  // connection runs a second pass that finds nothing more to do.
  void firmwareUpdateWithReboot() {
    WizardRig rig;
    networksAround(rig);
    std::string image(40 * 1024 + 123, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = char(i * 7 + 3);
    WizardRig::cloud().offerFirmware("/fw/rozir-41.bin", image);
    rig.device().edit([](rozir_sim::Script &s) {
      s.fwVersionAfterUpdate = 41;
      s.rebootAfterImage = true;
    });
    rig.answer(ui(UiText::updateDoneProceed), QMessageBox::Ok);
    Installation in(rig);
    QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
    QVERIFY2(in.waitOn([&] { return child<QWidget>(w(rig).connection(), "firmwareUpdater")->isVisible(); },
                       "firmware updater shown"),
             qPrintable(in.failure));
    rig.shot(QStringLiteral("firmware"));
    QVERIFY2(in.scanShows(kHome), qPrintable(in.failure));

    const rozir_sim::Observed seen = rig.device().observed();
    QVERIFY(seen.fwComplete);
    QCOMPARE(std::string(seen.fwImage.begin(), seen.fwImage.end()), image);
    QCOMPARE(seen.boots, 2);
    QCOMPARE(w(rig).deviceManager()->firmwareVersion(), uint8_t(41));
    // Only the second notice wording: the update is done.
    QCOMPARE(rig.boxTexts(), QStringList{ui(UiText::updateDoneProceed)});
    // One firmware question and one download with its checksum; both passes
    // check the credentials and the MAC.
    const QStringList paths = rig.cloudPaths({"/mgt/ping"});
    QCOMPARE(paths.count("/api/getfirmwareinfo"), 1);
    QCOMPARE(paths.count("/fw/rozir-41.bin"), 1);
    QCOMPARE(paths.count("/fw/rozir-41.bin.md5"), 1);
    QCOMPARE(paths.count("/api/devicecheckdoublemac"), 2);
    QVERIFY(paths.indexOf("/fw/rozir-41.bin") < paths.lastIndexOf("/api/devicecheckdoublemac"));
    QCOMPARE(paths.count("/mgt/getipinfo"), 1);
  }

  // Closing the window while the image goes into the device: the quit waits
  // for the transfer's end, the page says so, then the quit sequence runs.
  void closeDuringFirmwareTransfer() {
    WizardRig rig;
    const std::string image = offerFirmwareWithReboot(rig, 96 * 1024);
    size_t sentAtQuit = 0;
    QObject::connect(&w(rig), &TavenorWizard::quitApp, [&] { sentAtQuit = rig.device().observed().fwImage.size(); });
    Installation in(rig);
    QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
    QWidget *updater = child<QWidget>(w(rig).connection(), "firmwareUpdater");
    QVERIFY2(in.waitOn([&] { return updater->isVisible(); }, "transfer under way"), qPrintable(in.failure));
    // The bar turns from busy into the transfer's progress.
    QProgressBar *bar = child<QProgressBar>(updater, "firmwareProgressBar");
    QVERIFY2(in.waitOn([&] { return bar->maximum() == int(image.size()) && bar->value() > 0; }, "progress"),
             qPrintable(in.failure));
    rig.shot(QStringLiteral("firmware-progress"));

    w(rig).close();
    const size_t sentAtClose = rig.device().observed().fwImage.size();
    QVERIFY2(sentAtClose < image.size(), "the transfer ended before the close: no test");
    QVERIFY(!rig.quitEmitted());
    QVERIFY2(in.waitOn(
                 [&] { return child<QLabel>(updater, "firmwareStatusLabel")->text().contains(ui(UiText::pleaseWait)); },
                 "the updater tells the user to wait"),
             qPrintable(in.failure));
    rig.shot(QStringLiteral("firmware-closing"));

    QVERIFY(rig.waitForQuit());
    QCOMPARE(sentAtQuit, image.size());  // the whole image was in the device first
    const rozir_sim::Observed seen = rig.device().observed();
    QVERIFY(seen.fwComplete);
    QCOMPARE(std::string(seen.fwImage.begin(), seen.fwImage.end()), image);
    QCOMPARE(rig.cloudPaths().count("/api/storestats"), 1);
    QVERIFY(rig.boxes().isEmpty());
  }

  // The cloud says the MAC is taken twice over: the device gets a new one and the
  // checks run again with it.
  void duplicateMacChanged() {
    WizardRig rig;
    networksAround(rig);
    WizardRig::cloud().queueReply("/api/devicecheckdoublemac",
                                  Reply::ok(R"({"change_mac":true,"new_device_id":"70:ee:50:00:0a:bc"})"));
    rig.answer(ui(UiText::relayDetected), QMessageBox::Ok);
    Installation in(rig);
    QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
    QVERIFY2(in.scanShows(kHome), qPrintable(in.failure));

    const auto mac = rig.device().item(NETCOM_ITEM_MAC);
    QVERIFY(!mac.empty());
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(mac[0].data()), int(mac[0].size())),
             QByteArray("70:ee:50:00:0a:bc"));
    QCOMPARE(w(rig).deviceManager()->deviceMac(false), QByteArray("70:ee:50:00:0a:bc"));
    QVERIFY(child<QLabel>(w(rig).wifi(), "macLabel")->text().contains(QStringLiteral("70:ee:50:00:0a:bc")));
    const QStringList paths = rig.cloudPaths({"/mgt/ping"});
    const int first = paths.indexOf("/api/devicecheckdoublemac");
    QCOMPARE(paths.mid(first, 3),
             (QStringList{"/api/devicecheckdoublemac", "/oauth2device/token", "/api/devicecheckdoublemac"}));
    // The second pass asks for the device's token with the new identity.
    const auto tokens = rig.cloudRequests("/oauth2device/token");
    QCOMPARE(tokens.size(), size_t(2));
    QVERIFY(!QByteArray::fromPercentEncoding(QByteArray::fromStdString(tokens[0].body)).contains("70:ee:50:00:0a:bc"));
    QVERIFY(QByteArray::fromPercentEncoding(QByteArray::fromStdString(tokens[1].body)).contains("70:ee:50:00:0a:bc"));
    w(rig).close();
    QVERIFY(rig.waitForQuit());
    QVERIFY(rig.statsKeys().contains(QStringLiteral("ChangeMac")));
  }

  // The cloud refuses the device's credentials: the box, then the quit with the
  // statistics; nothing more is asked of the cloud or the device.
  void deviceGrantRefused() {
    WizardRig rig;
    WizardRig::cloud().setReply("/oauth2device/token", Reply::json(R"({"error":"invalid_client"})", 400));
    Installation in(rig);
    QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
    QVERIFY(rig.waitForQuit());
    QCOMPARE(rig.boxTexts(), QStringList{ui(UiText::deviceAuthenticationFailed)});
    QCOMPARE(rig.boxes()[0].icon, QMessageBox::Critical);
    // The quit tries to upload the statistics, but the device's token is
    // refused again, so no upload and no further call follows.
    QCOMPARE(rig.cloudPaths({"/mgt/ping"}),
             (QStringList{"/TavenorThermostatWizard_MinVersion.txt", "/oauth2device/token", "/oauth2device/token"}));
    QCOMPARE(rig.pagesEntered(), (QStringList{"welcomePage", "deviceConnectionPage"}));
    QCOMPARE(rig.device().observed().wifiOn, false);
  }

  // No address from DHCP (also after the retry without power saving): the
  // static settings, prefilled from the computer with a free address proposed,
  // joined and saved.
  void dhcpFailureToStaticSettings_data() {
    QTest::addColumn<QString>("locale");
    QTest::newRow("en") << QStringLiteral("en_US");
    QTest::newRow("de") << QStringLiteral("de_DE");
  }

  void dhcpFailureToStaticSettings() {
    QFETCH(QString, locale);
    WizardRig::Options o;
    o.locale = locale;
    WizardRig rig(o);
    networksAround(rig);
    rig.device().edit([](rozir_sim::Script &s) { s.dhcpStatus = -1; });
    rig.setAddressesInUse({"192.168.77.24", "192.168.77.25"});
    rig.answer(ui(UiText::relayDetected), QMessageBox::Ok);
    Installation in(rig);
    QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
    QVERIFY2(in.join(kHome, kKey), qPrintable(in.failure));

    StaticIpWidget *panel = child<StaticIpWidget>(w(rig).wifi(), "staticIpWidget");
    QVERIFY(panel);
    QVERIFY2(in.waitOn([&] { return panel->isVisible() && !dotted(panel->ipField).isEmpty(); }, "static panel"),
             qPrintable(in.failure));
    rig.shot(QStringLiteral("wifi-static"));
    QCOMPARE(child<QLabel>(w(rig).wifi(), "infoLabel")->text(), ui(UiText::noDhcpEnterStatic));
    QCOMPARE(dotted(panel->ipField), QStringLiteral("192.168.77.26"));
    QCOMPARE(dotted(panel->netmaskField), QStringLiteral("255.255.255.0"));
    QCOMPARE(dotted(panel->gatewayField), QStringLiteral("192.168.77.1"));
    QCOMPARE(dotted(panel->dns1Field), QStringLiteral("8.8.8.8"));
    QCOMPARE(rig.probeCalls(), 3);

    QPushButton *connect = child<QPushButton>(w(rig).wifi(), "connectButton");
    QVERIFY(connect->isEnabled());
    // The user prefers another address and types it over the proposal, its
    // first octet selected by a double click; the keys go where the focus is.
    QApplication::setActiveWindow(&w(rig));
    QVERIFY(QTest::qWaitForWindowActive(&w(rig)));
    QTest::mouseDClick(panel->ipField->octet(0), Qt::LeftButton);
    QCOMPARE(panel->ipField->octet(0)->selectedText(), QStringLiteral("192"));
    for (const QChar c : QStringLiteral("192.168.77.40"))
      QTest::keyClick(QApplication::focusWidget(), char(c.unicode()));
    QCOMPARE(dotted(panel->ipField), QStringLiteral("192.168.77.40"));
    QVERIFY(connect->isEnabled());
    // A gateway outside the subnet is refused before anything reaches the device.
    const auto setGateway = [&](const QStringList &octets) {
      for (int i = 0; i < 4; ++i) panel->gatewayField->octet(i)->setText(octets[i]);
    };
    setGateway({"10", "0", "0", "5"});
    connect->click();
    QCOMPARE(panel->statusLabel->text(), ui(UiText::defaultGatewayLabel) + ' ' + ui(UiText::gatewayOutsideSubnet));
    QVERIFY(!connect->isEnabled());
    rig.shot(QStringLiteral("wifi-static-refused"));
    setGateway({"192", "168", "77", "1"});
    QVERIFY(connect->isEnabled());
    connect->click();
    QVERIFY2(in.reached(w(rig).end(), "end page"), qPrintable(in.failure));

    const netcom_netw_config_t stored = storedNetwork(rig.device());
    QCOMPARE(ssidOf(stored), kHome.toUtf8());
    QCOMPARE(keyOf(stored), kKey.toUtf8());
    const netcom_ip_config_t &ip = stored.static_config;
    QCOMPARE(QString::asprintf("%d.%d.%d.%d", ip.address[0], ip.address[1], ip.address[2], ip.address[3]),
             QStringLiteral("192.168.77.40"));
    QCOMPARE(QString::asprintf("%d.%d.%d.%d", ip.gateway[0], ip.gateway[1], ip.gateway[2], ip.gateway[3]),
             QStringLiteral("192.168.77.1"));
    QCOMPARE(rig.boxTexts(), QStringList{ui(UiText::relayDetected)});
  }

  // The device joined but its check failed: by class, the static settings with
  // the reason, or a box and back to the list. Nothing is saved.
  // The panel's texts are those of the rig's language: the rows name them by id.
  void checkFailureClasses_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<const char **>("panelText");  // null: a box instead
    QTest::addColumn<QString>("boxText");
    QTest::addColumn<QString>("proposed");  // the address the panel proposes
    // What the panel says once its own settings failed the check too.
    QTest::addColumn<const char **>("retryLabel");
    QTest::addColumn<const char **>("retryReason");

    const char **none = nullptr;
    QTest::newRow("no address") << -26 << "en_US" << &UiText::noDhcpEnterStatic << QString() << "192.168.77.24"
                                << &UiText::ipAddressLabel << &UiText::staticConfigFailed;
    QTest::newRow("gateway") << -20 << "de_DE" << &UiText::gatewayUnreachable << QString() << "192.168.77.51"
                             << &UiText::defaultGatewayLabel << &UiText::gatewayUnreachable;
    QTest::newRow("dns") << -21 << "ru_RU" << &UiText::dnsUnreachable << QString() << "192.168.77.51"
                         << &UiText::primaryDnsLabel << &UiText::dnsUnreachable;
    for (int code : {-25, -24, -22})
      QTest::addRow("cloud %d", code) << code << "en_US" << none << ui(UiText::cloudServicesUnreachable) << QString()
                                      << none << none;
    QTest::newRow("unknown") << -7 << "en_US" << none
                             << ui(UiText::unknownErrorPrefix) + "-7" + ui(UiText::errorOccurredAdvice) << QString()
                             << none << none;
  }

  void checkFailureClasses() {
    QFETCH(int, code);
    QFETCH(QString, locale);
    QFETCH(const char **, panelText);
    QFETCH(QString, boxText);
    QFETCH(QString, proposed);
    QFETCH(const char **, retryLabel);
    QFETCH(const char **, retryReason);
    WizardRig::Options o;
    o.flow = QStringLiteral("checkFailure") + QString::number(code);
    o.locale = locale;
    WizardRig rig(o);
    networksAround(rig);
    rig.device().edit([code](rozir_sim::Script &s) {
      s.checkStatus = code;
      // What the device got from DHCP, on the computer's subnet.
      s.dhcpConfig = {{192, 168, 77, 50}, {255, 255, 255, 0}, {192, 168, 77, 1}, {192, 168, 77, 1}, {0, 0, 0, 0}};
    });
    rig.answer(ui(UiText::relayDetected), QMessageBox::Ok);
    Installation in(rig);
    QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
    QVERIFY2(in.join(kHome, kKey), qPrintable(in.failure));

    if (panelText) {
      StaticIpWidget *panel = child<StaticIpWidget>(w(rig).wifi(), "staticIpWidget");
      QVERIFY2(in.waitOn([&] { return panel->isVisible() && !dotted(panel->ipField).isEmpty(); }, "static panel"),
               qPrintable(in.failure));
      rig.shot(QStringLiteral("wifi-static"));
      QCOMPARE(child<QLabel>(w(rig).wifi(), "infoLabel")->text(), ui(*panelText));
      QCOMPARE(dotted(panel->ipField), proposed);
      QCOMPARE(rig.boxTexts(), QStringList{ui(UiText::relayDetected)});
      // The device fails its check with the panel's settings as well: the panel
      // says so at the field concerned.
      QPushButton *connect = child<QPushButton>(w(rig).wifi(), "connectButton");
      QVERIFY(connect->isEnabled());
      connect->click();
      QVERIFY2(in.waitOn([&] { return !panel->statusLabel->text().isEmpty() && connect->isEnabled(); },
                         "the panel's verdict"),
               qPrintable(in.failure));
      rig.shot(QStringLiteral("wifi-static-check-failed"));
      QCOMPARE(panel->statusLabel->text(), ui(*retryLabel) + QLatin1Char(' ') + ui(*retryReason));
      QCOMPARE(rig.boxTexts(), QStringList{ui(UiText::relayDetected)});
    } else {
      QVERIFY(rig.waitForBoxes(2));
      QCOMPARE(rig.boxTexts(), (QStringList{ui(UiText::relayDetected), boxText}));
      QCOMPARE(rig.boxes()[1].icon, QMessageBox::Warning);
      QListWidget *list = child<QListWidget>(w(rig).wifi(), "wifiList");
      QVERIFY(in.waitOn([&] { return list->isVisible() && list->isEnabled() && !list->currentItem(); }, "list"));
      rig.shot(QStringLiteral("wifi-after-check"));
    }
    QCOMPARE(w(rig).currentPage(), static_cast<WizardPage *>(w(rig).wifi()));
    QCOMPARE(storedNetwork(rig.device()).ssid_len, uint8_t(0));
    // Closing uploads the statistics, with the computer's own check of the
    // device's server (a loopback target here).
    w(rig).close();
    QVERIFY(rig.waitForQuit());
    QVERIFY2(rig.statsKeys().contains(QStringLiteral("NetcomConnectivityCheck")),
             qPrintable(rig.statsKeys().join(' ')));
  }

  // A Rozir that already works on a stored network: the user keeps it and goes
  // straight to the final step, past the Wi-Fi page.
  void storedNetworkKept() {
    WizardRig rig;
    netcom_netw_config_t c = {};
    std::memcpy(c.ssid, "Old-Home", 8);
    c.ssid_len = 8;
    std::memcpy(c.key, "old secret key", 14);
    c.key_len = 14;
    c.security = kWpa2;
    c.power_save = 1;
    rig.device().setItem(NETCOM_ITEM_NETW_CONFIG, {rozir_sim::Bytes(reinterpret_cast<uint8_t *>(&c),
                                                                    reinterpret_cast<uint8_t *>(&c) + sizeof c)});
    rig.answer(ui(UiText::validConfigOverwriteQuestion), QMessageBox::No);
    Installation in(rig);
    QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
    QVERIFY2(in.finish(false), qPrintable(in.failure));
    QVERIFY(rig.waitForQuit());
    QCOMPARE(rig.boxTexts(), QStringList{ui(UiText::validConfigOverwriteQuestion)});
    QCOMPARE(rig.pagesEntered(), (QStringList{"welcomePage", "deviceConnectionPage", "endPage"}));
    // The stored network was tested, and is still the one stored.
    QCOMPARE(ssidOf(storedNetwork(rig.device())), QByteArray("Old-Home"));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(rig.device().observed().lastJoin.ssid)), QByteArray("Old-Home"));
    QVERIFY(!QFile::exists(desktopShortcutPath()));  // the box was cleared
  }

  // The device reports that its network interface changed (status -8) during a
  // scan: the connection page tells the user and brings the Wi-Fi page back
  // without connecting the device again.
  void networkInterfaceChanged() {
    WizardRig rig;
    networksAround(rig);
    rig.answer(ui(UiText::relayDetected), QMessageBox::Ok);
    Installation in(rig);
    QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
    QVERIFY2(in.scanShows(kHome), qPrintable(in.failure));
    const int opens = rig.transportOpens();

    rig.device().edit([](rozir_sim::Script &s) { s.scanStatus = -8; });
    rig.whileOpen(
        ui(UiText::networkChangeRestart), [&] { rig.device().edit([](rozir_sim::Script &s) { s.scanStatus = 0; }); },
        QMessageBox::Ok);
    child<QPushButton>(w(rig).wifi(), "searchButton")->click();
    QVERIFY(rig.waitForBoxes(2));
    QCOMPARE(rig.boxes()[1].text, ui(UiText::networkChangeRestart));
    QVERIFY2(in.scanShows(kHome), qPrintable(in.failure));
    QCOMPARE(rig.pagesEntered(),
             (QStringList{"welcomePage", "deviceConnectionPage", "wifiPage", "deviceConnectionPage", "wifiPage"}));
    QCOMPARE(rig.transportOpens(), opens);  // the same link, no new connection
    QCOMPARE(rig.cloudPaths().count("/oauth2device/token"), 1);
  }

  // The manufacturing station: no version or cloud check on the welcome page,
  // no notice on the connection page, Wi-Fi initialised for the test page.
  void manufacturingModeReachesTheTestPage() {
    WizardRig::Options o;
    o.mode = 1;
    WizardRig rig(o);
    Installation in(rig);
    QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
    QVERIFY2(in.reached(w(rig).mfgTest(), "test page"), qPrintable(in.failure));
    QVERIFY(rig.boxes().isEmpty());
    QVERIFY(rig.device().observed().wifiOn);
    const QStringList paths = rig.cloudPaths();
    QVERIFY(!paths.contains("/TavenorThermostatWizard_MinVersion.txt"));
    QVERIFY(!paths.contains("/mgt/ping"));
    QCOMPARE(rig.pagesEntered(), (QStringList{"welcomePage", "deviceConnectionPage", "mfgTestPage"}));
  }

  // The cable comes out on the Wi-Fi page: the next command finds the device
  // gone, the box says so, and the installation starts again at the connection
  // page, which waits until the device is back.
  void deviceUnpluggedOnWifiPage() {
    WizardRig rig;
    networksAround(rig);
    rig.answer(ui(UiText::relayDetected), QMessageBox::Ok);
    rig.answer(ui(UiText::relayDetected), QMessageBox::Ok);
    Installation in(rig);
    QVERIFY2(unpluggedOnWifiPage(rig, in), qPrintable(in.failure));
    QCOMPARE(rig.boxes()[1].text, ui(UiText::connectionLostRestart));
    QCOMPARE(rig.boxes()[1].page, QStringLiteral("wifiPage"));
    // Waiting for the device: it keeps trying the transport.
    const int opens = rig.transportOpens();
    QVERIFY(WizardRig::waitFor([&] { return rig.transportOpens() > opens + 2; }));
    rig.shot(QStringLiteral("deviceConnection-waiting"));
    QCOMPARE(w(rig).currentPage(), static_cast<WizardPage *>(w(rig).connection()));

    rig.plugIn();
    QVERIFY2(in.scanShows(kHome), qPrintable(in.failure));
    QCOMPARE(rig.boxTexts(),
             (QStringList{ui(UiText::relayDetected), ui(UiText::connectionLostRestart), ui(UiText::relayDetected)}));
    QCOMPARE(rig.pagesEntered(),
             (QStringList{"welcomePage", "deviceConnectionPage", "wifiPage", "deviceConnectionPage", "wifiPage"}));
    // The restart asked the cloud again for the device, not for the welcome checks.
    QCOMPARE(rig.cloudPaths().count("/TavenorThermostatWizard_MinVersion.txt"), 1);
    QCOMPARE(rig.cloudPaths().count("/api/devicecheckdoublemac"), 2);
  }

  // The cable comes out on the Wi-Fi page and another Rozir goes in, whose
  // credentials the cloud refuses: the restarted connection page reports it,
  // and the wizard shows the box and ends, as on a first connection.
  void deviceGrantRefusedAfterRestart() {
    WizardRig rig;
    networksAround(rig);
    rig.answer(ui(UiText::relayDetected), QMessageBox::Ok);
    Installation in(rig);
    QVERIFY2(unpluggedOnWifiPage(rig, in), qPrintable(in.failure));
    const char other[] = "70:ee:50:65:43:21";
    rig.device().setItem(NETCOM_ITEM_MAC, {rozir_sim::Bytes(other, other + std::strlen(other))});
    WizardRig::cloud().setReply("/oauth2device/token", Reply::json(R"({"error":"invalid_client"})", 400));
    rig.plugIn();

    QVERIFY2(rig.waitForQuit(), qPrintable(rig.boxTexts().join(QStringLiteral(" | "))));
    rig.shot(QStringLiteral("deviceConnection-refused"));
    QCOMPARE(rig.boxTexts(), (QStringList{ui(UiText::relayDetected), ui(UiText::connectionLostRestart),
                                          ui(UiText::deviceAuthenticationFailed)}));
    QCOMPARE(rig.boxes()[2].icon, QMessageBox::Critical);
    QCOMPARE(rig.boxes()[2].page, QStringLiteral("deviceConnectionPage"));
    QCOMPARE(rig.pagesEntered(),
             (QStringList{"welcomePage", "deviceConnectionPage", "wifiPage", "deviceConnectionPage"}));
    // The refused token was the new device's.
    const auto tokens = rig.cloudRequests("/oauth2device/token");
    QVERIFY(tokens.size() >= 2);
    QVERIFY(QByteArray::fromPercentEncoding(QByteArray::fromStdString(tokens[1].body)).contains(other));
  }

 private:
  static InstallerWizard &w(WizardRig &rig) { return rig.wizard(); }
};

QTEST_MAIN(InstallerFlowsTest)
#include "installer_flows_test.moc"
