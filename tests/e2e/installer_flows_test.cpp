// Whole installations on the real window: the simulated Rozir, the local test
// cloud and the fixture host network, boxes answered as a user would. Each flow
// checks what the device stored, which cloud calls were made in which order,
// the files written and the texts shown.
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProgressBar>
#include <QTest>

#include <cstring>

#include "DesktopShortcut.h"
#include "DeviceManager.h"
#include "Installation.h"
#include "WizardRig.h"
#include "WizardSettings.h"
#include "netcom_cmd_types.h"
#include "netcom_records.h"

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

QByteArray ssidOf(const netcom_netw_config_t &c) { return QByteArray(reinterpret_cast<const char *>(c.ssid), c.ssid_len); }
QByteArray keyOf(const netcom_netw_config_t &c) { return QByteArray(reinterpret_cast<const char *>(c.key), c.key_len); }

void networksAround(WizardRig &rig) {
  rig.device().edit([](rozir_sim::Script &s) {
    s.aps = {accessPoint(kHome.toUtf8(), kWpa2, 70), accessPoint("Neighbours", kWpa2, 40),
             accessPoint("Cafe Corner", kOpen, 30)};
  });
}

// The cloud refuses the association by address, so the user logs in.
void ipMatchRefused() { WizardRig::cloud().setReply("/api/associateifipmatch", Reply::error(33)); }

}  // namespace

class InstallerFlowsTest : public QObject {
  Q_OBJECT

 private slots:
  void happyPath() {
    WizardRig rig;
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
    QCOMPARE(rig.pagesEntered(),
             (QStringList{"welcomePage", "deviceConnectionPage", "wifiPage", "endPage"}));

    // The device: the chosen network and key, stored for its next start.
    const netcom_netw_config_t stored = storedNetwork(rig.device());
    QCOMPARE(ssidOf(stored), kHome.toUtf8());
    QCOMPARE(keyOf(stored), kKey.toUtf8());
    QCOMPARE(stored.static_config.address[0], uint8_t(0));  // DHCP
    const rozir_sim::Observed seen = rig.device().observed();
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(seen.lastJoin.ssid), int(qstrnlen(reinterpret_cast<const char *>(seen.lastJoin.ssid), 32))), kHome.toUtf8());
    QCOMPARE(seen.fwChunks, 0);  // up to date: nothing flashed
    QCOMPARE(seen.boots, 1);

    // The cloud, in order: version and ping; the device's credentials (its token)
    // and duplicate MAC; firmware; location; the two modules, the address
    // match and the place; the user's login; the statistics at the end.
    QCOMPARE(rig.cloudPaths(),
             (QStringList{"/TavenorThermostatWizard_MinVersion.txt", "/mgt/ping", "/oauth2device/token",
                          "/api/devicecheckdoublemac", "/api/getfirmwareinfo", "/mgt/getipinfo",
                          "/mgt/wificountrytranslation", "/api/associatemodule", "/api/associatemodule",
                          "/api/associateifipmatch", "/api/upsertplacefromip", "/oauth2/token",
                          "/api/associatedevice", "/api/storestats"}));
    const QStringList keys = rig.statsKeys();
    for (const char *key : {"System", "CurrentFw", "ApiIpInfo", "JoinTry"})
      QVERIFY2(keys.contains(QString::fromLatin1(key)), qPrintable(keys.join(QLatin1Char(' '))));

    // Files: the shortcut on the desktop, pointing at the web application.
    QFile shortcut(desktopShortcutPath());
    QVERIFY2(shortcut.open(QIODevice::ReadOnly), qPrintable(desktopShortcutPath()));
    QVERIFY(desktopShortcutPath().startsWith(WizardRig::desktopDir()));
    QCOMPARE(shortcut.readAll(), desktopShortcutContent(WizardSettings::webAppUrl().toUtf8().constData()));
  }

 private:
  static InstallerWizard &w(WizardRig &rig) { return rig.wizard(); }
};

QTEST_MAIN(InstallerFlowsTest)
#include "installer_flows_test.moc"
