// The dialog's frame: window, tab set, common buttons and status line, the
// start and stop dispatch, the bounded waits, and the error and close handling.
#include "MfgTestDialog.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "DeviceManager.h"
#include "MyLoader.h"
#include "QueuedCall.h"
#include "SafeMessageBox.h"
#include "UiTexts.h"
#include "netcom_bounds.h"
#include "netcom_products.h"
#include "netcom_records.h"

namespace {

const char *const kTitle = "Manufacturing tests";

}  // namespace

MfgTestDialog *MfgTestDialog::create(DeviceManager *dm, QWidget *parent, const MfgTestTimings &timings) {
  auto *dialog = new MfgTestDialog(dm, parent);
  dialog->times = timings;
  dialog->init();
  return dialog;
}

MfgTestDialog::MfgTestDialog(DeviceManager *dm, QWidget *parent)
    : QDialog(parent), deviceManager(dm), product(dm ? dm->productId() : uint8_t(NETCOM_PRODUCT_ID_NONE)) {
  setObjectName(QStringLiteral("mfgTestDialog"));
  setWindowTitle(QString::fromUtf8(UiText::wizardTitle));

  tabs = new QTabWidget;
  tabs->setObjectName(QStringLiteral("mfgTabs"));
  startButton = new QPushButton(QStringLiteral("&Start"));
  startButton->setObjectName(QStringLiteral("startButton"));
  stopButton = new QPushButton(QStringLiteral("St&op"));
  stopButton->setObjectName(QStringLiteral("stopButton"));
  loader = new MyLoader;
  loader->setObjectName(QStringLiteral("busyIndicator"));
  statusLine = new QLabel;
  statusLine->setObjectName(QStringLiteral("statusLine"));
  exitButton = new QPushButton(QStringLiteral("E&xit"));
  exitButton->setObjectName(QStringLiteral("exitButton"));
  deferredCheck = new QCheckBox;
  deferredCheck->setObjectName(QStringLiteral("deferredCheckBox"));

  answerTimer = new QTimer(this);
  answerTimer->setSingleShot(true);
  connect(answerTimer, &QTimer::timeout, this, &MfgTestDialog::answerTimedOut);

  // The tab pages are built whatever the product; only the present ones are added.
  QWidget *wifiPage = buildWifiPage();
  QWidget *rfPage = buildRfPage();
  QWidget *btPage = buildBtPage();
  QWidget *blePage = buildBlePage();
  auto addTab = [this](QWidget *page, const QString &label, MfgTestKind kind) {
    tabKinds[tabs->addTab(page, label)] = kind;
  };
  // A page without its tab still owns its controls, so the dialog keeps it hidden.
  auto keepHidden = [this](QWidget *page) {
    page->setParent(this);
    page->hide();
  };
  addTab(wifiPage, QStringLiteral("Wi-Fi"), WifiTest);
  if (hasRfTab())
    addTab(rfPage, QStringLiteral("RF"), RfTest);
  else
    keepHidden(rfPage);
  if (netcom_product(product).bt_tests)
    addTab(btPage, QStringLiteral("BT"), BtTest);
  else
    keepHidden(btPage);
  if (hasBleTab())
    addTab(blePage, QStringLiteral("BLE"), BleTest);
  else
    keepHidden(blePage);

  auto *grid = new QGridLayout(this);
  grid->addWidget(tabs, 0, 0, 1, 2);
  // The deferred row: the operator chooses between a live test and one stored for
  // the next power cycle.
  auto *deferredRow = new QHBoxLayout;
  auto *deferredLabel = new QLabel(QStringLiteral("&Deferred test:"));
  deferredLabel->setBuddy(deferredCheck);
  deferredRow->addWidget(deferredLabel);
  deferredRow->addWidget(deferredCheck, 1, Qt::AlignLeft);
  grid->addLayout(deferredRow, 1, 0, 1, 2);
  auto *buttons = new QHBoxLayout;
  buttons->addWidget(startButton);
  buttons->addWidget(stopButton);
  grid->addLayout(buttons, 2, 0, 1, 2);
  grid->addWidget(loader, 3, 0);
  grid->addWidget(statusLine, 3, 1);
  grid->addWidget(exitButton, 4, 0, 1, 2);
  grid->setRowStretch(3, 1);
  grid->setColumnStretch(1, 1);
  // 520 pixels high, unless the tallest tab needs more (a larger font): a fixed
  // height below the contents' minimum would clip them.
  setFixedHeight(std::max(520, minimumSizeHint().height()));

  connect(exitButton, &QPushButton::clicked, this, &MfgTestDialog::quit);
  connect(startButton, &QPushButton::clicked, this, &MfgTestDialog::startTest);
  connect(stopButton, &QPushButton::clicked, this, &MfgTestDialog::stopTest);
  connect(tabs, &QTabWidget::currentChanged, this, &MfgTestDialog::tabChanged);
  if (deviceManager) {
    // The manager emits these on its command thread, and the dialog may go
    // while it does: each link is a cross-thread slot.
    connect(deviceManager, &DeviceManager::deferredMfgSent, this, crossThreadSlot([this] {
              if (!settle(NoTest, true)) return;
              deferredPending = false;
              if (waiting == WaitDeferred) answered();
              stopTest();
            }));
    // Each command's answer is posted before the end of its run.
    connectAcross(deviceManager, &QThread::finished, this, &MfgTestDialog::dropEndedRequest);
    connect(deviceManager, &DeviceManager::rfMfgStatus, this, crossThreadSlot([this](int status) {
              if (settle(RfTest, status == 0)) rfTestStarted(status);
            }));
    connect(deviceManager, &DeviceManager::rfMfgPacketStatus, this,
            crossThreadSlot([this](uint first, uint last, uint nb) {
              if (settle(RfTest, true)) rfTestStopped(first, last, nb);
            }));
    connectAcross(deviceManager, &DeviceManager::mfgError, this, &MfgTestDialog::quitOnError);
    connectAcross(deviceManager, &DeviceManager::wifiMfgStatus, this, &MfgTestDialog::updateWifiMfgStatus);
    connectAcross(deviceManager, &DeviceManager::btMfgStatus, this, &MfgTestDialog::updateBtMfgStatus);
    connectAcross(deviceManager, &DeviceManager::bleMfgStatus, this, &MfgTestDialog::updateBleMfgStatus);
  }
}

MfgTestDialog::~MfgTestDialog() {
  // The band change's links run between the manager's own signals and slots:
  // they would outlive the dialog.
  disconnectBandChange();
}

void MfgTestDialog::init() {
  selectTabOfKind(WifiTest);
  setTabsEnabled(true, NoTest);
  tabChanged(tabs->currentIndex());
  if (deviceManager) deviceManager->setDeviceGeoInfo(QStringLiteral("ALL"), nullptr, 0x3FFF, 20);
  open();
}

// ---- Tabs ----

QWidget *MfgTestDialog::newTabPage(const QString &title, QGridLayout **grid) {
  auto *page = new QWidget;
  *grid = new QGridLayout(page);
  auto *label = new QLabel(title);
  label->setTextFormat(Qt::RichText);
  (*grid)->addWidget(label, 0, 0, 1, 2, Qt::AlignHCenter | Qt::AlignVCenter);
  // The labels keep their width; the controls take the rest.
  (*grid)->setColumnStretch(1, 1);
  return page;
}

QLabel *MfgTestDialog::buddyLabel(const char *text, QWidget *control) {
  auto *label = new QLabel(QString::fromLatin1(text));
  label->setBuddy(control);
  return label;
}

void MfgTestDialog::setTabsEnabled(bool enabled, MfgTestKind except) {
  for (int i = 0; i < 4; ++i)
    if (tabKinds[i] != NoTest && tabKinds[i] != except) tabs->setTabEnabled(i, enabled);
}

MfgTestKind MfgTestDialog::currentTestKind() const {
  const int i = tabs->currentIndex();
  return i >= 0 && i < 4 ? tabKinds[i] : NoTest;
}

int MfgTestDialog::tabIndexOfKind(MfgTestKind kind) const {
  for (int i = 0; i < 4; ++i)
    if (tabKinds[i] == kind) return i;
  return -1;
}

void MfgTestDialog::selectTabOfKind(MfgTestKind kind) {
  const int i = tabIndexOfKind(kind);
  if (i >= 0) tabs->setCurrentIndex(i);
}

bool MfgTestDialog::hasRfTab() const { return netcom_product(product).rf_tests; }

bool MfgTestDialog::hasBleTab() const { return netcom_product(product).ble_tests; }

void MfgTestDialog::tabChanged(int index) {
  answered();
  startButton->setEnabled(false);
  stopButton->setEnabled(false);
  deferredCheck->setEnabled(true);
  startButton->setText(QStringLiteral("&Start"));
  stopButton->setText(QStringLiteral("St&op"));
  startButton->setVisible(true);
  stopButton->setVisible(true);
  exitButton->setVisible(true);
  loader->hide();
  statusLine->clear();
  idleNote.clear();
  startRefused = false;
  testRunning = false;
  switch (index >= 0 && index < 4 ? tabKinds[index] : NoTest) {
    case WifiTest:
      prepareWifiTab();
      break;
    case RfTest:
      prepareRfTab();
      break;
    case BtTest:
      prepareBtTab();
      break;
    case BleTest:
      prepareBleTab();
      break;
    case NoTest:
      break;
  }
}

// ---- Start and stop ----

bool MfgTestDialog::runStartOfCurrentTab() {
  startAccepted = true;
  switch (currentTestKind()) {
    case WifiTest:
      startWifiTest();
      break;
    case RfTest:
      startRfTest();
      break;
    case BtTest:
      startBtTest();
      break;
    case BleTest:
      startBleTest();
      break;
    case NoTest:
      return false;
  }
  return startAccepted;
}

void MfgTestDialog::startTest() {
  idleNote.clear();
  startRefused = false;
  startedDeferred = deferredCheck->isChecked();
  if (runStartOfCurrentTab()) testRunning = true;
}

void MfgTestDialog::stopTest() {
  if (!testRunning) return;
  testRunning = false;
  switch (currentTestKind()) {
    case WifiTest:
      stopWifiTest();
      break;
    case RfTest:
      stopRfTest();
      break;
    case BtTest:
      stopBtTest();
      break;
    case BleTest:
      stopBleTest();
      break;
    case NoTest:
      break;
  }
  // Only a deferred start has a setting to confirm, whatever the box shows now.
  if (!startedDeferred) return;
  if (deferredPending) {
    // Left before the device confirmed the record: nothing may claim it is stored.
    runBox(QMessageBox::Warning, QString::fromLatin1(kTitle),
           QStringLiteral("The product has not confirmed the deferred test: it may not run once the product "
                          "has been power-cycled."));
    return;
  }
  runBox(QMessageBox::Information, QString::fromLatin1(kTitle),
         QStringLiteral("Setting saved. The test will be launched once the product has been power-cycled. "
                        "Don't disconnect the product from the computer until told to do so."));
}

void MfgTestDialog::sendDeferred(uint16_t type, const uint8_t *record, int size) {
  deferredPending = true;
  Request r;
  r.what = WaitDeferred;
  r.test = currentTestKind();
  r.records = {NETCOM_REC_ITEM_WRITE};
  expect(WaitDeferred, answerWaitMs(r));
  // The record may go out later, once the request in flight is answered.
  const QByteArray copy(reinterpret_cast<const char *>(record), size);
  r.issue = [this, type, copy] {
    return deviceManager->sendDeferredMfgTest(type, uint16_t(copy.size()),
                                              reinterpret_cast<const uint8_t *>(copy.constData()));
  };
  request(std::move(r));
}

// ---- Requests and their answers ----

void MfgTestDialog::request(Request r) {
  if (inFlight) {
    // The device control is still busy with the one before: it would drop this.
    held.push_back(std::move(r));
    return;
  }
  if (deviceManager && r.issue && r.issue()) {
    inFlight = std::move(r);
    inFlight->serial = ++requestsIssued;
  }
}

void MfgTestDialog::sendHeld() {
  while (!inFlight && !held.empty()) {
    Request next = std::move(held.front());
    held.pop_front();
    // A held request that the device control drops now ends as any dropped
    // one does: its tab's bound passes.
    if (deviceManager && next.issue && next.issue()) {
      inFlight = std::move(next);
      inFlight->serial = ++requestsIssued;
    }
  }
}

MfgTestDialog::Request MfgTestDialog::stopRequest(MfgTestKind test, int variant) {
  Request r;
  r.what = WaitStop;
  r.test = test;
  r.variant = variant;
  DeviceManager *dm = deviceManager;
  switch (test) {
    case WifiTest:
      // The permanent modes are stopped by their start record with every
      // parameter 0; the others by the stop of their direction.
      r.records = {variant == 2   ? NETCOM_REC_WIFI_TEST_TX_UNMODULATED
                   : variant == 1 ? NETCOM_REC_WIFI_TEST_TX_PERMANENT
                   : variant == 0 ? NETCOM_REC_WIFI_TEST_TX_PACKET_STOP
                                  : NETCOM_REC_WIFI_TEST_RX_STOP};
      r.issue = [dm, variant] {
        return variant == 2   ? dm->wifiStopMfgPermanentUnmodulatedTxTest()
               : variant == 1 ? dm->wifiStopMfgPermanentTxTest()
                              : dm->wifiStopMfgTest();
      };
      break;
    case RfTest:
      r.records = {NETCOM_REC_RF_PACKET_TEST_STOP};
      r.issue = [dm] { return dm->rfMfgPacketStop(); };
      break;
    case BtTest:
      // Each stop but the DUT mode's also leaves the Bluetooth test mode.
      r.records = variant == BtCarrierVariant ? std::vector<uint16_t>{NETCOM_REC_BT_CARRIER_STOP, NETCOM_REC_BT_MFG_OFF}
                  : variant == BtDutVariant   ? std::vector<uint16_t>{NETCOM_REC_BT_DUT_STOP}
                                              : std::vector<uint16_t>{NETCOM_REC_BT_TEST_STOP, NETCOM_REC_BT_MFG_OFF};
      r.issue = [dm, variant] {
        return variant == BtCarrierVariant ? dm->btMfgTxCarrierStop()
               : variant == BtDutVariant   ? dm->btMfgDeviceUnderTestStop()
                                           : dm->btMfgStop();
      };
      break;
    case BleTest:
      r.records = {NETCOM_REC_BLE_DTM_STOP, NETCOM_REC_BT_MFG_OFF};
      r.issue = [dm] { return dm->bleDtmStop(); };
      break;
    case NoTest:
      break;
  }
  return r;
}

std::optional<MfgTestDialog::Request> MfgTestDialog::settle(MfgTestKind test, bool accepted) {
  // The stops of the permanent Wi-Fi modes are start records, answered as
  // starts are: the answer tells the test, the request its meaning.
  const bool deferredAnswer = test == NoTest;
  if (!inFlight || deferredAnswer != (inFlight->what == WaitDeferred) || (!deferredAnswer && inFlight->test != test))
    return std::nullopt;
  Request answeredRequest = std::move(*inFlight);
  inFlight.reset();
  const bool tabWaits = !answeredRequest.late && !answeredRequest.cleanup && !finished;
  if (!tabWaits && answeredRequest.what == WaitStart && accepted) {
    // The radio runs a test that the tab gave up on, or that was started for a
    // dialog that has gone: it is stopped before anything else goes out.
    const bool stopHeld = std::any_of(held.begin(), held.end(), [&](const Request &h) {
      return h.what == WaitStop && h.test == answeredRequest.test;
    });
    if (!stopHeld) {
      Request stop = stopRequest(answeredRequest.test, answeredRequest.variant);
      stop.cleanup = true;
      held.push_front(std::move(stop));
    }
  }
  sendHeld();
  deleteWhenSettled();
  if (!tabWaits) return std::nullopt;
  return answeredRequest;
}

void MfgTestDialog::dropEndedRequest() {
  // Some runs end without an answer (an interface change under the test). Once
  // the device control is idle, every answer of the runs that have ended is on
  // its way here, but may still wait behind this notice, which may be an earlier
  // run's, delivered late. A request nobody waits for that none of those answers
  // settles got none, and must not hold the next ones back.
  if (!inFlight || !(inFlight->late || inFlight->cleanup || finished)) return;
  if (!deviceManager || deviceManager->isRunning()) return;
  const quint64 serial = inFlight->serial;
  postQueuedCall(this, [this, serial] {
    if (!inFlight || inFlight->serial != serial) return;
    if (!deviceManager || deviceManager->isRunning()) return;
    inFlight.reset();
    sendHeld();
    deleteWhenSettled();
  });
}

void MfgTestDialog::dropRequests() {
  inFlight.reset();
  held.clear();
}

void MfgTestDialog::forgetHeldRequests() {
  // What the operator asked for and the device control has not taken yet never
  // goes out once the dialog is left: no test starts after Exit. A start still
  // in flight is stopped by settle() if the device accepts it, with the stop of
  // that start's own mode, so a held stop is not needed either.
  held.erase(std::remove_if(held.begin(), held.end(), [](const Request &h) { return !h.cleanup; }), held.end());
}

void MfgTestDialog::deleteWhenSettled() {
  // A closed dialog stays only while a start is in flight: the radio may run
  // once it is answered, and the stop (held, or sent on the acceptance) still
  // goes out after the window has gone. Other answers concern nobody by then.
  if (finished && !(inFlight && inFlight->what == WaitStart)) deleteLater();
}

// ---- Waiting for the device ----

void MfgTestDialog::expect(Waiting what, int ms) {
  waiting = what;
  answerTimer->start(ms);
}

int MfgTestDialog::answerWaitMs(const Request &r) const {
  // Never shorter than the command may take: a start answered within its own
  // bound must start the test, not be taken as lost and stopped.
  return times.commandMs >= 0 ? times.commandMs : DeviceManager::answerWaitMs(r.records);
}

int MfgTestDialog::bandChangeTimeout() const {
  if (times.bandChangeMs >= 0) return times.bandChangeMs;
  if (!deviceManager) return 0;
  // The band written, the reboot with its reconnection, the identity read and the
  // Wi-Fi initialisation, each as the device control may take it.
  return deviceManager->commandWaitMs(DEVICE_CMD_SET_GEO_INFO) +
         deviceManager->commandWaitMs(DEVICE_CMD_REBOOT, NETCOM_MFG_REBOOT_BUDGET_MS) +
         deviceManager->commandWaitMs(DEVICE_CMD_GET_IDS) + deviceManager->commandWaitMs(DEVICE_CMD_WIFI_INIT);
}

void MfgTestDialog::answered() {
  waiting = WaitNone;
  answerTimer->stop();
}

void MfgTestDialog::answerTimedOut() {
  const Waiting what = waiting;
  waiting = WaitNone;
  if (what == WaitNone) return;
  if (what == WaitBandChange) {
    bandChangeFailed();
    return;
  }
  // The tab's request was either never handed over (it is held: it never goes
  // now) or is in flight: then its answer still comes first, and is taken as
  // late.
  if (!held.empty() && !held.back().cleanup) {
    held.pop_back();
  } else if (inFlight && !inFlight->cleanup) {
    inFlight->late = true;
    // After the answers already posted, if there were any.
    QMetaObject::invokeMethod(this, &MfgTestDialog::dropEndedRequest, Qt::QueuedConnection);
  }
  testRunning = false;
  deferredPending = false;
  startRefused = false;
  idleNote = what == WaitStop       ? QStringLiteral("No answer from the product to the stop request.")
             : what == WaitDeferred ? QStringLiteral("No answer from the product: the deferred test was not saved.")
                                    : QStringLiteral("No answer from the product: the test did not start.");
  switch (currentTestKind()) {
    case WifiTest:
      restoreWifiTab();
      break;
    case RfTest:
      disconnectBandChange();
      restoreRfTab();
      break;
    case BtTest:
      restoreBtTab();
      break;
    case BleTest:
      restoreBleTab();
      break;
    case NoTest:
      break;
  }
}

void MfgTestDialog::bandChangeFailed() {
  disconnectBandChange();
  testRunning = false;
  statusLine->setText(QStringLiteral("The product did not come back after the band change."));
  if (runBox(QMessageBox::Critical, QStringLiteral("RF Manufacturing tests"),
             QStringLiteral("The product did not come back after the band change.")))
    return;
  // The reboot command may still wait for the device: the loss is handled as any
  // lost device is, by the wizard, which closes this dialog first.
  if (deviceManager) deviceManager->reportDeviceLost();
  finish(HandedToWizard);
}

void MfgTestDialog::showIdleStatus() {
  statusLine->setText(idleNote);
  idleNote.clear();
}

// ---- Ways out ----

bool MfgTestDialog::runBox(int icon, const QString &title, const QString &text) {
  ++openBoxes;
  switch (icon) {
    case QMessageBox::Critical:
      SafeMessageBox::critical(this, title, text, deviceManager, QMessageBox::Ok, QMessageBox::NoButton);
      break;
    case QMessageBox::Warning:
      SafeMessageBox::warning(this, title, text, deviceManager, QMessageBox::Ok, QMessageBox::NoButton);
      break;
    default:
      SafeMessageBox::information(this, title, text, deviceManager, QMessageBox::Ok, QMessageBox::NoButton);
      break;
  }
  if (--openBoxes == 0 && pendingResult >= 0) {
    const int result = pendingResult;
    pendingResult = -1;
    finish(result);
  }
  return finished;
}

void MfgTestDialog::finish(int result) {
  if (finished) return;
  if (openBoxes > 0) {
    // The box lives on a caller's stack with this dialog as its parent.
    if (pendingResult < 0 || result != Closed) pendingResult = result;
    return;
  }
  finished = true;
  forgetHeldRequests();
  answered();
  disconnectBandChange();
  deleteWhenSettled();
  done(result);
}

void MfgTestDialog::quit() {
  // A box of the stop may keep the dialog open a while: a held start must not
  // go out meanwhile.
  forgetHeldRequests();
  stopTest();
  finish(Closed);
}

void MfgTestDialog::reject() {
  // Escape: the same as Exit, and only while Exit is offered.
  if (exitButton->isEnabled()) quit();
}

void MfgTestDialog::closeEvent(QCloseEvent *event) {
  event->ignore();
  // The window's close button follows the rule of Exit and Escape: refused
  // while Exit is off (the band change with its reboot).
  if (!finished && exitButton->isEnabled()) quit();
}

void MfgTestDialog::closeWithoutEndPage() {
  // Already closed (the page moves on because of that): the stop it still owes
  // a start in flight goes out; a lost device reaches it through mfgError.
  if (finished) return;
  testRunning = false;
  // The wizard takes the device over: nothing the dialog sent is answered to it.
  dropRequests();
  finish(HandedToWizard);
}

void MfgTestDialog::quitOnError(bool displayPopup) {
  // The command failed (or the device is being lost): what was in flight is
  // never answered.
  dropRequests();
  if (finished) {
    deleteLater();
    return;
  }
  const bool stopping = waiting == WaitStop;
  answered();
  testRunning = false;
  if (displayPopup) {
    const QString text = stopping ? QStringLiteral(
                                        "We were unable to stop the manufacturing test. Power-cycle the product before "
                                        "testing it again.")
                                  : QStringLiteral(
                                        "We were unable to launch manufacturing tests. It is most likely that "
                                        "manufacturing tests are not available on this product.");
    if (runBox(QMessageBox::Critical, QString::fromLatin1(kTitle), text)) return;
  }
  stopTest();
  // A device error: the wizard restarts or quits once this returns; the end page
  // must not run first.
  finish(displayPopup ? Closed : HandedToWizard);
}

void MfgTestDialog::awaitStopAnswer(const Request &stop) {
  statusLine->setText(QStringLiteral("Stopping..."));
  startButton->setEnabled(false);
  stopButton->setEnabled(false);
  deferredCheck->setEnabled(false);
  expect(WaitStop, answerWaitMs(stop));
}

void MfgTestDialog::startAnswered(int status, const QString &refused) {
  if (status != 0) {
    startRefused = true;
    idleNote = refused;
    stopTest();
    // Over the "Stopping..." of the stop: the refusal is what the tester reads.
    statusLine->setText(refused);
    return;
  }
  statusLine->setText(QStringLiteral("Running..."));
  stopButton->setEnabled(true);
}
