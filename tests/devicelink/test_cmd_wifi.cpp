// Wi-Fi and network commands, at the level of the records they write and read.
#include <cstring>
#include <functional>
#include <string>

#include "test_cmd_fake.h"

namespace {

using Cmd = std::function<int(netcom_session_t *)>;

// Zeroes the whole join block first, so any buffer bytes past the copied SSID and key stay zero;
// it then sets both lengths from the strings and copies at most 32 SSID bytes and 65 key bytes,
// with power saving on.
void fill_join(netcom_session_t *s, const std::string &ssid, const std::string &key) {
  std::memset(&s->join, 0, sizeof s->join);
  s->join.params.security = 0x84;
  s->join.params.ssid_len = static_cast<uint32_t>(ssid.size());
  s->join.params.key_len = static_cast<uint32_t>(key.size());
  s->join.params.ap_info = 0x5C;
  std::memcpy(s->join.ssid, ssid.data(), ssid.size() < 32 ? ssid.size() : 32);
  std::memcpy(s->join.key, key.data(), key.size() < 65 ? key.size() : 65);
  s->power_save = 1;
}

struct StatusCommand {
  const char *name;
  Cmd run;
  Bytes request;
};

// Expected request for fill_join(s, "hom", "ekey"): six little-endian words (0, 0x84, 4, 3, 0x5C,
// 0), then the SSID and key back to back ("hom" + "ekey" reads as "homekey"), then power-save byte
// 1.
Bytes join_request() {
  // key length 4 before SSID length 3; then the SSID, the key and the power-saving byte
  Bytes head = cat(cat(cat(le32(0), le32(0x84)), cat(le32(4), le32(3))), cat(le32(0x5C), le32(0)));
  return record(NETCOM_REC_WIFI_JOIN, cat(cat(head, text("homekey")), {0x01}));
}

// The expected bytes show the request layout: a 16-bit type, then a 16-bit payload length, then
// the payload. For example, dhcp is 0x34 0x00, length 4, then le32(30000). Init and release have
// no payload.
const StatusCommand kStatusCommands[] = {
    {"init", netcom_cmd_wifi_init, {0x30, 0x00, 0x00, 0x00}},
    {"release",
     [](netcom_session_t *s) { return netcom_cmd_wifi_simple(s, NETCOM_REC_WIFI_RELEASE); },
     {0x38, 0x00, 0x00, 0x00}},
    {"join",
     [](netcom_session_t *s) {
       fill_join(s, "hom", "ekey");
       return netcom_cmd_wifi_join(s, nullptr);
     },
     join_request()},
    {"dhcp", [](netcom_session_t *s) { return netcom_cmd_dhcp(s, 30000); }, cat({0x34, 0x00, 0x04, 0x00}, le32(30000))},
    {"static ip",
     [](netcom_session_t *s) {
       // Five four-byte addresses, sent unchanged as the 20-byte payload in the order given here.
       const netcom_ip_config_t c = {
           {192, 168, 0, 9}, {255, 255, 255, 0}, {192, 168, 0, 1}, {8, 8, 8, 8}, {0, 0, 0, 0}};
       s->static_config = c;
       return netcom_cmd_set_static_ip(s);
     },
     {0x35, 0x00, 20, 0x00, 192, 168, 0, 9, 255, 255, 255, 0, 192, 168, 0, 1, 8, 8, 8, 8, 0, 0, 0, 0}},
    {"network down",
     [](netcom_session_t *s) {
       // Network down sends only the SSID, after its length as two bytes: 0x06 0x00 then "office",
       // so the payload length is 2 + 6 = 8. The empty key plays no part.
       fill_join(s, "office", "");
       return netcom_cmd_netw_down(s);
     },
     cat({0x37, 0x00, 0x08, 0x00, 0x06, 0x00}, text("office"))},
};

struct StatusMapping {
  const char *what;
  Bytes reply;
  int result;
};

// For these commands only a 4-byte WIFI_STATUS is a reply. Status 0 is success, -8 is its own
// error, and every other value, positive or negative, is a device error. A 24-byte or 2-byte
// payload is an I/O error, and so is a record of another type once the pump ends.
const StatusMapping kMappings[] = {
    {"done", record(NETCOM_REC_WIFI_STATUS, le32(0)), NETCOM_OK},
    {"interface changed", record(NETCOM_REC_WIFI_STATUS, le32(static_cast<uint32_t>(-8))), NETCOM_ERR_NETW_CHANGED},
    {"join failure 3", record(NETCOM_REC_WIFI_STATUS, le32(3)), NETCOM_ERR_DEVICE},
    {"join failure 16", record(NETCOM_REC_WIFI_STATUS, le32(16)), NETCOM_ERR_DEVICE},
    {"negative failure", record(NETCOM_REC_WIFI_STATUS, le32(static_cast<uint32_t>(-1))), NETCOM_ERR_DEVICE},
    {"24-byte form", record(NETCOM_REC_WIFI_STATUS, cat(le32(0), Bytes(20, 1))), NETCOM_ERR_IO},
    {"wrong type", record(NETCOM_REC_RF_STATUS, le32(0)), NETCOM_ERR_IO},
    {"short payload", record(NETCOM_REC_WIFI_STATUS, {0, 0}), NETCOM_ERR_IO},
};

class WifiStatusFamily : public CmdFake,
                         public ::testing::WithParamInterface<std::tuple<StatusCommand, StatusMapping>> {};

TEST_P(WifiStatusFamily, SendsRequestAndMapsStatus) {
  const StatusCommand &c = std::get<0>(GetParam());
  const StatusMapping &m = std::get<1>(GetParam());
  replyRaw(m.reply);
  alsoEndPump();  // what a record of another type leaves the command waiting for
  EXPECT_EQ(c.run(s), m.result) << c.name << " / " << m.what;
  EXPECT_EQ(sentOne(), c.request) << c.name;
}

// Combine crosses every command with every reply form, giving 6 × 8 = 48 cases, so each command is
// checked against the whole mapping.
INSTANTIATE_TEST_SUITE_P(All, WifiStatusFamily,
                         ::testing::Combine(::testing::ValuesIn(kStatusCommands), ::testing::ValuesIn(kMappings)));

// The device status is written out for failures as well as for success. Positive values such as 3
// or 16 map to a device error, not to success.
TEST_F(CmdFake, JoinPassesDeviceStatusBack) {
  for (int32_t st : {0, 3, 8, 13, 14, 15, 16, -8}) {
    fill_join(s, "net", "k");
    int32_t status = 12345;
    replyStatus(NETCOM_REC_WIFI_STATUS, st);
    const int r = netcom_cmd_wifi_join(s, &status);
    EXPECT_EQ(status, st);
    EXPECT_EQ(r, st == 0 ? NETCOM_OK : st == -8 ? NETCOM_ERR_NETW_CHANGED : NETCOM_ERR_DEVICE) << st;
    sent();
  }
  // With no reply at all, the command fails with an I/O error and leaves the caller's status
  // untouched, so 777 survives.
  int32_t status = 777;
  endPump();
  EXPECT_EQ(netcom_cmd_wifi_join(s, &status), NETCOM_ERR_IO);
  EXPECT_EQ(status, 777);
}

// Lengths that outgrow the session's buffers are cut to them: SSID 32, key 64.
TEST_F(CmdFake, JoinCutsOverlongLengthsToTheBuffers) {
  // The buffers are filled to their full 32 and 64 bytes, and then the declared lengths are pushed
  // past them: 200 is cut to 32 and 65 is cut to 64.
  fill_join(s, std::string(32, 'S'), std::string(64, 'K'));
  s->join.params.ssid_len = 200;
  s->join.params.key_len = 65;
  s->power_save = 0;
  replyStatus(NETCOM_REC_WIFI_STATUS, 0);
  EXPECT_EQ(netcom_cmd_wifi_join(s, nullptr), NETCOM_OK);
  const Bytes req = sentOne();
  // 4 header bytes + 24 parameter bytes + 32 SSID + 64 key + 1 power-save byte = 125. The cut
  // lengths sit at offsets 12 (key) and 16 (SSID), the SSID at 28..60, and the key at 60..124.
  ASSERT_EQ(req.size(), 4u + 24 + 32 + 64 + 1);
  EXPECT_EQ(Bytes(req.begin() + 12, req.begin() + 16), le32(64));
  EXPECT_EQ(Bytes(req.begin() + 16, req.begin() + 20), le32(32));
  EXPECT_EQ(Bytes(req.begin() + 28, req.begin() + 60), Bytes(32, 'S'));
  EXPECT_EQ(Bytes(req.begin() + 60, req.begin() + 124), Bytes(64, 'K'));
  EXPECT_EQ(req.back(), 0);

  s->join.params.ssid_len = 0x128;  // low byte 0x28 = 40, still more than the buffer
  replyStatus(NETCOM_REC_WIFI_STATUS, 0);
  EXPECT_EQ(netcom_cmd_netw_down(s), NETCOM_OK);
  // 4 header bytes + 2 length bytes + 32 SSID bytes. Byte 4 is the cut SSID length.
  const Bytes down = sentOne();
  ASSERT_EQ(down.size(), 6u + 32);
  EXPECT_EQ(down[4], 32);
}

struct CheckCase {
  int32_t status;
  int result;
};
// The network check treats every non-negative status as success, unlike the join. -8 stays its own
// error, and any other negative status is a device error.
const CheckCase kChecks[] = {
    {0, NETCOM_OK},           {1, NETCOM_OK},           {7, NETCOM_OK},           {-8, NETCOM_ERR_NETW_CHANGED},
    {-20, NETCOM_ERR_DEVICE}, {-21, NETCOM_ERR_DEVICE}, {-22, NETCOM_ERR_DEVICE}, {-24, NETCOM_ERR_DEVICE},
    {-25, NETCOM_ERR_DEVICE}, {-26, NETCOM_ERR_DEVICE}, {-1, NETCOM_ERR_DEVICE},
};

class NetwCheck : public CmdFake, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(NetwCheck, MapsStatusAndPassesItBack) {
  replyStatus(NETCOM_REC_WIFI_STATUS, GetParam().status);
  int32_t status = 99;
  EXPECT_EQ(netcom_cmd_netw_check(s, &status), GetParam().result);
  EXPECT_EQ(status, GetParam().status);
  // The check request carries a 4-byte zero payload.
  EXPECT_EQ(sentOne(), cat({0x3A, 0x00, 0x04, 0x00}, le32(0)));
}

INSTANTIATE_TEST_SUITE_P(Statuses, NetwCheck, ::testing::ValuesIn(kChecks));

// A 24-byte status is no reply for the check. It fails with an I/O error and does not write the
// status out.
TEST_F(CmdFake, NetwCheckWithoutValidReplyFails) {
  reply(NETCOM_REC_WIFI_STATUS, cat(le32(1), Bytes(20, 0)));
  int32_t status = 99;
  EXPECT_EQ(netcom_cmd_netw_check(s, &status), NETCOM_ERR_IO);
  EXPECT_EQ(status, 99);
}

struct ScanStartCase {
  const char *ssid;
  unsigned length;
  Bytes request;
};
// A null SSID or zero length sends the scan-all request 0x31 with no payload. Otherwise 0x32
// carries a two-byte length and the SSID. Length 256 has low byte 0, so it scans all. Length 0x104
// has low byte 4, so only "home" of "homenet" is sent.
const ScanStartCase kScanStarts[] = {
    {nullptr, 0, {0x31, 0x00, 0x00, 0x00}},
    {"", 0, {0x31, 0x00, 0x00, 0x00}},
    {"x", 256, {0x31, 0x00, 0x00, 0x00}},  // only the low byte of the length counts
    {"home", 4, {0x32, 0x00, 0x06, 0x00, 0x04, 0x00, 'h', 'o', 'm', 'e'}},
    {"homenet", 0x104, {0x32, 0x00, 0x06, 0x00, 0x04, 0x00, 'h', 'o', 'm', 'e'}},
};

class ScanStart : public CmdFake, public ::testing::WithParamInterface<ScanStartCase> {};

TEST_P(ScanStart, ChoosesRequestAndReadsNothing) {
  const ScanStartCase &c = GetParam();
  reply(NETCOM_REC_WIFI_STATUS, le32(0));
  EXPECT_EQ(netcom_cmd_wifi_scan_start(s, reinterpret_cast<const uint8_t *>(c.ssid), c.length), NETCOM_OK);
  EXPECT_EQ(sentOne(), c.request);
  // The queued status is still waiting: the start reads no reply and leaves the stream to
  // scan_next.
  EXPECT_TRUE(repliesLeft());
}

INSTANTIATE_TEST_SUITE_P(Ssids, ScanStart, ::testing::ValuesIn(kScanStarts));

// Builds a 44-byte access-point record: byte 0 is the SSID length (the string's size unless len
// overrides it), then 0x11, the security byte, the signal byte, up to 32 SSID bytes at 4..36, and
// filler bytes 36..43 equal to their own offsets.
Bytes ap_payload(const std::string &ssid, uint8_t security, uint8_t signal, uint8_t len = 0xFF) {
  Bytes p(44, 0);
  p[0] = len == 0xFF ? static_cast<uint8_t>(ssid.size()) : len;
  p[1] = 0x11;
  p[2] = security;
  p[3] = signal;
  std::memcpy(&p[4], ssid.data(), ssid.size() < 32 ? ssid.size() : 32);
  for (int i = 36; i < 44; ++i) p[i] = static_cast<uint8_t>(i);
  return p;
}

class Scan : public CmdFake {
 protected:
  Scan() { immediate = true; }  // the stream answers no request of its own
  // Reads the stream as the device control does; returns the results in order.
  std::vector<int> readStream() {
    // Each call fills slot i. The loop goes on while a call returns 1, so the last entry is the
    // status result or error that ended the stream.
    std::vector<int> results;
    for (int i = 0;; ++i) {
      const int r = netcom_cmd_wifi_scan_next(s, i);
      results.push_back(r);
      if (r != 1) break;
    }
    return results;
  }
};

TEST_F(Scan, ThreeNetworksThenStatusFillThreeSlots) {
  reply(NETCOM_REC_WIFI_AP, ap_payload("alpha", 0x84, 40));
  reply(NETCOM_REC_WIFI_AP, ap_payload("", 0x00, 10));
  reply(NETCOM_REC_WIFI_AP, ap_payload("\xff\xfe caf\xe9", 0x22, 90));
  reply(NETCOM_REC_WIFI_STATUS, le32(0));
  EXPECT_EQ(readStream(), std::vector<int>({1, 1, 1, 0}));
  ASSERT_NE(s->aps[0], nullptr);
  ASSERT_NE(s->aps[1], nullptr);
  ASSERT_NE(s->aps[2], nullptr);
  EXPECT_EQ(s->aps[3], nullptr);
  // The slot matches the 44 received bytes exactly, so the record is stored in its wire layout.
  EXPECT_EQ(std::memcmp(s->aps[0], ap_payload("alpha", 0x84, 40).data(), 44), 0);
  EXPECT_EQ(s->aps[1]->ssid_len, 0);
  EXPECT_EQ(s->aps[2]->security, 0x22);
  // SSID bytes that are not valid text are kept as raw bytes, with their length.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(s->aps[2]->ssid), s->aps[2]->ssid_len), "\xff\xfe caf\xe9");
  EXPECT_FALSE(repliesLeft());
}

// More than the 50 slots: the host keeps 50 and reads on to the closing status,
// so nothing is left over for the next command.
TEST_F(Scan, MoreThanFiftyNetworksKeepsFiftyAndDrainsTheStream) {
  for (int i = 0; i < 60; ++i) reply(NETCOM_REC_WIFI_AP, ap_payload("n" + std::to_string(i), 0x84, 50));
  reply(NETCOM_REC_WIFI_STATUS, le32(0));
  const std::vector<int> results = readStream();
  // 60 networks give 60 results of 1, and the closing status gives 0, for 61 results. Only slots
  // 0..NETCOM_AP_MAX-1 hold entries.
  ASSERT_EQ(results.size(), 61u);
  EXPECT_EQ(results.back(), 0);
  for (int i = 0; i < NETCOM_AP_MAX; ++i) {
    ASSERT_NE(s->aps[i], nullptr) << i;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(s->aps[i]->ssid), s->aps[i]->ssid_len), "n" + std::to_string(i));
  }
  EXPECT_FALSE(repliesLeft());
  // The ping getting its own pong shows that the stream was read to its end.
  immediate = false;
  reply(NETCOM_REC_PONG);
  EXPECT_EQ(netcom_cmd_ping(s), NETCOM_OK);
}

TEST_F(Scan, OverlongSsidLengthIsCutToTheBuffer) {
  reply(NETCOM_REC_WIFI_AP, ap_payload(std::string(32, 'Z'), 0x80, 1, 200));
  EXPECT_EQ(netcom_cmd_wifi_scan_next(s, 0), 1);
  ASSERT_NE(s->aps[0], nullptr);
  // A declared SSID length of 200 is cut to the 32-byte buffer.
  EXPECT_EQ(s->aps[0]->ssid_len, 32);
}

TEST_F(Scan, NewScanReplacesSlotEntries) {
  reply(NETCOM_REC_WIFI_AP, ap_payload("first", 0, 1));
  EXPECT_EQ(netcom_cmd_wifi_scan_next(s, 0), 1);
  reply(NETCOM_REC_WIFI_AP, ap_payload("second", 0, 1));
  // Both reads use slot 0. The second entry replaces the first, shown by the length 6 of "second".
  EXPECT_EQ(netcom_cmd_wifi_scan_next(s, 0), 1);
  EXPECT_EQ(s->aps[0]->ssid_len, 6);
}

struct StreamEnd {
  const char *what;
  Bytes last;
  int result;
};
// Any non-zero status ends the stream as an error, with -8 kept apart. An access-point record of
// any size but 44, a 24-byte status, or a record of another type ends it with an I/O error.
const StreamEnd kStreamEnds[] = {
    {"refused", record(NETCOM_REC_WIFI_STATUS, le32(5)), NETCOM_ERR_DEVICE},
    {"interface changed", record(NETCOM_REC_WIFI_STATUS, le32(static_cast<uint32_t>(-8))), NETCOM_ERR_NETW_CHANGED},
    {"short access point", record(NETCOM_REC_WIFI_AP, Bytes(40, 0)), NETCOM_ERR_IO},
    {"long access point", record(NETCOM_REC_WIFI_AP, Bytes(48, 0)), NETCOM_ERR_IO},
    {"24-byte status", record(NETCOM_REC_WIFI_STATUS, Bytes(24, 0)), NETCOM_ERR_IO},
    {"other record", record(NETCOM_REC_PONG), NETCOM_ERR_IO},
};

class ScanEnd : public Scan, public ::testing::WithParamInterface<StreamEnd> {};

TEST_P(ScanEnd, EndsTheStream) {
  reply(NETCOM_REC_WIFI_AP, ap_payload("a", 0x40, 1));
  replyRaw(GetParam().last);
  // A record of another type in the stream is passed over; only the end of the
  // pump ends the read then.
  alsoEndPump();
  EXPECT_EQ(readStream(), std::vector<int>({1, GetParam().result}));
}

INSTANTIATE_TEST_SUITE_P(Ends, ScanEnd, ::testing::ValuesIn(kStreamEnds));

TEST_F(Scan, PumpEndDuringStreamFails) {
  reply(NETCOM_REC_WIFI_AP, ap_payload("a", 0x40, 1));
  endPump();
  EXPECT_EQ(readStream(), std::vector<int>({1, NETCOM_ERR_IO}));
}

TEST_F(CmdFake, IpInfoReplyForms) {
  const netcom_ip_config_t junk = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4}, {5, 5, 5, 5}};
  const Bytes addrs = {10, 0, 0, 7, 255, 255, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2, 10, 0, 0, 3};

  // A 24-byte reply stores the addresses whatever its status.
  s->ip_info = junk;
  // The reply's first word is the status (-3 here), and the 20 address bytes after it are copied
  // into ip_info.
  reply(NETCOM_REC_WIFI_STATUS, cat(le32(static_cast<uint32_t>(-3)), addrs));
  EXPECT_EQ(netcom_cmd_get_ip_info(s), NETCOM_OK);
  EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(&s->ip_info), reinterpret_cast<uint8_t *>(&s->ip_info) + 20), addrs);
  EXPECT_EQ(sentOne(), Bytes({0x36, 0x00, 0x00, 0x00}));

  // A status alone means no addresses.
  reply(NETCOM_REC_WIFI_STATUS, le32(0));
  // The status-only form zeroes all 20 bytes of ip_info, replacing the junk.
  EXPECT_EQ(netcom_cmd_get_ip_info(s), NETCOM_OK);
  EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(&s->ip_info), reinterpret_cast<uint8_t *>(&s->ip_info) + 20),
            Bytes(20, 0));

  // Malformed replies, then a record of another type, which is no reply at all:
  // the command fails when the pump ends.
  const Bytes bad[] = {record(NETCOM_REC_WIFI_STATUS, Bytes(8, 0)), record(NETCOM_REC_WIFI_STATUS, Bytes(28, 0)),
                       record(NETCOM_REC_ETH_LINK_STATE, le32(0))};
  // For each bad reply, ip_info is reset to junk and must come back unchanged, so a failed read
  // writes nothing.
  for (const Bytes &b : bad) {
    s->ip_info = junk;
    replyRaw(b);
    // Only the record of another type needs the pump to end. The malformed WIFI_STATUS replies
    // fail at once.
    if (&b == &bad[2]) alsoEndPump();
    EXPECT_EQ(netcom_cmd_get_ip_info(s), NETCOM_ERR_IO);
    EXPECT_EQ(std::memcmp(&s->ip_info, &junk, sizeof junk), 0);
  }
}

TEST_F(CmdFake, EthernetLinkState) {
  int32_t state = -5;
  reply(NETCOM_REC_ETH_LINK_STATE, le32(1));
  EXPECT_EQ(netcom_cmd_eth_link(s, &state), NETCOM_OK);
  EXPECT_EQ(state, 1);
  // The request type 0x01B0 is sent little-endian with no payload.
  EXPECT_EQ(sentOne(), Bytes({0xB0, 0x01, 0x00, 0x00}));

  reply(NETCOM_REC_ETH_LINK_STATE, le32(0));
  EXPECT_EQ(netcom_cmd_eth_link(s, &state), NETCOM_OK);
  EXPECT_EQ(state, 0);

  state = -5;
  // A link-state payload that is not 4 bytes fails, and a WIFI_STATUS record is passed over until
  // the pump ends. Neither failure writes the state, so -5 stays.
  reply(NETCOM_REC_ETH_LINK_STATE, Bytes(8, 1));
  EXPECT_EQ(netcom_cmd_eth_link(s, &state), NETCOM_ERR_IO);
  reply(NETCOM_REC_WIFI_STATUS, le32(1));
  alsoEndPump();
  EXPECT_EQ(netcom_cmd_eth_link(s, &state), NETCOM_ERR_IO);
  EXPECT_EQ(state, -5);
}

}  // namespace
