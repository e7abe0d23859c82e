// Record codec: header helpers, the records the host exchanges with the Rozir, and
// the device-side counterparts that the simulated device uses.
#include "netcom_records.h"
#include "netcom_records_impl.h"

#include <cstring>

// Upper bound on a record's payload length. netcom_rec_check_length and netcom_rec_parse_rf_event
// refuse anything longer, the URL builder bounds its scan by it, and netcom_rec_build_fw_start
// sends it to the device, whose parser reads it back as max_chunk. It is a plain global, so
// changing it changes every later check and every later update start.
uint16_t netcom_rec_max_payload = 1008;

namespace {

// A record of header only. Like every builder here, it returns -1 when rec_begin yields no payload
// pointer, and otherwise the size rec_size reports for the payload length.
int build_empty(uint8_t *buffer, size_t capacity, uint16_t type) {
  return rec_begin(buffer, capacity, type, 0) ? rec_size(0) : -1;
}

// One-byte payload, as netcom_rec_build_reboot, netcom_rec_build_fw_status and
// netcom_rec_build_bt_status use it and parse_status8 expects it.
int build_u8(uint8_t *buffer, size_t capacity, uint16_t type, uint8_t v) {
  uint8_t *p = rec_begin(buffer, capacity, type, 1);
  if (!p) return -1;
  p[0] = v;
  return rec_size(1);
}

// Four-byte payload written through netcom_rec_store_u32. Signed statuses are cast in by the
// callers and read back by parse_status32 through netcom_rec_get_i32, so -1 goes out as all ones
// and comes back as -1.
int build_u32(uint8_t *buffer, size_t capacity, uint16_t type, uint32_t v) {
  uint8_t *p = rec_begin(buffer, capacity, type, 4);
  if (!p) return -1;
  netcom_rec_store_u32(p, v);
  return rec_size(4);
}

// A null data pointer is refused only for a non-zero length. Length 0 with null data gives an
// empty payload and never touches memcpy.
int build_bytes(uint8_t *buffer, size_t capacity, uint16_t type, const uint8_t *data, size_t length) {
  if (length && !data) return -1;
  uint8_t *p = rec_begin(buffer, capacity, type, length);
  if (!p) return -1;
  if (length) memcpy(p, data, length);
  return rec_size(length);
}

// Payload is the SSID length byte, a zero byte, then the SSID itself. For a 4-byte SSID that is 6
// bytes, the exact total parse_ssid checks. The cast keeps only the low 8 bits of length.
int build_ssid(uint8_t *buffer, size_t capacity, uint16_t type, const uint8_t *ssid, unsigned length) {
  const uint8_t n = static_cast<uint8_t>(length);
  if (n && !ssid) return -1;
  uint8_t *p = rec_begin(buffer, capacity, type, 2u + n);
  if (!p) return -1;
  p[0] = n;
  p[1] = 0;
  if (n) memcpy(p + 2, ssid, n);
  return rec_size(2u + n);
}

// Fixed-size records must match exactly: a payload one byte short or one byte long is refused
// alike.
bool rec_open_fixed(netcom_rec_header_t *h, const uint8_t *record, uint16_t type, uint16_t length) {
  return rec_open(h, record, type) && h->length == length;
}

// The status is read signed, so a payload of all ones gives -1.
int parse_status32(netcom_rec_status32_t *out, const uint8_t *record, uint16_t type) {
  if (!out || !rec_open_fixed(&out->header, record, type, 4)) return -1;
  out->status = netcom_rec_get_i32(payload_of(record));
  return 0;
}

// One-byte status, the counterpart of build_u8.
int parse_status8(netcom_rec_status8_t *out, const uint8_t *record, uint16_t type) {
  if (!out || !rec_open_fixed(&out->header, record, type, 1)) return -1;
  out->status = payload_of(record)[0];
  return 0;
}

// Unsigned counterpart of parse_status32, for timeouts and check values.
int parse_u32(netcom_rec_u32_t *out, const uint8_t *record, uint16_t type) {
  if (!out || !rec_open_fixed(&out->header, record, type, 4)) return -1;
  out->value = netcom_rec_load_u32(payload_of(record));
  return 0;
}

// Exactly six bytes, as netcom_rec_build_mac_record writes them.
int parse_mac(netcom_rec_mac_t *out, const uint8_t *record, uint16_t type) {
  if (!out || !rec_open_fixed(&out->header, record, type, 6)) return -1;
  memcpy(out->mac, payload_of(record), 6);
  return 0;
}

// out->ssid points into the record itself, so the record buffer must stay alive while the SSID is
// used.
int parse_ssid(netcom_rec_ssid_req_t *out, const uint8_t *record, uint16_t type) {
  if (!out) return -1;
  // Both fields are cleared first, so a failed parse never leaves a pointer from an earlier
  // record.
  out->ssid_len = 0;
  out->ssid = nullptr;
  // At least the length byte and the zero byte must be there before p[0] is read.
  if (!rec_open(&out->header, record, type) || out->header.length < 2) return -1;
  const uint8_t *p = payload_of(record);
  // The declared total must equal the SSID length plus 2. A length byte of 4 needs a payload of
  // exactly 6, so a record cannot claim more SSID bytes than it carries.
  if (out->header.length != p[0] + 2u) return -1;
  out->ssid_len = p[0];
  out->ssid = p + 2;
  return 0;
}

// One reader serves read, write and delete. The index and item bytes come first, and only a write
// carries data.
int parse_item_req(netcom_rec_item_req_t *out, const uint8_t *record, uint16_t type) {
  if (!out) return -1;
  out->data = nullptr;
  out->length = 0;
  if (!rec_open(&out->header, record, type)) return -1;
  const uint16_t len = out->header.length;
  // Read and delete need exactly the two index bytes. A write needs at least 4 bytes and an even
  // total, which is the form netcom_rec_build_item_write produces by padding: 3 data bytes become
  // 4, giving a payload of 6.
  if (type == NETCOM_REC_ITEM_WRITE ? (len < 4 || len % 2) : len != 2) return -1;
  const uint8_t *p = payload_of(record);
  out->index = p[0];
  out->item = p[1];
  if (type == NETCOM_REC_ITEM_WRITE) {
    // Points into the record, and the length includes any pad byte.
    out->data = p + 2;
    out->length = static_cast<uint16_t>(len - 2);
  }
  return 0;
}

// Hello reply forms: which fields follow the MAC text, by payload length.
int parse_hello_reply(netcom_rec_hello_reply_t *out, const uint8_t *payload, size_t length, uint16_t form) {
  // form is the layout asked for, not read from the payload. A payload longer than form is
  // accepted and its extra bytes are ignored.
  if (!out || !payload || length < form) return -1;
  // Zeroing first means the fields a shorter form lacks, such as product_id before form 26, read
  // as 0.
  memset(out, 0, sizeof *out);
  out->length = form;
  memcpy(out->mac_text, payload, NETCOM_MAC_TEXT_LEN);
  // Form 23 alone has a one-byte firmware version at 17, so its later fields sit one byte earlier
  // than in the other forms.
  if (form == 23) {
    out->fw_version = payload[17];
    out->field_u32 = netcom_rec_load_u32(payload + 18);
    out->field_u8 = payload[22];
    return 0;
  }
  // Forms 25 and up: version at 17–18, u32 at 19–22, two bytes at 23 and 24 (25 bytes so far).
  // Then the product id at 25 (form 26), the 16 tail bytes at 26–41 (form 42), one byte at 42
  // (form 43), and a u16 at 43–44 (form 45).
  out->fw_version = netcom_rec_load_u16(payload + 17);
  out->field_u32 = netcom_rec_load_u32(payload + 19);
  out->field_u8 = payload[23];
  out->field_u8b = payload[24];
  if (form >= 26) out->product_id = payload[25];
  if (form >= 42) memcpy(out->tail, payload + 26, 16);
  if (form >= 43) out->tail_u8 = payload[42];
  if (form >= 45) out->tail_u16 = netcom_rec_load_u16(payload + 43);
  return 0;
}

// These five test types share one 13-byte layout. Both the builder and the parser use this to
// refuse any other type.
bool is_wifi_test_type(uint16_t type) {
  switch (type) {
    case NETCOM_REC_WIFI_TEST_TX_PACKET:
    case NETCOM_REC_WIFI_TEST_RX:
    case NETCOM_REC_WIFI_TEST_TX_UNMODULATED:
    case NETCOM_REC_WIFI_TEST_TX_PERMANENT_DEFERRED:
    case NETCOM_REC_WIFI_TEST_TX_PERMANENT:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- Header ----

int netcom_rec_put_header(uint8_t *buffer, uint16_t type, uint16_t length) {
  // Type first, then payload length, two bytes each through netcom_rec_store_u16. The length is
  // not checked against netcom_rec_max_payload here.
  if (!buffer) return -1;
  netcom_rec_store_u16(buffer, type);
  netcom_rec_store_u16(buffer + 2, length);
  return NETCOM_REC_HEADER_SIZE;
}

// Reads the header without knowing how many bytes arrived. netcom_rec_check_length is the call
// that makes those reads and the payload reads in range.
int netcom_rec_get_header(netcom_rec_header_t *out, const uint8_t *record) {
  if (!out || !record) return -1;
  out->type = netcom_rec_load_u16(record);
  out->length = netcom_rec_load_u16(record + 2);
  return 0;
}

// A received buffer passes only when it holds the header plus the declared payload and that
// payload is within netcom_rec_max_payload. With the default of 1008, a declared 1009 fails even
// if all its bytes arrived.
int netcom_rec_check_length(const uint8_t *record, size_t received) {
  if (!record || received < NETCOM_REC_HEADER_SIZE) return -1;
  const uint16_t length = netcom_rec_load_u16(record + 2);
  // size_t{length} widens the length before the addition, so the sum is compared with received at
  // full width.
  if (length > netcom_rec_max_payload || NETCOM_REC_HEADER_SIZE + size_t{length} > received) return -1;
  return 0;
}

// ---- Generic builders ----

int netcom_rec_build_mac_record(uint8_t *buffer, size_t capacity, uint16_t type, const uint8_t mac[6]) {
  // Six raw bytes, the exact length parse_mac requires on the other side.
  return mac ? build_bytes(buffer, capacity, type, mac, 6) : -1;
}

// ---- Builders used by the host ----

int netcom_rec_build_ping(uint8_t *buffer, size_t capacity) { return build_empty(buffer, capacity, NETCOM_REC_PING); }

// Payload of 20 bytes: the 4-byte time, then the challenge at offset 4. netcom_rec_parse_hello
// accepts exactly this length.
int netcom_rec_build_hello(uint8_t *buffer, size_t capacity, uint32_t time, const uint8_t challenge[16]) {
  if (!challenge) return -1;
  uint8_t *p = rec_begin(buffer, capacity, NETCOM_REC_HELLO, 20);
  if (!p) return -1;
  netcom_rec_store_u32(p, time);
  memcpy(p + 4, challenge, NETCOM_HELLO_CHALLENGE_LEN);
  return rec_size(20);
}

// One value byte, built with build_u8.
int netcom_rec_build_reboot(uint8_t *buffer, size_t capacity, uint8_t value) {
  return build_u8(buffer, capacity, NETCOM_REC_REBOOT, value);
}

// 7 bytes: value, image size at 1–4, and at 5–6 the largest payload this host accepts. The device
// reads that last field as max_chunk.
int netcom_rec_build_fw_start(uint8_t *buffer, size_t capacity, uint8_t value, uint32_t imageSize) {
  uint8_t *p = rec_begin(buffer, capacity, NETCOM_REC_FW_UPDATE_START, 7);
  if (!p) return -1;
  p[0] = value;
  netcom_rec_store_u32(p + 1, imageSize);
  netcom_rec_store_u16(p + 5, netcom_rec_max_payload);
  return rec_size(7);
}

// Raw image bytes. Whether a chunk of this length fits is left to rec_begin.
int netcom_rec_build_fw_chunk(uint8_t *buffer, size_t capacity, const uint8_t *data, uint16_t length) {
  return build_bytes(buffer, capacity, NETCOM_REC_FW_CHUNK, data, length);
}

int netcom_rec_build_fw_url(uint8_t *buffer, size_t capacity, uint8_t value, const char *url) {
  if (!url) return -1;
  // Bounded scan: a URL that does not fit one record is refused (by rec_begin)
  // without reading on.
  const size_t n = strnlen(url, netcom_rec_max_payload);
  // Value byte, then the URL without its terminating zero. A 10-character URL gives an 11-byte
  // payload, and netcom_rec_parse_fw_url reports length 10.
  uint8_t *p = rec_begin(buffer, capacity, NETCOM_REC_FW_URL, n + 1);
  if (!p) return -1;
  p[0] = value;
  memcpy(p + 1, url, n);
  return rec_size(n + 1);
}

// Index and item, two bytes, the exact length parse_item_req requires for a read.
int netcom_rec_build_item_read(uint8_t *buffer, size_t capacity, uint8_t index, uint8_t item) {
  uint8_t *p = rec_begin(buffer, capacity, NETCOM_REC_ITEM_READ, 2);
  if (!p) return -1;
  p[0] = index;
  p[1] = item;
  return rec_size(2);
}

// Always produces an even payload of at least 4 bytes, the form parse_item_req requires for a
// write.
int netcom_rec_build_item_write(uint8_t *buffer, size_t capacity, uint8_t index, uint8_t item, const uint8_t *data,
                                uint16_t length) {
  if (!data && length) return -1;
  // With no data, two zero bytes are sent, so the minimum of 4 still holds.
  const size_t d = (data && length) ? length : 2;
  // An odd length gains one byte: 3 becomes 4, while 4 stays 4.
  const size_t padded = d + (d & 1);
  uint8_t *p = rec_begin(buffer, capacity, NETCOM_REC_ITEM_WRITE, 2 + padded);
  if (!p) return -1;
  p[0] = index;
  p[1] = item;
  // Zeroing first makes the pad byte 0. The memcpy then covers only the real data.
  memset(p + 2, 0, padded);
  if (data && length) memcpy(p + 2, data, length);
  return rec_size(2 + padded);
}

// Same two-byte layout as a read, with its own type.
int netcom_rec_build_item_delete(uint8_t *buffer, size_t capacity, uint8_t index, uint8_t item) {
  uint8_t *p = rec_begin(buffer, capacity, NETCOM_REC_ITEM_DELETE, 2);
  if (!p) return -1;
  p[0] = index;
  p[1] = item;
  return rec_size(2);
}

// A 16-bit offset through netcom_rec_store_u16, read back by netcom_rec_parse_blob_read.
int netcom_rec_build_blob_read(uint8_t *buffer, size_t capacity, uint16_t offset) {
  uint8_t *p = rec_begin(buffer, capacity, NETCOM_REC_BLOB_READ, 2);
  if (!p) return -1;
  netcom_rec_store_u16(p, offset);
  return rec_size(2);
}

// Both texts are copied for NETCOM_MAC_TEXT_LEN bytes each, back to back, with no terminator
// check. The caller's strings must be at least that long.
int netcom_rec_build_change_mac(uint8_t *buffer, size_t capacity, const char *oldMacText, const char *newMacText) {
  if (!oldMacText || !newMacText) return -1;
  uint8_t *p = rec_begin(buffer, capacity, NETCOM_REC_CHANGE_MAC, 2 * NETCOM_MAC_TEXT_LEN);
  if (!p) return -1;
  memcpy(p, oldMacText, NETCOM_MAC_TEXT_LEN);
  memcpy(p + NETCOM_MAC_TEXT_LEN, newMacText, NETCOM_MAC_TEXT_LEN);
  return rec_size(2 * NETCOM_MAC_TEXT_LEN);
}

int netcom_rec_build_wifi_init(uint8_t *buffer, size_t capacity) {
  return build_empty(buffer, capacity, NETCOM_REC_WIFI_INIT);
}

int netcom_rec_build_wifi_scan_all(uint8_t *buffer, size_t capacity) {
  return build_empty(buffer, capacity, NETCOM_REC_WIFI_SCAN_ALL);
}

// Same length-byte layout as netcom_rec_build_netw_down, read by parse_ssid.
int netcom_rec_build_wifi_scan_ssid(uint8_t *buffer, size_t capacity, const uint8_t *ssid, unsigned length) {
  return build_ssid(buffer, capacity, NETCOM_REC_WIFI_SCAN_SSID, ssid, length);
}

int netcom_rec_build_wifi_join(uint8_t *buffer, size_t capacity, uint8_t powerSave, const netcom_join_block_t *join) {
  if (!join) return -1;
  const netcom_join_params_t &jp = join->params;
  // The lengths come from the block's own buffers; larger ones would read past them.
  if (jp.ssid_len > sizeof join->ssid || jp.key_len > sizeof join->key) return -1;
  // Head, SSID, key, then one power-save byte.
  const size_t len = sizeof(netcom_join_params_t) + jp.ssid_len + jp.key_len + 1;
  uint8_t *p = rec_begin(buffer, capacity, NETCOM_REC_WIFI_JOIN, len);
  if (!p) return -1;
  // Each field is stored on its own through netcom_rec_store_u32, so the wire order is the
  // helper's, whatever the struct's memory layout. key_len is sent before ssid_len, but the SSID
  // bytes come before the key bytes.
  const uint32_t head[6] = {jp.reserved0, jp.security, jp.key_len, jp.ssid_len, jp.ap_info, jp.reserved1};
  for (int i = 0; i < 6; ++i) netcom_rec_store_u32(p + 4 * i, head[i]);
  uint8_t *q = p + sizeof(netcom_join_params_t);
  memcpy(q, join->ssid, jp.ssid_len);
  q += jp.ssid_len;
  memcpy(q, join->key, jp.key_len);
  // The power-save byte is last, directly after the key. netcom_rec_parse_wifi_join reads it from
  // the same place.
  q[jp.key_len] = powerSave;
  return rec_size(len);
}

// Timeout in milliseconds as a u32, read back by netcom_rec_parse_dhcp.
int netcom_rec_build_dhcp(uint8_t *buffer, size_t capacity, uint32_t timeoutMs) {
  return build_u32(buffer, capacity, NETCOM_REC_DHCP_START, timeoutMs);
}

// Copies the struct's memory as it is, and netcom_rec_parse_static_ip copies it back by sizeof.
// Both sides must share the struct's layout.
int netcom_rec_build_static_ip(uint8_t *buffer, size_t capacity, const netcom_ip_config_t *config) {
  if (!config) return -1;
  return build_bytes(buffer, capacity, NETCOM_REC_STATIC_IP, reinterpret_cast<const uint8_t *>(config), sizeof *config);
}

int netcom_rec_build_netw_check(uint8_t *buffer, size_t capacity, uint32_t value) {
  return build_u32(buffer, capacity, NETCOM_REC_NETW_CHECK, value);
}

// Same layout as the SSID scan, with its own type.
int netcom_rec_build_netw_down(uint8_t *buffer, size_t capacity, const uint8_t *ssid, unsigned length) {
  return build_ssid(buffer, capacity, NETCOM_REC_NETW_DOWN, ssid, length);
}

int netcom_rec_build_rf_coupling_start(uint8_t *buffer, size_t capacity) {
  return build_empty(buffer, capacity, NETCOM_REC_RF_COUPLING_START);
}

int netcom_rec_build_rf_coupling_stop(uint8_t *buffer, size_t capacity) {
  return build_empty(buffer, capacity, NETCOM_REC_RF_COUPLING_STOP);
}

// Six raw address bytes, read back by parse_mac.
int netcom_rec_build_rf_coupling_accept(uint8_t *buffer, size_t capacity, const uint8_t mac[6]) {
  return netcom_rec_build_mac_record(buffer, capacity, NETCOM_REC_RF_COUPLING_ACCEPT, mac);
}

int netcom_rec_build_rf_coupling_decline(uint8_t *buffer, size_t capacity, const uint8_t mac[6]) {
  return netcom_rec_build_mac_record(buffer, capacity, NETCOM_REC_RF_COUPLING_DECLINE, mac);
}

// Direction, then channel, one byte each.
int netcom_rec_build_rf_packet_test(uint8_t *buffer, size_t capacity, uint8_t direction, uint8_t channel) {
  uint8_t *p = rec_begin(buffer, capacity, NETCOM_REC_RF_PACKET_TEST_START, 2);
  if (!p) return -1;
  p[0] = direction;
  p[1] = channel;
  return rec_size(2);
}

int netcom_rec_build_wifi_test(uint8_t *buffer, size_t capacity, uint16_t type, uint8_t value, uint8_t wifiRate,
                               uint8_t channel, uint8_t power, uint8_t bandwidth, uint32_t length, uint32_t nbFrames) {
  // Any type outside the five test types yields -1 before the buffer is touched.
  if (!is_wifi_test_type(type)) return -1;
  // Five single bytes, then length at 5–8 and the frame count at 9–12.
  uint8_t *p = rec_begin(buffer, capacity, type, 13);
  if (!p) return -1;
  p[0] = value;
  p[1] = wifiRate;
  p[2] = channel;
  p[3] = power;
  p[4] = bandwidth;
  netcom_rec_store_u32(p + 5, length);
  netcom_rec_store_u32(p + 9, nbFrames);
  return rec_size(13);
}

int netcom_rec_build_bt_mfg_on(uint8_t *buffer, size_t capacity) {
  return build_empty(buffer, capacity, NETCOM_REC_BT_MFG_ON);
}

int netcom_rec_build_bt_mfg_off(uint8_t *buffer, size_t capacity) {
  return build_empty(buffer, capacity, NETCOM_REC_BT_MFG_OFF);
}

// 14 bytes: address 0–5, then four single bytes and the packet type at 6–10, the u16 packet length
// at 11–12, and power at 13.
int netcom_rec_build_bt_tx_test(uint8_t *buffer, size_t capacity, const uint8_t bdAddr[6], uint8_t hopping,
                                uint8_t frequency, uint8_t modulation, uint8_t channel, uint8_t packetType,
                                uint16_t packetLength, uint8_t txPower) {
  if (!bdAddr) return -1;
  uint8_t *p = rec_begin(buffer, capacity, NETCOM_REC_BT_TX_TEST, 14);
  if (!p) return -1;
  memcpy(p, bdAddr, 6);
  p[6] = hopping;
  p[7] = frequency;
  p[8] = modulation;
  p[9] = channel;
  p[10] = packetType;
  netcom_rec_store_u16(p + 11, packetLength);
  p[13] = txPower;
  return rec_size(14);
}

// 14 bytes: address 0–5, the report period at 6–7, four single bytes at 8–11, and the packet
// length at 12–13.
int netcom_rec_build_bt_rx_test(uint8_t *buffer, size_t capacity, const uint8_t bdAddr[6], uint16_t reportPeriod,
                                uint8_t frequency, uint8_t modulation, uint8_t channel, uint8_t packetType,
                                uint16_t packetLength) {
  if (!bdAddr) return -1;
  uint8_t *p = rec_begin(buffer, capacity, NETCOM_REC_BT_RX_TEST, 14);
  if (!p) return -1;
  memcpy(p, bdAddr, 6);
  netcom_rec_store_u16(p + 6, reportPeriod);
  p[8] = frequency;
  p[9] = modulation;
  p[10] = channel;
  p[11] = packetType;
  netcom_rec_store_u16(p + 12, packetLength);
  return rec_size(14);
}

// The frequency here is 16 bits and comes first. The BLE start keeps it in one byte.
int netcom_rec_build_bt_carrier_start(uint8_t *buffer, size_t capacity, uint16_t frequency, uint8_t mode,
                                      uint8_t modulation, uint8_t txPower) {
  uint8_t *p = rec_begin(buffer, capacity, NETCOM_REC_BT_CARRIER_START, 5);
  if (!p) return -1;
  netcom_rec_store_u16(p, frequency);
  p[2] = mode;
  p[3] = modulation;
  p[4] = txPower;
  return rec_size(5);
}

// Four single bytes, read back by netcom_rec_parse_ble_dtm_start.
int netcom_rec_build_ble_dtm_start(uint8_t *buffer, size_t capacity, uint8_t mode, uint8_t frequency,
                                   uint8_t packetType, uint8_t packetLength) {
  uint8_t *p = rec_begin(buffer, capacity, NETCOM_REC_BLE_DTM_START, 4);
  if (!p) return -1;
  p[0] = mode;
  p[1] = frequency;
  p[2] = packetType;
  p[3] = packetLength;
  return rec_size(4);
}

int netcom_rec_build_eth_link(uint8_t *buffer, size_t capacity) {
  return build_empty(buffer, capacity, NETCOM_REC_ETH_LINK);
}

int netcom_rec_build_factory_reset(uint8_t *buffer, size_t capacity) {
  return build_empty(buffer, capacity, NETCOM_REC_FACTORY_RESET);
}

int netcom_rec_build_wifi_release(uint8_t *buffer, size_t capacity) {
  return build_empty(buffer, capacity, NETCOM_REC_WIFI_RELEASE);
}

// ---- Parsers used by the host ----

int netcom_rec_parse_fw_status(netcom_rec_status8_t *out, const uint8_t *record) {
  // Longer records are accepted; an empty one carries no status to decide on.
  if (!out || !rec_open(&out->header, record, NETCOM_REC_FW_STATUS) || out->header.length < 1) return -1;
  // Only the first byte counts; anything after it is ignored.
  out->status = payload_of(record)[0];
  return 0;
}

// Each variant takes the payload with the header already removed, and fixes which layout
// parse_hello_reply reads from it.
int netcom_rec_parse_hello_reply23(netcom_rec_hello_reply_t *out, const uint8_t *payload, size_t length) {
  return parse_hello_reply(out, payload, length, 23);
}
int netcom_rec_parse_hello_reply25(netcom_rec_hello_reply_t *out, const uint8_t *payload, size_t length) {
  return parse_hello_reply(out, payload, length, 25);
}
int netcom_rec_parse_hello_reply26(netcom_rec_hello_reply_t *out, const uint8_t *payload, size_t length) {
  return parse_hello_reply(out, payload, length, 26);
}
int netcom_rec_parse_hello_reply42(netcom_rec_hello_reply_t *out, const uint8_t *payload, size_t length) {
  return parse_hello_reply(out, payload, length, 42);
}
int netcom_rec_parse_hello_reply43(netcom_rec_hello_reply_t *out, const uint8_t *payload, size_t length) {
  return parse_hello_reply(out, payload, length, 43);
}
int netcom_rec_parse_hello_reply45(netcom_rec_hello_reply_t *out, const uint8_t *payload, size_t length) {
  return parse_hello_reply(out, payload, length, 45);
}

int netcom_rec_parse_item_data(netcom_rec_item_data_t *out, const uint8_t *record) {
  if (!out) return -1;
  out->length = 0;
  // A payload larger than out->data is refused. An empty one is accepted with length 0.
  if (!rec_open(&out->header, record, NETCOM_REC_ITEM_DATA) || out->header.length > sizeof out->data) return -1;
  out->length = out->header.length;
  // Copied rather than pointed to, so the result outlives the record.
  memcpy(out->data, payload_of(record), out->length);
  return 0;
}

// WIFI_STATUS also comes as a 24-byte record with IP details. This reader takes only the 4-byte
// form, and netcom_rec_parse_wifi_ip_status takes the other.
int netcom_rec_parse_wifi_status(netcom_rec_status32_t *out, const uint8_t *record) {
  return parse_status32(out, record, NETCOM_REC_WIFI_STATUS);
}

// A null payload yields 0, which looks the same as a status of 0.
int32_t netcom_rec_get_i32(const uint8_t *payload) {
  return payload ? static_cast<int32_t>(netcom_rec_load_u32(payload)) : 0;
}

int netcom_rec_parse_wifi_ap(wifi_ap_t *out, const uint8_t *payload, size_t length) {
  if (!out || !payload || length < sizeof(wifi_ap_t)) return -1;
  // ssid_len indexes the 32-byte SSID wherever the entry is shown or joined.
  if (payload[0] > sizeof out->ssid) return -1;
  // Raw copy of the entry struct, the same bytes netcom_rec_build_wifi_ap sends. Payload bytes
  // beyond the struct are ignored.
  memcpy(out, payload, sizeof(wifi_ap_t));
  return 0;
}

// No length is passed, so the caller must guarantee 4 bytes plus the config.
// netcom_rec_parse_wifi_ip_status does so by requiring exactly 24.
int netcom_rec_parse_ip_info(netcom_rec_ip_info_t *out, const uint8_t *payload) {
  if (!out || !payload) return -1;
  out->status = netcom_rec_get_i32(payload);
  memcpy(&out->config, payload + 4, sizeof out->config);
  return 0;
}

int netcom_rec_parse_rf_status(netcom_rec_status32_t *out, const uint8_t *record) {
  return parse_status32(out, record, NETCOM_REC_RF_STATUS);
}

// Three u32 values of 4 bytes each, exactly 12.
int netcom_rec_parse_rf_packet_result(netcom_rec_rf_packet_result_t *out, const uint8_t *record) {
  if (!out || !rec_open_fixed(&out->header, record, NETCOM_REC_RF_PACKET_TEST_RESULT, 12)) return -1;
  const uint8_t *p = payload_of(record);
  out->first = netcom_rec_load_u32(p);
  out->last = netcom_rec_load_u32(p + 4);
  out->nb = netcom_rec_load_u32(p + 8);
  return 0;
}

int netcom_rec_parse_rf_event(netcom_rf_event_t *out, const uint8_t *record) {
  if (!out || !record) return -1;
  // Cleared first, so the fields the event type does not use read 0.
  memset(out, 0, sizeof *out);
  netcom_rec_header_t h;
  netcom_rec_get_header(&h, record);
  // The type is stored before any check, so a caller can still tell which event failed.
  out->type = h.type;
  // Only the declared length is bounded here. That the record really holds those bytes is left to
  // netcom_rec_check_length.
  if (h.length > netcom_rec_max_payload) return -1;
  const uint8_t *p = payload_of(record);
  switch (h.type) {
    case NETCOM_REC_RF_EVENT_MODULE:
    case NETCOM_REC_RF_EVENT_NEW_MODULE:
      // A shorter record would hand on a module address the device never sent.
      if (h.length < 7) return -1;
      memcpy(out->mac, p, 6);
      out->extra = p[6];
      return 0;
    case NETCOM_REC_RF_EVENT_INFO:
    case NETCOM_REC_RF_EVENT_END:
      // At least 4 bytes; any further bytes are ignored.
      if (h.length < 4) return -1;
      out->value = netcom_rec_load_u32(p);
      return 0;
    default:
      // Any type other than the four events is refused.
      return -1;
  }
}

int netcom_rec_parse_bt_status(netcom_rec_status8_t *out, const uint8_t *record) {
  return parse_status8(out, record, NETCOM_REC_BT_STATUS);
}

int netcom_rec_parse_eth_link_state(netcom_rec_status32_t *out, const uint8_t *record) {
  return parse_status32(out, record, NETCOM_REC_ETH_LINK_STATE);
}

// ---- Device side: builders of the replies ----

int netcom_rec_build_pong(uint8_t *buffer, size_t capacity) { return build_empty(buffer, capacity, NETCOM_REC_PONG); }

int netcom_rec_build_hello_reply(uint8_t *buffer, size_t capacity, uint16_t form,
                                 const netcom_rec_hello_reply_t *reply) {
  // Only the six forms the host can parse are built; any other form yields -1.
  if (!reply) return -1;
  switch (form) {
    case 23:
    case 25:
    case 26:
    case 42:
    case 43:
    case 45:
      break;
    default:
      return -1;
  }
  // The payload length equals the form number, so the host's length check and its offsets agree.
  uint8_t *p = rec_begin(buffer, capacity, NETCOM_REC_HELLO_REPLY, form);
  if (!p) return -1;
  memcpy(p, reply->mac_text, NETCOM_MAC_TEXT_LEN);
  if (form == 23) {
    // Only the low byte of fw_version fits the form-23 layout.
    p[17] = static_cast<uint8_t>(reply->fw_version);
    netcom_rec_store_u32(p + 18, reply->field_u32);
    p[22] = reply->field_u8;
    return rec_size(form);
  }
  netcom_rec_store_u16(p + 17, reply->fw_version);
  netcom_rec_store_u32(p + 19, reply->field_u32);
  p[23] = reply->field_u8;
  p[24] = reply->field_u8b;
  if (form >= 26) p[25] = reply->product_id;
  if (form >= 42) memcpy(p + 26, reply->tail, 16);
  if (form >= 43) p[42] = reply->tail_u8;
  if (form >= 45) netcom_rec_store_u16(p + 43, reply->tail_u16);
  return rec_size(form);
}

int netcom_rec_build_fw_status(uint8_t *buffer, size_t capacity, uint8_t status) {
  return build_u8(buffer, capacity, NETCOM_REC_FW_STATUS, status);
}

int netcom_rec_build_item_data(uint8_t *buffer, size_t capacity, const uint8_t *data, uint16_t length) {
  return build_bytes(buffer, capacity, NETCOM_REC_ITEM_DATA, data, length);
}

int netcom_rec_build_wifi_status(uint8_t *buffer, size_t capacity, int32_t status) {
  return build_u32(buffer, capacity, NETCOM_REC_WIFI_STATUS, static_cast<uint32_t>(status));
}

int netcom_rec_build_wifi_ip_status(uint8_t *buffer, size_t capacity, int32_t status,
                                    const netcom_ip_config_t *config) {
  if (!config) return -1;
  // Same type as the plain Wi-Fi status but 24 bytes: the status, then the config at offset 4. The
  // host tells the two apart by length.
  uint8_t *p = rec_begin(buffer, capacity, NETCOM_REC_WIFI_STATUS, 24);
  if (!p) return -1;
  netcom_rec_store_u32(p, static_cast<uint32_t>(status));
  memcpy(p + 4, config, sizeof *config);
  return rec_size(24);
}

int netcom_rec_build_wifi_ap(uint8_t *buffer, size_t capacity, const wifi_ap_t *ap) {
  if (!ap) return -1;
  return build_bytes(buffer, capacity, NETCOM_REC_WIFI_AP, reinterpret_cast<const uint8_t *>(ap), sizeof *ap);
}

int netcom_rec_build_eth_link_state(uint8_t *buffer, size_t capacity, int32_t state) {
  return build_u32(buffer, capacity, NETCOM_REC_ETH_LINK_STATE, static_cast<uint32_t>(state));
}

int netcom_rec_build_rf_status(uint8_t *buffer, size_t capacity, int32_t status) {
  return build_u32(buffer, capacity, NETCOM_REC_RF_STATUS, static_cast<uint32_t>(status));
}

// Same layouts that netcom_rec_parse_rf_event reads: 7 bytes for the module events, 4 for info and
// end.
int netcom_rec_build_rf_event(uint8_t *buffer, size_t capacity, const netcom_rf_event_t *event) {
  if (!event) return -1;
  switch (event->type) {
    case NETCOM_REC_RF_EVENT_MODULE:
    case NETCOM_REC_RF_EVENT_NEW_MODULE: {
      uint8_t *p = rec_begin(buffer, capacity, static_cast<uint16_t>(event->type), 7);
      if (!p) return -1;
      memcpy(p, event->mac, 6);
      p[6] = event->extra;
      return rec_size(7);
    }
    case NETCOM_REC_RF_EVENT_INFO:
    case NETCOM_REC_RF_EVENT_END:
      // The event type is narrowed to the 16-bit record type.
      return build_u32(buffer, capacity, static_cast<uint16_t>(event->type), event->value);
    default:
      return -1;
  }
}

int netcom_rec_build_rf_packet_result(uint8_t *buffer, size_t capacity, uint32_t first, uint32_t last, uint32_t nb) {
  uint8_t *p = rec_begin(buffer, capacity, NETCOM_REC_RF_PACKET_TEST_RESULT, 12);
  if (!p) return -1;
  netcom_rec_store_u32(p, first);
  netcom_rec_store_u32(p + 4, last);
  netcom_rec_store_u32(p + 8, nb);
  return rec_size(12);
}

int netcom_rec_build_bt_status(uint8_t *buffer, size_t capacity, uint8_t status) {
  return build_u8(buffer, capacity, NETCOM_REC_BT_STATUS, status);
}

int netcom_rec_build_factory_reset_done(uint8_t *buffer, size_t capacity, uint32_t value) {
  return build_u32(buffer, capacity, NETCOM_REC_FACTORY_RESET_DONE, value);
}

// ---- Device side: parsers ----

int netcom_rec_parse_hello(netcom_rec_hello_t *out, const uint8_t *record) {
  // Exactly 20 bytes: time, then the challenge at offset 4.
  if (!out || !rec_open_fixed(&out->header, record, NETCOM_REC_HELLO, 20)) return -1;
  const uint8_t *p = payload_of(record);
  out->time = netcom_rec_load_u32(p);
  memcpy(out->challenge, p + 4, NETCOM_HELLO_CHALLENGE_LEN);
  return 0;
}

int netcom_rec_parse_fw_start(netcom_rec_fw_start_t *out, const uint8_t *record) {
  // Exactly 7 bytes. max_chunk is the largest chunk the host announced it accepts.
  if (!out || !rec_open_fixed(&out->header, record, NETCOM_REC_FW_UPDATE_START, 7)) return -1;
  const uint8_t *p = payload_of(record);
  out->value = p[0];
  out->image_size = netcom_rec_load_u32(p + 1);
  out->max_chunk = netcom_rec_load_u16(p + 5);
  return 0;
}

// data points into the record, and any length, even 0, is accepted.
int netcom_rec_parse_fw_chunk(netcom_rec_data_t *out, const uint8_t *record) {
  if (!out) return -1;
  out->value = 0;
  out->data = nullptr;
  out->length = 0;
  if (!rec_open(&out->header, record, NETCOM_REC_FW_CHUNK)) return -1;
  out->data = payload_of(record);
  out->length = out->header.length;
  return 0;
}

int netcom_rec_parse_fw_url(netcom_rec_data_t *out, const uint8_t *record) {
  if (!out) return -1;
  out->value = 0;
  out->data = nullptr;
  out->length = 0;
  // At least the value byte. The URL that follows has no terminating zero.
  if (!rec_open(&out->header, record, NETCOM_REC_FW_URL) || out->header.length < 1) return -1;
  const uint8_t *p = payload_of(record);
  out->value = p[0];
  out->data = p + 1;
  out->length = static_cast<uint16_t>(out->header.length - 1);
  return 0;
}

int netcom_rec_parse_item_read(netcom_rec_item_req_t *out, const uint8_t *record) {
  return parse_item_req(out, record, NETCOM_REC_ITEM_READ);
}
int netcom_rec_parse_item_write(netcom_rec_item_req_t *out, const uint8_t *record) {
  return parse_item_req(out, record, NETCOM_REC_ITEM_WRITE);
}
int netcom_rec_parse_item_delete(netcom_rec_item_req_t *out, const uint8_t *record) {
  return parse_item_req(out, record, NETCOM_REC_ITEM_DELETE);
}

int netcom_rec_parse_blob_read(netcom_rec_u16_t *out, const uint8_t *record) {
  // A 16-bit offset, exactly 2 bytes.
  if (!out || !rec_open_fixed(&out->header, record, NETCOM_REC_BLOB_READ, 2)) return -1;
  out->value = netcom_rec_load_u16(payload_of(record));
  return 0;
}

int netcom_rec_parse_wifi_scan_ssid(netcom_rec_ssid_req_t *out, const uint8_t *record) {
  return parse_ssid(out, record, NETCOM_REC_WIFI_SCAN_SSID);
}
int netcom_rec_parse_netw_down(netcom_rec_ssid_req_t *out, const uint8_t *record) {
  return parse_ssid(out, record, NETCOM_REC_NETW_DOWN);
}

int netcom_rec_parse_wifi_join(netcom_rec_join_t *out, const uint8_t *record) {
  if (!out) return -1;
  // Cleared first, so a refused record leaves empty SSID and key buffers.
  memset(&out->join, 0, sizeof out->join);
  out->power_save = 0;
  // 25 is the smallest join: the 24-byte head and the power-save byte, with empty SSID and key.
  if (!rec_open(&out->header, record, NETCOM_REC_WIFI_JOIN) || out->header.length < 25) return -1;
  const uint8_t *p = payload_of(record);
  netcom_join_params_t jp;
  jp.reserved0 = netcom_rec_load_u32(p);
  jp.security = netcom_rec_load_u32(p + 4);
  jp.key_len = netcom_rec_load_u32(p + 8);
  jp.ssid_len = netcom_rec_load_u32(p + 12);
  jp.ap_info = netcom_rec_load_u32(p + 16);
  jp.reserved1 = netcom_rec_load_u32(p + 20);
  // Both lengths are bounded by their buffers before the sum is formed, so the sum stays small and
  // the payload must match it exactly. An SSID of 4 and a key of 8 need exactly 37 bytes.
  if (jp.ssid_len > sizeof out->join.ssid || jp.key_len > sizeof out->join.key ||
      out->header.length != 24u + jp.ssid_len + jp.key_len + 1u)
    return -1;
  out->join.params = jp;
  memcpy(out->join.ssid, p + 24, jp.ssid_len);
  memcpy(out->join.key, p + 24 + jp.ssid_len, jp.key_len);
  // The last payload byte, the one the builder writes after the key.
  out->power_save = p[24 + jp.ssid_len + jp.key_len];
  return 0;
}

int netcom_rec_parse_dhcp(netcom_rec_u32_t *out, const uint8_t *record) {
  return parse_u32(out, record, NETCOM_REC_DHCP_START);
}

int netcom_rec_parse_static_ip(netcom_rec_static_ip_t *out, const uint8_t *record) {
  // The payload must be exactly the size of the config struct, which is copied as it is.
  if (!out || !rec_open_fixed(&out->header, record, NETCOM_REC_STATIC_IP, sizeof(netcom_ip_config_t))) return -1;
  memcpy(&out->config, payload_of(record), sizeof out->config);
  return 0;
}

int netcom_rec_parse_netw_check(netcom_rec_u32_t *out, const uint8_t *record) {
  return parse_u32(out, record, NETCOM_REC_NETW_CHECK);
}

int netcom_rec_parse_wifi_ip_status(netcom_rec_ip_status_t *out, const uint8_t *record) {
  // Exactly 24 bytes, the IP form of the Wi-Fi status.
  if (!out || !rec_open_fixed(&out->header, record, NETCOM_REC_WIFI_STATUS, 24)) return -1;
  return netcom_rec_parse_ip_info(&out->info, payload_of(record));
}

int netcom_rec_parse_rf_coupling_accept(netcom_rec_mac_t *out, const uint8_t *record) {
  return parse_mac(out, record, NETCOM_REC_RF_COUPLING_ACCEPT);
}
int netcom_rec_parse_rf_coupling_decline(netcom_rec_mac_t *out, const uint8_t *record) {
  return parse_mac(out, record, NETCOM_REC_RF_COUPLING_DECLINE);
}

// Direction and channel, exactly 2 bytes.
int netcom_rec_parse_rf_packet_test(netcom_rec_rf_packet_test_t *out, const uint8_t *record) {
  if (!out || !rec_open_fixed(&out->header, record, NETCOM_REC_RF_PACKET_TEST_START, 2)) return -1;
  out->direction = payload_of(record)[0];
  out->channel = payload_of(record)[1];
  return 0;
}

int netcom_rec_parse_wifi_test(netcom_rec_wifi_test_t *out, const uint8_t *record) {
  if (!out || !record) return -1;
  // The header is read directly because any of the five test types is valid. The type and length
  // checks follow.
  netcom_rec_get_header(&out->header, record);
  if (!is_wifi_test_type(out->header.type) || out->header.length != 13) return -1;
  const uint8_t *p = payload_of(record);
  out->value = p[0];
  out->wifi_rate = p[1];
  out->channel = p[2];
  out->power = p[3];
  out->bandwidth = p[4];
  out->length = netcom_rec_load_u32(p + 5);
  out->nb_frames = netcom_rec_load_u32(p + 9);
  return 0;
}

int netcom_rec_parse_bt_tx_test(netcom_rec_bt_test_t *out, const uint8_t *record) {
  if (!out) return -1;
  // Cleared first, so report_period, which the TX form lacks, reads 0.
  memset(out, 0, sizeof *out);
  if (!rec_open_fixed(&out->header, record, NETCOM_REC_BT_TX_TEST, 14)) return -1;
  const uint8_t *p = payload_of(record);
  memcpy(out->bd_addr, p, 6);
  out->hopping = p[6];
  out->frequency = p[7];
  out->modulation = p[8];
  out->channel = p[9];
  out->packet_type = p[10];
  out->packet_length = netcom_rec_load_u16(p + 11);
  out->tx_power = p[13];
  return 0;
}

int netcom_rec_parse_bt_rx_test(netcom_rec_bt_test_t *out, const uint8_t *record) {
  if (!out) return -1;
  // Cleared first, so hopping and tx_power, which the RX form lacks, read 0.
  memset(out, 0, sizeof *out);
  if (!rec_open_fixed(&out->header, record, NETCOM_REC_BT_RX_TEST, 14)) return -1;
  const uint8_t *p = payload_of(record);
  memcpy(out->bd_addr, p, 6);
  out->report_period = netcom_rec_load_u16(p + 6);
  out->frequency = p[8];
  out->modulation = p[9];
  out->channel = p[10];
  out->packet_type = p[11];
  out->packet_length = netcom_rec_load_u16(p + 12);
  return 0;
}

int netcom_rec_parse_bt_carrier_start(netcom_rec_bt_carrier_t *out, const uint8_t *record) {
  // Exactly 5 bytes, with the 16-bit frequency first.
  if (!out || !rec_open_fixed(&out->header, record, NETCOM_REC_BT_CARRIER_START, 5)) return -1;
  const uint8_t *p = payload_of(record);
  out->frequency = netcom_rec_load_u16(p);
  out->mode = p[2];
  out->modulation = p[3];
  out->tx_power = p[4];
  return 0;
}

int netcom_rec_parse_ble_dtm_start(netcom_rec_ble_dtm_t *out, const uint8_t *record) {
  // Exactly 4 single bytes.
  if (!out || !rec_open_fixed(&out->header, record, NETCOM_REC_BLE_DTM_START, 4)) return -1;
  const uint8_t *p = payload_of(record);
  out->mode = p[0];
  out->frequency = p[1];
  out->packet_type = p[2];
  out->packet_length = p[3];
  return 0;
}

int netcom_rec_parse_factory_reset_done(netcom_rec_status32_t *out, const uint8_t *record) {
  // The signed counterpart of netcom_rec_build_factory_reset_done, which sends its value as a u32.
  return parse_status32(out, record, NETCOM_REC_FACTORY_RESET_DONE);
}
