#include "FirmwareUpdater.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "ApiManager.h"
#include "CloudWait.h"
#include "DeviceManager.h"
#include "LogManager.h"
#include "QueuedCall.h"
#include "TavenorWizard.h"
#include "UiTexts.h"
#include "netcom_products.h"
#include "netcom_records.h"

namespace {

QString ui(const char *text) { return QString::fromUtf8(text); }

}  // namespace

FirmwareUpdater::FirmwareUpdater(DeviceManager *device, ApiManager *api, LogManager *log, QWidget *parent)
    : QGroupBox(parent), apiManager(api), deviceManager(device), logManager(log) {
  setObjectName(QStringLiteral("firmwareUpdater"));
  setTitle(ui(UiText::firmwareUpdateTitle));

  auto *fixed = new QLabel(ui(UiText::upgradingFirmware));
  fixed->setObjectName(QStringLiteral("upgradingLabel"));
  fixed->setWordWrap(true);
  status = new QLabel;
  status->setObjectName(QStringLiteral("firmwareStatusLabel"));
  status->setWordWrap(true);
  bar = new QProgressBar;
  bar->setObjectName(QStringLiteral("firmwareProgressBar"));

  auto *box = new QVBoxLayout;
  box->addWidget(fixed);
  box->addWidget(status);
  box->addWidget(bar);
  setLayout(box);

  stallTimer = new QTimer(this);
  stallTimer->setSingleShot(true);
  connect(stallTimer, &QTimer::timeout, this, &FirmwareUpdater::transferStalled);
  cloudWait = new CloudWait(api, this);
}

void FirmwareUpdater::setTimingsForTesting(const WizardTimings &timings) {
  stallLimit = timings.fwStallMs;
  cloudWait->setTimingsForTesting(timings);
}

FirmwareUpdater::~FirmwareUpdater() {
  // A window that outlives its pages must not stay held.
  if (heldWizard) heldWizard->releaseQuit();
}

QString FirmwareUpdater::productName(int productId) {
  const char *name = productId >= 0 && productId <= 0xFF ? netcom_product(uint8_t(productId)).log_name : nullptr;
  if (name) return QString::fromLatin1(name);
  return QStringLiteral("Unknown product ID ") + QString::number(productId);
}

void FirmwareUpdater::start() {
  const int version = deviceManager->firmwareVersion();
  const int product = deviceManager->productId();
  logManager->logList(LogKey::CurrentFw, QVariantList{QString::number(version), productName(product)});
  if (!netcom_product(uint8_t(product)).firmware_updates || phase != Phase::Idle) {
    emit completed(false);
    return;
  }

  phase = Phase::Downloading;
  bar->setRange(0, 0);
  bar->setValue(0);
  status->setText(ui(UiText::downloadingFirmware));

  connect(apiManager, &ApiManager::fwDownloadProgress, this, &FirmwareUpdater::updatePb);
  connect(apiManager, &ApiManager::fwDownloadCompleted, this, &FirmwareUpdater::upgrade);
  apiManager->getFirmwareInfo(deviceManager->deviceMac(false), deviceManager->deviceSecret(false),
                              static_cast<unsigned char>(version), static_cast<unsigned char>(product));
  if (phase == Phase::Downloading) cloudWait->watchCall(apiManager->lastCall());
}

void FirmwareUpdater::upgrade(bool up) {
  if (phase != Phase::Downloading) return;
  phase = Phase::Ended;
  cloudWait->stop();
  disconnect(apiManager, &ApiManager::fwDownloadProgress, this, nullptr);
  disconnect(apiManager, &ApiManager::fwDownloadCompleted, this, nullptr);

  if (!up) {
    // The chain's one result does not say whether newer firmware was offered.
    switch (apiManager->firmwareResult()) {
      case ApiManager::FirmwareResult::NotOffered:
        lastOutcome = UpToDate;
        break;
      case ApiManager::FirmwareResult::DownloadFailed:
        lastOutcome = DownloadFailed;
        break;
      case ApiManager::FirmwareResult::AddressRefused:
      case ApiManager::FirmwareResult::DigestMismatch:
        lastOutcome = ImageRejected;
        break;
      default:
        lastOutcome = CheckFailed;
        break;
    }
    emit completed(false);
    return;
  }

  bar->setRange(0, 0);
  bar->setValue(0);
  status->setText(ui(UiText::relayFirmwareUpgrading));
  // Emitted on the manager's command thread, and cut while it may emit.
  connectAcross(deviceManager, &DeviceManager::fwUpdateAccepted, this, &FirmwareUpdater::startAccepted);
  connectAcross(deviceManager, &DeviceManager::fwUpdateProgress, this, &FirmwareUpdater::updatePb);
  connectAcross(deviceManager, &DeviceManager::fwUpdateDone, this, &FirmwareUpdater::done);
  // Emitted on this thread as the manager handles a lost device, before the
  // wizard's restart cuts every link.
  connectAcross(deviceManager, &DeviceManager::mfgError, this, &FirmwareUpdater::deviceLost);
  phase = Phase::Transferring;
  startTaken = false;
  ++transfers;
  // The device erases its image area before it answers the start: until then
  // the transfer waits as long as the command itself may, and the stall limit
  // counts from the answer.
  const QByteArray &image = apiManager->firmware();
  stallTimer->start(DeviceManager::answerWaitMs({NETCOM_REC_FW_UPDATE_START}));
  holdQuit();
  emit started();
  deviceManager->fwUpdate(image.constData(), int(image.size()));
}

void FirmwareUpdater::disconnectTransfer() {
  stallTimer->stop();
  disconnect(deviceManager, &DeviceManager::fwUpdateAccepted, this, nullptr);
  disconnect(deviceManager, &DeviceManager::fwUpdateProgress, this, nullptr);
  disconnect(deviceManager, &DeviceManager::fwUpdateDone, this, nullptr);
  disconnect(deviceManager, &DeviceManager::mfgError, this, nullptr);
}

void FirmwareUpdater::done() {
  if (phase != Phase::Transferring) return;
  phase = Phase::Ended;
  disconnectTransfer();
  bar->setRange(0, 0);
  status->setText(ui(UiText::rebootingRelay));
  lastOutcome = Updated;
  // A quit that waited for the transfer runs now, instead of the reboot.
  if (releaseQuit()) return;
  emit completed(true);
}

bool FirmwareUpdater::transferAbandoned() {
  if (phase != Phase::Transferring && phase != Phase::Lost) return false;
  phase = Phase::Ended;
  disconnectTransfer();
  const bool refused = deviceManager->fwRefusedByDevice();
  lastOutcome = refused ? TransferRefused : TransferCut;
  // A cut link (a pulled cable, a device that hung) may go better next time: the
  // next pass offers the image again, a few times. A device that refused the image
  // would refuse it again; it keeps its firmware. The firmware command has logged
  // the failed transfer (FwUpdateDone false).
  if (!refused && transfers < maxTransfers) phase = Phase::Idle;
  return releaseQuit();
}

void FirmwareUpdater::transferStalled() {
  if (phase != Phase::Transferring) return;
  // A quit that waits ends the session, and the command waiting on it, anyway.
  if (heldWizard && heldWizard->isQuitWaiting()) {
    transferAbandoned();
    return;
  }
  // As if the device had gone: the wizard restarts the connection page, which
  // reports the cut transfer back here.
  deviceManager->reportDeviceLost();
}

void FirmwareUpdater::startAccepted() {
  if (phase != Phase::Transferring) return;
  startTaken = true;
  stallTimer->start(stallLimit);
}

void FirmwareUpdater::quitHeldBack() {
  // Until the device answers the start it makes room for the image, which may
  // take minutes (or never end, on a device that hung), and nothing of the image
  // is in it: the quit need not wait for that. The manager withdraws the
  // transfer unless the image is already going in; then the hold stays.
  if (phase != Phase::Transferring || !deviceManager->withdrawFwUpdate()) return;
  phase = Phase::Ended;
  disconnectTransfer();
  lastOutcome = TransferCut;
  releaseQuit();
}

void FirmwareUpdater::deviceLost(bool mfgOnly) {
  // A manufacturing test's failure is not the transfer's.
  if (mfgOnly || phase != Phase::Transferring) return;
  // The loss is reported, once: the wizard's box says so, however long the user
  // takes to read it, and its restart of the page takes the transfer back. Nothing
  // of this transfer may report it again meanwhile (a stall cut, or a progress
  // still on its way that would arm one).
  phase = Phase::Lost;
  stallTimer->stop();
}

void FirmwareUpdater::updatePb(qint64 current, qint64 total) {
  // Each answered chunk is progress: the transfer gets its full wait again.
  if (phase == Phase::Transferring) stallTimer->start(stallLimit);
  // A download that brings bytes is answered, however slow.
  if (phase == Phase::Downloading) cloudWait->renew();
  if (total != -1) bar->setMaximum(int(total));
  bar->setValue(int(current));
  if (heldWizard && heldWizard->isQuitWaiting()) showQuitWaiting();
}

void FirmwareUpdater::holdQuit() {
  if (heldWizard) return;
  heldWizard = qobject_cast<TavenorWizard *>(window());
  if (!heldWizard) return;
  heldWizard->holdQuit();
  heldWizard->installEventFilter(this);
  connect(heldWizard, &TavenorWizard::quitHeldBack, this, &FirmwareUpdater::quitHeldBack, Qt::DirectConnection);
}

bool FirmwareUpdater::releaseQuit() {
  if (!heldWizard) return false;
  TavenorWizard *w = heldWizard;
  heldWizard = nullptr;
  w->removeEventFilter(this);
  disconnect(w, &TavenorWizard::quitHeldBack, this, nullptr);
  const bool waiting = w->isQuitWaiting();
  w->releaseQuit();
  return waiting;
}

bool FirmwareUpdater::eventFilter(QObject *watched, QEvent *event) {
  // The window turns a close into a quit request, which the hold keeps waiting:
  // say so once the request has been made.
  if (watched == heldWizard && event->type() == QEvent::Close)
    QTimer::singleShot(0, this, [this] {
      if (heldWizard && heldWizard->isQuitWaiting()) showQuitWaiting();
    });
  return QGroupBox::eventFilter(watched, event);
}

void FirmwareUpdater::showQuitWaiting() {
  // The close waits for the transfer: say that the transfer still runs.
  status->setText(ui(UiText::relayFirmwareUpgrading).toHtmlEscaped() + QStringLiteral("<br /><b>") +
                  ui(UiText::pleaseWait).toHtmlEscaped() + QStringLiteral("</b>"));
}
