// What each of the maker's products can do, by the product id byte of the device's
// hello reply. Every layer that treats products differently asks here, so a product's
// rules are read in one place and named by what they allow.
#pragma once

#include <cstdint>

// How the Wi-Fi join may retry with power saving off.
enum netcom_power_save_retry_t {
  NETCOM_POWER_SAVE_RETRY_NEVER = 0,
  NETCOM_POWER_SAVE_RETRY_ALWAYS,
  // Not with the firmware versions 1 to 68, which cannot take the retry.
  NETCOM_POWER_SAVE_RETRY_FROM_FW_69,
};

// How a radio test's channel is numbered on the wire and shown to the operator.
enum netcom_rf_channel_map_t {
  NETCOM_RF_CHANNEL_AS_IS = 0,
  NETCOM_RF_CHANNEL_5_9_AS_2_0,  // sent and shown: 5 as 2, 9 as 0
  NETCOM_RF_CHANNEL_5_9_AS_1_3,  // sent only: 5 as 1, 9 as 3
};

// The sub-GHz bands a radio test may set, beside 868 MHz that every product has.
enum netcom_rf_band_t : uint8_t {
  NETCOM_RF_BAND_US = 1 << 0,  // 915 MHz
  NETCOM_RF_BAND_CN = 1 << 1,  // 783 MHz
  NETCOM_RF_BAND_SG = 1 << 2,  // 921 MHz
  NETCOM_RF_BANDS_ALL = NETCOM_RF_BAND_US | NETCOM_RF_BAND_CN | NETCOM_RF_BAND_SG,
};

struct netcom_product_t {
  uint8_t id;
  // The name logged with the firmware version: 8 characters, space-padded; NULL for
  // a product without one.
  const char *log_name;
  // The first firmware version that takes a factory reset; 0 when none does.
  uint8_t factory_reset_from_fw;
  netcom_power_save_retry_t power_save_retry;
  // 0 for a product whose firmware the wizard never asks the cloud for.
  int firmware_updates;
  // Manufacturing tests: which radio tabs the product has.
  int rf_tests, bt_tests, ble_tests;
  // Radio tests: whether the band and the channel can be chosen, which extra bands
  // are offered, and whether the band labels read 1.4 MHz above the band.
  int rf_band_choice, rf_channel_choice;
  uint8_t rf_bands;
  int rf_band_offset;
  netcom_rf_channel_map_t rf_channel_map;
};

// The product's entry; a product id the table does not list (NETCOM_PRODUCT_ID_NONE
// among them) gets the rules every unlisted product shares, with its own id and no
// log name. NETCOM_PRODUCT_ID_UNREPORTED is listed: a hello without a product id
// stores the id of a product that has one.
netcom_product_t netcom_product(uint8_t productId);

// The capability questions, each answered from the table.
bool netcom_product_supports_factory_reset(uint8_t productId, uint8_t fwVersion);
bool netcom_product_may_retry_power_save(uint8_t productId, uint8_t fwVersion);
// The channel a radio test sends, and the one its label shows, for channel 5 or 9.
int netcom_product_rf_channel_sent(uint8_t productId, int channel);
int netcom_product_rf_channel_shown(uint8_t productId, int channel);
