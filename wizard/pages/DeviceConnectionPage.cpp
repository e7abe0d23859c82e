/*
 * Takes a connected device through a fixed chain: read its IDs, ask the cloud for the grant and
 * for double MACs (possibly changing the MAC and reading the IDs again), update the firmware,
 * write location data got from the IP or from the system country, then test the stored network
 * configuration and route. Each handler first checks `current` through goesOn(), then sets the
 * next step before issuing the next device command or cloud call, so only the reply that belongs
 * to that step is acted on. Device signals go through connectAcross() or crossThreadSlot().
 * ApiManager::completed is connected just before each cloud call and cut in its handler, so one
 * handler at a time receives it. Each cloud call is bounded by cloudWait. dropPending() and the
 * `pass` counter void whatever an earlier entry left running. A message box that returns NoButton
 * ends the handler, and after any box the step is checked again before going on.
 */
#include "DeviceConnectionPage.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTimer>

#include "AddressUtils.h"
#include "ApiManager.h"
#include "CloudWait.h"
#include "DeviceManager.h"
#include "FirmwareUpdater.h"
#include "InstallerWizard.h"
#include "LogManager.h"
#include "MfgTestPage.h"
#include "ModulesManager.h"
#include "QueuedCall.h"
#include "SafeMessageBox.h"
#include "UiTexts.h"

namespace {

// Turns the UTF-8 text constants of UiText into QString for labels and boxes.
QString ui(const char *text) { return QString::fromUtf8(text); }

}  // namespace

const QString DeviceConnectionPage::mfgFirmwareUpdatedNotice = QStringLiteral(
    "Base firmware updated. To update modules over the air, ensure RF Mode \"Normal\" and either 868MHz or "
    "915MHz band is selected in the next screen (RF tab). Update over the air need at least 1h30 per module.");

DeviceConnectionPage::DeviceConnectionPage(DeviceManager *device, ApiManager *api, LogManager *log, QWidget *parent)
    : InstallerPage(parent), deviceManager(device), apiManager(api), logManager(log) {
  setObjectName(QStringLiteral("deviceConnectionPage"));
  buildLayout(false, false);
  setTitle(ui(UiText::connectRelayUsb));
  // A cloud that never answers a call: the step goes on as after a failed one.
  cloudWait = new CloudWait(api, this);
  // The updater lives as long as the page: these two are made once.
  connect(updater, &FirmwareUpdater::started, this, &DeviceConnectionPage::fwUpdateStarted);
  connect(updater, &FirmwareUpdater::completed, this, &DeviceConnectionPage::fwUpdateDone);
}

QLayout *DeviceConnectionPage::createContent() {
  content = new QVBoxLayout;
  message = new QLabel;
  message->setObjectName(QStringLiteral("messageLabel"));
  message->setTextFormat(Qt::RichText);
  message->setWordWrap(true);
  status = new QLabel;
  status->setObjectName(QStringLiteral("connectionStatusLabel"));
  status->setWordWrap(true);
  busy = new QProgressBar;
  busy->setObjectName(QStringLiteral("busyBar"));
  // A 0..0 range makes QProgressBar show an endless busy animation instead of a percentage.
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  updater = new FirmwareUpdater(deviceManager, apiManager, logManager, this);
  updater->hide();

  content->addStretch(2);
  content->addWidget(message, 1, Qt::AlignTop);
  content->addWidget(status, 0, Qt::AlignTop);
  content->addStretch(2);
  content->addWidget(busy, 0, Qt::AlignBottom);
  content->addWidget(updater, 0, Qt::AlignBottom);
  return content;
}

bool DeviceConnectionPage::isMfg() const {
  InstallerWizard *w = installerWizard();
  return w && w->isMfgMode();
}

bool DeviceConnectionPage::isMacText(const QString &text) {
  // Compiled once. Anchored, so the whole text must be six hex pairs joined by colons:
  // "0a:1B:2c:3D:4e:5F" matches, while "0a-1b-2c-3d-4e-5f" or the same text with a trailing space
  // does not.
  static const QRegularExpression mac(
      QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}")));
  return mac.match(text).hasMatch();
}

QMessageBox::StandardButton DeviceConnectionPage::inform(const QString &text) {
  // Only Ok is offered, so callers read a NoButton result as the box closing without the user's
  // answer, and they stop there.
  return SafeMessageBox::information(this, ui(UiText::wizardTitle), text, deviceManager, QMessageBox::Ok,
                                     QMessageBox::NoButton);
}

void DeviceConnectionPage::setTimingsForTesting(const WizardTimings &timings) {
  cloudWait->setTimingsForTesting(timings);
  updater->setTimingsForTesting(timings);
}

void DeviceConnectionPage::waitForCloud(Step step) {
  // If the reply came synchronously inside the call, its handler has already moved `current` on,
  // and watching lastCall() would bound a call that has already finished.
  if (current == step) cloudWait->watchCall(apiManager->lastCall());
}

bool DeviceConnectionPage::goesOn(Step step) const { return current == step && !quitting(); }

void DeviceConnectionPage::dropPending() {
  cloudWait->stop();
  // Cuts every link from both managers to this page, including the config-test and routing links,
  // so a new pass starts with none left over.
  disconnect(deviceManager, nullptr, this, nullptr);
  disconnect(apiManager, nullptr, this, nullptr);
  // A call of the last pass must not report to this one.
  apiManager->abandonCalls();
}

void DeviceConnectionPage::connectDeviceSignals() {
  // The manager emits on its command thread, and the page cuts these links
  // while it may: each is a cross-thread slot.
  connectAcross(deviceManager, &DeviceManager::deviceConnected, this, &DeviceConnectionPage::deviceConnected);
  connectAcross(deviceManager, &DeviceManager::deviceGotIDs, this, &DeviceConnectionPage::deviceGotIDs);
  connectAcross(deviceManager, &DeviceManager::netwFoundConfig, this, &DeviceConnectionPage::testNetwConfig);
  connect(deviceManager, &DeviceManager::deviceGeoInfoSet, this, crossThreadSlot([this] {
            if (!goesOn(WritingGeoInfo)) return;
            current = ReadingConfig;
            // Its answer comes as netwFoundConfig, which testNetwConfig() handles in
            // ReadingConfig.
            deviceManager->getNetwConfig();
          }));
}

void DeviceConnectionPage::enterPage() {
  // Entered again after a lost device: whatever the last pass waited for is void,
  // and an image transfer it ran was cut.
  dropPending();
  // The reconnect timer in fwUpdateDone() and the deferred notice in handleNetwInterfaceChange()
  // capture this number and do nothing once it has changed.
  ++pass;
  // The MAC-change budget counts per entry, so a re-entered page gets maxMacChanges changes again.
  macChanges = 0;
  // The quit waited for the transfer and has run now, or the program is
  // quitting anyway: nothing starts again.
  if (updater->transferAbandoned() || quitting()) {
    current = Idle;
    WizardPage::enterPage();
    return;
  }
  // The device signals are connected before connectDevice(), so an early deviceConnected is not
  // missed.
  connectDeviceSignals();
  showWaitingState();
  current = Connecting;
  deviceManager->connectDevice();
  WizardPage::enterPage();
}

void DeviceConnectionPage::showWaitingState() {
  content->setStretch(0, 2);
  message->setText(QStringLiteral("<img src=\"%1\" />").arg(imagePath(QStringLiteral("HBXPlugIn.png"))));
  message->setAlignment(Qt::AlignCenter);
  showWidget(status);
  hideWidget(busy);
  hideWidget(updater);
}

void DeviceConnectionPage::showConnectedState() {
  content->setStretch(0, 0);
  message->setText(ui(UiText::relayConnectedWait));
  message->setAlignment(Qt::Alignment());
  hideWidget(status);
  showWidget(busy);
  hideWidget(updater);
}

// ---- Connection, identity and credentials ----

void DeviceConnectionPage::deviceConnected() {
  // Reconnecting is accepted too: after a firmware update the chain restarts from ReadingIds, so
  // the grant and MAC checks run again and the double-MAC call sends the new firmware version.
  if ((current != Connecting && current != Reconnecting) || quitting()) return;
  showConnectedState();
  current = ReadingIds;
  deviceManager->getDeviceIDs();
}

void DeviceConnectionPage::deviceGotIDs() {
  if (!goesOn(ReadingIds)) return;
  current = CheckingGrant;
  // The handler is connected before the call so that a reply delivered inside checkDeviceGrant()
  // still arrives; the handler then cuts the link.
  connect(apiManager, &ApiManager::completed, this, &DeviceConnectionPage::deviceGrantChecked);
  apiManager->checkDeviceGrant(deviceManager->deviceMac(false), deviceManager->deviceSecret(false));
  waitForCloud(CheckingGrant);
}

void DeviceConnectionPage::deviceGrantChecked(bool success, QVariantMap body) {
  if (!goesOn(CheckingGrant)) return;
  cloudWait->stop();
  disconnect(apiManager, &ApiManager::completed, this, nullptr);
  // Only an explicit idFail counts as a refusal. Any other failure, and in mfg mode even a
  // refusal, goes on to the double-MAC check.
  const bool refused = !success && body.value(QStringLiteral("idFail")).toBool();
  if (refused && !isMfg()) {
    current = Idle;
    emit deviceGrantError();
    return;
  }
  QList<ModuleInfo> modules;
  deviceManager->getModules(modules);
  QList<QByteArray> moduleMacs;
  for (const ModuleInfo &m : modules)
    moduleMacs << bytesToText(reinterpret_cast<const uint8_t *>(m.mac.constData()), 6, ':', true);
  current = CheckingDoubleMac;
  connect(apiManager, &ApiManager::completed, this, &DeviceConnectionPage::deviceDoubleMacChecked);
  apiManager->deviceCheckDoubleMac(deviceManager->deviceMac(false), deviceManager->deviceSecret(false),
                                   deviceManager->firmwareVersion(), moduleMacs);
  waitForCloud(CheckingDoubleMac);
}

void DeviceConnectionPage::deviceDoubleMacChecked(bool success, QVariantMap body) {
  if (!goesOn(CheckingDoubleMac)) return;
  cloudWait->stop();
  disconnect(apiManager, &ApiManager::completed, this, nullptr);
  const QString changeKey = QStringLiteral("change_mac"), idKey = QStringLiteral("new_device_id");
  // A MAC change needs success, both keys present and change_mac true; any other answer goes
  // straight to the firmware step.
  const bool asked = success && body.contains(changeKey) && body.contains(idKey) && body.value(changeKey).toBool();
  if (asked) {
    const QString newMac = body.value(idKey).toString();
    // Every request is logged in the log's own form, also the ones not
    // followed: the MAC the device keeps afterwards tells which.
    logManager->logList(LogKey::ChangeMac, body.values());
    // A malformed MAC is never written into the device: the installation goes
    // on with the MAC it has.
    if (isMacText(newMac) && macChanges >= maxMacChanges) {
      // A cloud that never settles on one identity: not a loop, an error.
      current = Idle;
      emit deviceGrantError();
      return;
    }
    if (isMacText(newMac)) {
      ++macChanges;
      current = ChangingMac;
      if (!macLink)
        macLink = connectAcross(deviceManager, &DeviceManager::deviceMacChanged, this,
                                &DeviceConnectionPage::deviceMacChanged);
      // Its answer, deviceMacChanged, rereads the IDs, which leads to a fresh grant check under
      // the new MAC.
      deviceManager->changeMac(newMac.toLatin1());
      return;
    }
  }
  current = Firmware;
  // The updater reports through started and completed, which reach fwUpdateStarted() and
  // fwUpdateDone().
  updater->start();
}

void DeviceConnectionPage::deviceMacChanged() {
  if (!goesOn(ChangingMac)) return;
  disconnect(deviceManager, &DeviceManager::deviceMacChanged, this, nullptr);
  current = ReadingIds;
  deviceManager->getDeviceIDs();
}

// ---- Firmware ----

void DeviceConnectionPage::fwUpdateStarted() {
  if (!goesOn(Firmware)) return;
  showWidget(updater);
  hideWidget(busy);
}

void DeviceConnectionPage::fwUpdateDone(bool took) {
  if (!goesOn(Firmware)) return;
  if (took) {
    // `updated` survives the reconnect and selects the post-update wording of the later notices
    // and questions.
    updated = true;
    current = Reconnecting;
    deviceManager->disconnectDevice();
    const int thisPass = pass;
    // The device is dropped and connected again one second later. The captured pass keeps a timer
    // from an earlier entry from connecting a second time after the page was re-entered.
    QTimer::singleShot(1000, this, [this, thisPass] {
      if (pass == thisPass && goesOn(Reconnecting)) deviceManager->connectDevice();
    });
    return;
  }
  if (updater->outcome() == FirmwareUpdater::DownloadFailed) {
    // Newer firmware exists but did not arrive: the user should know the Rozir
    // keeps its old one.
    if (inform(ui(UiText::networkErrorOccurred)) == QMessageBox::NoButton) return;
    // The modal box runs an event loop, during which the page can be re-entered or the program can
    // start quitting.
    if (!goesOn(Firmware)) return;
  }
  hideWidget(updater);
  showWidget(busy);
  // Clears any leftover completed link, so gotIpInfo() is the only receiver of the next reply.
  disconnect(apiManager, &ApiManager::completed, this, nullptr);
  showConnectedState();
  current = Locating;
  connect(apiManager, &ApiManager::completed, this, &DeviceConnectionPage::gotIpInfo);
  apiManager->getIpInfo();
  waitForCloud(Locating);
}

// ---- Location and regulatory data ----

void DeviceConnectionPage::gotIpInfo(bool success, QVariantMap body) {
  if (!goesOn(Locating)) return;
  cloudWait->stop();
  disconnect(apiManager, &ApiManager::completed, this, nullptr);
  if (success) {
    logManager->logList(LogKey::ApiIpInfo, body.values());
    const QString tzKey = QStringLiteral("timezone_code");
    const QByteArray tz = body.value(tzKey).toString().toUtf8();
    // Only the low 16 bits are kept: a channel_mask of 0x12345 becomes 0x2345. The timezone is
    // passed only when the key exists, otherwise as nullptr. `tz` outlives the call, so its
    // constData() stays valid.
    const auto mask = static_cast<unsigned short>(body.value(QStringLiteral("channel_mask")).toUInt() & 0xFFFF);
    current = WritingGeoInfo;
    deviceManager->setDeviceGeoInfo(body.value(QStringLiteral("wifi_country")).toString(),
                                    body.contains(tzKey) ? tz.constData() : nullptr, mask, 20);
    return;
  }
  logManager->logValue(LogKey::ApiIpInfo, QStringLiteral("Fail to retrieve location from IP"));
  QString country = systemCountryCode();
  // With no system country, "ALL" is sent for translation.
  if (country.isEmpty()) country = QStringLiteral("ALL");
  current = TranslatingCountry;
  connect(apiManager, &ApiManager::completed, this, &DeviceConnectionPage::gotWifiTranslation);
  apiManager->wifiCountryTranslation(country);
  waitForCloud(TranslatingCountry);
}

// The success flag is ignored. On a failed call, wifi_country is absent and an empty country is
// written, along with the fixed mask and no timezone.
void DeviceConnectionPage::gotWifiTranslation(bool, QVariantMap body) {
  if (!goesOn(TranslatingCountry)) return;
  cloudWait->stop();
  disconnect(apiManager, &ApiManager::completed, this, nullptr);
  logManager->logList(LogKey::ApiIpInfo, body.values());
  current = WritingGeoInfo;
  deviceManager->setDeviceGeoInfo(body.value(QStringLiteral("wifi_country")).toString(), nullptr, 0x3FFF, 20);
}

// ---- The configuration the device already holds ----

void DeviceConnectionPage::testNetwConfig(int cfg_type) {
  if (!goesOn(ReadingConfig)) return;
  cfgType = cfg_type;
  // Only types 1 and 2 have a stored configuration to test. Any other type skips the test, shows
  // at most a notice and routes.
  if (cfg_type != 1 && cfg_type != 2) {
    hideWidget(busy);
    QString notice;
    if (updated)
      notice = isMfg() ? mfgFirmwareUpdatedNotice : ui(UiText::updateDoneProceed);
    else if (!isMfg())
      notice = ui(UiText::relayDetected);
    current = Asking;
    // In mfg mode without an update there is no notice, so routing happens with no box at all.
    if (!notice.isEmpty() && inform(notice) == QMessageBox::NoButton) return;
    if (!goesOn(Asking)) return;
    routeAfterEthLinkCheck(false);
    return;
  }

  message->setText(message->text() + ui(UiText::checkingExistingConfig));
  current = TestingConfig;
  // Reset for this test: netwCheckDone may set it, and configTestEnded() reads it once
  // netwDownDone has arrived.
  configWorks = false;
  connectAcross(deviceManager, &DeviceManager::netwLinkStatus, this, &DeviceConnectionPage::netwCheckCfgContinue);
  connectAcross(deviceManager, &DeviceManager::netwDownDone, this, &DeviceConnectionPage::configTestEnded);
  connectAcross(deviceManager, &DeviceManager::netwCheckDone, this, &DeviceConnectionPage::netwCheckCfgEnd);
  if (cfg_type == 1) {
    // Type 1 needs wifiInit() first, and the test starts only on wifiInitOK.
    // disconnectConfigTest() later cuts this link with the others.
    connect(deviceManager, &DeviceManager::wifiInitOK, this, crossThreadSlot([this] {
              if (goesOn(TestingConfig)) deviceManager->testNetwConfig();
            }));
    deviceManager->wifiInit();
  } else {
    deviceManager->testNetwConfig();
  }
}

void DeviceConnectionPage::disconnectConfigTest() {
  disconnect(deviceManager, &DeviceManager::wifiInitOK, this, nullptr);
  disconnect(deviceManager, &DeviceManager::netwLinkStatus, this, nullptr);
  disconnect(deviceManager, &DeviceManager::netwDownDone, this, nullptr);
  disconnect(deviceManager, &DeviceManager::netwCheckDone, this, nullptr);
}

void DeviceConnectionPage::netwCheckCfgContinue(bool) {
  // Success or not, the command goes on to take its link down, and the next
  // page's first command would find it still running and be dropped: the route
  // is decided in configTestEnded().
}

void DeviceConnectionPage::netwCheckCfgFail() {
  // A failed test reports more than once (link status, then the release).
  if (!goesOn(TestingConfig)) return;
  hideWidget(busy);
  disconnectConfigTest();
  QString notice;
  if (updated)
    notice = isMfg() ? mfgFirmwareUpdatedNotice : ui(UiText::updateDoneBrokenConfigOverwrite);
  else if (!isMfg())
    notice = ui(UiText::brokenConfigOverwrite);
  current = Asking;
  if (!notice.isEmpty() && inform(notice) == QMessageBox::NoButton) return;
  if (!goesOn(Asking)) return;
  goToConfigurationPage();
}

void DeviceConnectionPage::netwCheckCfgEnd(bool success) {
  // Only records the result. Routing waits for the link to go down, as netwCheckCfgContinue()
  // explains.
  if (current == TestingConfig && success) configWorks = true;
}

void DeviceConnectionPage::configTestEnded() {
  if (!goesOn(TestingConfig)) return;
  if (!configWorks) {
    netwCheckCfgFail();
    return;
  }
  hideWidget(busy);
  disconnectConfigTest();
  current = Asking;
  if (isMfg()) {
    // In mfg mode a working configuration is overwritten without a question; only the firmware
    // notice may be shown.
    if (updated && inform(mfgFirmwareUpdatedNotice) == QMessageBox::NoButton) return;
    if (!goesOn(Asking)) return;
    goToConfigurationPage();
    return;
  }
  const QMessageBox::StandardButton answer = SafeMessageBox::question(
      this, ui(UiText::wizardTitle),
      ui(updated ? UiText::updateDoneValidConfigOverwriteQuestion : UiText::validConfigOverwriteQuestion),
      deviceManager, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
  // A NoButton answer matches neither branch below and leaves the page in Asking.
  if (!goesOn(Asking)) return;
  if (answer == QMessageBox::No) {
    // No keeps the stored configuration and skips the Wi-Fi and test pages, going straight to the
    // end page.
    current = Routed;
    if (InstallerWizard *w = installerWizard()) emit goToPage(w->end());
  } else if (answer == QMessageBox::Yes) {
    goToConfigurationPage();
  }
}

// ---- Routing ----

void DeviceConnectionPage::initWifiThenRoute() {
  current = InitialisingWifi;
  // The target slot is picked by the mode when the link is first made; later calls reuse that
  // link.
  if (!routeLink)
    routeLink =
        connectAcross(deviceManager, &DeviceManager::wifiInitOK, this,
                      isMfg() ? &DeviceConnectionPage::emitGoToMfgPage : &DeviceConnectionPage::emitGoToWifiPage);
  deviceManager->wifiInit();
}

void DeviceConnectionPage::routeAfterEthLinkCheck(bool) {
  disconnect(deviceManager, &DeviceManager::ethLinkState, this, nullptr);
  // In mfg mode with type 1 there is no wifiInit(); the test page is shown at once.
  if (isMfg() && cfgType == 1) {
    current = Routed;
    if (InstallerWizard *w = installerWizard()) emit goToPage(w->mfgTest());
    return;
  }
  initWifiThenRoute();
}

void DeviceConnectionPage::goToConfigurationPage() {
  // Type 1 already ran wifiInit() for the test in testNetwConfig(), so no second init is needed
  // before routing.
  if (cfgType == 1) {
    current = Routed;
    if (InstallerWizard *w = installerWizard()) {
      if (isMfg())
        emit goToPage(w->mfgTest());
      else
        emit goToPage(w->wifi());
    }
    return;
  }
  initWifiThenRoute();
}

void DeviceConnectionPage::routeForMfgMode(bool wifi_already_init) {
  if (wifi_already_init) {
    current = Routed;
    if (InstallerWizard *w = installerWizard()) emit goToPage(w->mfgTest());
    return;
  }
  current = InitialisingWifi;
  if (!routeLink)
    routeLink = connectAcross(deviceManager, &DeviceManager::wifiInitOK, this, &DeviceConnectionPage::emitGoToMfgPage);
  deviceManager->wifiInit();
}

void DeviceConnectionPage::emitGoToWifiPage() {
  if (!goesOn(InitialisingWifi)) return;
  // Cut before routing, so that a second wifiInitOK cannot route twice.
  disconnect(deviceManager, &DeviceManager::wifiInitOK, this, nullptr);
  current = Routed;
  if (InstallerWizard *w = installerWizard()) emit goToPage(w->wifi());
}

void DeviceConnectionPage::emitGoToMfgPage() {
  if (!goesOn(InitialisingWifi)) return;
  disconnect(deviceManager, &DeviceManager::wifiInitOK, this, nullptr);
  current = Routed;
  if (InstallerWizard *w = installerWizard()) emit goToPage(w->mfgTest());
}

// ---- A change of the device's network interface ----

void DeviceConnectionPage::handleNetwInterfaceChange() {
  // Resets like enterPage() but does not reconnect the device: it shows a wait message, asks once
  // and routes again.
  dropPending();
  ++pass;
  if (updater->transferAbandoned() || quitting()) {
    current = Idle;
    WizardPage::enterPage();
    return;
  }
  connectDeviceSignals();
  content->setStretch(0, 0);
  message->setText(ui(UiText::pleaseWait));
  message->setAlignment(Qt::Alignment());
  hideWidget(status);
  hideWidget(busy);
  hideWidget(updater);
  WizardPage::enterPage();
  // Set after WizardPage::enterPage(), so the deferred notice below finds the page in Asking.
  current = Asking;
  // The window shows the page once this hook has returned: the notice opens
  // over this page, not over the one the change interrupted.
  const int thisPass = pass;
  QTimer::singleShot(0, this, [this, thisPass] {
    if (pass != thisPass || !goesOn(Asking)) return;
    inform(ui(UiText::networkChangeRestart));
    // Checked again because the modal box lets the page be re-entered or quit while it is open.
    if (pass != thisPass || !goesOn(Asking)) return;
    routeAfterEthLinkCheck(false);
  });
}
