#pragma once

#include <QDialog>
#include <QMetaObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

class DeviceManager;
class MyLoader;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTimer;

// Kind of a tab of the dialog; 4 marks an index without a tab.
enum MfgTestKind {
  WifiTest = 0,
  RfTest = 1,
  BtTest = 2,
  BleTest = 3,
  NoTest = 4,
};

// The manufacturing tests of the connected Rozir: one tab per radio the product
// has (Wi-Fi, sub-GHz RF, Bluetooth, BLE). Each tab starts its test live through
// the device manager, or stores it in the device as a deferred test that runs
// after the next power cycle. The dialog deletes itself on every way out.
//
// Every command the dialog sends is answered within a bound: a command that the
// device manager drops, or that the device leaves unanswered, returns the tab to
// idle with a visible error instead of leaving it waiting.
// The dialog's waits for the device, in milliseconds; a negative one is derived
// from the commands' own bounds. Tests shorten them.
struct MfgTestTimings {
  int commandMs = -1;     // every command's answer
  int bandChangeMs = -1;  // the band change with its reboot
};

class MfgTestDialog : public QDialog {
  Q_OBJECT

 public:
  // Results of finished(int). The page moves to the end page only after Closed.
  enum CloseResult {
    Closed = 0,
    // A device error (or the page was left): the wizard decides what follows.
    HandedToWizard = 2,
  };

  static MfgTestDialog *create(DeviceManager *dm, QWidget *parent, const MfgTestTimings &timings = {});
  MfgTestDialog(DeviceManager *dm, QWidget *parent);
  ~MfgTestDialog() override;

  void init();

  void setTabsEnabled(bool enabled, MfgTestKind except);
  void setAllTabsEnabled(bool enabled) { setTabsEnabled(enabled, NoTest); }
  MfgTestKind currentTestKind() const;
  int tabIndexOfKind(MfgTestKind kind) const;
  void selectTabOfKind(MfgTestKind kind);
  bool hasRfTab() const;
  bool hasBleTab() const;
  bool isTestRunning() const { return testRunning; }

  static int wifiChannelFrequency(int channel);
  // The default BD address: the device MAC plus one, the carry going into the
  // bytes before the last.
  static QString btAddressAfter(const QByteArray &macText);
  // "PER: ...%", or a text saying why there is no figure.
  static QString packetErrorText(uint first, uint last, uint nb);

  // Closes without the end page: the page that owns the dialog was left.
  void closeWithoutEndPage();

 public slots:
  void tabChanged(int index);
  void quit();
  void quitOnError(bool displayPopup);
  void startTest();
  void stopTest();
  void updateWifiTestParameters();
  void startWifiTest();
  void stopWifiTest();
  void updateWifiMfgStatus(int status);
  void updateRfTestParameters();
  void startRfTest();
  void stopRfTest();
  void rebootAfterBandUpdate();
  void deviceConnectedAfterBandUpdate();
  void rfTestStarted(int status);
  void rfTestStopped(uint first, uint last, uint nb);
  void updateBtTestParameters();
  void startBtTest();
  void stopBtTest();
  void updateBtMfgStatus(int status);
  void updateBleTestParameters();
  void startBleTest();
  void stopBleTest();
  void updateBleMfgStatus(int status);

 public slots:
  // Escape: as Exit, while Exit is enabled.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent *event) override;

 private:
  // What the dialog waits for from the device.
  enum Waiting { WaitNone, WaitStart, WaitStop, WaitDeferred, WaitBandChange };

  // A test command of the dialog. The device control runs one command at a
  // time and answers them in order, so the dialog hands it the next one only
  // once the one before is answered: each answer then belongs to the request
  // in flight, also when it comes after the tab's bound.
  // The BT test of a request (its radio button).
  enum BtVariant { BtTxVariant, BtRxVariant, BtCarrierVariant, BtDutVariant };
  struct Request {
    Waiting what = WaitNone;  // WaitStart, WaitStop or WaitDeferred
    MfgTestKind test = NoTest;
    // How the started test is stopped: the Wi-Fi mode, the BT radio button.
    int variant = 0;
    // Sent for a test that the device started after the tab gave up on it.
    bool cleanup = false;
    // The tab's bound passed: the tab no longer waits for the answer.
    bool late = false;
    // Hands the command to the device control; false when it was dropped.
    std::function<bool()> issue;
    // The records the command sends, in order: the tab waits for the answer
    // longer than the device control may take for them.
    std::vector<uint16_t> records;
    // Tells this request in flight from any later one.
    quint64 serial = 0;
  };

  QWidget *buildWifiPage();
  QWidget *buildRfPage();
  QWidget *buildBtPage();
  QWidget *buildBlePage();
  static QWidget *newTabPage(const QString &title, class QGridLayout **grid);
  // A row's label whose mnemonic (its '&' letter) takes the focus to `control`.
  static QLabel *buddyLabel(const char *text, QWidget *control);

  void prepareWifiTab();
  void prepareRfTab();
  void prepareBtTab();
  void prepareBleTab();

  // The tab's start; false when nothing was started (the tab is idle again).
  bool runStartOfCurrentTab();
  void setWifiControlsEnabled(bool enabled);
  void setRfControlsEnabled(bool enabled);
  void setBtControlsEnabled(bool enabled);
  // The BtVariant of the checked radio button.
  int btBusyVariant() const;
  void setBleControlsEnabled(bool enabled);
  void restoreWifiTab();
  void restoreBtTab();
  void restoreBleTab();
  void restoreRfTab();
  // The status line after a tab went idle: the refusal or error noted, else empty.
  void showIdleStatus();

  // The bounded wait for the device's answer.
  void expect(Waiting what, int ms);
  // The tab's wait for the answer to `r`.
  int answerWaitMs(const Request &r) const;
  int bandChangeTimeout() const;
  void answered();
  // "Stopping...": the tab waits for the device to answer its stop.
  void awaitStopAnswer(const Request &stop);
  // The device answered the tab's start: 0, "Running..." and the test can be
  // stopped; else `refused` is shown while the tab's stop goes out, and stays
  // once the tab is idle.
  void startAnswered(int status, const QString &refused);
  void radioTestStatus(MfgTestKind kind, int status, const QString &refused, void (MfgTestDialog::*restore)());
  void answerTimedOut();
  void bandChangeFailed();

  // Message boxes parented to the dialog: while one is open the dialog does not
  // go (the box lives on the stack of its caller); a close asked for meanwhile
  // happens once the last box has returned. true: the dialog is closing, the
  // caller returns at once.
  bool runBox(int icon, const QString &title, const QString &text);
  void finish(int result);

  void addRfBand(int band, const char *country);
  void addRfChannel(int channel);
  int mapRfChannel(int channel) const;
  void sendDeferred(uint16_t type, const uint8_t *record, int size);

  // Sends the request now, or once the one in flight is answered.
  void request(Request r);
  void sendHeld();
  // The stop of a test started with that variant.
  Request stopRequest(MfgTestKind test, int variant);
  // Takes the answer of the request in flight, a start's or a stop's of that
  // test (NoTest: the deferred record's); returns it when the tab still waits
  // for it. A late start that the device accepted is stopped.
  std::optional<Request> settle(MfgTestKind test, bool accepted);
  // Forgets the request in flight that no tab waits for once its run has ended.
  void dropEndedRequest();
  // The device link failed: no request will be answered any more.
  void dropRequests();
  // The dialog is being left: only the stops of tests the device accepted go out.
  void forgetHeldRequests();
  // Deletes a closed dialog unless a start of it is still in flight.
  void deleteWhenSettled();
  void disconnectBandChange();

  DeviceManager *deviceManager;
  MfgTestTimings times;
  QTabWidget *tabs;
  QCheckBox *deferredCheck;
  QPushButton *startButton;
  QPushButton *stopButton;
  MyLoader *loader;
  QLabel *statusLine;
  QPushButton *exitButton;

  // Wi-Fi.
  QComboBox *wifiMode;
  QSpinBox *wifiPacketNumber;
  QCheckBox *wifiInfinite;
  QSpinBox *wifiPacketLength;
  QComboBox *wifiRate;
  QComboBox *wifiChannel;
  QComboBox *wifiBandwidth;
  QComboBox *wifiPower;

  // RF; band and channel may be absent.
  QComboBox *rfBand = nullptr;
  QComboBox *rfChannel = nullptr;
  QComboBox *rfMode;
  QCheckBox *rfDataModulation;

  // BT.
  QLineEdit *btAddress;
  QSpinBox *btReportPeriod;
  QComboBox *btHopping;
  QComboBox *btFrequency;
  QComboBox *btCarrierFrequency;
  QComboBox *btCarrierMode;
  QComboBox *btModulation;
  QComboBox *btCarrierModulation;
  QComboBox *btLogicalChannel;
  QComboBox *btPacketType;
  QSpinBox *btPacketLength;
  QComboBox *btTxPower;
  QRadioButton *btTx;
  QRadioButton *btRx;
  QRadioButton *btCarrier;
  QRadioButton *btDut;

  // BLE.
  QComboBox *bleFrequency;
  QComboBox *blePacketType;
  QSpinBox *blePacketLength;
  QRadioButton *bleTx;
  QRadioButton *bleRx;

  bool testRunning = false;
  MfgTestKind tabKinds[4] = {NoTest, NoTest, NoTest, NoTest};
  uint8_t product;

  QTimer *answerTimer;
  Waiting waiting = WaitNone;
  // A deferred record was sent and the device has not confirmed it yet.
  bool deferredPending = false;
  // The device refused the start (or gave no answer): shown once the tab is idle.
  QString idleNote;
  bool startRefused = false;
  // Cleared by a tab's start that started nothing.
  bool startAccepted = true;
  // The last start stored a deferred test: its stop sends nothing to the radio
  // and may confirm the stored setting.
  bool startedDeferred = false;
  std::optional<Request> inFlight;
  quint64 requestsIssued = 0;
  std::deque<Request> held;
  int openBoxes = 0;
  int pendingResult = -1;
  bool finished = false;
  QMetaObject::Connection geoConnection, connectedConnection, idsConnection, wifiInitConnection;
};
