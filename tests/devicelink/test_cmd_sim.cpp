// The command layer over a real session, link and pump against the simulated Rozir.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netcom_cmd.h"
#include "netcom_tz.h"
#include "sim_device.h"

using rozir_sim::Bytes;
using rozir_sim::CouplingEvent;
using rozir_sim::RozirDevice;

namespace {

// One connection to the simulated device; reconnects after a reboot.
class SimCmd : public ::testing::Test {
 protected:
  // dev runs the simulated device for the whole test. s and fd are the current session and its
  // host end, and both are replaced when the test reconnects.
  RozirDevice dev;
  netcom_session_t *s = nullptr;
  int fd = -1;

  // dev.start() hands back the host end of the link, or a negative value that connectTo turns into
  // -100.
  void SetUp() override { ASSERT_EQ(connectTo(dev.start()), 0); }
  void TearDown() override { disconnect(); }

  // The same descriptor serves for reading and writing. The result is -100 without a descriptor
  // and -101 if the session cannot be created or attached. Otherwise it is the first nonzero
  // result of identify (2000 ms) and opening the data session (5000 ms), or 0.
  int connectTo(int hostFd) {
    fd = hostFd;
    if (fd < 0) return -100;
    s = netcom_session_create();
    if (s == nullptr || netcom_session_attach_fds(s, fd, fd) != 0) return -101;
    const int r = netcom_session_identify(s, 2000);
    return r != 0 ? r : netcom_session_open_data(s, 5000);
  }
  // The session is destroyed before its descriptor is closed. fd is reset to -1 so TearDown after
  // an explicit disconnect does not close it again.
  void disconnect() {
    netcom_session_destroy(s);
    s = nullptr;
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// Builds a scan entry with the rest of the struct zeroed, so memcmp over the whole struct also
// matches padding and unused SSID bytes. At most 32 SSID bytes are copied.
wifi_ap_t ap(const std::string &ssid, uint8_t security, uint8_t signal) {
  wifi_ap_t a = {};
  a.ssid_len = static_cast<uint8_t>(ssid.size());
  a.ap_info = 0x42;
  a.security = security;
  a.signal = signal;
  std::memcpy(a.ssid, ssid.data(), ssid.size() < 32 ? ssid.size() : 32);
  return a;
}

// With the simulator's default identity, hello reports firmware 40 and product 0x02.
TEST_F(SimCmd, IdentityAndItemsOfTheDevice) {
  EXPECT_EQ(netcom_cmd_ping(s), NETCOM_OK);
  EXPECT_EQ(netcom_cmd_hello(s, 0), NETCOM_OK);
  EXPECT_EQ(s->fw_version, 40);
  EXPECT_EQ(s->product_id, 0x02);

  uint8_t *buf = nullptr;
  uint16_t len = 0;
  EXPECT_EQ(netcom_cmd_read_item(s, NETCOM_ITEM_MAC, &buf, &len), NETCOM_OK);
  // The MAC comes back as 17 characters of text; len counts no terminator.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), len), "70:ee:50:00:00:01");
  EXPECT_EQ(netcom_cmd_read_item(s, NETCOM_ITEM_TCP_TARGET, &buf, &len), NETCOM_OK);
  EXPECT_STREQ(reinterpret_cast<char *>(buf), "127.0.0.1");
  // The country parameters arrive as the raw struct bytes and are copied out rather than cast in
  // place.
  EXPECT_EQ(netcom_cmd_read_item(s, NETCOM_ITEM_COUNTRY_PARAMS, &buf, &len), NETCOM_OK);
  ASSERT_EQ(len, sizeof(netcom_country_params_t));
  netcom_country_params_t country;
  std::memcpy(&country, buf, sizeof country);
  EXPECT_EQ(country.channel_mask, 0x3FFF);
  EXPECT_STREQ(country.country, "ALL");

  // The time-zone rules go in as item 5 and come back unchanged.
  const netcom_tz_rules_t rules = *netcom_tz_rules_for("CET-1CEST,M3.5.0,M10.5.0/3");
  // The rules are written with an explicit length of 64 bytes and must come back identical.
  EXPECT_EQ(netcom_cmd_write_item(s, NETCOM_ITEM_TZ_RULES, reinterpret_cast<const uint8_t *>(&rules), 64), NETCOM_OK);
  EXPECT_EQ(netcom_cmd_read_item(s, NETCOM_ITEM_TZ_RULES, &buf, &len), NETCOM_OK);
  ASSERT_EQ(len, 64);
  EXPECT_EQ(std::memcmp(buf, &rules, 64), 0);

  int count = 0;
  // The reader takes the element size and reports how many entries it read; the simulator starts
  // with two modules.
  EXPECT_EQ(netcom_cmd_read_item_list(s, NETCOM_ITEM_RF_MODULES, &buf, sizeof(netcom_rf_module_t), &count), NETCOM_OK);
  ASSERT_EQ(count, 2);
  const auto *mods = reinterpret_cast<const netcom_rf_module_t *>(buf);
  EXPECT_EQ(mods[0].type, 6);
  EXPECT_EQ(mods[1].mac[5], 0x60);

  // Deleting entry 0 moves the former second module, whose last MAC byte is 0x60, to the front.
  // NETCOM_ITEM_ALL_ENTRIES then empties the list, as read from the device side.
  EXPECT_EQ(netcom_cmd_delete_item_entry(s, NETCOM_ITEM_RF_MODULES, 0), NETCOM_OK);
  EXPECT_EQ(netcom_cmd_read_item_list(s, NETCOM_ITEM_RF_MODULES, &buf, sizeof(netcom_rf_module_t), &count), NETCOM_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(reinterpret_cast<const netcom_rf_module_t *>(buf)->mac[5], 0x60);
  EXPECT_EQ(netcom_cmd_delete_item_entry(s, NETCOM_ITEM_RF_MODULES, NETCOM_ITEM_ALL_ENTRIES), NETCOM_OK);
  EXPECT_TRUE(dev.item(NETCOM_ITEM_RF_MODULES).empty());

  // The check marker: written without data, the device keeps two zero bytes.
  EXPECT_EQ(netcom_cmd_write_item(s, NETCOM_ITEM_NETW_CHECK_MARK, nullptr, 0), NETCOM_OK);
  EXPECT_EQ(netcom_cmd_read_item(s, NETCOM_ITEM_NETW_CHECK_MARK, &buf, &len), NETCOM_OK);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(netcom_cmd_delete_item_entry(s, NETCOM_ITEM_NETW_CHECK_MARK, NETCOM_ITEM_ALL_ENTRIES), NETCOM_OK);
  // len is preset to 9 so the read is shown to write 0 for an emptied item rather than leave len
  // as it was.
  len = 9;
  EXPECT_EQ(netcom_cmd_read_item(s, NETCOM_ITEM_NETW_CHECK_MARK, &buf, &len), NETCOM_OK);
  EXPECT_EQ(len, 0);
  std::free(buf);
}

TEST_F(SimCmd, StoredNetworkConfigurationRoundTrip) {
  // c is zero-initialised so its padding bytes are defined and the byte-wise comparison after the
  // round trip can succeed.
  netcom_netw_config_t c = {};
  std::memcpy(c.ssid, "homenet", 7);
  c.ssid_len = 7;
  std::memcpy(c.key, "secretkey", 9);
  c.key_len = 9;
  c.security = 0x84;
  c.power_save = 1;
  EXPECT_EQ(netcom_cmd_write_item(s, NETCOM_ITEM_NETW_CONFIG, reinterpret_cast<const uint8_t *>(&c), sizeof c),
            NETCOM_OK);
  uint8_t *buf = nullptr;
  uint16_t len = 0;
  EXPECT_EQ(netcom_cmd_read_item(s, NETCOM_ITEM_NETW_CONFIG, &buf, &len), NETCOM_OK);
  ASSERT_EQ(len, sizeof c);
  EXPECT_EQ(std::memcmp(buf, &c, sizeof c), 0);
  std::free(buf);
}

// The length of the hello reply the simulator sends, and the product id the host is expected to
// store.
struct HelloForm {
  int length;
  int productId;
};

class SimHello : public SimCmd, public ::testing::WithParamInterface<HelloForm> {};

// The firmware version 77 is read from every reply form. The 26-byte form yields the device's 0xEF
// as product id, while the 25- and 23-byte forms leave the host with 250.
TEST_P(SimHello, ConfigurableVersionAndProduct) {
  rozir_sim::Identity id;
  id.fwVersion = 77;
  id.productId = 0xEF;
  id.helloLength = GetParam().length;
  dev.setIdentity(id);
  EXPECT_EQ(netcom_cmd_hello(s, 1700000000u), NETCOM_OK);
  EXPECT_EQ(s->fw_version, 77);
  EXPECT_EQ(s->product_id, GetParam().productId);
}

INSTANTIATE_TEST_SUITE_P(Forms, SimHello,
                         ::testing::Values(HelloForm{26, 0xEF}, HelloForm{25, 250}, HelloForm{23, 250}));

// Sends an image as the device control does: start, chunks, closing empty chunk.
int send_image(netcom_session_t *s, const Bytes &image) {
  if (netcom_cmd_fw_update_start(s, static_cast<uint32_t>(image.size())) != NETCOM_OK) return -1;
  for (size_t sent = 0; sent < image.size(); sent += netcom_rec_max_payload) {
    const size_t n = std::min<size_t>(netcom_rec_max_payload, image.size() - sent);
    if (netcom_cmd_fw_send_chunk(s, image.data() + sent, static_cast<uint16_t>(n)) != NETCOM_OK) return -2;
  }
  return netcom_cmd_fw_send_chunk(s, image.data(), 0);
}

// An xorshift generator with a fixed seed fills the image with the low byte of its state, so the
// same size always gives the same bytes.
Bytes test_image(size_t n) {
  Bytes image(n);
  uint32_t x = 2463534242u;
  for (uint8_t &b : image) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return image;
}

TEST_F(SimCmd, FirmwareImageArrivesByteForByte) {
  // 2500 ends in a partial chunk, 2016 is exactly two full chunks, 1 is a single short chunk, and
  // 0 sends only the closing chunk.
  for (size_t size : {2500u, 2016u, 1u, 0u}) {
    const Bytes image = test_image(size);
    ASSERT_EQ(send_image(s, image), NETCOM_OK) << size;
    // The device takes requests in order: once the ping is answered, the closing
    // chunk (which has no answer) has been handled.
    ASSERT_EQ(netcom_cmd_ping(s), NETCOM_OK);
    // Rounds up to whole chunks of 1008 bytes: 2500 gives 3, 2016 gives 2, 1 gives 1 and 0 gives
    // 0.
    const size_t chunks = (size + 1007) / 1008;
    const rozir_sim::Observed o = dev.observed();
    EXPECT_EQ(o.fwAnnouncedSize, size);
    EXPECT_EQ(o.fwAnnouncedMaxChunk, 1008);
    EXPECT_EQ(o.fwChunks, static_cast<int>(chunks));
    EXPECT_TRUE(o.fwComplete) << size;
    EXPECT_EQ(o.fwImage, image) << size;
  }
}

TEST_F(SimCmd, FirmwareRefusals) {
  const Bytes image = test_image(3000);
  dev.edit([](rozir_sim::Script &sc) { sc.fwStartStatus = 1; });
  // A refused start comes back as NETCOM_ERR_IO, not as a device error.
  EXPECT_EQ(netcom_cmd_fw_update_start(s, 3000), NETCOM_ERR_IO);
  // After a refused start the device takes no chunk.
  EXPECT_EQ(netcom_cmd_fw_send_chunk(s, image.data(), 1008), NETCOM_ERR_IO);

  dev.edit([](rozir_sim::Script &sc) {
    sc.fwStartStatus = 0;
    sc.fwRefuseChunk = 1;
  });
  // The start is accepted and the first 1008 bytes are stored, then a chunk is refused. send_image
  // stops with -2, and the device never sees the image as complete.
  EXPECT_EQ(send_image(s, image), -2);
  EXPECT_EQ(dev.observed().fwImage, Bytes(image.begin(), image.begin() + 1008));
  EXPECT_FALSE(dev.observed().fwComplete);

  // The URL path follows the same rule: status 1 gives NETCOM_ERR_IO, and status 0 gives NETCOM_OK
  // and the device stores the URL.
  dev.edit([](rozir_sim::Script &sc) { sc.fwUrlStatus = 1; });
  EXPECT_EQ(netcom_cmd_fw_send_url(s, "https://127.0.0.1/fw/rozir-41.bin"), NETCOM_ERR_IO);
  dev.edit([](rozir_sim::Script &sc) { sc.fwUrlStatus = 0; });
  EXPECT_EQ(netcom_cmd_fw_send_url(s, "https://127.0.0.1/fw/rozir-41.bin"), NETCOM_OK);
  EXPECT_EQ(dev.observed().fwUrl, "https://127.0.0.1/fw/rozir-41.bin");
}

// After the reboot the old session's pump ends and the waiting command fails; the
// device comes back on a new link, with the new firmware's version.
TEST_F(SimCmd, RebootGoesAwayAndComesBack) {
  dev.edit([](rozir_sim::Script &sc) {
    sc.fwVersionAfterUpdate = 41;
    sc.rebootAwayMs = 30;
  });
  ASSERT_EQ(send_image(s, test_image(1500)), NETCOM_OK);
  EXPECT_EQ(netcom_cmd_reboot(s), NETCOM_OK);
  ASSERT_EQ(netcom_session_poll(s, 3000), 0);  // the pump ended with the link
  // The old session's link is gone, so a new request cannot be answered and fails at once.
  EXPECT_EQ(netcom_cmd_ping(s), NETCOM_ERR_IO);
  // Waits up to 3000 ms for the rebooted device and returns its new host descriptor, or a negative
  // value.
  const int back = dev.waitBack(3000);
  ASSERT_GE(back, 0);
  // connectTo overwrites s and fd without releasing them, so the old session and descriptor must
  // be freed first.
  disconnect();
  ASSERT_EQ(connectTo(back), 0);
  EXPECT_EQ(netcom_cmd_hello(s, 0), NETCOM_OK);
  EXPECT_EQ(s->fw_version, 41);
  // Two boots are counted: the first start and the one after the update.
  EXPECT_EQ(dev.observed().boots, 2);
  // Items survive the reboot.
  uint8_t *buf = nullptr;
  uint16_t len = 0;
  EXPECT_EQ(netcom_cmd_read_item(s, NETCOM_ITEM_MAC, &buf, &len), NETCOM_OK);
  EXPECT_EQ(len, 17);
  std::free(buf);
}

TEST_F(SimCmd, FactoryResetAndMacChange) {
  EXPECT_EQ(netcom_cmd_factory_reset(s), NETCOM_OK);
  // The factory reset empties the module list and is counted once on the device side.
  EXPECT_TRUE(dev.item(NETCOM_ITEM_RF_MODULES).empty());
  EXPECT_EQ(dev.observed().factoryResets, 1);

  // A MAC change naming another current MAC leaves the device as it is.
  EXPECT_EQ(netcom_cmd_change_mac(s, "70:ee:50:99:99:99", "70:ee:50:00:00:0a"), NETCOM_OK);
  // Naming the current MAC makes the change take effect, and the MAC item then reads back the new
  // address.
  EXPECT_EQ(netcom_cmd_change_mac(s, "70:ee:50:00:00:01", "70:ee:50:00:00:0b"), NETCOM_OK);
  uint8_t *buf = nullptr;
  uint16_t len = 0;
  EXPECT_EQ(netcom_cmd_read_item(s, NETCOM_ITEM_MAC, &buf, &len), NETCOM_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), len), "70:ee:50:00:00:0b");
  std::free(buf);

  // With the scripted answer turned off, the handler below is the device's only reaction to a
  // factory reset.
  dev.edit([](rozir_sim::Script &sc) { sc.factoryResetAnswers = false; });
  // A record of another type is no answer; the command fails once the device
  // ends the data session without one.
  dev.sim().on(NETCOM_REC_FACTORY_RESET, [](rozir_sim::SimRozir &d, const rozir_sim::Record &) {
    d.send(NETCOM_REC_ITEM_DATA);
    d.closeDataSession();
  });
  EXPECT_EQ(netcom_cmd_factory_reset(s), NETCOM_ERR_IO);
}

// Sixty-three networks are offered: fourteen security values, five odd SSIDs and fillers.
// scan_next returns 1 for each of the 63 entries and NETCOM_OK at the end, but only the first
// NETCOM_AP_MAX are kept, and each must match its source byte for byte. The ping that follows only
// succeeds if every scan record was consumed.
TEST_F(SimCmd, ScanOfManyOddNetworksKeepsFiftyAndStaysInStep) {
  std::vector<wifi_ap_t> aps;
  const uint8_t securities[] = {0x00, 0x20, 0x21, 0x22, 0x40, 0x44, 0x48, 0x4C, 0x80, 0x84, 0x88, 0x8C, 0x10, 0xFF};
  for (uint8_t sec : securities) aps.push_back(ap("sec" + std::to_string(sec), sec, 60));
  aps.push_back(ap("", 0x84, 10));                  // hidden network
  aps.push_back(ap("caf\xe9-\xff\xfe", 0x84, 20));  // not UTF-8
  aps.push_back(ap("twin", 0x84, 30));
  aps.push_back(ap("twin", 0x84, 31));                // duplicate SSID
  aps.push_back(ap(std::string(32, 'L'), 0x80, 40));  // longest SSID
  while (aps.size() < 63) aps.push_back(ap("filler" + std::to_string(aps.size()), 0x84, 5));
  dev.edit([&](rozir_sim::Script &sc) { sc.aps = aps; });

  EXPECT_EQ(netcom_cmd_wifi_init(s), NETCOM_OK);
  EXPECT_EQ(netcom_cmd_wifi_scan_start(s, nullptr, 0), NETCOM_OK);
  int i = 0, r;
  while ((r = netcom_cmd_wifi_scan_next(s, i)) == 1) ++i;
  EXPECT_EQ(r, NETCOM_OK);
  EXPECT_EQ(i, 63);
  for (int k = 0; k < NETCOM_AP_MAX; ++k) {
    ASSERT_NE(s->aps[k], nullptr);
    EXPECT_EQ(std::memcmp(s->aps[k], &aps[k], sizeof(wifi_ap_t)), 0) << k;
  }
  EXPECT_EQ(netcom_cmd_ping(s), NETCOM_OK);

  // A scan for one SSID sees only that network.
  EXPECT_EQ(netcom_cmd_wifi_scan_start(s, reinterpret_cast<const uint8_t *>("twin"), 4), NETCOM_OK);
  EXPECT_EQ(netcom_cmd_wifi_scan_next(s, 0), 1);
  EXPECT_EQ(netcom_cmd_wifi_scan_next(s, 1), 1);
  EXPECT_EQ(netcom_cmd_wifi_scan_next(s, 2), NETCOM_OK);
  EXPECT_EQ(s->aps[1]->signal, 31);
  EXPECT_EQ(dev.observed().lastScanSsid, "twin");
}

TEST_F(SimCmd, ScanBeforeWifiInitIsRefused) {
  dev.edit([](rozir_sim::Script &sc) { sc.aps = {ap("a", 0, 1)}; });
  // Without wifi_init the start is still accepted, but the first result is a device refusal. The
  // ping afterwards shows the refusal left requests and answers in step.
  EXPECT_EQ(netcom_cmd_wifi_scan_start(s, nullptr, 0), NETCOM_OK);
  EXPECT_EQ(netcom_cmd_wifi_scan_next(s, 0), NETCOM_ERR_DEVICE);
  EXPECT_EQ(netcom_cmd_ping(s), NETCOM_OK);
}

// The join status the simulator reports and the result the host must derive: 0 gives NETCOM_OK, -8
// gives NETCOM_ERR_NETW_CHANGED, and each other listed status gives NETCOM_ERR_DEVICE.
struct JoinOutcome {
  int32_t status;
  int result;
};

class SimJoin : public SimCmd, public ::testing::WithParamInterface<JoinOutcome> {};

TEST_P(SimJoin, OutcomeReachesTheCaller) {
  dev.edit([](rozir_sim::Script &sc) { sc.joinStatus = GetParam().status; });
  ASSERT_EQ(netcom_cmd_wifi_init(s), NETCOM_OK);
  // The lengths go in params while the SSID and key bytes live in separate arrays; the device must
  // see both with matching lengths, along with power_save.
  s->join.params.security = 0x84;
  s->join.params.ssid_len = 4;
  s->join.params.key_len = 8;
  s->join.params.ap_info = 0x42;
  std::memcpy(s->join.ssid, "home", 4);
  std::memcpy(s->join.key, "password", 8);
  s->power_save = 1;
  // Preset to 1234 so the test shows the raw join status is written out for every outcome,
  // failures too.
  int32_t status = 1234;
  EXPECT_EQ(netcom_cmd_wifi_join(s, &status), GetParam().result);
  EXPECT_EQ(status, GetParam().status);
  const rozir_sim::Observed o = dev.observed();
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(o.lastJoin.ssid), o.lastJoin.params.ssid_len), "home");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(o.lastJoin.key), o.lastJoin.params.key_len), "password");
  EXPECT_EQ(o.lastJoin.params.ap_info, 0x42u);
  EXPECT_EQ(o.lastPowerSave, 1);
}

INSTANTIATE_TEST_SUITE_P(Statuses, SimJoin,
                         ::testing::Values(JoinOutcome{0, NETCOM_OK}, JoinOutcome{3, NETCOM_ERR_DEVICE},
                                           JoinOutcome{8, NETCOM_ERR_DEVICE}, JoinOutcome{13, NETCOM_ERR_DEVICE},
                                           JoinOutcome{14, NETCOM_ERR_DEVICE}, JoinOutcome{15, NETCOM_ERR_DEVICE},
                                           JoinOutcome{16, NETCOM_ERR_DEVICE},
                                           JoinOutcome{-8, NETCOM_ERR_NETW_CHANGED}));

TEST_F(SimCmd, AddressesCheckAndBringDown) {
  ASSERT_EQ(netcom_cmd_wifi_init(s), NETCOM_OK);
  EXPECT_EQ(netcom_cmd_dhcp(s, 30000), NETCOM_OK);
  EXPECT_EQ(netcom_cmd_get_ip_info(s), NETCOM_OK);
  EXPECT_EQ(s->ip_info.address[0], 127);
  EXPECT_EQ(s->ip_info.address[3], 2);

  // A short IP info reply is still accepted. The address then reads 0 instead of the earlier 127,
  // so the old values are not kept.
  dev.edit([](rozir_sim::Script &sc) { sc.ipInfoShort = true; });
  EXPECT_EQ(netcom_cmd_get_ip_info(s), NETCOM_OK);
  EXPECT_EQ(s->ip_info.address[0], 0);

  // Five 4-byte addresses are sent verbatim as the static configuration and must come back
  // unchanged through the next IP info read.
  const netcom_ip_config_t c = {{127, 0, 0, 9}, {255, 0, 0, 0}, {127, 0, 0, 1}, {127, 0, 0, 53}, {0, 0, 0, 0}};
  s->static_config = c;
  dev.edit([](rozir_sim::Script &sc) { sc.ipInfoShort = false; });
  EXPECT_EQ(netcom_cmd_set_static_ip(s), NETCOM_OK);
  const netcom_ip_config_t seen = dev.observed().staticConfig;
  EXPECT_EQ(std::memcmp(&seen, &c, sizeof c), 0);
  EXPECT_EQ(netcom_cmd_get_ip_info(s), NETCOM_OK);
  EXPECT_EQ(std::memcmp(&s->ip_info, &c, sizeof c), 0);

  dev.edit([](rozir_sim::Script &sc) { sc.dhcpStatus = -8; });
  EXPECT_EQ(netcom_cmd_dhcp(s, 30000), NETCOM_ERR_NETW_CHANGED);

  // Check statuses 1 and 0 both give NETCOM_OK, -20 to -26 give NETCOM_ERR_DEVICE and -8 gives
  // NETCOM_ERR_NETW_CHANGED. The raw status is written out every time.
  dev.edit([](rozir_sim::Script &sc) { sc.checkSequence = {1, 0, -20, -21, -22, -24, -25, -26, -8}; });
  const int expected[] = {NETCOM_OK,         NETCOM_OK,         NETCOM_ERR_DEVICE,
                          NETCOM_ERR_DEVICE, NETCOM_ERR_DEVICE, NETCOM_ERR_DEVICE,
                          NETCOM_ERR_DEVICE, NETCOM_ERR_DEVICE, NETCOM_ERR_NETW_CHANGED};
  const int32_t statuses[] = {1, 0, -20, -21, -22, -24, -25, -26, -8};
  for (size_t k = 0; k < 9; ++k) {
    int32_t status = 99;
    EXPECT_EQ(netcom_cmd_netw_check(s, &status), expected[k]) << k;
    EXPECT_EQ(status, statuses[k]);
  }

  // Bringing the network down sends the SSID held in the join parameters.
  s->join.params.ssid_len = 6;
  std::memcpy(s->join.ssid, "office", 6);
  EXPECT_EQ(netcom_cmd_netw_down(s), NETCOM_OK);
  EXPECT_EQ(dev.observed().lastDownSsid, "office");
  EXPECT_EQ(netcom_cmd_wifi_simple(s, NETCOM_REC_WIFI_RELEASE), NETCOM_OK);
  EXPECT_FALSE(dev.observed().wifiOn);

  int32_t state = -1;
  // The Ethernet link state comes back as the device reports it.
  dev.edit([](rozir_sim::Script &sc) { sc.ethLinkState = 1; });
  EXPECT_EQ(netcom_cmd_eth_link(s, &state), NETCOM_OK);
  EXPECT_EQ(state, 1);
}

TEST_F(SimCmd, RadioTestsWithScriptedStatuses) {
  s->wifi_test.direction = WMFGT_RX;
  dev.edit([](rozir_sim::Script &sc) { sc.wifiTestStopStatus = 931; });
  // Receive direction goes out as the Wi-Fi receive test record. The scripted stop status 931
  // comes back unchanged, while a start status of -8 is mapped.
  EXPECT_EQ(netcom_cmd_wifi_test_start(s), NETCOM_OK);
  EXPECT_EQ(dev.observed().wifiTestType, NETCOM_REC_WIFI_TEST_RX);
  int32_t stopStatus = 0;
  EXPECT_EQ(netcom_cmd_wifi_test_stop(s, &stopStatus), NETCOM_OK);
  EXPECT_EQ(stopStatus, 931);
  dev.edit([](rozir_sim::Script &sc) { sc.wifiTestStatus = -8; });
  EXPECT_EQ(netcom_cmd_wifi_test_start(s), NETCOM_ERR_NETW_CHANGED);

  s->rf_test.type = NETCOM_REC_RF_TX_PERMANENT_CH5;
  EXPECT_EQ(netcom_cmd_rf_test(s), NETCOM_OK);
  EXPECT_EQ(dev.observed().rfTestType, NETCOM_REC_RF_TX_PERMANENT_CH5);
  // With RF status 1 the packet test start fails, but the stop still returns NETCOM_OK with the
  // scripted counters, since it reads the result record rather than a status.
  dev.edit([](rozir_sim::Script &sc) {
    sc.rfStatus = 1;
    sc.packetFirst = 10;
    sc.packetLast = 510;
    sc.packetNb = 497;
  });
  EXPECT_EQ(netcom_cmd_rf_packet_test_start(s), NETCOM_ERR_IO);
  uint32_t first = 0, last = 0, nb = 0;
  EXPECT_EQ(netcom_cmd_rf_packet_test_stop(s, &first, &last, &nb), NETCOM_OK);
  EXPECT_EQ(nb, 497u);

  // Mode on and off switch the device's Bluetooth mode. The test status 200 is returned raw by the
  // transmit and BLE tests, while a mode status of 3 becomes NETCOM_ERR_DEVICE.
  EXPECT_EQ(netcom_cmd_bt_mfg_on(s), NETCOM_OK);
  EXPECT_TRUE(dev.observed().btMode);
  dev.edit([](rozir_sim::Script &sc) { sc.btTestStatus = 200; });
  EXPECT_EQ(netcom_cmd_bt_tx_test(s), 200);
  EXPECT_EQ(netcom_cmd_ble_dtm_start(s), 200);
  EXPECT_EQ(netcom_cmd_bt_mfg_off(s), NETCOM_OK);
  EXPECT_FALSE(dev.observed().btMode);
  dev.edit([](rozir_sim::Script &sc) { sc.btModeStatus = 3; });
  EXPECT_EQ(netcom_cmd_bt_mfg_on(s), NETCOM_ERR_DEVICE);
}

// The coupling as the device control runs it: start, events (waiting on the
// response channel between them), an answer to the offered module, the end event,
// stop, and the module list read again.
TEST_F(SimCmd, CouplingEventStream) {
  // Info carries value 7. The offer is a new module with extra 6, and known reports the same MAC
  // as an existing module. Later is a second offer differing only in the last MAC byte, and end
  // carries value 1.
  CouplingEvent info, offer, known, later, end;
  info.type = NETCOM_REC_RF_EVENT_INFO;
  info.value = 7;
  offer.type = NETCOM_REC_RF_EVENT_NEW_MODULE;
  const uint8_t mac[6] = {0x04, 0x00, 0x00, 0xAA, 0xBB, 0xCC};
  std::memcpy(offer.mac, mac, 6);
  offer.extra = 6;
  known.type = NETCOM_REC_RF_EVENT_MODULE;
  std::memcpy(known.mac, mac, 6);
  later = offer;
  later.mac[5] = 0xCD;
  end.type = NETCOM_REC_RF_EVENT_END;
  end.value = 1;
  dev.edit([&](rozir_sim::Script &sc) { sc.couplingEvents = {info, offer, known, later, end}; });

  std::vector<netcom_rf_event_t> seen;
  ASSERT_EQ(netcom_cmd_rf_coupling_start(s), NETCOM_OK);
  bool first = true;
  // The guard bounds the loop at 20 events in case the end event never arrives. Each poll waits up
  // to 2000 ms for the next pushed record before it is read. The first offer is accepted and the
  // later one declined.
  for (int guard = 0; guard < 20; ++guard) {
    ASSERT_EQ(netcom_session_poll(s, 2000), 0);
    netcom_rf_event_t e;
    ASSERT_EQ(netcom_cmd_rf_coupling_event(s, &e), NETCOM_OK);
    seen.push_back(e);
    if (e.type == NETCOM_REC_RF_EVENT_END) break;
    if (e.type == NETCOM_REC_RF_EVENT_NEW_MODULE) {
      EXPECT_EQ(first ? netcom_cmd_rf_coupling_accept(s, e.mac) : netcom_cmd_rf_coupling_decline(s, e.mac), NETCOM_OK);
      first = false;
    }
  }
  EXPECT_EQ(netcom_cmd_rf_coupling_stop(s), NETCOM_OK);
  // All five events arrive in the scripted order.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].value, 7u);
  EXPECT_EQ(seen[1].extra, 6);
  EXPECT_EQ(Bytes(seen[2].mac, seen[2].mac + 6), Bytes(mac, mac + 6));
  EXPECT_EQ(seen[4].type, NETCOM_REC_RF_EVENT_END);
  const rozir_sim::Observed o = dev.observed();
  EXPECT_EQ(o.couplingAccepts, 1);
  EXPECT_EQ(o.couplingDeclines, 1);
  EXPECT_FALSE(o.couplingActive);

  uint8_t *buf = nullptr;
  int count = 0;
  EXPECT_EQ(netcom_cmd_read_item_list(s, NETCOM_ITEM_RF_MODULES, &buf, sizeof(netcom_rf_module_t), &count), NETCOM_OK);
  // Three entries are listed: the two starting modules and the accepted one. The declined module
  // is not added, and bytes 20 to 25 hold the accepted MAC.
  ASSERT_EQ(count, 3);
  EXPECT_EQ(Bytes(buf + 20, buf + 26), Bytes(mac, mac + 6));
  std::free(buf);
}

TEST_F(SimCmd, CouplingEndsOnARecordTheHostRefuses) {
  CouplingEvent odd;
  odd.type = 0x009B;
  dev.edit([&](rozir_sim::Script &sc) { sc.couplingEvents = {odd}; });
  ASSERT_EQ(netcom_cmd_rf_coupling_start(s), NETCOM_OK);
  ASSERT_EQ(netcom_session_poll(s, 2000), 0);
  netcom_rf_event_t e;
  // The host refuses the 0x009B event with NETCOM_ERR_IO. The coupling can still be stopped, and a
  // later start refused with status 2 gives NETCOM_ERR_IO.
  EXPECT_EQ(netcom_cmd_rf_coupling_event(s, &e), NETCOM_ERR_IO);
  EXPECT_EQ(netcom_cmd_rf_coupling_stop(s), NETCOM_OK);

  dev.edit([](rozir_sim::Script &sc) { sc.couplingStatus = 2; });
  EXPECT_EQ(netcom_cmd_rf_coupling_start(s), NETCOM_ERR_IO);
}

}  // namespace
