/*
 * Maps a product id byte to a row of capability settings and answers per-product questions from
 * that row. netcom_product scans the fixed table for the id and, when no row matches, builds a
 * default row that carries the asked id. Each query helper below goes through that lookup. An
 * unknown id therefore gets the defaults: no factory reset, no power-saving retry, and channels
 * passed on as they are.
 */
#include "netcom_products.h"

namespace {

// A factory-reset threshold of 0 marks a product with no factory reset at all; the check below
// refuses it whatever the firmware version.
constexpr uint8_t kNoReset = 0;

// Columns: id, log name, factory reset from firmware, power-saving retry, firmware
// updates, RF / BT / BLE tests, band choice, channel choice, extra bands, band label
// offset, channel numbering.
const netcom_product_t kProducts[] = {
    {0xE3, "HBX V4  ", 175, NETCOM_POWER_SAVE_RETRY_NEVER, 1, 1, 1, 0, 1, 1, NETCOM_RF_BANDS_ALL, 0,
     NETCOM_RF_CHANNEL_AS_IS},
    {0xE5, "KDR V4  ", kNoReset, NETCOM_POWER_SAVE_RETRY_NEVER, 1, 1, 1, 0, 1, 1, NETCOM_RF_BAND_US, 0,
     NETCOM_RF_CHANNEL_AS_IS},
    {0xEC, nullptr, kNoReset, NETCOM_POWER_SAVE_RETRY_NEVER, 1, 1, 0, 0, 1, 1, NETCOM_RF_BANDS_ALL, 0,
     NETCOM_RF_CHANNEL_5_9_AS_1_3},
    {0xEE, nullptr, kNoReset, NETCOM_POWER_SAVE_RETRY_NEVER, 1, 0, 1, 0, 1, 1, NETCOM_RF_BANDS_ALL, 0,
     NETCOM_RF_CHANNEL_AS_IS},
    {0xEF, nullptr, kNoReset, NETCOM_POWER_SAVE_RETRY_NEVER, 1, 1, 1, 1, 1, 0, NETCOM_RF_BANDS_ALL, 1,
     NETCOM_RF_CHANNEL_AS_IS},
    {0xF0, "MPT     ", kNoReset, NETCOM_POWER_SAVE_RETRY_NEVER, 1, 1, 1, 0, 1, 1, NETCOM_RF_BANDS_ALL, 0,
     NETCOM_RF_CHANNEL_AS_IS},
    {0xF1, "HBX V3  ", 175, NETCOM_POWER_SAVE_RETRY_ALWAYS, 1, 1, 1, 0, 1, 1, NETCOM_RF_BANDS_ALL, 0,
     NETCOM_RF_CHANNEL_AS_IS},
    {0xF4, "YDK V2  ", kNoReset, NETCOM_POWER_SAVE_RETRY_NEVER, 1, 1, 1, 0, 1, 1, 0, 0, NETCOM_RF_CHANNEL_AS_IS},
    {0xF5, "KDR V3  ", kNoReset, NETCOM_POWER_SAVE_RETRY_NEVER, 1, 1, 1, 0, 1, 1, NETCOM_RF_BAND_US, 0,
     NETCOM_RF_CHANNEL_AS_IS},
    // Its firmware is not served by the cloud's firmware query.
    {0xF6, "BFE     ", 58, NETCOM_POWER_SAVE_RETRY_NEVER, 0, 1, 1, 1, 1, 0, NETCOM_RF_BANDS_ALL, 1,
     NETCOM_RF_CHANNEL_AS_IS},
    {0xF7, "LRS     ", kNoReset, NETCOM_POWER_SAVE_RETRY_NEVER, 1, 1, 1, 0, 0, 1, 0, 0, NETCOM_RF_CHANNEL_5_9_AS_2_0},
    {0xF8, "KDR V2  ", kNoReset, NETCOM_POWER_SAVE_RETRY_NEVER, 1, 1, 1, 0, 1, 1, NETCOM_RF_BAND_US, 0,
     NETCOM_RF_CHANNEL_AS_IS},
    // 0xFA is also the id a hello without one stores.
    {0xFA, "HBX V1  ", 175, NETCOM_POWER_SAVE_RETRY_FROM_FW_69, 1, 1, 1, 0, 1, 1, NETCOM_RF_BANDS_ALL, 0,
     NETCOM_RF_CHANNEL_AS_IS},
    {0xFB, "HBX V2  ", 175, NETCOM_POWER_SAVE_RETRY_FROM_FW_69, 1, 1, 1, 0, 1, 1, NETCOM_RF_BANDS_ALL, 0,
     NETCOM_RF_CHANNEL_AS_IS},
    {0xFD, "KDR V1  ", kNoReset, NETCOM_POWER_SAVE_RETRY_NEVER, 1, 1, 1, 0, 1, 1, NETCOM_RF_BAND_US, 0,
     NETCOM_RF_CHANNEL_AS_IS},
    {0xFE, "YDK V1  ", kNoReset, NETCOM_POWER_SAVE_RETRY_NEVER, 1, 1, 1, 0, 0, 0, 0, 0, NETCOM_RF_CHANNEL_AS_IS},
};

}  // namespace

netcom_product_t netcom_product(uint8_t productId) {
  // Linear scan in table order; the first row whose id matches is returned, so a later row with
  // the same id would never be reached.
  for (const netcom_product_t &p : kProducts)
    if (p.id == productId) return p;
  // Unlisted ids still get a complete row: the asked id is kept, with no log name, no reset and no
  // power-saving retry, and the other fields match most listed products.
  return {productId,
          nullptr,
          kNoReset,
          NETCOM_POWER_SAVE_RETRY_NEVER,
          1,
          1,
          1,
          0,
          1,
          1,
          NETCOM_RF_BANDS_ALL,
          0,
          NETCOM_RF_CHANNEL_AS_IS};
}

bool netcom_product_supports_factory_reset(uint8_t productId, uint8_t fwVersion) {
  const uint8_t from = netcom_product(productId).factory_reset_from_fw;
  // The threshold is inclusive. For a row with 175, firmware 174 gives false and 175 gives true;
  // for 0xF6, with 58, firmware 58 is already enough.
  return from != kNoReset && fwVersion >= from;
}

bool netcom_product_may_retry_power_save(uint8_t productId, uint8_t fwVersion) {
  switch (netcom_product(productId).power_save_retry) {
    case NETCOM_POWER_SAVE_RETRY_ALWAYS:
      return true;
    case NETCOM_POWER_SAVE_RETRY_FROM_FW_69:
      // Firmware version 0 is let through here just like 69 and above, while versions 1 to 68 are
      // refused.
      return fwVersion == 0 || fwVersion >= 69;
    case NETCOM_POWER_SAVE_RETRY_NEVER:
      break;
  }
  return false;
}

int netcom_product_rf_channel_sent(uint8_t productId, int channel) {
  switch (netcom_product(productId).rf_channel_map) {
    case NETCOM_RF_CHANNEL_5_9_AS_2_0:
      // Only channels 5 and 9 are renumbered. Under this mapping 5 goes out as 2, 9 as 0, and any
      // other channel, such as 7, is unchanged.
      return channel == 5 ? 2 : channel == 9 ? 0 : channel;
    case NETCOM_RF_CHANNEL_5_9_AS_1_3:
      return channel == 5 ? 1 : channel == 9 ? 3 : channel;
    case NETCOM_RF_CHANNEL_AS_IS:
      break;
  }
  return channel;
}

int netcom_product_rf_channel_shown(uint8_t productId, int channel) {
  // The second numbering lives in the device only; its labels keep 5 and 9.
  if (netcom_product(productId).rf_channel_map == NETCOM_RF_CHANNEL_5_9_AS_1_3) return channel;
  return netcom_product_rf_channel_sent(productId, channel);
}
