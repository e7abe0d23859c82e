#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

#include "netcom_bounds.h"
#include "netcom_cmd.h"
#include "netcom_session.h"

class LogManager;
class ModulesManager;
struct ModuleInfo;

// The one command that the next run() of the manager's thread executes.
enum device_cmd_t {
  DEVICE_CMD_NONE = 0,
  DEVICE_CMD_PING = 1,
  DEVICE_CMD_CONNECT = 2,
  DEVICE_CMD_GET_IDS = 3,
  DEVICE_CMD_SET_GEO_INFO = 4,
  DEVICE_CMD_SAVE_COUNTRY_PARAMS = 5,
  DEVICE_CMD_RESTORE_COUNTRY_PARAMS = 6,
  DEVICE_CMD_FW_UPDATE = 7,
  DEVICE_CMD_SEND_FW_URL = 8,
  DEVICE_CMD_GET_NETW_CONFIG = 9,
  DEVICE_CMD_WIFI_INIT = 10,
  DEVICE_CMD_WIFI_PROBE = 11,
  DEVICE_CMD_NETW_START = 12,
  DEVICE_CMD_NETW_SAVE_CONFIG = 13,
  DEVICE_CMD_WIFI_RELEASE = 14,
  DEVICE_CMD_ETH_LINK_CHECK = 15,
  DEVICE_CMD_WIFI_MFG_START = 16,
  DEVICE_CMD_WIFI_MFG_STOP = 17,
  DEVICE_CMD_RF_MFG_TEST = 18,
  DEVICE_CMD_RF_MFG_PACKET_START = 19,
  DEVICE_CMD_RF_MFG_PACKET_STOP = 20,
  DEVICE_CMD_BT_MFG_TX_TEST = 21,
  DEVICE_CMD_BT_MFG_RX_TEST = 22,
  DEVICE_CMD_BT_MFG_STOP = 23,
  DEVICE_CMD_BT_MFG_TX_CARRIER_START = 24,
  DEVICE_CMD_BT_MFG_TX_CARRIER_STOP = 25,
  DEVICE_CMD_BT_MFG_DUT_START = 26,
  DEVICE_CMD_BT_MFG_DUT_STOP = 27,
  DEVICE_CMD_BLE_DTM_START = 28,
  DEVICE_CMD_BLE_DTM_STOP = 29,
  DEVICE_CMD_RF_COUPLING_START = 30,
  DEVICE_CMD_RF_COUPLING_STOP = 31,
  DEVICE_CMD_RF_DELETE_ALL_MODULES = 32,
  DEVICE_CMD_RF_DELETE_MODULE = 33,
  DEVICE_CMD_RF_DELETE_MODULE_BY_HEX = 34,
  DEVICE_CMD_RF_GET_MODULES = 35,
  DEVICE_CMD_SEND_DEFERRED_MFG_TEST = 36,
  DEVICE_CMD_REBOOT = 37,
  DEVICE_CMD_FACTORY_RESET = 38,
  DEVICE_CMD_CHANGE_MAC = 39,
};

// Error numbers of privateDeviceError / fatalError. A failed connect carries the
// negated session result instead (2, 258, 514, 1026, 1282, 1538).
enum device_err_t {
  DEVICE_ERR_TRANSPORT = 0,
  DEVICE_ERR_WIFI_INIT = 1,
  DEVICE_ERR_CONNECT = 2,
  DEVICE_ERR_SAVE_CONFIG = 4,
  DEVICE_ERR_WIFI_RELEASE = 5,
  DEVICE_ERR_NO_SESSION = 7,
};

// Kind of a deferred manufacturing test: the first field of item 40, under the names
// the manufacturing dialog uses.
using MfgDeferredType = netcom_deferred_kind_t;
constexpr MfgDeferredType DeferredWifi = NETCOM_DEFERRED_WIFI;
constexpr MfgDeferredType DeferredBt = NETCOM_DEFERRED_BT;
constexpr MfgDeferredType DeferredRf = NETCOM_DEFERRED_RF;
constexpr MfgDeferredType DeferredBle = NETCOM_DEFERRED_BLE;

// The GUI thread answers a module offered during RF coupling through these; the
// command thread polls them.
struct RfCouplingSemaphores {
  QSemaphore stop{0};
  QSemaphore accept{0};
  QSemaphore decline{0};
};

// Every wait of the manager, in milliseconds. The defaults are the device's and the
// user's real time scale, each from netcom_bounds.h with its reason; tests shrink
// them so that retry and budget paths run in milliseconds instead of tens of
// seconds. 0 in any field is no time at all: no pause, and a wait or budget that
// runs out at once; the setter makes a negative one 0 (the transfer budget's -1 stays).
struct DeviceTimings {
  int transportRetryMs = NETCOM_TRANSPORT_RETRY_MS;       // between transport opens, and before each identification
  int identifyMs = NETCOM_WAIT_IDENTIFY_MS;               // identification wait of one attempt
  int openDataMs = NETCOM_WAIT_OPEN_DATA_MS;              // data-session wait of one attempt
  int retryPauseMs = NETCOM_CONNECT_RETRY_PAUSE_MS;       // after each failed attempt from the third on
  int connectBudgetMs = NETCOM_CONNECT_BUDGET_MS;         // the connect command's budget for identification failures
  int rebootPauseMs = NETCOM_REBOOT_PAUSE_MS;             // between the reboot request and the new session
  int pingIntervalMs = NETCOM_PING_INTERVAL_MS;           // keep-alive period
  int fwDonePauseMs = NETCOM_FW_DONE_PAUSE_MS;            // between the end chunk and fwUpdateDone()
  int couplingEndPauseMs = NETCOM_COUPLING_END_PAUSE_MS;  // after the coupling's end event
  int couplingPollMs = NETCOM_COUPLING_POLL_MS;           // wait for one coupling event
  int couplingAnswerMs = NETCOM_COUPLING_ANSWER_MS;       // each try of the accept and decline semaphores
  int queueLockMs = NETCOM_QUEUE_LOCK_MS;                 // a command slot's wait for the mutex
  int queueWaitMs = NETCOM_QUEUE_WAIT_MS;                 // a command slot's wait for a running command
  int disconnectWaitMs =
      NETCOM_DISCONNECT_BUDGET_MS;               // the whole disconnection: the running command's end and the close
  int unblockGraceMs = NETCOM_UNBLOCK_GRACE_MS;  // of that: what a command gets to end by itself before it is unblocked
  int unblockedEndMs = NETCOM_UNBLOCKED_END_MS;  // of that: the least an unblocked command gets to end
  int closeReserveMs = NETCOM_CLOSE_RESERVE_MS;  // of that: kept for telling the device that the session ends
  // Commands of many replies, each bounded as a whole (every reply keeps its own bound).
  int scanBudgetMs = NETCOM_SCAN_BUDGET_MS;                   // a scan's stream of access points
  int identityBudgetMs = NETCOM_IDENTITY_BUDGET_MS;           // the identity read
  int moduleDeleteBudgetMs = NETCOM_MODULE_DELETE_BUDGET_MS;  // the deletion of one module
  // The firmware transfer, from the start to the last chunk; negative: the image size's own.
  int fwTransferBudgetMs = -1;
};

// Owner of the device session and sole caller of the device commands. Lives in the
// GUI thread; each command slot stores its parameters, checks its precondition and
// starts the thread for exactly one command, whose outcome run() reports by signals
// (delivered to GUI-thread receivers as queued calls).
class DeviceManager : public QThread {
  Q_OBJECT

 public:
  // Opens the transport of a session, in place of the USB HID transport; 0 when the
  // transport is open. Called on the manager's thread by the connect procedure,
  // which pauses and calls again while it fails.
  using TransportOpener = std::function<int(netcom_session_t *)>;

  DeviceManager(LogManager *log, ModulesManager *modules, QObject *parent = nullptr);
  ~DeviceManager() override;

  // ---- Seams for tests ----
  // Replaces netcom_session_open_transport in the connect procedure, typically with
  // a lambda that calls netcom_session_attach_fds on a socketpair of the simulated
  // device. An empty function restores the USB transport. Set it while idle.
  void setTransportForTesting(TransportOpener opener);
  // Replaces every wait of the manager. Set it while idle.
  void setTimingsForTesting(const DeviceTimings &timings);
  // What the commands see; read after the completion signal of a command.
  int disconnectedForTesting() const { return disconnected.load(); }
  int wifiInitialisedForTesting() const { return wifiInitialised.load(); }
  int ethLinkMemoryForTesting() const { return ethLinkMemory.load(); }
  netcom_session_t *sessionForTesting() const { return session.load(); }
  // How often a command thread had to be terminated.
  int terminationsForTesting() const { return terminations.load(); }
  bool keepAliveForTesting() const { return keepAlive; }
  netcom_country_params_t savedCountryParamsForTesting() const { return savedCountryParams.load(); }

  // ---- Operations on the GUI thread ----
  bool suspendErrorSignals(bool suspend);
  void reconnectInternalSignals();

  // Module list, forwarded to the ModulesManager.
  QByteArray nextModuleMac(bool advance);
  int currentModuleKind();
  void rewindModules();
  int getModules(QList<ModuleInfo> &out);

  // Identity, as read by getDeviceIDs(), and the IP information read back after
  // DHCP. Served from a copy that the command thread refreshes under a lock, so
  // they may be called at any time, also while a reboot replaces the session.
  QByteArray deviceMac(bool cached) const;
  QByteArray deviceSecret(bool cached) const;
  QString tcpTarget() const;
  uint8_t firmwareVersion() const;
  uint8_t productId() const;
  // All zero without a session.
  netcom_ip_config_t ipInfo() const;
  bool supportsFactoryReset() const;
  // Whether the last firmware transfer ended because the device refused the image
  // (its start or a chunk answered "refused"), not because the link failed. Read
  // once the device error that ended the transfer has arrived.
  bool fwRefusedByDevice() const { return fwRefused.load(); }
  // Withdraws a firmware transfer whose start the device has not answered yet: it
  // writes no chunk and reports nothing. false while the image is being written
  // (docs/device-commands.md).
  bool withdrawFwUpdate();
  static int trimmedLength(const char *data, int len);
  // The longest a page may wait for the answer of a command that sends these
  // requests (DeviceManagerFirmware.cpp says what it is made of).
  static int answerWaitMs(const std::vector<uint16_t> &requests);
  // The same for a whole command, from its slot's call to its signal, on this
  // manager's own timings: its turn and its answer's way back, the bounds of what it
  // sends (a command of many replies: its budget), and for a reboot's
  // reconnection (within rebootBudgetMs) the attempts and the settling of what an
  // earlier session left owed. -1 for a command not covered here.
  int commandWaitMs(device_cmd_t cmd, int rebootBudgetMs = -1) const;

 signals:
  void deviceConnected();
  void deviceGotIDs();
  void deviceGeoInfoSet();
  void deviceCountryParamsSaved();
  void deviceCountryParamsRestored();
  void deviceMacChanged();
  void deviceError();
  void fatalError(int my_errno);
  void privateDeviceError(bool isCritical = false, int my_errno = 0);
  void privateNetwInterfaceChange();
  // The device took the firmware start (it has erased its image area): the chunks follow.
  void fwUpdateAccepted();
  void fwUpdateProgress(qint64 bytesSent, qint64 bytesTotal);
  void fwUpdateDone();
  void fwUrlSent();
  void netwFoundConfig(int);
  void wifiInitOK();
  void wifiProbeStarted(bool success);
  // One scan record by value: a queued call carries its own copy.
  void wifiNewNetw(wifi_ap_t netw);
  void wifiProbeComplete(bool success);
  void wifiReleaseOK();
  void ethLinkState(bool is_up);
  void netwInterfaceChange();
  void netwLinkStatus(bool success, uint my_errno);
  void netwDHCPDone(bool success);
  void netwStaticDone(bool success);
  void netwCheckDone(bool success, uint my_errno);
  void netwConfigSaved(bool success);
  void netwDownDone(bool success);
  void wifiMfgStatus(int status);
  void rfMfgStatus(int status);
  void rfMfgPacketStatus(uint first, uint last, uint nb);
  void btMfgStatus(int status);
  void bleMfgStatus(int status);
  void mfgError(bool mfgOnly = true);
  void rfCouplingStarted();
  // The offered module's 6 raw MAC bytes.
  void rfCouplingNewModule(QByteArray mac);
  void rfCouplingComplete(bool success);
  void rfModulesDeleted();
  void rfModuleDeleted(QByteArray mac);
  void rfGotModules();
  void factoryResetComplete();
  void deferredMfgSent();

 public slots:
  // Connection, identity and device settings.
  void connectDevice();
  void getDeviceIDs();
  void setDeviceGeoInfo(QString cntry, const char *tz_code, unsigned short channel_mask, unsigned char pwr_max_dbm);
  void saveAndForceCountryParams(QString cntry);
  void restoreCountryParams();

  // Firmware.
  void fwUpdate(const char *_fw, int size);
  void sendFwUrl(const char *url);

  // Wi-Fi and network.
  void getNetwConfig();
  void testNetwConfig();
  void netwWifiStartWithDHCP(const char *ssid, const char *psk, uint psk_len);
  void netwWifiStartWithIp(const char *ssid, const char *psk, uint psk_len, const unsigned char *ip,
                           const unsigned char *netmask, const unsigned char *defgw, const unsigned char *dnspri,
                           const unsigned char *dnssec);
  void netwEthStartWithDHCP();
  void netwEthStartWithIp(const unsigned char *ip, const unsigned char *netmask, const unsigned char *defgw,
                          const unsigned char *dnspri, const unsigned char *dnssec);
  void netwSaveConfig();
  void ethLinkCheck();
  void wifiInit();
  void wifiProbe(const char *ssid = nullptr, uint ssid_len = 0);
  // Copies the record at once; the caller keeps its own.
  void wifiAddNetw(const wifi_ap_t *netw);
  void wifiRelease();

  // Radio tests, RF coupling and modules. The test commands return whether the
  // command was taken: a dropped one is never answered.
  bool wifiStartMfgTest(wmfgt_direction_t direction, wifi_rates_e wifi_rate, unsigned char channel, unsigned char power,
                        wifi_bw_e bandwidth, uint length, uint nb_frames);
  bool wifiStopMfgTest();
  bool wifiStopMfgPermanentUnmodulatedTxTest();
  bool wifiStopMfgPermanentTxTest();
  bool rfMfgTest(unsigned short cmd);
  bool rfMfgPacketStart(unsigned char direction, unsigned char channel);
  bool rfMfgPacketStop();
  bool btMfgTxTest(unsigned char *bd_addr, brcm43xx_btmfg_hm_t hopping, brcm43xx_btmfg_freq_t frequency,
                   brcm43xx_btmfg_mt_t modulation, brcm43xx_btmfg_lc_t channel, brcm43xx_btmfg_bbpt_t packet_type,
                   unsigned short packet_length, brcm43xx_btmfg_txpwr_t tx_power);
  bool btMfgRxTest(unsigned char *bd_addr, unsigned short report_period, brcm43xx_btmfg_freq_t frequency,
                   brcm43xx_btmfg_mt_t modulation, brcm43xx_btmfg_lc_t channel, brcm43xx_btmfg_bbpt_t packet_type,
                   unsigned short packet_length);
  bool btMfgStop();
  bool btMfgTxCarrierStart(unsigned short frequency, brcm43xx_btmfg_txcarrier_mode_t mode,
                           brcm43xx_btmfg_txcarrier_mt_t modulation, brcm43xx_btmfg_txpwr_t tx_power);
  bool btMfgTxCarrierStop();
  bool btMfgDeviceUnderTestStart();
  bool btMfgDeviceUnderTestStop();
  bool bleDtmStart(brcm43xx_btmfg_bledtm_tm_t mode, unsigned char frequency, brcm43xx_btmfg_bledtm_pt_t packet_type,
                   unsigned char packet_length);
  bool bleDtmStop();
  void rfCouplingStart();
  void rfCouplingStop();
  void rfCouplingAccept();
  void rfCouplingDecline();
  void rfDeleteAllModules();
  void rfDeleteModule(QByteArray mac);
  void rfGetModules();
  bool sendDeferredMfgTest(unsigned short type, unsigned short msgsize, const unsigned char *msg);

  void factoryReset();

  void disconnectDevice();
  void stopPing();

  void rebootDevice(uint timeout_ms);
  void changeMac(QByteArray new_mac);

  // For a caller that gave up waiting for the device (a reboot whose device never
  // came back): ends the running command and handles the device as lost, as a
  // command's transport failure is handled (mfgError(false), then deviceError()).
  void reportDeviceLost();

 private slots:
  // Hides QThread::start: starts only while connected or for a pending connect.
  void start(QThread::Priority priority = QThread::InheritPriority);
  // Queues any code without a precondition.
  void start(device_cmd_t _cmd);
  // Starts the keep-alive of a new session (deviceConnected), ending any older chain.
  void ping();
  void setDeviceError(bool isCritical, int my_errno);
  void setNetwInterfaceChanged();

 protected:
  void run() override;

 private:
  // findScannedNetwork's search itself, for a caller that holds factsMutex (the
  // choice of a network takes the record from the slot in the same locked section).
  int findScannedNetworkLocked(const char *ssid) const;
  // A withdrawn firmware transfer whose command still waits for the start's answer.
  bool fwStartWithdrawn();
  // Writes a command's parameters where the command reads them. Run by
  // queueCommand only once the thread is idle and the command is taken, so a
  // running command keeps its own and a dropped one leaves nothing behind.
  using ParamStore = std::function<void()>;
  // Queuing: tryLock, wait for a running command, store the parameters and the
  // code, start. true only when the thread was started.
  bool queueCommand(device_cmd_t cmd, ParamStore store = {}, bool startEvenIfDisconnected = false);
  void connectInternalSignals();
  // Ends a blocked device read of the running command (the response channel reads
  // end of file) and cuts its pauses short; its failure is then not reported.
  void unblockCommand();
  // Ends the running command within budgetMs: up to graceMs for it to end by
  // itself (less when the budget must keep an unblocked command's time to end),
  // then its channels are closed and it gets the rest; terminate() only for a
  // thread that ignores that.
  void stopCommand(int graceMs, int budgetMs);
  // Ends the running command with up to graceMs of its own, then closes the data
  // session, both inside what is left of `budget`: the close keeps its reserve.
  void endSession(const QDeadlineTimer &budget, int graceMs);
  // A pause of the command thread that unblockCommand() cuts short; false when cut.
  bool pause(int ms);
  // QThread::start for one command, which starts with its pauses not cut short.
  void launch(QThread::Priority priority = QThread::InheritPriority);
  // Starts the command that waits behind a keep-alive ping, once the ping has
  // ended (posted by run() at the end of every ping).
  void startDeferred();
  // The same with commandMutex held and the thread idle.
  void startDeferredLocked();
  // One keep-alive period of chain `chain`: pings while idle, then re-arms,
  // unless a newer chain started or the keep-alive was stopped.
  void keepAliveTick(quint64 chain);
  // Replaces the session under sessionSwapMutex, which unblockCommand() takes too;
  // returns the old one.
  netcom_session_t *swapSession(netcom_session_t *next);
  // Destroys an ended session (its commands over), keeping what the device still
  // owes it for the next session to settle first, and its link's next id.
  void retireSession(netcom_session_t *s, int closeMs);

  // The device-error and interface-change handling on the GUI thread, for the
  // session of generation `gen`: a report that outlived its session is dropped.
  void handleDeviceError(quint64 gen, bool isCritical, int my_errno);
  void handleNetwInterfaceChange(quint64 gen);

  // run()'s dispatch, and the bound of a command of many replies as a whole (-1
  // for a command without one).
  void runCommand(device_cmd_t cmd);
  int wholeCommandBudgetMs(device_cmd_t cmd) const;

  // run()'s result reporting.
  void reportDeviceError(bool isCritical = false, int my_errno = 0);
  void notifyNetwInterfaceChange();
  void reportMfgError();
  // An interface change or a lost link ends the command: reports it and returns true.
  bool endsCommand(int r);

  // Connection, identity and device settings.
  int openDeviceLink(int timeout_ms);
  // The first exchange of a new session when an ended one was still owed
  // something: 0, or NETCOM_SESSION_ERR_SETTLE when the device does not answer it
  // or has been behind for NETCOM_LATE_RUN_MAX connections (lateRunSpent).
  int settleOwed(netcom_session_t *s);
  bool lateRunSpent() const;
  int openTransport(netcom_session_t *s);
  void runConnect();
  void runGetIds();
  void runSetGeoInfo();
  void runCountryParams(device_cmd_t cmd);
  void runReboot();
  void runFactoryReset();
  void runChangeMac();
  static void setCountryField(netcom_country_params_t &p, const QString &cntry);
  ParamStore countryParamsStore(const netcom_country_params_t &p, const netcom_tz_rules_t *tz);

  // Wi-Fi and network.
  // What one join command runs with, prepared by its slot.
  struct JoinRequest {
    netcom_join_block_t join = {};
    uint8_t powerSave = 1;
    netcom_ip_config_t staticConfig = {};
    bool retryAllowed = false;
    bool newConfig = false;
  };
  bool selectWifiNetwork(const char *ssid, const char *psk, uint psk_len, JoinRequest &out);
  // The search rule of selectWifiNetwork: the first scan slot whose SSID (its
  // length's bytes, up to a NUL) is ssid exactly; -1 when none is, or without a
  // session.
  int findScannedNetwork(const char *ssid) const;
  static void setStaticIpParams(JoinRequest &req, const unsigned char *ip, const unsigned char *netmask,
                                const unsigned char *defgw, const unsigned char *dnspri, const unsigned char *dnssec);
  static void setEthJoinParams(JoinRequest &req);
  void queueJoin(const JoinRequest &req);
  int joinStep(int32_t &status);
  int dhcpStep();
  int checkStep(int32_t &status);
  void runGetNetwConfig();
  void runWifiInit();
  void runWifiRelease();
  void runWifiProbe();
  void runNetwStart();
  void runNetwSaveConfig();
  void runEthLinkCheck();

  // Firmware, modules and tests.
  // A store that writes into the session, when there is one.
  ParamStore sessionStore(std::function<void(netcom_session_t &)> write);
  void runFwUpdate();
  void runSendFwUrl();
  void runMfgTest(device_cmd_t cmd);
  void runRfCoupling();
  void runRfCouplingStop();
  void runDeleteAllModules();
  void runDeleteModule(bool byHex);
  void runGetModules();
  // Reads the module item into the ModulesManager; false after a transport failure.
  bool refreshModules();
  void runSendDeferred();

  // What the GUI thread reads of the device: a copy of the session's identity
  // fields, of its IP information and stored configuration, and the scan results.
  // Written by whichever thread owns the session at that moment, read by the GUI
  // thread at any time; factsMutex guards it.
  struct DeviceFacts {
    bool session = false;
    QByteArray mac, secret;  // items without trailing zero bytes; null when absent
    QString tcpTarget;       // null when absent
    uint8_t fwVersion = 0;
    uint8_t productId = NETCOM_PRODUCT_ID_NONE;
    netcom_ip_config_t ipInfo = {};
    bool hasNetwConfig = false;
    netcom_netw_config_t netwConfig = {};
    int scanCount = 0;  // scan slots 0..scanCount-1 are filled
    wifi_ap_t scan[NETCOM_AP_MAX] = {};
  };
  DeviceFacts factsSnapshot() const;
  // Refreshes the identity, IP information and stored configuration from the
  // session (nullptr: no session, everything cleared, the scan results too).
  void publishFacts(const netcom_session_t *s, bool clearScan = false);
  // Copies a scan record into slot i of the scan results (i < NETCOM_AP_MAX).
  void publishScanned(int i, const wifi_ap_t &ap);

  // Members. Each lock guards what is declared beside it. Locks nest only in this
  // order: commandMutex, then sessionSwapMutex, then factsMutex; under
  // commandMutex any one other lock may be taken too. Every other lock is a leaf.
  LogManager *log;
  ModulesManager *modules;
  std::atomic<netcom_session_t *> session{nullptr};
  std::atomic<int> disconnected{1};
  device_cmd_t command = DEVICE_CMD_NONE;
  std::atomic<int> wifiInitialised{0};
  std::atomic<int> ethLinkMemory{0};
  // The command slot: the command and its parameters (written while the thread
  // is idle), the command that waits behind a ping, the thread's start and the
  // keep-alive's switch.
  QMutex commandMutex;
  QByteArray macCopy, secretCopy;
  QByteArray newMac;
  // Written by the save on the command thread, read by restoreCountryParams() on
  // the GUI thread whenever it is called: read and written whole, under a lock of
  // its own. (The wire struct is packed, so an atomic of it is not lock-free
  // everywhere: clang would call libatomic for it.)
  class SavedCountryParams {
   public:
    netcom_country_params_t load() const {
      std::lock_guard<std::mutex> locked(mu);
      return value;
    }
    void store(const netcom_country_params_t &v) {
      std::lock_guard<std::mutex> locked(mu);
      value = v;
    }

   private:
    mutable std::mutex mu;
    netcom_country_params_t value{};
  };
  SavedCountryParams savedCountryParams;
  QString fwUrl;
  // The deferred test's record, from its slot to the command that writes it.
  QMutex deferredRecordMutex;
  QByteArray deferredRecord;
  bool deviceErrorPending = false, netwChangePending = false, keepAlive = true;
  // Message boxes open at once: errors are held while it is above 0.
  int suspendCount = 0;
  bool errorsSuspended() const { return suspendCount > 0; }
  // The manager's own links: the keep-alive's start, and the direct links for
  // the command thread's reports.
  QMetaObject::Connection pingLink, errorLink, changeLink;
  int rebootBudget = -1;
  // The keep-alive chain that runs (GUI thread): each session starts a new one.
  quint64 keepAliveChain = 0;
  uint8_t probeSsid[32] = {};
  uint8_t probeSsidLen = 0;
  bool retryAllowed = false;
  bool newConfig = false;
  // The coupling's semaphores: the GUI thread releases them and the command frees
  // them under couplingMutex, so that no release lands on freed ones.
  QMutex couplingMutex;
  std::atomic<RfCouplingSemaphores *> coupling{nullptr};
  QByteArray moduleToDelete;
  // Set by the firmware command when the device refused the image.
  std::atomic<bool> fwRefused{false};
  // Where the firmware transfer stands: its command taken and the start not yet
  // answered, or the image being written, or withdrawn before its start was
  // answered. fwMutex guards it and the image the command takes over.
  enum class FwStage { None, Starting, Writing, Withdrawn };
  QMutex fwMutex;
  FwStage fwStage = FwStage::None;
  QByteArray fwImage;

  // The command of the current (or last) run, and a page's command that came
  // while a keep-alive ping ran: it starts when the ping ends.
  device_cmd_t runningCommand = DEVICE_CMD_NONE;
  struct DeferredCommand {
    device_cmd_t cmd = DEVICE_CMD_NONE;
    ParamStore store;
    bool startEvenIfDisconnected = false;
  };
  DeferredCommand deferred;
  // Counts the sessions: each swap starts a new generation.
  std::atomic<quint64> sessionGeneration{0};
  // What the ended sessions left owed (netcom_debt_t, netcom_cmd.h), the
  // connections in a row that ended owing with nothing but pings answered, and the
  // transaction id the next link starts from: they outlive the sessions.
  mutable QMutex debtMutex;
  netcom_debt_t debt = {};
  int lateRun = 0;
  uint16_t nextTid = 0;

  // Seams and the unblocking machinery.
  TransportOpener transportOpener;
  DeviceTimings times;
  std::atomic<bool> aborting{false};
  std::atomic<int> terminations{0};
  // The pause's wake: aborting is set, and the pause reads it, under pauseMutex.
  QMutex pauseMutex;
  QWaitCondition pauseWake;
  // The session's swap against the unblocking's shutdown of its channel, so that
  // the shutdown never lands on a session being destroyed.
  QMutex sessionSwapMutex;
  mutable QMutex factsMutex;
  DeviceFacts facts;
};

Q_DECLARE_METATYPE(device_cmd_t)
Q_DECLARE_METATYPE(wifi_ap_t)
Q_DECLARE_METATYPE(const wifi_ap_t *)
