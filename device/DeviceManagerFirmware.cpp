// Firmware transfer and URL, radio modules (coupling, deletion, listing), the
// deferred manufacturing test and the live radio tests.
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QVariantList>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "AddressUtils.h"
#include "DeviceManager.h"
#include "LogManager.h"
#include "ModulesManager.h"
#include "netcom_cmd.h"

namespace {

// Coupling events that the event reader does not decode but that end the coupling:
// the device's completion report, its success report and its end after a pause.
enum : uint32_t {
  RF_EVENT_COMPLETE = 0x009A,
  RF_EVENT_SUCCESS = 0x009B,
  RF_EVENT_DONE_LATER = 0x009C,
};

bool isBareEndEvent(uint32_t type) {
  return type == RF_EVENT_COMPLETE || type == RF_EVENT_SUCCESS || type == RF_EVENT_DONE_LATER;
}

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
    QMutexLocker locker(&pauseMutex);
    fwImage = copy;
    fwStage = FwStage::Starting;
  });
}

bool DeviceManager::fwStartWithdrawn() {
  QMutexLocker locker(&pauseMutex);
  return fwStage == FwStage::Withdrawn;
}

bool DeviceManager::withdrawFwUpdate() {
  {
    QMutexLocker locker(&mutex);
    if (deferred.cmd == DEVICE_CMD_FW_UPDATE) {
      // Never run, so never ended: the log says so as for a withdrawn command.
      deferred = DeferredCommand{};
      if (log) log->logValue(LogKey::FwUpdateDone, false);
      return true;
    }
  }
  QMutexLocker locker(&pauseMutex);
  if (fwStage == FwStage::Writing) return false;
  if (fwStage == FwStage::Starting) fwStage = FwStage::Withdrawn;
  return true;
}

void DeviceManager::sendFwUrl(const char *url) {
  const QString text = QString::fromUtf8(url ? url : "");
  if (log) log->logList(LogKey::FwUpdateStart, QVariantList{QString::number(firmwareVersion()), text});
  queueCommand(DEVICE_CMD_SEND_FW_URL, [this, text] { fwUrl = text; });
}

DeviceManager::ParamStore DeviceManager::sessionStore(std::function<void(netcom_session_t &)> write) {
  return [this, write] {
    if (netcom_session_t *s = session.load()) write(*s);
  };
}

bool DeviceManager::wifiStartMfgTest(wmfgt_direction_t direction, wifi_rates_e wifi_rate, unsigned char channel,
                                     unsigned char power, wifi_bw_e bandwidth, uint length, uint nb_frames) {
  if (!wifiInitialised.load()) return false;
  netcom_wifi_test_params_t t = {};
  t.direction = direction;
  t.rate = wifi_rate;
  t.channel = channel;
  t.power = power;
  t.bandwidth = bandwidth;
  t.frame_length = length;
  t.frame_count = nb_frames;
  return queueCommand(DEVICE_CMD_WIFI_MFG_START, sessionStore([t](netcom_session_t &s) { s.wifi_test = t; }));
}

bool DeviceManager::wifiStopMfgTest() {
  if (!wifiInitialised.load()) return false;
  return queueCommand(DEVICE_CMD_WIFI_MFG_STOP);
}

bool DeviceManager::wifiStopMfgPermanentUnmodulatedTxTest() {
  return wifiStartMfgTest(WMFGT_TX_UNMODULATED, wifi_rates_e(0), 0, 0, wifi_bw_e(0), 0, 0);
}

bool DeviceManager::wifiStopMfgPermanentTxTest() {
  return wifiStartMfgTest(WMFGT_TX_PERMANENT, wifi_rates_e(0), 0, 0, wifi_bw_e(0), 0, 0);
}

bool DeviceManager::rfMfgTest(unsigned short cmd) {
  if (disconnected.load() != 0) return false;
  return queueCommand(DEVICE_CMD_RF_MFG_TEST, sessionStore([cmd](netcom_session_t &s) { s.rf_test.type = cmd; }));
}

bool DeviceManager::rfMfgPacketStart(unsigned char direction, unsigned char channel) {
  if (disconnected.load() != 0) return false;
  return queueCommand(DEVICE_CMD_RF_MFG_PACKET_START, sessionStore([direction, channel](netcom_session_t &s) {
                        s.rf_test.direction = direction;
                        s.rf_test.channel = channel;
                      }));
}

bool DeviceManager::rfMfgPacketStop() {
  if (disconnected.load() != 0) return false;
  return queueCommand(DEVICE_CMD_RF_MFG_PACKET_STOP);
}

bool DeviceManager::btMfgTxTest(unsigned char *bd_addr, brcm43xx_btmfg_hm_t hopping, brcm43xx_btmfg_freq_t frequency,
                                brcm43xx_btmfg_mt_t modulation, brcm43xx_btmfg_lc_t channel,
                                brcm43xx_btmfg_bbpt_t packet_type, unsigned short packet_length,
                                brcm43xx_btmfg_txpwr_t tx_power) {
  if (!wifiInitialised.load()) return false;
  uint8_t addr[6] = {};
  if (bd_addr) std::memcpy(addr, bd_addr, sizeof addr);
  const bool hasAddr = bd_addr != nullptr;
  return queueCommand(DEVICE_CMD_BT_MFG_TX_TEST, sessionStore([=](netcom_session_t &s) {
                        netcom_bt_test_params_t &p = s.bt_test;
                        if (hasAddr) std::memcpy(p.bd_addr, addr, sizeof p.bd_addr);
                        p.hopping = hopping;
                        p.frequency = frequency;
                        p.modulation = modulation;
                        p.channel = channel;
                        p.packet_type = packet_type;
                        p.packet_length = packet_length;
                        p.tx_power = tx_power;
                      }));
}

bool DeviceManager::btMfgRxTest(unsigned char *bd_addr, unsigned short report_period, brcm43xx_btmfg_freq_t frequency,
                                brcm43xx_btmfg_mt_t modulation, brcm43xx_btmfg_lc_t channel,
                                brcm43xx_btmfg_bbpt_t packet_type, unsigned short packet_length) {
  if (!wifiInitialised.load()) return false;
  uint8_t addr[6] = {};
  if (bd_addr) std::memcpy(addr, bd_addr, sizeof addr);
  const bool hasAddr = bd_addr != nullptr;
  return queueCommand(DEVICE_CMD_BT_MFG_RX_TEST, sessionStore([=](netcom_session_t &s) {
                        netcom_bt_test_params_t &p = s.bt_test;
                        if (hasAddr) std::memcpy(p.bd_addr, addr, sizeof p.bd_addr);
                        p.report_period = report_period;
                        p.frequency = frequency;
                        p.modulation = modulation;
                        p.channel = channel;
                        p.packet_type = packet_type;
                        p.packet_length = packet_length;
                      }));
}

bool DeviceManager::btMfgStop() {
  if (!wifiInitialised.load()) return false;
  return queueCommand(DEVICE_CMD_BT_MFG_STOP);
}

bool DeviceManager::btMfgTxCarrierStart(unsigned short frequency, brcm43xx_btmfg_txcarrier_mode_t mode,
                                        brcm43xx_btmfg_txcarrier_mt_t modulation, brcm43xx_btmfg_txpwr_t tx_power) {
  if (!wifiInitialised.load()) return false;
  return queueCommand(DEVICE_CMD_BT_MFG_TX_CARRIER_START, sessionStore([=](netcom_session_t &s) {
                        s.bt_test.carrier_frequency = frequency;
                        s.bt_test.carrier_mode = mode;
                        s.bt_test.carrier_modulation = modulation;
                        s.bt_test.tx_power = tx_power;
                      }));
}

bool DeviceManager::btMfgTxCarrierStop() {
  if (!wifiInitialised.load()) return false;
  return queueCommand(DEVICE_CMD_BT_MFG_TX_CARRIER_STOP);
}

bool DeviceManager::btMfgDeviceUnderTestStart() {
  if (!wifiInitialised.load()) return false;
  return queueCommand(DEVICE_CMD_BT_MFG_DUT_START);
}

bool DeviceManager::btMfgDeviceUnderTestStop() {
  if (!wifiInitialised.load()) return false;
  return queueCommand(DEVICE_CMD_BT_MFG_DUT_STOP);
}

bool DeviceManager::bleDtmStart(brcm43xx_btmfg_bledtm_tm_t mode, unsigned char frequency,
                                brcm43xx_btmfg_bledtm_pt_t packet_type, unsigned char packet_length) {
  if (!wifiInitialised.load()) return false;
  netcom_ble_test_params_t t = {};
  t.mode = mode;
  t.frequency = frequency;
  t.packet_type = packet_type;
  t.packet_length = packet_length;
  return queueCommand(DEVICE_CMD_BLE_DTM_START, sessionStore([t](netcom_session_t &s) { s.ble_test = t; }));
}

bool DeviceManager::bleDtmStop() {
  if (!wifiInitialised.load()) return false;
  return queueCommand(DEVICE_CMD_BLE_DTM_STOP);
}

void DeviceManager::rfCouplingStart() {
  if (coupling.load()) return;
  coupling = new RfCouplingSemaphores();
  // Semaphores of a coupling that never runs would keep every later start out.
  if (!queueCommand(DEVICE_CMD_RF_COUPLING_START)) {
    QMutexLocker locker(&pauseMutex);
    delete coupling.exchange(nullptr);
  }
}

void DeviceManager::rfCouplingStop() {
  {
    // The command deletes the semaphores under the same lock when it ends.
    QMutexLocker locker(&pauseMutex);
    if (RfCouplingSemaphores *c = coupling.load()) {
      c->stop.release();
      return;
    }
  }
  queueCommand(DEVICE_CMD_RF_COUPLING_STOP);
}

void DeviceManager::rfCouplingAccept() {
  QMutexLocker locker(&pauseMutex);
  if (RfCouplingSemaphores *c = coupling.load()) c->accept.release();
}

void DeviceManager::rfCouplingDecline() {
  QMutexLocker locker(&pauseMutex);
  if (RfCouplingSemaphores *c = coupling.load()) c->decline.release();
}

void DeviceManager::rfDeleteAllModules() {
  if (disconnected.load() != 0) return;
  queueCommand(DEVICE_CMD_RF_DELETE_ALL_MODULES);
}

void DeviceManager::rfDeleteModule(QByteArray mac) {
  if (disconnected.load() != 0) return;
  queueCommand(DEVICE_CMD_RF_DELETE_MODULE, [this, mac] { moduleToDelete = mac; });
}

void DeviceManager::rfGetModules() {
  if (disconnected.load() != 0) return;
  queueCommand(DEVICE_CMD_RF_GET_MODULES);
}

bool DeviceManager::sendDeferredMfgTest(unsigned short type, unsigned short msgsize, const unsigned char *msg) {
  if (disconnected.load() != 0) return false;
  if (!msg) msgsize = 0;
  QByteArray record(4 + msgsize + (msgsize % 2), '\0');
  std::memcpy(record.data(), &type, 2);
  std::memcpy(record.data() + 2, &msgsize, 2);
  if (msgsize) std::memcpy(record.data() + 4, msg, msgsize);
  return queueCommand(DEVICE_CMD_SEND_DEFERRED_MFG_TEST, [this, record] {
    QMutexLocker locker(&pauseMutex);
    deferredRecord = record;
  });
}

// ---- Commands ----

void DeviceManager::runFwUpdate() {
  netcom_session_t *s = session.load();
  QByteArray taken;
  bool withdrawn;
  {
    QMutexLocker locker(&pauseMutex);
    taken = std::exchange(fwImage, QByteArray());
    withdrawn = fwStage == FwStage::Withdrawn;
  }
  const uint8_t *image = reinterpret_cast<const uint8_t *>(taken.constData());
  const int size = int(taken.size());
  // A transfer that a quit withdrew writes and reports nothing
  // (docs/device-commands.md): no start before it went out, no chunk after.
  auto endWithdrawn = [this] {
    if (log) log->logValue(LogKey::FwUpdateDone, false);
    QMutexLocker locker(&pauseMutex);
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
    QMutexLocker locker(&pauseMutex);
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
  QMutexLocker locker(&pauseMutex);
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

void DeviceManager::runMfgTest(device_cmd_t cmd) {
  netcom_session_t *s = session.load();
  int r;
  switch (cmd) {
    case DEVICE_CMD_WIFI_MFG_START:
      r = netcom_cmd_wifi_test_start(s);
      if (r == NETCOM_ERR_IO)
        reportMfgError();
      else if (r == NETCOM_OK)
        emit wifiMfgStatus(0);
      else if (r == NETCOM_ERR_DEVICE)
        emit wifiMfgStatus(-1);
      // status -8 (the interface changed under the test) reports nothing
      return;
    case DEVICE_CMD_WIFI_MFG_STOP: {
      int32_t status = 0;
      if (netcom_cmd_wifi_test_stop(s, &status) == NETCOM_ERR_IO)
        reportMfgError();
      else
        emit wifiMfgStatus(status);
      return;
    }
    case DEVICE_CMD_RF_MFG_TEST:
    case DEVICE_CMD_RF_MFG_PACKET_START:
      r = cmd == DEVICE_CMD_RF_MFG_TEST ? netcom_cmd_rf_test(s) : netcom_cmd_rf_packet_test_start(s);
      if (r == NETCOM_ERR_IO)
        reportMfgError();
      else
        emit rfMfgStatus(0);
      return;
    case DEVICE_CMD_RF_MFG_PACKET_STOP: {
      uint32_t first = 0, last = 0, nb = 0;
      if (netcom_cmd_rf_packet_test_stop(s, &first, &last, &nb) == NETCOM_ERR_IO)
        reportMfgError();
      else
        emit rfMfgPacketStatus(first, last, nb);
      return;
    }
    case DEVICE_CMD_BT_MFG_TX_TEST:
    case DEVICE_CMD_BT_MFG_RX_TEST:
    case DEVICE_CMD_BT_MFG_TX_CARRIER_START:
    case DEVICE_CMD_BLE_DTM_START: {
      const bool ble = cmd == DEVICE_CMD_BLE_DTM_START;
      const int mode = netcom_cmd_bt_mfg_on(s);
      if (mode == NETCOM_ERR_IO) {
        reportMfgError();
        return;
      }
      if (mode != NETCOM_OK) {
        r = -1;  // the test mode was refused; no test is sent
      } else {
        r = cmd == DEVICE_CMD_BT_MFG_TX_TEST   ? netcom_cmd_bt_tx_test(s)
            : cmd == DEVICE_CMD_BT_MFG_RX_TEST ? netcom_cmd_bt_rx_test(s)
            : ble                              ? netcom_cmd_ble_dtm_start(s)
                                               : netcom_cmd_bt_carrier_start(s);
        if (r == NETCOM_ERR_IO) {
          reportMfgError();
          return;
        }
      }
      if (ble)
        emit bleMfgStatus(r);
      else
        emit btMfgStatus(r);
      return;
    }
    case DEVICE_CMD_BT_MFG_STOP:
    case DEVICE_CMD_BT_MFG_TX_CARRIER_STOP:
    case DEVICE_CMD_BLE_DTM_STOP: {
      const bool ble = cmd == DEVICE_CMD_BLE_DTM_STOP;
      r = ble                             ? netcom_cmd_ble_dtm_stop(s)
          : cmd == DEVICE_CMD_BT_MFG_STOP ? netcom_cmd_bt_test_stop(s)
                                          : netcom_cmd_bt_carrier_stop(s);
      // A refused mode switch-off is not reported; a lost one is.
      if (r == NETCOM_ERR_IO || netcom_cmd_bt_mfg_off(s) == NETCOM_ERR_IO) {
        reportMfgError();
        return;
      }
      if (ble)
        emit bleMfgStatus(r);
      else
        emit btMfgStatus(r);
      return;
    }
    case DEVICE_CMD_BT_MFG_DUT_START:
    case DEVICE_CMD_BT_MFG_DUT_STOP:
      r = cmd == DEVICE_CMD_BT_MFG_DUT_START ? netcom_cmd_bt_dut_start(s) : netcom_cmd_bt_dut_stop(s);
      if (r == NETCOM_ERR_IO)
        reportMfgError();
      else
        emit btMfgStatus(r);
      return;
    default:
      return;
  }
}

void DeviceManager::runRfCoupling() {
  netcom_session_t *s = session.load();
  RfCouplingSemaphores *sem = coupling.load();
  bool success = false;
  if (netcom_cmd_rf_coupling_start(s) == NETCOM_OK) {
    emit rfCouplingStarted();
    bool first = true;
    bool running = true;
    netcom_rf_event_t event;
    while (running && !aborting.load()) {
      if (sem && sem->stop.tryAcquire(1)) break;
      const int p = netcom_session_poll(s, times.couplingPollMs);
      if (p == 1) continue;
      if (p < 0) break;
      std::memset(&event, 0, sizeof event);
      // The reader decodes only the events that carry data; the bare end events
      // arrive as a refusal with their type filled in.
      if (netcom_cmd_rf_coupling_event(s, &event) != NETCOM_OK && !isBareEndEvent(event.type)) break;
      if (log) {
        QVariantList entry{uint(event.type)};
        if (event.type == NETCOM_REC_RF_EVENT_INFO || event.type == NETCOM_REC_RF_EVENT_END) entry << uint(event.value);
        log->logList(LogKey::RfCouplingEvent, entry);
      }
      switch (event.type) {
        case NETCOM_REC_RF_EVENT_NEW_MODULE: {
          bool accepted = false;
          if (first) {
            emit rfCouplingNewModule(QByteArray(reinterpret_cast<const char *>(event.mac), sizeof event.mac));
            bool answered = false;
            while (!answered && !aborting.load()) {
              if (sem && sem->accept.tryAcquire(1, times.couplingAnswerMs)) {
                accepted = answered = true;
              } else if (sem && sem->decline.tryAcquire(1, times.couplingAnswerMs)) {
                answered = true;
              } else if (!sem) {
                answered = true;
              }
            }
            first = false;
            if (!answered) {
              running = false;
              break;
            }
          }
          const int r =
              accepted ? netcom_cmd_rf_coupling_accept(s, event.mac) : netcom_cmd_rf_coupling_decline(s, event.mac);
          if (r != 0) running = false;
          break;
        }
        case RF_EVENT_SUCCESS:
          success = true;
          break;
        case RF_EVENT_DONE_LATER:
          pause(times.couplingEndPauseMs);
          running = false;
          break;
        case RF_EVENT_COMPLETE:
        case NETCOM_REC_RF_EVENT_END:
          running = false;
          break;
        default:
          break;
      }
    }
  }
  const int stopped = netcom_cmd_rf_coupling_stop(s);
  {
    QMutexLocker locker(&pauseMutex);
    delete coupling.exchange(nullptr);
  }
  if (stopped == NETCOM_ERR_IO) {
    reportDeviceError();
    return;
  }
  if (!refreshModules()) return;
  emit rfCouplingComplete(success);
}

void DeviceManager::runRfCouplingStop() { netcom_cmd_rf_coupling_stop(session.load()); }

void DeviceManager::runDeleteAllModules() {
  netcom_session_t *s = session.load();
  if (netcom_cmd_delete_item_entry(s, NETCOM_ITEM_RF_MODULES, NETCOM_ITEM_ALL_ENTRIES) == NETCOM_ERR_IO ||
      netcom_cmd_delete_item_entry(s, NETCOM_ITEM_RF_MODULES_EXTRA, NETCOM_ITEM_ALL_ENTRIES) == NETCOM_ERR_IO) {
    reportDeviceError();
    return;
  }
  if (modules) modules->setModules(nullptr, 0);
  emit rfModulesDeleted();
}

void DeviceManager::runDeleteModule(bool byHex) {
  netcom_session_t *s = session.load();
  const uint8_t item = byHex ? NETCOM_ITEM_RF_MODULES_ALT : NETCOM_ITEM_RF_MODULES;
  const QByteArray target = moduleToDelete;
  uint8_t *entry = nullptr;
  for (int j = 0; j <= 255; ++j) {
    uint16_t length = 0;
    if (netcom_cmd_read_item_entry(s, item, uint8_t(j), &entry, &length) == NETCOM_ERR_IO) {
      std::free(entry);
      reportDeviceError();
      return;
    }
    if (length == 0) break;
    bool match = false;
    if (length >= 6) {
      if (byHex)
        match = macToHex(entry) == target;
      else
        match = target.size() == 6 && std::memcmp(entry, target.constData(), 6) == 0;
    }
    if (match) {
      std::free(entry);
      if (netcom_cmd_delete_item_entry(s, item, uint8_t(j)) == NETCOM_ERR_IO) {
        reportDeviceError();
        return;
      }
      emit rfModuleDeleted(target);
      return;
    }
  }
  std::free(entry);
  emit rfModuleDeleted(target);
}

bool DeviceManager::refreshModules() {
  uint8_t *list = nullptr;
  int count = 0;
  const int r =
      netcom_cmd_read_item_list(session.load(), NETCOM_ITEM_RF_MODULES, &list, sizeof(netcom_rf_module_t), &count);
  if (r != NETCOM_ERR_IO && modules) modules->setModules(reinterpret_cast<const char *>(list), count);
  std::free(list);
  if (r == NETCOM_ERR_IO) reportDeviceError();
  return r != NETCOM_ERR_IO;
}

void DeviceManager::runGetModules() {
  if (refreshModules()) emit rfGotModules();
}

void DeviceManager::runSendDeferred() {
  QByteArray record;
  {
    QMutexLocker locker(&pauseMutex);
    record = std::exchange(deferredRecord, QByteArray());
  }
  const int r = record.isEmpty() ? NETCOM_ERR_IO
                                 : netcom_cmd_write_item(session.load(), NETCOM_ITEM_DEFERRED_MFG_TEST,
                                                         reinterpret_cast<const uint8_t *>(record.constData()),
                                                         uint16_t(record.size()));
  if (r == NETCOM_ERR_IO) {
    reportDeviceError();
    return;
  }
  emit deferredMfgSent();
}
