// Results of the device commands, the device items with their payload structures,
// and the parameter types of the radio tests.
//
// The payload structures are copied to and from the wire as they lie in memory;
// multi-byte fields are little-endian on the wire, as they are on every host this
// program is built for.
#pragma once

#include <cstdint>

#include "netcom_records.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the device structures are copied to the wire as they lie in memory");

// Results of the command layer.
enum netcom_err_t {
  NETCOM_OK = 0,
  NETCOM_ERR_IO = -1,            // not built, written or answered; wrong reply; refusal of fw/RF
  NETCOM_ERR_DEVICE = -2,        // the device answered with a failure status
  NETCOM_ERR_NETW_CHANGED = -3,  // the device answered -8: its network interface changed
};

// The device's own statuses in a Wi-Fi status record. The command layer maps only
// 0 and -8; the join and the network check hand the rest to their callers, which
// tell the user what each one means.
enum netcom_wifi_status_t : int32_t {
  NETCOM_WIFI_STATUS_OK = 0,
  NETCOM_WIFI_STATUS_NETW_CHANGED = -8,  // the network interface changed under the request

  // Join failures.
  NETCOM_WIFI_JOIN_SIGNAL_LOST = 3,
  NETCOM_WIFI_JOIN_WRONG_KEY = 8,
  NETCOM_WIFI_JOIN_INTERNAL_ERROR = 13,
  NETCOM_WIFI_JOIN_SIGNAL_TOO_WEAK = 14,
  NETCOM_WIFI_JOIN_REJECTED = 15,
  NETCOM_WIFI_JOIN_TIMEOUT = 16,

  // Network-check results. 1 is the one answer that marks a network entered by the
  // user as checked with a server answer.
  NETCOM_WIFI_CHECK_SERVER_REACHED = 1,
  NETCOM_WIFI_CHECK_NO_GATEWAY = -20,
  NETCOM_WIFI_CHECK_NO_DNS = -21,
  // The device could not reach the cloud services; it has three numbers for that,
  // and this program treats them alike. The first also stands for a stored network
  // that was never seen to reach the server.
  NETCOM_WIFI_CHECK_NO_CLOUD = -22,
  NETCOM_WIFI_CHECK_NO_CLOUD_24 = -24,
  NETCOM_WIFI_CHECK_NO_CLOUD_25 = -25,
  NETCOM_WIFI_CHECK_NO_ADDRESS = -26,
};

// Numbered stores in the device.
enum netcom_item_t {
  NETCOM_ITEM_MAC = 1,
  NETCOM_ITEM_TCP_TARGET = 2,
  NETCOM_ITEM_DEVICE_SECRET = 3,
  NETCOM_ITEM_TZ_RULES = 5,
  NETCOM_ITEM_NETW_CONFIG = 7,
  NETCOM_ITEM_COUNTRY_PARAMS = 8,
  NETCOM_ITEM_RF_MODULES = 12,
  NETCOM_ITEM_RF_MODULES_EXTRA = 22,
  NETCOM_ITEM_NETW_CHECK_MARK = 30,
  NETCOM_ITEM_DEFERRED_MFG_TEST = 40,
  NETCOM_ITEM_RF_MODULES_ALT = 45,
};

// Entry index of an item delete that removes every entry.
enum { NETCOM_ITEM_ALL_ENTRIES = 255 };

// Product id the hello stores when the device's reply carries none.
enum { NETCOM_PRODUCT_ID_UNREPORTED = 250 };

// Wi-Fi regulatory block, item 8.
struct netcom_country_params_t {
  uint16_t channel_mask;  // default 0x3FFF
  uint8_t pwr_max_dbm;    // default 20
  char country[4];        // ASCII, zero-terminated when shorter than 4 ("ALL" when unknown)
  uint8_t reserved;
};
static_assert(sizeof(netcom_country_params_t) == 8, "wire layout");

// Stored network configuration, item 7.
struct netcom_netw_config_t {
  uint8_t ssid[32];  // zero-filled behind the SSID
  uint8_t ssid_len;  // 0 = no network stored
  uint8_t key[64];   // the key as sent in the join request, zero-filled
  uint8_t key_len;
  uint8_t reserved0[6];
  uint8_t security;
  uint8_t reserved1;
  netcom_ip_config_t static_config;  // address 0 = DHCP
  uint8_t reserved2[2];
  uint8_t power_save;  // as last used in the join request: 1 allowed, 0 off
  uint8_t reserved3;
};
static_assert(sizeof(netcom_netw_config_t) == 130, "wire layout");

// One paired radio module, an entry of item 12.
struct netcom_rf_module_t {
  uint8_t mac[6];
  uint8_t type;
  uint8_t unused[3];
};
static_assert(sizeof(netcom_rf_module_t) == 10, "wire layout");

// Kind of a deferred manufacturing test: the first field of item 40.
enum netcom_deferred_kind_t {
  NETCOM_DEFERRED_WIFI = 0,
  NETCOM_DEFERRED_BT = 1,
  NETCOM_DEFERRED_RF = 2,
  NETCOM_DEFERRED_BLE = 3,
};

// Deferred manufacturing test, item 40: a whole device record that the device runs
// after its next power cycle. Written with 4 + size + (size % 2) bytes; the byte
// after an odd-sized record is 0.
struct netcom_deferred_test_t {
  uint16_t kind;  // a netcom_deferred_kind_t
  uint16_t size;  // bytes of the embedded record, header included
  // An item write carries at most the largest payload less its index and id bytes.
  uint8_t record[1008 - 2 - 4];
};
static_assert(sizeof(netcom_deferred_test_t) == 1008 - 2, "wire layout");

// Direction of a Wi-Fi radio test.
enum wmfgt_direction_t : int32_t {
  WMFGT_TX_PACKET = 0,
  WMFGT_RX = 1,
  WMFGT_TX_PERMANENT = 2,
  WMFGT_TX_UNMODULATED = 3,
};

// Wi-Fi test rates; the values are the device's, not in ascending speed.
enum wifi_rates_e : uint8_t {
  WIFI_RATE_AUTO = 0,
  WIFI_RATE_1M = 1,
  WIFI_RATE_2M = 2,
  WIFI_RATE_5_5M = 3,
  WIFI_RATE_11M = 4,
  WIFI_RATE_6M = 5,
  WIFI_RATE_9M = 6,
  WIFI_RATE_12M = 7,
  WIFI_RATE_18M = 8,
  WIFI_RATE_24M = 9,
  WIFI_RATE_36M = 10,
  WIFI_RATE_48M = 11,
  WIFI_RATE_54M = 12,
  WIFI_RATE_MCS0 = 13,
  WIFI_RATE_MCS1 = 14,
  WIFI_RATE_MCS2 = 15,
  WIFI_RATE_MCS3 = 16,
  WIFI_RATE_MCS4 = 17,
  WIFI_RATE_MCS5 = 18,
  WIFI_RATE_MCS6 = 19,
  WIFI_RATE_MCS7 = 20,
};

enum wifi_bw_e : uint8_t {
  WIFI_BW_20MHZ = 0,
  WIFI_BW_40MHZ_LOWER = 1,
  WIFI_BW_40MHZ_UPPER = 2,
};

// Bluetooth test parameters. Values outside the named ones (frequency indexes,
// packet types) are passed through to the device as they are.
enum brcm43xx_btmfg_hm_t : int32_t {
  BRCM43XX_BTMFG_HM_79_CHANNEL = 0,
  BRCM43XX_BTMFG_HM_SINGLE_FREQUENCY = 1,
  BRCM43XX_BTMFG_HM_FIXED_PATTERN = 2,
};

// Channel index 0..78 (frequency - 2402 MHz), or the fixed pattern of a receive test.
enum brcm43xx_btmfg_freq_t : int32_t {
  BRCM43XX_BTMFG_FREQ_2402 = 0,
  BRCM43XX_BTMFG_FREQ_2480 = 78,
  BRCM43XX_BTMFG_FREQ_FIXED_PATTERN = 240,
};

enum brcm43xx_btmfg_mt_t : int32_t {
  BRCM43XX_BTMFG_MT_PATTERN_00 = 1,
  BRCM43XX_BTMFG_MT_PATTERN_FF = 2,
  BRCM43XX_BTMFG_MT_PATTERN_AA = 3,
  BRCM43XX_BTMFG_MT_PRBS9 = 4,
  BRCM43XX_BTMFG_MT_PATTERN_F0 = 9,
};

enum brcm43xx_btmfg_lc_t : int32_t {
  BRCM43XX_BTMFG_LC_ACL_EDR = 0,
  BRCM43XX_BTMFG_LC_ACL_BASIC = 1,
  BRCM43XX_BTMFG_LC_ESCO_EDR = 2,
  BRCM43XX_BTMFG_LC_ESCO_BASIC = 3,
  BRCM43XX_BTMFG_LC_SCO_BASIC = 4,
};

enum brcm43xx_btmfg_bbpt_t : int32_t {
  BRCM43XX_BTMFG_BBPT_NULL = 0,
  BRCM43XX_BTMFG_BBPT_POLL = 1,
  BRCM43XX_BTMFG_BBPT_FHS = 2,
  BRCM43XX_BTMFG_BBPT_DM1 = 3,
  BRCM43XX_BTMFG_BBPT_DH1 = 4,
  BRCM43XX_BTMFG_BBPT_HV1 = 5,
  BRCM43XX_BTMFG_BBPT_HV2 = 6,
  BRCM43XX_BTMFG_BBPT_HV3 = 7,
  BRCM43XX_BTMFG_BBPT_DV = 8,
  BRCM43XX_BTMFG_BBPT_AUX1 = 9,
  BRCM43XX_BTMFG_BBPT_DM3 = 10,
  BRCM43XX_BTMFG_BBPT_DH3 = 11,
  BRCM43XX_BTMFG_BBPT_EV4 = 12,
  BRCM43XX_BTMFG_BBPT_EV5 = 13,
  BRCM43XX_BTMFG_BBPT_DM5 = 14,
  BRCM43XX_BTMFG_BBPT_DH5 = 15,
};

// Transmit power steps of 4 dB down from 0 dBm.
enum brcm43xx_btmfg_txpwr_t : int32_t {
  BRCM43XX_BTMFG_TXPWR_0DBM = 0,
  BRCM43XX_BTMFG_TXPWR_M4DBM = 1,
  BRCM43XX_BTMFG_TXPWR_M8DBM = 2,
  BRCM43XX_BTMFG_TXPWR_M12DBM = 3,
  BRCM43XX_BTMFG_TXPWR_M16DBM = 4,
  BRCM43XX_BTMFG_TXPWR_M20DBM = 5,
  BRCM43XX_BTMFG_TXPWR_M24DBM = 6,
  BRCM43XX_BTMFG_TXPWR_M28DBM = 7,
};

enum brcm43xx_btmfg_txcarrier_mode_t : int32_t {
  BRCM43XX_BTMFG_TXCARRIER_UNMODULATED = 0,
  BRCM43XX_BTMFG_TXCARRIER_PRBS9 = 1,
  BRCM43XX_BTMFG_TXCARRIER_PRBS15 = 2,
  BRCM43XX_BTMFG_TXCARRIER_ALL_ZEROS = 3,
  BRCM43XX_BTMFG_TXCARRIER_ALL_ONES = 4,
  BRCM43XX_BTMFG_TXCARRIER_INCREMENTING = 5,
};

enum brcm43xx_btmfg_txcarrier_mt_t : int32_t {
  BRCM43XX_BTMFG_TXCARRIER_MT_GFSK = 0,
  BRCM43XX_BTMFG_TXCARRIER_MT_QPSK = 1,
  BRCM43XX_BTMFG_TXCARRIER_MT_8PSK = 2,
};

enum brcm43xx_btmfg_bledtm_tm_t : int32_t {
  BRCM43XX_BTMFG_BLEDTM_RX = 1,
  BRCM43XX_BTMFG_BLEDTM_TX = 2,
};

enum brcm43xx_btmfg_bledtm_pt_t : int32_t {
  BRCM43XX_BTMFG_BLEDTM_PRBS9 = 0,
  BRCM43XX_BTMFG_BLEDTM_11110000 = 1,
  BRCM43XX_BTMFG_BLEDTM_10101010 = 2,
};
