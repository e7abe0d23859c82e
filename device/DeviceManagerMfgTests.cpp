// The live manufacturing tests and the deferred one.
#include <QMutexLocker>

#include <cstring>
#include <utility>

#include "DeviceManager.h"
#include "netcom_cmd.h"

// Returns a closure that captures the writer. When the closure runs, it reloads the session
// pointer and calls the writer only if a session exists, so with no session the parameters are
// dropped without error. Every parameterised test below passes its values to queueCommand this
// way.
DeviceManager::ParamStore DeviceManager::sessionStore(std::function<void(netcom_session_t &)> write) {
  return [this, write] {
    if (netcom_session_t *s = session.load()) write(*s);
  };
}

// Refuses while Wi-Fi is not initialised. Otherwise it returns queueCommand's result. The
// arguments are fixed at call time because the struct is captured by value.
bool DeviceManager::wifiStartMfgTest(wmfgt_direction_t direction, wifi_rates_e wifi_rate, unsigned char channel,
                                     unsigned char power, wifi_bw_e bandwidth, uint length, uint nb_frames) {
  if (!wifiInitialised.load()) return false;
  // Value-initialising the struct leaves any field not set below at zero.
  netcom_wifi_test_params_t t = {};
  t.direction = direction;
  t.rate = wifi_rate;
  t.channel = channel;
  t.power = power;
  t.bandwidth = bandwidth;
  t.frame_length = length;
  t.frame_count = nb_frames;
  // The whole of s.wifi_test is replaced, so nothing from an earlier test survives in it.
  return queueCommand(DEVICE_CMD_WIFI_MFG_START, sessionStore([t](netcom_session_t &s) { s.wifi_test = t; }));
}

bool DeviceManager::wifiStopMfgTest() {
  if (!wifiInitialised.load()) return false;
  return queueCommand(DEVICE_CMD_WIFI_MFG_STOP);
}

// Despite the name, this goes through wifiStartMfgTest. It queues DEVICE_CMD_WIFI_MFG_START with
// direction WMFGT_TX_UNMODULATED and every other parameter zero, and it fails when Wi-Fi is not
// initialised.
bool DeviceManager::wifiStopMfgPermanentUnmodulatedTxTest() {
  return wifiStartMfgTest(WMFGT_TX_UNMODULATED, wifi_rates_e(0), 0, 0, wifi_bw_e(0), 0, 0);
}

// Like the method above, this queues a start, here with WMFGT_TX_PERMANENT and all other
// parameters zero.
bool DeviceManager::wifiStopMfgPermanentTxTest() {
  return wifiStartMfgTest(WMFGT_TX_PERMANENT, wifi_rates_e(0), 0, 0, wifi_bw_e(0), 0, 0);
}

// RF tests are gated on the disconnected flag rather than on Wi-Fi initialisation. Only
// rf_test.type is written, so the direction and channel keep whatever an earlier packet start
// stored.
bool DeviceManager::rfMfgTest(unsigned short cmd) {
  if (disconnected.load() != 0) return false;
  return queueCommand(DEVICE_CMD_RF_MFG_TEST, sessionStore([cmd](netcom_session_t &s) { s.rf_test.type = cmd; }));
}

// Only direction and channel are written, so rf_test.type keeps the value from the last rfMfgTest.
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

// A non-null bd_addr must point to at least 6 bytes. They are copied now, so the queued closure
// never holds the caller's pointer.
bool DeviceManager::btMfgTxTest(unsigned char *bd_addr, brcm43xx_btmfg_hm_t hopping, brcm43xx_btmfg_freq_t frequency,
                                brcm43xx_btmfg_mt_t modulation, brcm43xx_btmfg_lc_t channel,
                                brcm43xx_btmfg_bbpt_t packet_type, unsigned short packet_length,
                                brcm43xx_btmfg_txpwr_t tx_power) {
  if (!wifiInitialised.load()) return false;
  uint8_t addr[6] = {};
  if (bd_addr) std::memcpy(addr, bd_addr, sizeof addr);
  const bool hasAddr = bd_addr != nullptr;
  // [=] copies the addr array itself into the closure, not a pointer to it.
  return queueCommand(DEVICE_CMD_BT_MFG_TX_TEST, sessionStore([=](netcom_session_t &s) {
                        netcom_bt_test_params_t &p = s.bt_test;
                        // With a null bd_addr, the session keeps the address from an earlier test.
                        // The TX test leaves report_period untouched, and the RX test below leaves
                        // hopping and tx_power untouched.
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

// bt_test.tx_power is shared with the TX test, so a carrier start overwrites the power that the TX
// test stored.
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
  // The struct is zero-filled, so BLE fields not set here are sent as zero.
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

// The record is a 2-byte type and a 2-byte size, both in host byte order, then the payload padded
// with a zero byte to an even length. For example, msgsize 5 gives 4+5+1 = 10 bytes. A null msg
// forces the size to 0, giving a bare 4-byte header.
bool DeviceManager::sendDeferredMfgTest(unsigned short type, unsigned short msgsize, const unsigned char *msg) {
  if (disconnected.load() != 0) return false;
  if (!msg) msgsize = 0;
  QByteArray record(4 + msgsize + (msgsize % 2), '\0');
  std::memcpy(record.data(), &type, 2);
  std::memcpy(record.data() + 2, &msgsize, 2);
  if (msgsize) std::memcpy(record.data() + 4, msg, msgsize);
  // The record is handed over under deferredRecordMutex, and runSendDeferred takes it under the
  // same mutex.
  return queueCommand(DEVICE_CMD_SEND_DEFERRED_MFG_TEST, [this, record] {
    QMutexLocker locker(&deferredRecordMutex);
    deferredRecord = record;
  });
}

// Runs on the command side with the session loaded once. Results go out only as signals: an I/O
// loss goes to reportMfgError, and every other result is mapped to a status.
void DeviceManager::runMfgTest(device_cmd_t cmd) {
  netcom_session_t *s = session.load();
  int r;
  switch (cmd) {
    case DEVICE_CMD_WIFI_MFG_START:
      r = netcom_cmd_wifi_test_start(s);
      // Only NETCOM_OK (status 0) and NETCOM_ERR_DEVICE (status -1) emit wifiMfgStatus. Any other
      // non-I/O code is silent.
      if (r == NETCOM_ERR_IO)
        reportMfgError();
      else if (r == NETCOM_OK)
        emit wifiMfgStatus(0);
      else if (r == NETCOM_ERR_DEVICE)
        emit wifiMfgStatus(-1);
      // status -8 (the interface changed under the test) reports nothing
      return;
    case DEVICE_CMD_WIFI_MFG_STOP: {
      // The device's status is emitted as given. It stays 0 if the stop call does not fill it in.
      int32_t status = 0;
      if (netcom_cmd_wifi_test_stop(s, &status) == NETCOM_ERR_IO)
        reportMfgError();
      else
        emit wifiMfgStatus(status);
      return;
    }
    case DEVICE_CMD_RF_MFG_TEST:
    case DEVICE_CMD_RF_MFG_PACKET_START:
      // Every non-I/O result, including a refusal, is reported as 0.
      r = cmd == DEVICE_CMD_RF_MFG_TEST ? netcom_cmd_rf_test(s) : netcom_cmd_rf_packet_test_start(s);
      if (r == NETCOM_ERR_IO)
        reportMfgError();
      else
        emit rfMfgStatus(0);
      return;
    case DEVICE_CMD_RF_MFG_PACKET_STOP: {
      // The counters are zeroed so that a reply that does not fill them reports zeros.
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
      // Each BT or BLE start first switches the chip into test mode. An I/O loss ends the command
      // with no status emitted.
      const int mode = netcom_cmd_bt_mfg_on(s);
      if (mode == NETCOM_ERR_IO) {
        reportMfgError();
        return;
      }
      if (mode != NETCOM_OK) {
        r = -1;  // the test mode was refused; no test is sent
      } else {
        // After TX, RX and BLE DTM, the only command left is DEVICE_CMD_BT_MFG_TX_CARRIER_START,
        // so the carrier start is the final branch.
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
      // The stop is sent before the mode switch-off. Because of the ||, an I/O loss on the stop
      // skips the switch-off entirely. The status reported is the stop's result.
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
      // DUT start and stop do not switch the test mode on or off.
      r = cmd == DEVICE_CMD_BT_MFG_DUT_START ? netcom_cmd_bt_dut_start(s) : netcom_cmd_bt_dut_stop(s);
      if (r == NETCOM_ERR_IO)
        reportMfgError();
      else
        emit btMfgStatus(r);
      return;
    // Commands that are not manufacturing tests are ignored here.
    default:
      return;
  }
}

void DeviceManager::runSendDeferred() {
  QByteArray record;
  {
    QMutexLocker locker(&deferredRecordMutex);
    // The exchange leaves deferredRecord empty, so each record is sent at most once.
    record = std::exchange(deferredRecord, QByteArray());
  }
  // With no record waiting, the result counts as an I/O loss and is reported through
  // reportDeviceError, not reportMfgError.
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
