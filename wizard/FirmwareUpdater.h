#pragma once

#include <QGroupBox>
#include <QPointer>

#include "WizardTimings.h"
#include "netcom_bounds.h"

class ApiManager;
class CloudWait;
class DeviceManager;
class LogManager;
class QLabel;
class QProgressBar;
class QTimer;
class TavenorWizard;

// The firmware-update box of the connection page: asks the cloud for newer
// firmware, downloads it, writes it into the Rozir with its progress and tells
// whether the device took it. It updates at most once per run; any later start
// answers completed(false) at once.
//
// While the image goes into the device the wizard's quit is held: a half-written
// image must not be cut off by the quit sequence. Until the device has taken the
// transfer's start nothing of the image is in it, and a quit withdraws the
// transfer instead of waiting for the device to make room for it.
class FirmwareUpdater : public QGroupBox {
  Q_OBJECT

 public:
  // Why the last start ended without an update.
  enum Outcome {
    NotRun = 0,           // never started, or the product is not updated
    UpToDate = 1,         // the cloud offers nothing newer
    CheckFailed = 2,      // the cloud could not be asked (no answer, refused token)
    DownloadFailed = 3,   // newer firmware offered, but the image or its digest did not arrive
    Updated = 4,          // the device took the image and reboots
    TransferCut = 5,      // the device went away, or stopped answering, while the image was written
    TransferRefused = 6,  // the device refused the image
    ImageRejected = 7,    // newer firmware offered, but its address is not https or the image fails its digest
  };

  // A device may take a chunk on the link and never answer it. Once the device
  // has taken the start, the transfer waits this long for each answer before it
  // counts as cut.
  static constexpr int stallLimitMs = NETCOM_FW_STALL_MS;
  // Transfers cut by the link (a pulled cable, a stall) are tried again on the
  // next pass, this many in all per run.
  static constexpr int maxTransfers = 3;

  FirmwareUpdater(DeviceManager *device, ApiManager *api, LogManager *log, QWidget *parent = nullptr);
  ~FirmwareUpdater() override;

  Outcome outcome() const { return lastOutcome; }
  bool isTransferring() const { return phase == Phase::Transferring; }
  // The device has taken the transfer's start (it has made room for the image):
  // the image goes in.
  bool isWritingImage() const { return phase == Phase::Transferring && startTaken; }

  // The device went away (the wizard restarts the connection page) while the
  // image was being written: the transfer counts as failed, the quit is released,
  // and the next start offers the update again, unless the device refused the
  // image or maxTransfers were cut already. Returns true when a quit that waited
  // for the transfer has run now.
  bool transferAbandoned();

  // Test seam: the stall limit (fwStallMs) and how long the cloud may leave the
  // query or the download without a byte (cloudMs, cloudRenewedMs).
  void setTimingsForTesting(const WizardTimings &timings);
  QLabel *statusLabel() const { return status; }
  QProgressBar *progressBar() const { return bar; }

 signals:
  // The image was downloaded and verified; the transfer to the device begins.
  void started();
  // true: the device took the new firmware and reboots; false: nothing changed.
  void completed(bool updated);

 public slots:
  void start();
  void updatePb(qint64 current, qint64 total);
  void upgrade(bool up);
  void done();

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private slots:
  // No answered chunk within the stall limit (before the start's answer, within
  // the start's own wait): the transfer is cut.
  void transferStalled();
  // The device took the start: from here on the stall limit counts.
  void startAccepted();
  // The manager handles a lost device (mfgOnly false).
  void deviceLost(bool mfgOnly);
  // The held quit was asked for: a transfer whose start the device has not
  // taken yet is withdrawn, and the quit goes on.
  void quitHeldBack();

 private:
  static QString productName(int productId);
  void disconnectTransfer();
  void holdQuit();
  // Returns whether a quit was waiting for the hold (it runs now).
  bool releaseQuit();
  void showQuitWaiting();

  // Where this run's update stands. Only Idle takes a start: a cut transfer
  // that may be tried again goes back to it, every other end stays Ended.
  enum class Phase {
    Idle,          // not started, or a cut transfer may be tried again
    Downloading,   // from the query's start until the download's result
    Transferring,  // the image goes into the device
    Lost,          // the device was lost under the transfer; the page's restart takes it back
    Ended,         // no update, done, or a transfer that is not tried again
  };

  QLabel *status;
  QProgressBar *bar;
  ApiManager *apiManager;
  DeviceManager *deviceManager;
  LogManager *logManager;

  Phase phase = Phase::Idle;
  Outcome lastOutcome = NotRun;
  QPointer<TavenorWizard> heldWizard;
  // The device answered the running transfer's start.
  bool startTaken = false;
  int stallLimit = stallLimitMs;
  QTimer *stallTimer;
  // Bounds the query and the download: a silent server ends them as failed.
  CloudWait *cloudWait;
  // Transfers started in this run.
  int transfers = 0;
};
