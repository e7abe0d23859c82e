// Radio test commands (Wi-Fi, sub-GHz RF, Bluetooth, BLE) and the RF coupling that
// pairs radio modules with the device.
#include "netcom_cmd.h"
#include "netcom_cmd_txn.h"

// Radio test and RF coupling commands each build a request into the session's shared record buffer
// `s->rec`, run one transaction, and turn the reply's status into a result. Test settings are read
// from the session (`wifi_test`, `rf_test`, `bt_test`, `ble_test`), so a caller fills them in
// before a start, and the Wi-Fi stop reads the direction stored there. The helpers differ only in
// what a bad status becomes: `rf_command` gives `NETCOM_ERR_IO`, `bt_mode_command` gives
// `NETCOM_ERR_DEVICE`, and `bt_command` passes the byte back. Each call overwrites `s->rec`, so a
// reply has to be parsed before the next command.
const netcom_rf_coupling_ops_t netcom_rf_coupling_ops = {
    netcom_rec_build_rf_coupling_start,   netcom_rec_build_rf_coupling_stop, netcom_rec_build_rf_coupling_accept,
    netcom_rec_build_rf_coupling_decline, netcom_rec_parse_rf_status,
};

namespace {

const size_t kCapacity = NETCOM_REC_BUFFER_SIZE;
enum { WIFI_TEST_VALUE = 2 };

// Live Wi-Fi test record by direction.
const uint16_t kWifiTestType[] = {
    NETCOM_REC_WIFI_TEST_TX_PACKET,       // WMFGT_TX_PACKET
    NETCOM_REC_WIFI_TEST_RX,              // WMFGT_RX
    NETCOM_REC_WIFI_TEST_TX_PERMANENT,    // WMFGT_TX_PERMANENT
    NETCOM_REC_WIFI_TEST_TX_UNMODULATED,  // WMFGT_TX_UNMODULATED
};

// A refusal and a failure give the same result.
int rf_command(netcom_session_t *s, int built) {
  if (netcom_cmd_transact(s, built) != NETCOM_OK) return NETCOM_ERR_IO;
  netcom_rec_status32_t reply;
  // The status is parsed through the coupling table's parser, so coupling and sub-GHz test replies
  // share one 32-bit status format, where 0 alone is success.
  if (netcom_rf_coupling_ops.parse_status(&reply, s->rec) != 0) return NETCOM_ERR_IO;
  return reply.status == 0 ? NETCOM_OK : NETCOM_ERR_IO;
}

int bt_mode_command(netcom_session_t *s, int built) {
  if (netcom_cmd_transact(s, built) != NETCOM_OK) return NETCOM_ERR_IO;
  netcom_rec_status8_t reply;
  // A reply that fails to parse and a nonzero status both give `NETCOM_ERR_DEVICE`, so the caller
  // cannot tell them apart; only a failed transaction gives `NETCOM_ERR_IO`.
  if (netcom_rec_parse_bt_status(&reply, s->rec) != 0 || reply.status != 0) return NETCOM_ERR_DEVICE;
  return NETCOM_OK;
}

// The device's status byte as it is.
int bt_command(netcom_session_t *s, int built) {
  if (netcom_cmd_transact(s, built) != NETCOM_OK) return NETCOM_ERR_IO;
  netcom_rec_status8_t reply;
  if (netcom_rec_parse_bt_status(&reply, s->rec) != 0) return NETCOM_ERR_IO;
  // The status byte comes back unmapped (0..255), and the caller judges it; only a failed exchange
  // or parse becomes `NETCOM_ERR_IO`.
  return reply.status;
}

int bt_header_command(netcom_session_t *s, uint16_t type) {
  return bt_command(s, netcom_rec_put_header(s->rec, type, 0));
}

// The Bluetooth parameters travel as their low byte.
uint8_t low(int32_t v) { return static_cast<uint8_t>(v); }

}  // namespace

int netcom_cmd_wifi_test_start(netcom_session_t *s) {
  const netcom_wifi_test_params_t &t = s->wifi_test;
  // The range check matters because the direction indexes the four-entry `kWifiTestType` directly.
  if (t.direction < WMFGT_TX_PACKET || t.direction > WMFGT_TX_UNMODULATED) return NETCOM_ERR_IO;
  const int built = netcom_rec_build_wifi_test(s->rec, kCapacity, kWifiTestType[t.direction], WIFI_TEST_VALUE, t.rate,
                                               t.channel, t.power, t.bandwidth, t.frame_length, t.frame_count);
  // With no status output, the device status still decides the result through
  // `netcom_cmd_wifi_result`: 0 is OK, the network-changed status has its own error, and any other
  // value is a device error.
  return netcom_cmd_wifi_command(s, built, nullptr);
}

int netcom_cmd_wifi_test_stop(netcom_session_t *s, int32_t *status) {
  uint16_t type;
  // Only packet-TX and RX tests have a stop record; for permanent or unmodulated transmit, nothing
  // is sent and the call fails, so `wifi_test.direction` must still match the running test.
  if (s->wifi_test.direction == WMFGT_TX_PACKET)
    type = NETCOM_REC_WIFI_TEST_TX_PACKET_STOP;
  else if (s->wifi_test.direction == WMFGT_RX)
    type = NETCOM_REC_WIFI_TEST_RX_STOP;
  else
    return NETCOM_ERR_IO;
  int32_t reply = 0;
  if (netcom_cmd_transact_wifi_status(s, netcom_rec_put_header(s->rec, type, 0), &reply) != NETCOM_OK)
    return NETCOM_ERR_IO;
  // Unlike the start, the stop returns `NETCOM_OK` whatever status the device reports, and hands
  // that status back raw.
  if (status) *status = reply;
  return NETCOM_OK;
}

int netcom_cmd_rf_coupling_start(netcom_session_t *s) {
  return rf_command(s, netcom_rf_coupling_ops.build_start(s->rec, kCapacity));
}

int netcom_cmd_rf_coupling_accept(netcom_session_t *s, const uint8_t mac[6]) {
  if (mac == nullptr) return NETCOM_ERR_IO;
  return rf_command(s, netcom_rf_coupling_ops.build_accept(s->rec, kCapacity, mac));
}

int netcom_cmd_rf_coupling_decline(netcom_session_t *s, const uint8_t mac[6]) {
  if (mac == nullptr) return NETCOM_ERR_IO;
  return rf_command(s, netcom_rf_coupling_ops.build_decline(s->rec, kCapacity, mac));
}

int netcom_cmd_rf_coupling_stop(netcom_session_t *s) {
  return rf_command(s, netcom_rf_coupling_ops.build_stop(s->rec, kCapacity));
}

// Any record is accepted with no type filter, and the wait borrows the coupling start's bound.
int netcom_cmd_rf_coupling_event(netcom_session_t *s, netcom_rf_event_t *event) {
  // The caller polls first, so the event is there; the bound only keeps a poll
  // woken by something else from turning into a wait without end.
  if (event == nullptr || netcom_cmd_receive(s, netcom_cmd_reply_wait_ms(NETCOM_REC_RF_COUPLING_START)) != NETCOM_OK)
    return NETCOM_ERR_IO;
  return netcom_rec_parse_rf_event(event, s->rec) == 0 ? NETCOM_OK : NETCOM_ERR_IO;
}

// Only a zero-length header is sent, with the type taken from `s->rf_test.type`; a type with no
// reply rule waits the transaction layer's default bound.
int netcom_cmd_rf_test(netcom_session_t *s) { return rf_command(s, netcom_rec_put_header(s->rec, s->rf_test.type, 0)); }

int netcom_cmd_rf_packet_test_start(netcom_session_t *s) {
  return rf_command(s, netcom_rec_build_rf_packet_test(s->rec, kCapacity, s->rf_test.direction, s->rf_test.channel));
}

int netcom_cmd_rf_packet_test_stop(netcom_session_t *s, uint32_t *first, uint32_t *last, uint32_t *nb) {
  if (netcom_cmd_transact(s, netcom_rec_put_header(s->rec, NETCOM_REC_RF_PACKET_TEST_STOP, 0)) != NETCOM_OK)
    return NETCOM_ERR_IO;
  netcom_rec_rf_packet_result_t reply;
  if (netcom_rec_parse_rf_packet_result(&reply, s->rec) != 0) return NETCOM_ERR_IO;
  if (first) *first = reply.first;
  if (last) *last = reply.last;
  // Each output pointer may be null; the values are copied only where one is given.
  if (nb) *nb = reply.nb;
  return NETCOM_OK;
}

int netcom_cmd_bt_mfg_on(netcom_session_t *s) {
  return bt_mode_command(s, netcom_rec_build_bt_mfg_on(s->rec, kCapacity));
}

int netcom_cmd_bt_mfg_off(netcom_session_t *s) {
  return bt_mode_command(s, netcom_rec_build_bt_mfg_off(s->rec, kCapacity));
}

int netcom_cmd_bt_tx_test(netcom_session_t *s) {
  const netcom_bt_test_params_t &t = s->bt_test;
  // `low` keeps just the low byte, so a channel of 300 goes out as 44; `bd_addr` and
  // `packet_length` go out whole.
  return bt_command(
      s, netcom_rec_build_bt_tx_test(s->rec, kCapacity, t.bd_addr, low(t.hopping), low(t.frequency), low(t.modulation),
                                     low(t.channel), low(t.packet_type), t.packet_length, low(t.tx_power)));
}

int netcom_cmd_bt_rx_test(netcom_session_t *s) {
  const netcom_bt_test_params_t &t = s->bt_test;
  // The RX test passes `report_period` whole and sends no transmit power.
  return bt_command(
      s, netcom_rec_build_bt_rx_test(s->rec, kCapacity, t.bd_addr, t.report_period, low(t.frequency), low(t.modulation),
                                     low(t.channel), low(t.packet_type), t.packet_length));
}

// The stop commands send only a header with no payload, and return the same raw status byte as the
// tests they end.
int netcom_cmd_bt_test_stop(netcom_session_t *s) { return bt_header_command(s, NETCOM_REC_BT_TEST_STOP); }

int netcom_cmd_bt_carrier_start(netcom_session_t *s) {
  const netcom_bt_test_params_t &t = s->bt_test;
  return bt_command(s, netcom_rec_build_bt_carrier_start(s->rec, kCapacity, t.carrier_frequency, low(t.carrier_mode),
                                                         low(t.carrier_modulation), low(t.tx_power)));
}

int netcom_cmd_bt_carrier_stop(netcom_session_t *s) { return bt_header_command(s, NETCOM_REC_BT_CARRIER_STOP); }

int netcom_cmd_bt_dut_start(netcom_session_t *s) { return bt_header_command(s, NETCOM_REC_BT_DUT_START); }

int netcom_cmd_bt_dut_stop(netcom_session_t *s) { return bt_header_command(s, NETCOM_REC_BT_DUT_STOP); }

int netcom_cmd_ble_dtm_start(netcom_session_t *s) {
  const netcom_ble_test_params_t &t = s->ble_test;
  return bt_command(s, netcom_rec_build_ble_dtm_start(s->rec, kCapacity, low(t.mode), t.frequency, low(t.packet_type),
                                                      t.packet_length));
}

int netcom_cmd_ble_dtm_stop(netcom_session_t *s) { return bt_header_command(s, NETCOM_REC_BLE_DTM_STOP); }
