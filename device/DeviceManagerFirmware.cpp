// Firmware transfer and URL.
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QVariantList>

#include <algorithm>
#include <utility>

#include "DeviceManager.h"
#include "LogManager.h"
#include "netcom_cmd.h"

namespace {

// The firmware status by which the device refuses the image.
constexpr uint8_t kFwStatusRefused = 1;

// Whether a failed firmware step was the device's refusal: its status reply sits in
// the record buffer. After a failed link the buffer still holds the request, or a
// record of another type.
bool imageRefused(const netcom_session_t *s) {
  netcom_rec_status8_t reply;
  return netcom_rec_parse_fw_status(&reply, s->rec) == 0 && reply.status == kFwStatusRefused;
}

}  // namespace

// The longest a page may wait for the answer of a command that sends these
// requests, one after the other: each one's reply bound from the command layer's
// table, and the command's wait for its turn and its answer's way to the GUI
// thread. Its turn: the command slot waits for the manager's lock and for a
// command still running, and a command that comes while a keep-alive ping runs
// waits for the ping's end, within the ping's own bound. Its answer: the signal
// through the GUI thread's queue. A wait of this length never ends before the
// command has answered or failed; a command of many replies adds its budget to
// the wait for no request (the end page's module delete), and the firmware page
// and the manufacturing dialog wait this long for a start or a stop.
int DeviceManager::answerWaitMs(const std::vector<uint16_t> &requests) {
  int ms = NETCOM_QUEUE_LOCK_MS + NETCOM_QUEUE_WAIT_MS + netcom_cmd_reply_wait_ms(NETCOM_REC_PING) +
           NETCOM_ANSWER_DELIVERY_MS;
  for (uint16_t request : requests) ms += netcom_cmd_reply_wait_ms(request);
  return ms;
}

// ---- Slots ----

void DeviceManager::fwUpdate(const char *_fw, int size) {
  if (!_fw || size < 0) size = 0;
  const QByteArray copy(_fw, size);
  if (log) log->logValue(LogKey::FwUpdateStart, QString::number(firmwareVersion()));
  queueCommand(DEVICE_CMD_FW_UPDATE, [this, copy] {
    // The command thread takes the image over under the same lock.
    QMutexLocker locker(&fwMutex);
    fwImage = copy;
    fwStage = FwStage::Starting;
  });
}

bool DeviceManager::fwStartWithdrawn() {
  QMutexLocker locker(&fwMutex);
  return fwStage == FwStage::Withdrawn;
}

bool DeviceManager::withdrawFwUpdate() {
  {
    QMutexLocker locker(&commandMutex);
    if (deferred.cmd == DEVICE_CMD_FW_UPDATE) {
      // Never run, so never ended: the log says so as for a withdrawn command.
      deferred = DeferredCommand{};
      if (log) log->logValue(LogKey::FwUpdateDone, false);
      return true;
    }
  }
  QMutexLocker locker(&fwMutex);
  if (fwStage == FwStage::Writing) return false;
  if (fwStage == FwStage::Starting) fwStage = FwStage::Withdrawn;
  return true;
}

void DeviceManager::sendFwUrl(const char *url) {
  const QString text = QString::fromUtf8(url ? url : "");
  if (log) log->logList(LogKey::FwUpdateStart, QVariantList{QString::number(firmwareVersion()), text});
  queueCommand(DEVICE_CMD_SEND_FW_URL, [this, text] { fwUrl = text; });
}

// ---- Commands ----

void DeviceManager::runFwUpdate() {
  netcom_session_t *s = session.load();
  QByteArray taken;
  bool withdrawn;
  {
    QMutexLocker locker(&fwMutex);
    taken = std::exchange(fwImage, QByteArray());
    withdrawn = fwStage == FwStage::Withdrawn;
  }
  const uint8_t *image = reinterpret_cast<const uint8_t *>(taken.constData());
  const int size = int(taken.size());
  // A transfer that a quit withdrew writes and reports nothing
  // (docs/device-commands.md): no start before it went out, no chunk after.
  auto endWithdrawn = [this] {
    if (log) log->logValue(LogKey::FwUpdateDone, false);
    QMutexLocker locker(&fwMutex);
    fwStage = FwStage::None;
  };
  if (withdrawn) {
    endWithdrawn();
    return;
  }

  // Each reply has its bound, and the transfer as a whole has one too: a device
  // that answers every chunk just inside its bound must not hold the connection
  // page (and a quit, which waits for the transfer) for hours. Past it, the
  // transfer fails as on a lost reply.
  const int budgetMs = times.fwTransferBudgetMs >= 0 ? times.fwTransferBudgetMs : netcom_fw_transfer_budget_ms(size);
  const netcom_cmd_budget_t outer = netcom_cmd_budget_begin(s, budgetMs);
  fwRefused = false;
  bool ok = netcom_cmd_fw_update_start(s, uint32_t(size)) != NETCOM_ERR_IO;
  {
    // The answer and a withdrawal meet under the lock: either the transfer was
    // withdrawn first, or from here on the image is being written and no quit
    // withdraws it.
    QMutexLocker locker(&fwMutex);
    withdrawn = fwStage == FwStage::Withdrawn;
    if (ok && !withdrawn) fwStage = FwStage::Writing;
  }
  if (withdrawn) {
    netcom_cmd_budget_end(s, outer);
    endWithdrawn();
    return;
  }
  // The device has erased its image area: from here on each chunk is a short
  // flash write, and the page's stall limit counts from this answer.
  if (ok) emit fwUpdateAccepted();
  if (ok && size > 0) {
    const int chunk = netcom_rec_max_payload;
    int sent = 0;
    do {
      const int n = std::min(chunk, size - sent);
      const int r = netcom_cmd_fw_send_chunk(s, image + sent, uint16_t(n));
      emit fwUpdateProgress(sent, size);
      if (r == NETCOM_ERR_IO) {
        ok = false;
        break;
      }
      sent += chunk;
    } while (sent < size);
  }
  netcom_cmd_budget_end(s, outer);
  if (log) log->logValue(LogKey::FwUpdateDone, ok);
  if (ok) {
    netcom_cmd_fw_send_chunk(s, image, 0);
    emit fwUpdateProgress(size, size);
    pause(times.fwDonePauseMs);
    emit fwUpdateDone();
  } else {
    fwRefused = imageRefused(s);
    reportDeviceError();
  }
  QMutexLocker locker(&fwMutex);
  fwStage = FwStage::None;
}

void DeviceManager::runSendFwUrl() {
  const QByteArray url = fwUrl.toUtf8();
  if (netcom_cmd_fw_send_url(session.load(), url.constData()) == NETCOM_ERR_IO) {
    reportDeviceError();
    return;
  }
  emit fwUrlSent();
}
