// Device records: a 16-bit type, a 16-bit payload length (both little-endian) and
// at most 1008 payload bytes. Plain functions over caller-owned buffers.
//
// Builders write one whole record at the start of `buffer` and return its size
// (4 + payload length), or -1 when the buffer is absent, too small or a field is
// out of range; nothing is written then.
//
// Parsers copy the header into their output first, then check type and length, then
// fill the payload fields; they return 0 or -1 (the header is filled even on -1).
//
// Bounds: a parser reads the header and then at most the number of payload bytes the
// length field announces, and refuses any length field above netcom_rec_max_payload.
// So a parser never leaves a record buffer of NETCOM_REC_BUFFER_SIZE bytes, and never
// leaves a record of `received` bytes once netcom_rec_check_length(record, received)
// has accepted it. Whoever receives a record from outside calls that check first.
// Parsers of fixed-size records also refuse a record shorter than the fields they
// decode; none of them decodes bytes that the length field does not cover.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest record payload; every record buffer holds this + 4 bytes.
extern uint16_t netcom_rec_max_payload;
enum { NETCOM_REC_HEADER_SIZE = 4, NETCOM_REC_BUFFER_SIZE = 1008 + 4 };
enum { NETCOM_MAC_TEXT_LEN = 17, NETCOM_HELLO_CHALLENGE_LEN = 16 };
// Longest SSID and Wi-Fi key a join carries (the key buffer has one more byte).
enum { NETCOM_SSID_MAX = 32, NETCOM_KEY_MAX = 64 };

// IPv4 configuration block; every address in network byte order, 0 = not set.
struct netcom_ip_config_t {
  uint8_t address[4];
  uint8_t netmask[4];
  uint8_t gateway[4];
  uint8_t dns1[4];
  uint8_t dns2[4];
};
static_assert(sizeof(netcom_ip_config_t) == 20, "wire layout");

// One access point as the device's scan reports it.
struct wifi_ap_t {
  uint8_t ssid_len;
  uint8_t ap_info;
  uint8_t security;
  uint8_t signal;
  uint8_t ssid[32];
  uint8_t extra[8];
};
static_assert(sizeof(wifi_ap_t) == 44, "wire layout");

// Head of the join request; six little-endian uint32.
struct netcom_join_params_t {
  uint32_t reserved0;
  uint32_t security;
  uint32_t key_len;
  uint32_t ssid_len;
  uint32_t ap_info;
  uint32_t reserved1;
};
static_assert(sizeof(netcom_join_params_t) == 24, "wire layout");

// The join parameters with the key and SSID buffers, as the session keeps them.
struct netcom_join_block_t {
  netcom_join_params_t params;
  uint8_t key[65];
  uint8_t ssid[32];
};

// Decoded record header.
struct netcom_rec_header_t {
  uint16_t type;
  uint16_t length;
};
static_assert(sizeof(netcom_rec_header_t) == 4, "same size as the wire header");

enum netcom_rec_type_t : uint16_t {
  // General and items
  NETCOM_REC_PING = 0x0000,
  NETCOM_REC_PONG = 0x0001,
  NETCOM_REC_HELLO = 0x0003,
  NETCOM_REC_HELLO_REPLY = 0x0004,
  NETCOM_REC_HELLO_ACK = 0x0005,
  NETCOM_REC_REBOOT = 0x0017,
  NETCOM_REC_FACTORY_RESET = 0x01E0,
  NETCOM_REC_FACTORY_RESET_DONE = 0x01E1,
  NETCOM_REC_ITEM_READ = 0x0020,
  NETCOM_REC_ITEM_DATA = 0x0021,
  NETCOM_REC_ITEM_WRITE = 0x0022,
  NETCOM_REC_BLOB_READ = 0x0024,
  NETCOM_REC_ITEM_DELETE = 0x0025,
  NETCOM_REC_CHANGE_MAC = 0x0027,
  // Firmware
  NETCOM_REC_FW_UPDATE_START = 0x0013,
  NETCOM_REC_FW_STATUS = 0x0014,
  NETCOM_REC_FW_CHUNK = 0x0015,
  NETCOM_REC_FW_URL = 0x0018,
  // Wi-Fi and network
  NETCOM_REC_WIFI_INIT = 0x0030,
  NETCOM_REC_WIFI_SCAN_ALL = 0x0031,
  NETCOM_REC_WIFI_SCAN_SSID = 0x0032,
  NETCOM_REC_WIFI_JOIN = 0x0033,
  NETCOM_REC_DHCP_START = 0x0034,
  NETCOM_REC_STATIC_IP = 0x0035,
  NETCOM_REC_GET_IP_INFO = 0x0036,
  NETCOM_REC_NETW_DOWN = 0x0037,
  NETCOM_REC_WIFI_RELEASE = 0x0038,
  NETCOM_REC_NETW_CHECK = 0x003A,
  NETCOM_REC_WIFI_AP = 0x003E,
  NETCOM_REC_WIFI_STATUS = 0x003F,
  NETCOM_REC_ETH_LINK = 0x01B0,
  NETCOM_REC_ETH_LINK_STATE = 0x01B1,
  // RF coupling and RF tests
  NETCOM_REC_RF_COUPLING_START = 0x0090,
  NETCOM_REC_RF_COUPLING_ACCEPT = 0x0091,
  NETCOM_REC_RF_COUPLING_STOP = 0x0092,
  NETCOM_REC_RF_COUPLING_DECLINE = 0x0094,
  NETCOM_REC_RF_EVENT_MODULE = 0x0098,
  NETCOM_REC_RF_EVENT_NEW_MODULE = 0x0099,
  NETCOM_REC_RF_EVENT_INFO = 0x009D,
  NETCOM_REC_RF_EVENT_END = 0x009E,
  NETCOM_REC_RF_STATUS = 0x009F,
  NETCOM_REC_RF_TX_PERMANENT_MOD_CH5 = 0x0130,
  NETCOM_REC_RF_TX_PERMANENT_MOD_CH9 = 0x0133,
  NETCOM_REC_RF_RX_PERMANENT = 0x0134,
  NETCOM_REC_RF_NORMAL_JP = 0x0135,
  NETCOM_REC_RF_TX_PERMANENT_CH5 = 0x0136,
  NETCOM_REC_RF_TX_PERMANENT_CH9 = 0x0137,
  NETCOM_REC_RF_PACKET_TEST_START = 0x0138,
  NETCOM_REC_RF_PACKET_TEST_STOP = 0x0139,
  NETCOM_REC_RF_PACKET_TEST_RESULT = 0x013A,
  // Wi-Fi, Bluetooth and BLE tests
  NETCOM_REC_WIFI_TEST_TX_PACKET = 0x0110,
  NETCOM_REC_WIFI_TEST_RX = 0x0111,
  NETCOM_REC_WIFI_TEST_TX_PACKET_STOP = 0x0112,
  NETCOM_REC_WIFI_TEST_RX_STOP = 0x0113,
  NETCOM_REC_WIFI_TEST_TX_UNMODULATED = 0x0114,
  NETCOM_REC_WIFI_TEST_TX_PERMANENT_DEFERRED = 0x0115,
  NETCOM_REC_WIFI_TEST_TX_PERMANENT = 0x0116,
  NETCOM_REC_BT_MFG_ON = 0x0100,
  NETCOM_REC_BT_MFG_OFF = 0x0105,
  NETCOM_REC_BT_STATUS = 0x0106,
  NETCOM_REC_BT_TX_TEST = 0x0140,
  NETCOM_REC_BT_RX_TEST = 0x0141,
  NETCOM_REC_BT_TEST_STOP = 0x0142,
  NETCOM_REC_BT_CARRIER_START = 0x0143,
  NETCOM_REC_BT_CARRIER_STOP = 0x0144,
  NETCOM_REC_BLE_DTM_START = 0x0145,
  NETCOM_REC_BLE_DTM_STOP = 0x0146,
  NETCOM_REC_BT_DUT_START = 0x0147,
  NETCOM_REC_BT_DUT_STOP = 0x0148,

  // Records this system never exchanges; their codes stay reserved. Those whose
  // purpose shows in their layout are named after it, the others after their code.
  NETCOM_REC_X0006 = 0x0006,
  NETCOM_REC_DEVICE_DATA = 0x0007,
  NETCOM_REC_X0008 = 0x0008,
  NETCOM_REC_X0009 = 0x0009,
  NETCOM_REC_X0010 = 0x0010,
  NETCOM_REC_X0011 = 0x0011,
  NETCOM_REC_X0012 = 0x0012,
  NETCOM_REC_X0028 = 0x0028,
  NETCOM_REC_X0029 = 0x0029,
  NETCOM_REC_NETW_CONFIG_SET = 0x003D,
  NETCOM_REC_X0060 = 0x0060,
  NETCOM_REC_X0061 = 0x0061,
  NETCOM_REC_X0062 = 0x0062,
  NETCOM_REC_X0064 = 0x0064,
  NETCOM_REC_X0065 = 0x0065,
  NETCOM_REC_X0067 = 0x0067,
  NETCOM_REC_X0068 = 0x0068,
  NETCOM_REC_X0082 = 0x0082,
  NETCOM_REC_RF_MODULE_X0095 = 0x0095,
  NETCOM_REC_RF_MODULE_X0096 = 0x0096,
  NETCOM_REC_RF_MODULE_X00A0 = 0x00A0,
  NETCOM_REC_RF_MODULE_X00A1 = 0x00A1,
  NETCOM_REC_RF_MODULE_X00A3 = 0x00A3,
  NETCOM_REC_RF_MODULE_X00A4 = 0x00A4,
  NETCOM_REC_RF_MODULE_X00A9 = 0x00A9,
  NETCOM_REC_RF_MODULE_X00C1 = 0x00C1,
  NETCOM_REC_DIAG_PATTERN = 0x00E0,
  NETCOM_REC_DIAG_PATTERN_ECHO = 0x00E1,
  NETCOM_REC_DIAG_X00E2 = 0x00E2,
  NETCOM_REC_DIAG_X00E3 = 0x00E3,
  NETCOM_REC_DIAG_X00F0 = 0x00F0,
  NETCOM_REC_DIAG_X00F1 = 0x00F1,
  NETCOM_REC_DIAG_X00F2 = 0x00F2,
  NETCOM_REC_DIAG_X00F3 = 0x00F3,
  NETCOM_REC_DIAG_X00F4 = 0x00F4,
  NETCOM_REC_X0101 = 0x0101,
  NETCOM_REC_X0102 = 0x0102,
  NETCOM_REC_X0103 = 0x0103,
  NETCOM_REC_X0104 = 0x0104,
  NETCOM_REC_X0107 = 0x0107,
  NETCOM_REC_X0120 = 0x0120,
  NETCOM_REC_X0121 = 0x0121,
  NETCOM_REC_X0123 = 0x0123,
  NETCOM_REC_X0124 = 0x0124,
  NETCOM_REC_X0125 = 0x0125,
  NETCOM_REC_X0128 = 0x0128,
  NETCOM_REC_X0150 = 0x0150,
  NETCOM_REC_X0151 = 0x0151,
  NETCOM_REC_X0160 = 0x0160,
  NETCOM_REC_X0170 = 0x0170,
  NETCOM_REC_X0171 = 0x0171,
  NETCOM_REC_X0172 = 0x0172,
  NETCOM_REC_THERMO_SETPOINT = 0x0173,
  NETCOM_REC_X0174 = 0x0174,
  NETCOM_REC_X0177 = 0x0177,
  NETCOM_REC_X0178 = 0x0178,
  NETCOM_REC_X01A2 = 0x01A2,
  NETCOM_REC_X01A3 = 0x01A3,
  NETCOM_REC_X01E2 = 0x01E2,
  NETCOM_REC_X01E3 = 0x01E3,
  NETCOM_REC_X0200 = 0x0200,
  NETCOM_REC_X0201 = 0x0201,
  NETCOM_REC_X0202 = 0x0202,
  NETCOM_REC_X020A = 0x020A,
  NETCOM_REC_X020B = 0x020B,
  NETCOM_REC_X020C = 0x020C,
  NETCOM_REC_X020D = 0x020D,
  NETCOM_REC_X020E = 0x020E,
  NETCOM_REC_X020F = 0x020F,
  NETCOM_REC_X0210 = 0x0210,
  NETCOM_REC_X0223 = 0x0223,
  NETCOM_REC_X0224 = 0x0224,
  NETCOM_REC_X0230 = 0x0230,
  NETCOM_REC_X0231 = 0x0231,
  NETCOM_REC_X0232 = 0x0232,
  NETCOM_REC_X0233 = 0x0233,
  NETCOM_REC_THERMO_X0240 = 0x0240,
  NETCOM_REC_THERMO_X0242 = 0x0242,
  NETCOM_REC_X0295 = 0x0295,
  NETCOM_REC_X0296 = 0x0296,
  NETCOM_REC_X0297 = 0x0297,
  NETCOM_REC_X02F0 = 0x02F0,
  NETCOM_REC_X02F1 = 0x02F1,
  NETCOM_REC_X0400 = 0x0400,
  NETCOM_REC_X0401 = 0x0401,
  NETCOM_REC_X0402 = 0x0402,
  NETCOM_REC_X0404 = 0x0404,
};

// ---- Little-endian stores and loads (byte by byte, any alignment) ----

inline void netcom_rec_store_u16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void netcom_rec_store_u32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint16_t netcom_rec_load_u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t netcom_rec_load_u32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// ---- Header ----

// Writes type and length; returns 4, or -1 without a buffer. Every record buffer
// has room for a header, so there is no capacity.
int netcom_rec_put_header(uint8_t *buffer, uint16_t type, uint16_t length);
// Copies type and length; checks nothing. -1 when a pointer is absent.
int netcom_rec_get_header(netcom_rec_header_t *out, const uint8_t *record);
// 0 when `received` bytes hold a whole record: at least the header, a length field
// of at most netcom_rec_max_payload, and every payload byte it announces. Bytes
// after the record are not looked at. -1 otherwise, or without a record.
int netcom_rec_check_length(const uint8_t *record, size_t received);

// ---- Output structures of the parsers ----

struct netcom_rec_status8_t {  // 0x0014 firmware status, 0x0106 Bluetooth status
  netcom_rec_header_t header;
  uint8_t status;
};

struct netcom_rec_status32_t {  // 0x003F, 0x009F, 0x01B1, 0x01E1
  netcom_rec_header_t header;
  int32_t status;
};

struct netcom_rec_item_data_t {  // 0x0021
  netcom_rec_header_t header;
  uint16_t length;
  uint8_t data[1008];
};

struct netcom_rec_ip_info_t {  // 24-byte 0x003F payload
  int32_t status;
  netcom_ip_config_t config;
};

struct netcom_rec_ip_status_t {  // whole 24-byte 0x003F record
  netcom_rec_header_t header;
  netcom_rec_ip_info_t info;
};

struct netcom_rec_rf_packet_result_t {  // 0x013A
  netcom_rec_header_t header;
  uint32_t first;
  uint32_t last;
  uint32_t nb;
};

// A decoded RF coupling event. mac and extra are set for 0x0098 and 0x0099, value
// for 0x009D and 0x009E; the fields of the other kind are zero.
struct netcom_rf_event_t {
  uint32_t type;
  uint8_t mac[6];
  uint8_t extra;
  uint32_t value;
};

// Every form of the hello reply (0x0004 payload, 23 to 45 bytes). Bytes 0..16 are
// the MAC text. The 23-byte form has a one-byte firmware version and no second
// byte field; the host keeps only the low byte of the version in every form.
struct netcom_rec_hello_reply_t {
  uint16_t length;  // the form: 23, 25, 26, 42, 43 or 45
  uint8_t mac_text[17];
  uint16_t fw_version;
  uint32_t field_u32;
  uint8_t field_u8;
  uint8_t field_u8b;   // forms of 25 bytes and more
  uint8_t product_id;  // forms of 26 bytes and more
  uint8_t tail[16];    // forms of 42 bytes and more
  uint8_t tail_u8;     // forms of 43 bytes and more
  uint16_t tail_u16;   // 45-byte form
};

// ---- Generic builders ----

// A 6-byte MAC under any given type (payload length 6).
int netcom_rec_build_mac_record(uint8_t *buffer, size_t capacity, uint16_t type, const uint8_t mac[6]);

// ---- Builders used by the host ----

int netcom_rec_build_ping(uint8_t *buffer, size_t capacity);
int netcom_rec_build_hello(uint8_t *buffer, size_t capacity, uint32_t time, const uint8_t challenge[16]);
int netcom_rec_build_reboot(uint8_t *buffer, size_t capacity, uint8_t value);
int netcom_rec_build_fw_start(uint8_t *buffer, size_t capacity, uint8_t value, uint32_t imageSize);
// -1 when length exceeds netcom_rec_max_payload; data may be absent for length 0.
int netcom_rec_build_fw_chunk(uint8_t *buffer, size_t capacity, const uint8_t *data, uint16_t length);
// url is NUL-terminated; -1 when it does not fit one record.
int netcom_rec_build_fw_url(uint8_t *buffer, size_t capacity, uint8_t value, const char *url);
int netcom_rec_build_item_read(uint8_t *buffer, size_t capacity, uint8_t index, uint8_t item);
// Without data (absent or length 0) two zero bytes are sent; odd data gets one zero
// byte of padding. -1 for absent data with a non-zero length.
int netcom_rec_build_item_write(uint8_t *buffer, size_t capacity, uint8_t index, uint8_t item, const uint8_t *data,
                                uint16_t length);
int netcom_rec_build_item_delete(uint8_t *buffer, size_t capacity, uint8_t index, uint8_t item);
int netcom_rec_build_blob_read(uint8_t *buffer, size_t capacity, uint16_t offset);
// Two 17-byte MAC texts, copied as they are (no terminator is read or sent).
int netcom_rec_build_change_mac(uint8_t *buffer, size_t capacity, const char *oldMacText, const char *newMacText);
int netcom_rec_build_wifi_init(uint8_t *buffer, size_t capacity);
int netcom_rec_build_wifi_scan_all(uint8_t *buffer, size_t capacity);
// Only the low byte of length is used.
int netcom_rec_build_wifi_scan_ssid(uint8_t *buffer, size_t capacity, const uint8_t *ssid, unsigned length);
// The SSID goes before the key. -1 when the SSID length exceeds 32 or the key
// length 65 (the sizes of the block's buffers).
int netcom_rec_build_wifi_join(uint8_t *buffer, size_t capacity, uint8_t powerSave, const netcom_join_block_t *join);
int netcom_rec_build_dhcp(uint8_t *buffer, size_t capacity, uint32_t timeoutMs);
int netcom_rec_build_static_ip(uint8_t *buffer, size_t capacity, const netcom_ip_config_t *config);
int netcom_rec_build_netw_check(uint8_t *buffer, size_t capacity, uint32_t value);
int netcom_rec_build_netw_down(uint8_t *buffer, size_t capacity, const uint8_t *ssid, unsigned length);
int netcom_rec_build_rf_coupling_start(uint8_t *buffer, size_t capacity);
int netcom_rec_build_rf_coupling_stop(uint8_t *buffer, size_t capacity);
int netcom_rec_build_rf_coupling_accept(uint8_t *buffer, size_t capacity, const uint8_t mac[6]);
int netcom_rec_build_rf_coupling_decline(uint8_t *buffer, size_t capacity, const uint8_t mac[6]);
int netcom_rec_build_rf_packet_test(uint8_t *buffer, size_t capacity, uint8_t direction, uint8_t channel);
// -1 for a type other than 0x0110, 0x0111, 0x0114, 0x0115, 0x0116.
int netcom_rec_build_wifi_test(uint8_t *buffer, size_t capacity, uint16_t type, uint8_t value, uint8_t wifiRate,
                               uint8_t channel, uint8_t power, uint8_t bandwidth, uint32_t length, uint32_t nbFrames);
int netcom_rec_build_bt_mfg_on(uint8_t *buffer, size_t capacity);
int netcom_rec_build_bt_mfg_off(uint8_t *buffer, size_t capacity);
int netcom_rec_build_bt_tx_test(uint8_t *buffer, size_t capacity, const uint8_t bdAddr[6], uint8_t hopping,
                                uint8_t frequency, uint8_t modulation, uint8_t channel, uint8_t packetType,
                                uint16_t packetLength, uint8_t txPower);
int netcom_rec_build_bt_rx_test(uint8_t *buffer, size_t capacity, const uint8_t bdAddr[6], uint16_t reportPeriod,
                                uint8_t frequency, uint8_t modulation, uint8_t channel, uint8_t packetType,
                                uint16_t packetLength);
int netcom_rec_build_bt_carrier_start(uint8_t *buffer, size_t capacity, uint16_t frequency, uint8_t mode,
                                      uint8_t modulation, uint8_t txPower);
int netcom_rec_build_ble_dtm_start(uint8_t *buffer, size_t capacity, uint8_t mode, uint8_t frequency,
                                   uint8_t packetType, uint8_t packetLength);
int netcom_rec_build_eth_link(uint8_t *buffer, size_t capacity);
int netcom_rec_build_factory_reset(uint8_t *buffer, size_t capacity);
int netcom_rec_build_wifi_release(uint8_t *buffer, size_t capacity);

// ---- Parsers used by the host ----

// 0x0014 with at least the status byte.
int netcom_rec_parse_fw_status(netcom_rec_status8_t *out, const uint8_t *record);
// Payload parsers of the hello reply: payload of at least 23 / 25 / 26 bytes.
int netcom_rec_parse_hello_reply23(netcom_rec_hello_reply_t *out, const uint8_t *payload, size_t length);
int netcom_rec_parse_hello_reply25(netcom_rec_hello_reply_t *out, const uint8_t *payload, size_t length);
int netcom_rec_parse_hello_reply26(netcom_rec_hello_reply_t *out, const uint8_t *payload, size_t length);
// 0x0021; -1 when the length field exceeds the output's 1008 data bytes.
int netcom_rec_parse_item_data(netcom_rec_item_data_t *out, const uint8_t *record);
// 0x003F with length 4.
int netcom_rec_parse_wifi_status(netcom_rec_status32_t *out, const uint8_t *record);
// First four payload bytes as int32; 0 without a payload.
int32_t netcom_rec_get_i32(const uint8_t *payload);
// A 0x003E payload of at least 44 bytes whose ssid_len is at most 32.
int netcom_rec_parse_wifi_ap(wifi_ap_t *out, const uint8_t *payload, size_t length);
// A 24-byte 0x003F payload; the caller has checked the length.
int netcom_rec_parse_ip_info(netcom_rec_ip_info_t *out, const uint8_t *payload);
// 0x009F with length 4.
int netcom_rec_parse_rf_status(netcom_rec_status32_t *out, const uint8_t *record);
// 0x013A with length 12.
int netcom_rec_parse_rf_packet_result(netcom_rec_rf_packet_result_t *out, const uint8_t *record);
// 0x0098 / 0x0099 with at least 7 payload bytes, 0x009D / 0x009E with at least 4;
// -1 for every other type. out->type is set even on -1.
int netcom_rec_parse_rf_event(netcom_rf_event_t *out, const uint8_t *record);
// 0x0106 with length 1.
int netcom_rec_parse_bt_status(netcom_rec_status8_t *out, const uint8_t *record);
// 0x01B1 with length 4.
int netcom_rec_parse_eth_link_state(netcom_rec_status32_t *out, const uint8_t *record);

// ---- Device side: builders of the replies ----

int netcom_rec_build_pong(uint8_t *buffer, size_t capacity);
// form: 23, 25, 26, 42, 43 or 45; the fields of that form are taken from reply.
int netcom_rec_build_hello_reply(uint8_t *buffer, size_t capacity, uint16_t form,
                                 const netcom_rec_hello_reply_t *reply);
int netcom_rec_build_fw_status(uint8_t *buffer, size_t capacity, uint8_t status);
int netcom_rec_build_item_data(uint8_t *buffer, size_t capacity, const uint8_t *data, uint16_t length);
int netcom_rec_build_wifi_status(uint8_t *buffer, size_t capacity, int32_t status);
// The 24-byte form: status, then the IPv4 configuration.
int netcom_rec_build_wifi_ip_status(uint8_t *buffer, size_t capacity, int32_t status, const netcom_ip_config_t *config);
int netcom_rec_build_wifi_ap(uint8_t *buffer, size_t capacity, const wifi_ap_t *ap);
int netcom_rec_build_eth_link_state(uint8_t *buffer, size_t capacity, int32_t state);
int netcom_rec_build_rf_status(uint8_t *buffer, size_t capacity, int32_t status);
// type 0x0098 / 0x0099 writes mac and extra, 0x009D / 0x009E writes value; -1 else.
int netcom_rec_build_rf_event(uint8_t *buffer, size_t capacity, const netcom_rf_event_t *event);
int netcom_rec_build_rf_packet_result(uint8_t *buffer, size_t capacity, uint32_t first, uint32_t last, uint32_t nb);
int netcom_rec_build_bt_status(uint8_t *buffer, size_t capacity, uint8_t status);
int netcom_rec_build_factory_reset_done(uint8_t *buffer, size_t capacity, uint32_t value);

// ---- Device side: parsers of the requests and of the remaining replies ----

struct netcom_rec_hello_t {  // 0x0003, length 20
  netcom_rec_header_t header;
  uint32_t time;
  uint8_t challenge[16];
};

struct netcom_rec_fw_start_t {  // 0x0013, length 7
  netcom_rec_header_t header;
  uint8_t value;
  uint32_t image_size;
  uint16_t max_chunk;
};

// Requests that carry bytes point into the record; nothing is copied.
struct netcom_rec_data_t {  // 0x0015 chunk, 0x0018 URL
  netcom_rec_header_t header;
  uint8_t value;        // URL only
  const uint8_t *data;  // inside the record
  uint16_t length;
};

struct netcom_rec_item_req_t {  // 0x0020, 0x0022, 0x0025
  netcom_rec_header_t header;
  uint8_t index;
  uint8_t item;
  const uint8_t *data;  // 0x0022 only: the (padded) data inside the record
  uint16_t length;
};

struct netcom_rec_u32_t {  // 0x0034 time-out, 0x003A value
  netcom_rec_header_t header;
  uint32_t value;
};

struct netcom_rec_u16_t {  // 0x0024 offset
  netcom_rec_header_t header;
  uint16_t value;
};

struct netcom_rec_ssid_req_t {  // 0x0032, 0x0037
  netcom_rec_header_t header;
  uint8_t ssid_len;
  const uint8_t *ssid;  // inside the record
};

struct netcom_rec_join_t {  // 0x0033
  netcom_rec_header_t header;
  netcom_join_block_t join;
  uint8_t power_save;
};

struct netcom_rec_static_ip_t {  // 0x0035
  netcom_rec_header_t header;
  netcom_ip_config_t config;
};

struct netcom_rec_mac_t {  // 0x0091, 0x0094 and other 6-byte MAC records
  netcom_rec_header_t header;
  uint8_t mac[6];
};

struct netcom_rec_rf_packet_test_t {  // 0x0138
  netcom_rec_header_t header;
  uint8_t direction;
  uint8_t channel;
};

struct netcom_rec_wifi_test_t {  // 0x0110, 0x0111, 0x0114, 0x0115, 0x0116
  netcom_rec_header_t header;
  uint8_t value;
  uint8_t wifi_rate;
  uint8_t channel;
  uint8_t power;
  uint8_t bandwidth;
  uint32_t length;
  uint32_t nb_frames;
};

struct netcom_rec_bt_test_t {  // 0x0140 (tx) and 0x0141 (rx); unused fields zero
  netcom_rec_header_t header;
  uint8_t bd_addr[6];
  uint8_t hopping;         // tx
  uint16_t report_period;  // rx
  uint8_t frequency;
  uint8_t modulation;
  uint8_t channel;
  uint8_t packet_type;
  uint16_t packet_length;
  uint8_t tx_power;  // tx
};

struct netcom_rec_bt_carrier_t {  // 0x0143
  netcom_rec_header_t header;
  uint16_t frequency;
  uint8_t mode;
  uint8_t modulation;
  uint8_t tx_power;
};

struct netcom_rec_ble_dtm_t {  // 0x0145
  netcom_rec_header_t header;
  uint8_t mode;
  uint8_t frequency;
  uint8_t packet_type;
  uint8_t packet_length;
};

int netcom_rec_parse_hello(netcom_rec_hello_t *out, const uint8_t *record);
// Payload parsers of the longer hello reply forms (at least 42 / 43 / 45 bytes).
int netcom_rec_parse_hello_reply42(netcom_rec_hello_reply_t *out, const uint8_t *payload, size_t length);
int netcom_rec_parse_hello_reply43(netcom_rec_hello_reply_t *out, const uint8_t *payload, size_t length);
int netcom_rec_parse_hello_reply45(netcom_rec_hello_reply_t *out, const uint8_t *payload, size_t length);
int netcom_rec_parse_fw_start(netcom_rec_fw_start_t *out, const uint8_t *record);
int netcom_rec_parse_fw_chunk(netcom_rec_data_t *out, const uint8_t *record);
int netcom_rec_parse_fw_url(netcom_rec_data_t *out, const uint8_t *record);
int netcom_rec_parse_item_read(netcom_rec_item_req_t *out, const uint8_t *record);
int netcom_rec_parse_item_write(netcom_rec_item_req_t *out, const uint8_t *record);
int netcom_rec_parse_item_delete(netcom_rec_item_req_t *out, const uint8_t *record);
int netcom_rec_parse_blob_read(netcom_rec_u16_t *out, const uint8_t *record);
int netcom_rec_parse_wifi_scan_ssid(netcom_rec_ssid_req_t *out, const uint8_t *record);
int netcom_rec_parse_netw_down(netcom_rec_ssid_req_t *out, const uint8_t *record);
int netcom_rec_parse_wifi_join(netcom_rec_join_t *out, const uint8_t *record);
int netcom_rec_parse_dhcp(netcom_rec_u32_t *out, const uint8_t *record);
int netcom_rec_parse_static_ip(netcom_rec_static_ip_t *out, const uint8_t *record);
int netcom_rec_parse_netw_check(netcom_rec_u32_t *out, const uint8_t *record);
// 0x003F in its 24-byte form.
int netcom_rec_parse_wifi_ip_status(netcom_rec_ip_status_t *out, const uint8_t *record);
int netcom_rec_parse_rf_coupling_accept(netcom_rec_mac_t *out, const uint8_t *record);
int netcom_rec_parse_rf_coupling_decline(netcom_rec_mac_t *out, const uint8_t *record);
int netcom_rec_parse_rf_packet_test(netcom_rec_rf_packet_test_t *out, const uint8_t *record);
int netcom_rec_parse_wifi_test(netcom_rec_wifi_test_t *out, const uint8_t *record);
int netcom_rec_parse_bt_tx_test(netcom_rec_bt_test_t *out, const uint8_t *record);
int netcom_rec_parse_bt_rx_test(netcom_rec_bt_test_t *out, const uint8_t *record);
int netcom_rec_parse_bt_carrier_start(netcom_rec_bt_carrier_t *out, const uint8_t *record);
int netcom_rec_parse_ble_dtm_start(netcom_rec_ble_dtm_t *out, const uint8_t *record);
// 0x01E1 with length 4; status holds the uint32 as sent.
int netcom_rec_parse_factory_reset_done(netcom_rec_status32_t *out, const uint8_t *record);
