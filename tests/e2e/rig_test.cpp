// The flows' rig reaches only its own stand-ins: the simulated Rozir, the local
// test cloud (also for the web hosts), the fixture host network and the injected
// in-use probe, with boxes answered from its script and pictures where a reviewer
// looks for them.
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "ApiManager.h"
#include "DeviceManager.h"
#include "GuiThreadSignal.h"
#include "IpFinder.h"
#include "LocalNetwManager.h"
#include "SafeMessageBox.h"
#include "WizardRig.h"
#include "WizardSettings.h"

using e2e::WizardRig;

class RigTest : public QObject {
  Q_OBJECT

 private slots:
  void standInsOnly() {
    WizardRig rig;
    DeviceManager *dm = rig.wizard().deviceManager();

    // The device: connected through the seam, with the simulated identity.
    GuiThreadSignal connected(dm, &DeviceManager::deviceConnected);
    dm->connectDevice();
    QVERIFY(connected.wait(WizardRig::kWaitMs));
    GuiThreadSignal ids(dm, &DeviceManager::deviceGotIDs);
    dm->getDeviceIDs();
    QVERIFY(ids.wait(WizardRig::kWaitMs));
    QCOMPARE(dm->deviceMac(false), QByteArray("70:ee:50:00:00:01"));

    // The cloud API over trusted TLS, and the web hosts on the same server.
    QSignalSpy done(rig.wizard().apiManager(), &ApiManager::completed);
    rig.wizard().apiManager()->ping();
    QVERIFY(done.wait(WizardRig::kWaitMs));
    QCOMPARE(done.first().first().toBool(), true);
    QNetworkReply *minVersion = rig.wizard().apiManager()->get(QNetworkRequest(WizardSettings::minVersionUrl()));
    QVERIFY(WizardRig::waitFor([minVersion] { return minVersion->isFinished(); }));
    QCOMPARE(minVersion->error(), QNetworkReply::NoError);
    QCOMPARE(minVersion->readAll().trimmed(), QByteArray("28000"));
    minVersion->deleteLater();
    QCOMPARE(rig.cloudPaths(), (QStringList{"/mgt/ping", "/TavenorThermostatWizard_MinVersion.txt"}));

    // The host network from the fixture files.
    netcom_ip_config_t host = {};
    LocalNetwManager reader;
    GuiThreadSignal read(&reader, &LocalNetwManager::completed);
    reader.readLocalConfig(&host, false);
    QVERIFY(read.wait(WizardRig::kWaitMs));
    QCOMPARE(read.first().first().toInt(), 0);
    const auto dotted = [](const uint8_t a[4]) {
      return QStringLiteral("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]);
    };
    QCOMPARE(dotted(host.address), QStringLiteral("192.168.77.23"));
    QCOMPARE(dotted(host.gateway), QStringLiteral("192.168.77.1"));

    // A finder made anywhere asks the rig's probe, which says what is taken.
    rig.setAddressesInUse({"192.168.77.24", "192.168.77.25"});
    IpFinder finder;
    GuiThreadSignal found(&finder, &IpFinder::ipfound);
    finder.findFreeIp(addressFromText("192.168.77.23"), addressFromText("255.255.255.0"));
    QVERIFY(found.wait(WizardRig::kWaitMs));
    finder.wait();
    QCOMPARE(addressText(found.first().first().value<uint32_t>()), QStringLiteral("192.168.77.26"));
    QCOMPARE(rig.probeCalls(), 3);

    // Boxes: answered by the script, recorded in order.
    rig.answer(QStringLiteral("second"), QMessageBox::No);
    QCOMPARE(SafeMessageBox::question(&rig.wizard(), "t", "first", dm), QMessageBox::Yes);
    QCOMPARE(SafeMessageBox::question(&rig.wizard(), "t", "the second one", dm), QMessageBox::No);
    QCOMPARE(rig.boxTexts(), (QStringList{"first", "the second one"}));

    // Files: a home of the rig's own, pictures in the build folder.
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), WizardRig::desktopDir());
    QVERIFY(WizardRig::desktopDir().startsWith(QDir::tempPath()));
    rig.start();
    const QString picture = rig.shot();
    QVERIFY(QFileInfo(picture).size() > 0);
    QVERIFY(picture.endsWith(QStringLiteral("/screens/standInsOnly/") + QFileInfo(picture).fileName()));
    QVERIFY(QFileInfo(picture).fileName().contains(QStringLiteral("-welcome")));
  }

  void cableUnpluggedAndBack() {
    WizardRig rig;
    DeviceManager *dm = rig.wizard().deviceManager();
    GuiThreadSignal connected(dm, &DeviceManager::deviceConnected);
    dm->connectDevice();
    QVERIFY(connected.wait(WizardRig::kWaitMs));

    // The next command finds the device gone; the window says so (and drops
    // every connection to the manager, this test's too).
    rig.unplug();
    dm->getDeviceIDs();
    QVERIFY(rig.waitForBoxes(1));
    QCOMPARE(rig.boxTexts(), QStringList{e2e::ui(UiText::connectionLostRestart)});

    // While unplugged a connection waits; plugged in again, it goes through.
    GuiThreadSignal again(dm, &DeviceManager::deviceConnected);
    const int before = rig.transportOpens();
    dm->connectDevice();
    QVERIFY(WizardRig::waitFor([&] { return rig.transportOpens() > before + 1; }));
    QCOMPARE(again.count(), 0);
    rig.plugIn();
    QVERIFY(again.wait(WizardRig::kWaitMs));
  }
};

QTEST_MAIN(RigTest)
#include "rig_test.moc"
