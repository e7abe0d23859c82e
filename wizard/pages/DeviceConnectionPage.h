#pragma once

#include <QMessageBox>
#include <QString>
#include <QVariantMap>

#include "InstallerPage.h"
#include "WizardTimings.h"

class ApiManager;
class DeviceManager;
class FirmwareUpdater;
class LogManager;
class QLabel;
class QProgressBar;
class QVBoxLayout;

// Waits for the Rozir, identifies it, checks it with the cloud, updates its
// firmware, writes its location data, tests the network configuration it
// already holds and routes to the Wi-Fi page, the end page or the test page.
//
// Every handler runs only in the step it belongs to: a reply of an earlier pass
// (the page is entered again after a lost device) or a second signal of the same
// command (a failed configuration test reports twice) changes nothing.
class DeviceConnectionPage : public InstallerPage {
  Q_OBJECT

 public:
  // Where the page is in its sequence.
  enum Step {
    Idle = 0,
    Connecting,
    ReadingIds,
    CheckingGrant,
    CheckingDoubleMac,
    ChangingMac,
    Firmware,
    Reconnecting,
    Locating,
    TranslatingCountry,
    WritingGeoInfo,
    ReadingConfig,
    TestingConfig,
    Asking,
    InitialisingWifi,
    Routed,
  };

  // A cloud that keeps asking for a new MAC address gets this many changes per
  // entry of the page; one more request ends the installation.
  static constexpr int maxMacChanges = 3;

  DeviceConnectionPage(DeviceManager *device, ApiManager *api, LogManager *log, QWidget *parent = nullptr);

  void enterPage() override;
  void handleNetwInterfaceChange() override;

  // Not translated, set once.
  static const QString mfgFirmwareUpdatedNotice;

  // For tests.
  Step step() const { return current; }
  bool firmwareUpdated() const { return updated; }
  int configType() const { return cfgType; }
  FirmwareUpdater *firmwareUpdater() const { return updater; }
  QLabel *messageLabel() const { return message; }
  QProgressBar *busyBar() const { return busy; }
  // How long one cloud call of the page may go unanswered.
  static constexpr int cloudWaitMs = CloudWait::boundMs;
  // Test seam: the page's cloud waits, and the firmware updater's timings.
  void setTimingsForTesting(const WizardTimings &timings);

 signals:
  // The cloud refused the device's credentials, or would not settle its identity.
  void deviceGrantError();

 public slots:
  void deviceConnected();
  void deviceGotIDs();
  void deviceGrantChecked(bool success, QVariantMap body);
  void deviceDoubleMacChecked(bool success, QVariantMap body);
  void deviceMacChanged();
  void fwUpdateStarted();
  void fwUpdateDone(bool updated);
  void gotIpInfo(bool success, QVariantMap body);
  void gotWifiTranslation(bool success, QVariantMap body);
  void testNetwConfig(int cfg_type);
  void netwCheckCfgContinue(bool success);
  void netwCheckCfgFail();
  void netwCheckCfgEnd(bool success);
  void routeAfterEthLinkCheck(bool);
  void routeForMfgMode(bool wifi_already_init);
  void emitGoToWifiPage();
  void emitGoToMfgPage();

 protected:
  QLayout *createContent() override;

 private:
  void showWaitingState();
  void showConnectedState();
  void goToConfigurationPage();
  // wifiInit(), then the Wi-Fi page (or the test page) on wifiInitOK().
  void initWifiThenRoute();
  void connectDeviceSignals();
  // Bounds the cloud call just started for `step`, unless its answer has
  // already moved the page on.
  void waitForCloud(Step step);
  // The page is at `step` and may go on from there: the program is not quitting.
  bool goesOn(Step step) const;
  // Drops what the page still waits for from the device and the cloud, and the
  // cloud client's replies still in flight, so none of them lands in a later pass.
  void dropPending();
  void disconnectConfigTest();
  // The test's last report (the link is down): the stored configuration works
  // or not, and the page routes.
  void configTestEnded();
  QMessageBox::StandardButton inform(const QString &text);
  bool isMfg() const;
  static bool isMacText(const QString &text);

  DeviceManager *deviceManager;
  ApiManager *apiManager;
  LogManager *logManager;
  QVBoxLayout *content = nullptr;
  QLabel *message = nullptr;
  QLabel *status = nullptr;
  QProgressBar *busy = nullptr;
  FirmwareUpdater *updater = nullptr;
  CloudWait *cloudWait = nullptr;
  bool updated = false;
  int cfgType = 0;
  // The stored configuration's check passed; the route waits for the test's end.
  bool configWorks = false;

  Step current = Idle;
  // Counts the page's passes; a timer of an earlier pass finds another number.
  int pass = 0;
  int macChanges = 0;
  // At most one of each: the MAC change's report, and the route on wifiInitOK().
  QMetaObject::Connection macLink, routeLink;
};
