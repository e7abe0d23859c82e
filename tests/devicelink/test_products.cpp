// The product table: every rule a layer asks of it, at the edges where it turns.
#include <gtest/gtest.h>

#include <cstring>

#include "netcom_products.h"

namespace {

// One row of expectations: a product id, a firmware version, and whether that pair should allow a
// factory reset and a power-save retry.
struct FwRule {
  uint8_t product;
  uint8_t fw;
  bool reset;
  bool retry;
};

// Rows sit on both sides of the versions where an answer turns: 0xF1 gives no reset at 174 but
// does at 175, 0xFB allows retry from 69 but not at 68, and 0xF6 resets from 58. Version 0 on 0xF1
// and 0xFA still allows retry. 236 is 0xEC again, at another version.
TEST(Products, FirmwareDependentRules) {
  const FwRule rules[] = {
      {0xF1, 174, false, true},  {0xF1, 175, true, true},  {0xF1, 0, false, true},    {0xE3, 175, true, false},
      {0xFA, 175, true, true},   {0xFB, 174, false, true}, {0xFA, 0, false, true},    {0xFA, 1, false, false},
      {0xFB, 68, false, false},  {0xFB, 69, false, true},  {0xF6, 57, false, false},  {0xF6, 58, true, false},
      {0xEC, 255, false, false}, {236, 200, false, false}, {0xFF, 200, false, false},
  };
  for (const FwRule &r : rules) {
    // The casts to int make uint8_t values print as numbers rather than as characters.
    SCOPED_TRACE(testing::Message() << "product " << int(r.product) << " fw " << int(r.fw));
    EXPECT_EQ(netcom_product_supports_factory_reset(r.product, r.fw), r.reset);
    EXPECT_EQ(netcom_product_may_retry_power_save(r.product, r.fw), r.retry);
  }
}

// Expected radio fields of netcom_product for one id; bands is compared as a whole value, the rest
// as booleans.
struct RadioRule {
  uint8_t product;
  bool rf, bt, ble, bandChoice, channelChoice;
  uint8_t bands;
  bool offset;
};

TEST(Products, RadioTests) {
  // noCnSg is the band set NETCOM_RF_BAND_US alone, expected for 0xFD and 0xE5 where others expect
  // NETCOM_RF_BANDS_ALL or 0.
  const uint8_t noCnSg = NETCOM_RF_BAND_US;
  // Ids 250 and 255 expect exactly the answers of 0xF1.
  const RadioRule rules[] = {
      {0xEE, false, true, false, true, true, NETCOM_RF_BANDS_ALL, false},
      {0xEC, true, false, false, true, true, NETCOM_RF_BANDS_ALL, false},
      {0xF6, true, true, true, true, false, NETCOM_RF_BANDS_ALL, true},
      {0xEF, true, true, true, true, false, NETCOM_RF_BANDS_ALL, true},
      {0xF7, true, true, false, false, true, 0, false},
      {0xFE, true, true, false, false, false, 0, false},
      {0xF4, true, true, false, true, true, 0, false},
      {0xFD, true, true, false, true, true, noCnSg, false},
      {0xE5, true, true, false, true, true, noCnSg, false},
      {0xF1, true, true, false, true, true, NETCOM_RF_BANDS_ALL, false},
      {250, true, true, false, true, true, NETCOM_RF_BANDS_ALL, false},
      {255, true, true, false, true, true, NETCOM_RF_BANDS_ALL, false},
  };
  for (const RadioRule &r : rules) {
    SCOPED_TRACE(testing::Message() << "product " << int(r.product));
    const netcom_product_t p = netcom_product(r.product);
    // The returned id must echo the id asked for, whatever the id.
    EXPECT_EQ(p.id, r.product);
    EXPECT_EQ(bool(p.rf_tests), r.rf);
    EXPECT_EQ(bool(p.bt_tests), r.bt);
    EXPECT_EQ(bool(p.ble_tests), r.ble);
    EXPECT_EQ(bool(p.rf_band_choice), r.bandChoice);
    EXPECT_EQ(bool(p.rf_channel_choice), r.channelChoice);
    EXPECT_EQ(p.rf_bands, r.bands);
    EXPECT_EQ(bool(p.rf_band_offset), r.offset);
  }
}

// sent is the channel number given to the device and shown the one displayed: channel 5 is sent
// and shown as 2 on 0xF7, but sent as 1 and shown as 5 on 0xEC; channel 7 stays 7 on all three.
TEST(Products, ChannelNumbering) {
  const struct {
    uint8_t product;
    int channel, sent, shown;
  } rules[] = {
      {0xF7, 5, 2, 2}, {0xF7, 9, 0, 0}, {0xEC, 5, 1, 5}, {0xEC, 9, 3, 9},
      {0xF1, 5, 5, 5}, {0xF1, 9, 9, 9}, {0xF7, 7, 7, 7}, {0xEC, 7, 7, 7},
  };
  for (const auto &r : rules) {
    SCOPED_TRACE(testing::Message() << "product " << int(r.product) << " channel " << r.channel);
    EXPECT_EQ(netcom_product_rf_channel_sent(r.product, r.channel), r.sent);
    EXPECT_EQ(netcom_product_rf_channel_shown(r.product, r.channel), r.shown);
  }
}

// Every expected name is padded with spaces to exactly 8 characters; 0xF6 is the only row expected
// to refuse firmware updates.
TEST(Products, NamesAndFirmware) {
  const struct {
    uint8_t product;
    const char *name;  // NULL: none
    bool firmware;
  } rules[] = {
      {0xE3, "HBX V4  ", true}, {0xF0, "MPT     ", true}, {0xF6, "BFE     ", false}, {0xFA, "HBX V1  ", true},
      {0xFE, "YDK V1  ", true}, {0xEF, nullptr, true},    {17, nullptr, true},       {255, nullptr, true},
  };
  for (const auto &r : rules) {
    SCOPED_TRACE(testing::Message() << "product " << int(r.product));
    const netcom_product_t p = netcom_product(r.product);
    if (r.name) {
      // ASSERT_NE ends the whole test before EXPECT_STREQ and strlen could read a null name.
      ASSERT_NE(p.log_name, nullptr);
      EXPECT_STREQ(p.log_name, r.name);
      EXPECT_EQ(std::strlen(p.log_name), 8u);
    } else {
      EXPECT_EQ(p.log_name, nullptr);
    }
    EXPECT_EQ(bool(p.firmware_updates), r.firmware);
  }
}

}  // namespace
