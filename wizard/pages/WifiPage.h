#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "InstallerPage.h"
#include "netcom_records.h"

class DeviceManager;
class IpFinder;
class LocalNetwManager;
class LogManager;
class MyLoader;
class NetcomClient;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QWidget;
class StaticIpWidget;
class WifiListElmt;

// Chooses the Wi-Fi network, joins it, diagnoses a failed join and saves the
// configuration into the Rozir.
//
// One device command at a time: before a command starts, every signal it can
// emit is connected (a queued signal emitted before its receiver connects is
// lost), and the connections stay until the command's last signal. Each
// connection carries the number of the command it was made for, so a reply of an
// older command, or one arriving after the page was entered again, reaches no
// handler. When the window drops the page's connections (a device error, a
// network change, the quit), it says so (linksCut()): from then on until the
// next entry, neither a reply still queued nor a helper's result reaches a
// handler.
class WifiPage : public InstallerPage {
  Q_OBJECT

 public:
  WifiPage(DeviceManager *device, LogManager *log, QWidget *parent = nullptr);
  ~WifiPage() override;

  void enterPage() override;
  void linksCut() override;
  // Connect, in the list and on the static panel alike.
  QPushButton *forwardButton() const override { return connectButton; }
  // The list once it holds networks, or the field the static panel waits for.
  void placeFirstFocus() override;

  // Printable WEP keys travel as the hexadecimal text of their bytes.
  static QByteArray deviceKey(const QString &typed, bool wep);
  static bool isWepKey(const QString &key);
  static bool isWpaKey(const QString &key);

 public slots:
  void getWifiList();
  void wifiCheckProbe(bool success);
  void wifiScanComplete(bool success);
  void populateWifiList(wifi_ap_t netw);
  void hiddenSSIDChanged();
  void hiddenAuthmodeChanged();
  void probeHiddenWifi();
  void wifiSelected(int idx);
  void wifiActivated(QListWidgetItem *item);
  void wifiProbeComplete(bool success);
  void hiddenWifiProbed(wifi_ap_t netw);
  void keyEntered();
  void wifiDHCPJoined(bool success, uint my_errno);
  void wifiDHCPDone(bool success);
  void gotLocalNetworkConfig(int result);
  void doStaticConfig();
  void wifiStaticJoined(bool success, uint my_errno);
  void wifiStaticConfigured(bool success);
  void wifiFinalCheck();
  void wifiCheckDone(bool success, uint my_errno);
  void wifiCheckHandleError();
  void wifiSaveConfig();
  void wifiConfigSaved(bool success);
  void WEPValidator();
  void WPAValidator();
  void backToList();
  void updateNetwSelectionMethod();
  void setStaticIpAddr(uint32_t ip);

 protected:
  QLayout *createContent() override;

  void selectNetwork(WifiListElmt *netw, bool clearKey);
  void handleJoinError(uint my_errno);
  static int showJoinError(uint my_errno, bool wep, DeviceManager *dm);
  void startLocalNetworkLookup();
  void showStaticPanel(const QString &message, bool prefill);
  static int showConnectivityError(int code, DeviceManager *dm);

  DeviceManager *deviceManager;
  LogManager *logManager;
  NetcomClient *netcomClient = nullptr;
  QLabel *infoLabel;
  QListWidget *wifiList;
  QLabel *statusLabel;
  MyLoader *loader;
  QPushButton *searchButton;
  QCheckBox *hiddenCheckBox;
  QLabel *ssidLabel;
  QLineEdit *ssidEdit;
  QWidget *securityBox;
  QLabel *securityLabel;
  QComboBox *securityChoice;
  QPushButton *hiddenSearchButton;
  QLabel *passwordLabel;
  QLineEdit *keyEdit;
  QLabel *macLabel;
  QPushButton *connectButton;
  StaticIpWidget *staticPanel;
  QPushButton *backButton;
  WifiListElmt *hiddenNetw = nullptr;
  std::unique_ptr<netcom_ip_config_t> hostConfig;
  QString pendingPanelMessage;
  int keptCheckCode = 0;

 private:
  // The device command the page waits for, and where a join stands. The retry
  // without power saving inside a join reports the link again, from any later
  // step of that join. The join's steps stay together, JoinLink to JoinFailed.
  enum class Stage {
    Idle,         // no command runs
    Scan,         // the scan of every network
    HiddenScan,   // the search for one hidden network by its name
    JoinLink,     // join: the link to the access point
    JoinAddress,  // join: DHCP, or the static settings
    JoinCheck,    // join: the device's connectivity check
    JoinPassed,   // join: the check passed; the device takes its test link down, the save follows
    JoinFailed,   // join: a step failed; the device takes its test link down
    Save,         // the configuration goes into the device
  };

  // Connects `signal` of the device manager to `handler`, for the running command only.
  template <typename Signal, typename Handler>
  void link(Signal signal, Handler handler);
  // A command runs, and the window has not cut the page off since the entry.
  bool commandLive() const;
  // The window has not cut the page's links since the entry.
  bool pageLive() const { return generation == entryGeneration; }
  bool joining() const { return stage >= Stage::JoinLink && stage <= Stage::JoinFailed; }
  void beginCommand(Stage s);
  void endCommand();
  // Starts `start` now, or once the join command still running has ended.
  void whenDeviceIdle(std::function<void()> start);
  void joinEnded();
  void startJoin(bool withStaticIp);
  WifiListElmt *currentNetw() const;
  WifiListElmt *chosenNetw() const;
  void bindConnect(bool toStaticConfig);
  // Connect runs the static join, enabled by the panel's validity.
  void bindPanelToConnect();
  // The first panel since the last return to the list, with a fresh record.
  void prepareStaticPanel();
  // Back to the list: Connect joins with DHCP again, and the next panel is
  // prepared afresh.
  void dropStaticPanel();
  void dropHiddenNetw();
  void releaseHelpers();
  void hideKeyEntry();

  Stage stage = Stage::Idle;
  // The last join sent static settings: also read by the diagnosis that
  // follows its failed check, once the join has ended.
  bool staticJoin = false;
  // The connectivity diagnosis runs; it outlives the join whose check failed.
  bool diagnosing = false;
  // A hidden search replaced the device's scan results.
  bool listStale = false;
  // The static panel was prepared since the last return to the list: later
  // panels keep what the fields hold. Not the configuration record, which goes
  // when the computer's configuration cannot be read.
  bool panelPrepared = false;
  // Counts commands, and entries of the page: a connection made under another
  // number is a stale one.
  quint64 serial = 0;
  // Bumped on each entry and each time the window cuts the page's links. A reply
  // or a helper's result counts only while the generation is still the one of
  // the last entry: after a cut nothing does until the page is entered again.
  quint64 generation = 0;
  quint64 entryGeneration = 0;
  QList<QMetaObject::Connection> commandLinks;
  std::function<void()> pendingStart;
  QByteArray probedSsid;
  // What the last join sent, for the static join that follows it.
  QByteArray joinSsid;
  QByteArray joinKey;
  QMetaObject::Connection connectClick;
  QMetaObject::Connection keyCheck;
  QMetaObject::Connection panelGate;
  LocalNetwManager *hostReader = nullptr;
  IpFinder *ipFinder = nullptr;
};
