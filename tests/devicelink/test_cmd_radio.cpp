// Radio test and RF coupling commands, at the level of the records they write and
// read.
#include <cstring>
#include <functional>

#include "test_cmd_fake.h"

namespace {

using Cmd = std::function<int(netcom_session_t *)>;

// Every wifi_test field gets a fixed value so the start record can be spelled out byte for byte.
// The direction comes in as a raw int and is cast, which lets the case table pass 4 and -1, values
// the command must refuse. The frame count 0x01020304 has four different bytes, so its
// little-endian order shows in the expected record as 04 03 02 01.
void set_wifi_test(netcom_session_t *s, int32_t direction) {
  s->wifi_test.direction = static_cast<wmfgt_direction_t>(direction);
  s->wifi_test.rate = WIFI_RATE_MCS0;
  s->wifi_test.channel = 9;
  s->wifi_test.power = 20;
  s->wifi_test.bandwidth = WIFI_BW_40MHZ_UPPER;
  s->wifi_test.frame_length = 1000;
  s->wifi_test.frame_count = 0x01020304;
}

// Pairs a direction with the record type the start command must write for it.
struct WifiStartCase {
  int32_t direction;
  uint16_t type;  // 0 = nothing may be sent
};
// The four named directions each map to their own record type; 4 and -1 have none and must be
// refused before anything is written.
const WifiStartCase kWifiStarts[] = {
    {WMFGT_TX_PACKET, 0x0110},
    {WMFGT_RX, 0x0111},
    {WMFGT_TX_PERMANENT, 0x0116},
    {WMFGT_TX_UNMODULATED, 0x0114},
    {4, 0},
    {-1, 0},
};

class WifiTestStart : public CmdFake, public ::testing::WithParamInterface<WifiStartCase> {};

// For a known direction the record carries five one-byte settings, then the frame length and frame
// count as little-endian 32-bit words. For an unknown one the command returns NETCOM_ERR_IO
// without writing or reading.
TEST_P(WifiTestStart, RecordByDirection) {
  const WifiStartCase &c = GetParam();
  set_wifi_test(s, c.direction);
  // The reply is queued even for refused directions, so repliesLeft can prove the command never
  // waited for an answer.
  replyStatus(NETCOM_REC_WIFI_STATUS, 0);
  if (c.type == 0) {
    EXPECT_EQ(netcom_cmd_wifi_test_start(s), NETCOM_ERR_IO);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(repliesLeft());
    return;
  }
  EXPECT_EQ(netcom_cmd_wifi_test_start(s), NETCOM_OK);
  EXPECT_EQ(sentOne(), record(c.type, cat({2, 13, 9, 20, 2}, cat(le32(1000), le32(0x01020304)))));
}

INSTANTIATE_TEST_SUITE_P(Directions, WifiTestStart, ::testing::ValuesIn(kWifiStarts));

// Status 0 gives NETCOM_OK and -8 gives NETCOM_ERR_NETW_CHANGED. Any other nonzero status,
// positive (5) or negative (-1), gives NETCOM_ERR_DEVICE. The one queued reply is consumed on each
// round, so the loop needs no draining between cases.
TEST_F(CmdFake, WifiTestStartMapsStatus) {
  const struct {
    int32_t status;
    int result;
  } cases[] = {{0, NETCOM_OK}, {-8, NETCOM_ERR_NETW_CHANGED}, {5, NETCOM_ERR_DEVICE}, {-1, NETCOM_ERR_DEVICE}};
  set_wifi_test(s, WMFGT_TX_PACKET);
  for (const auto &c : cases) {
    replyStatus(NETCOM_REC_WIFI_STATUS, c.status);
    EXPECT_EQ(netcom_cmd_wifi_test_start(s), c.result) << c.status;
  }
  // A Bluetooth status record is not an answer to this command. Only the end of the pump lets the
  // command give up, and it then returns NETCOM_ERR_IO.
  replyStatus(NETCOM_REC_BT_STATUS, 0);
  alsoEndPump();
  EXPECT_EQ(netcom_cmd_wifi_test_start(s), NETCOM_ERR_IO);
}

// Once a well-formed Wi-Fi status record arrives, stop returns NETCOM_OK and passes the device's
// number through untouched. In receive mode that number is a packet count.
TEST_F(CmdFake, WifiTestStopReturnsDeviceStatusAsItIs) {
  int32_t status = 0;
  set_wifi_test(s, WMFGT_TX_PACKET);
  replyStatus(NETCOM_REC_WIFI_STATUS, 5);
  EXPECT_EQ(netcom_cmd_wifi_test_stop(s, &status), NETCOM_OK);
  EXPECT_EQ(status, 5);
  // The four bytes are the record type 0x0112 and a zero payload length, each as a little-endian
  // 16-bit value; receive mode uses type 0x0113.
  EXPECT_EQ(sentOne(), Bytes({0x12, 0x01, 0x00, 0x00}));

  set_wifi_test(s, WMFGT_RX);
  replyStatus(NETCOM_REC_WIFI_STATUS, 12345);  // packets received
  EXPECT_EQ(netcom_cmd_wifi_test_stop(s, &status), NETCOM_OK);
  EXPECT_EQ(status, 12345);
  EXPECT_EQ(sentOne(), Bytes({0x13, 0x01, 0x00, 0x00}));

  // Statuses that equal the command layer's own error codes are still statuses.
  for (int32_t answer : {-8, -1, -2, -3}) {
    replyStatus(NETCOM_REC_WIFI_STATUS, answer);
    status = 0;
    EXPECT_EQ(netcom_cmd_wifi_test_stop(s, &status), NETCOM_OK) << answer;
    EXPECT_EQ(status, answer);
    // Drains what this round wrote, so the later check that nothing was sent starts from empty.
    sent();
  }

  // Directions without a stop record send nothing.
  for (int32_t d : {2, 3, 4}) {
    set_wifi_test(s, d);
    EXPECT_EQ(netcom_cmd_wifi_test_stop(s, &status), NETCOM_ERR_IO) << d;
    EXPECT_TRUE(sent().empty()) << d;
  }

  set_wifi_test(s, WMFGT_RX);
  // A 24-byte payload where a status is expected is rejected, and the command returns
  // NETCOM_ERR_IO.
  reply(NETCOM_REC_WIFI_STATUS, Bytes(24, 0));
  EXPECT_EQ(netcom_cmd_wifi_test_stop(s, &status), NETCOM_ERR_IO);
  // The status may be left out.
  replyStatus(NETCOM_REC_WIFI_STATUS, 7);
  // With a null status pointer the reply is still read and consumed, and the result is still
  // NETCOM_OK.
  EXPECT_EQ(netcom_cmd_wifi_test_stop(s, nullptr), NETCOM_OK);
}

// Six bytes that accept and decline must copy into their payloads unchanged.
const uint8_t kModule[6] = {0x04, 0x00, 0x00, 0x12, 0x34, 0x56};

// Fixes rf_test.type at compile time so each RF test type fits the Cmd signature and can sit in
// the table beside the coupling commands.
template <uint16_t Type>
int rf_test(netcom_session_t *s) {
  s->rf_test.type = Type;
  return netcom_cmd_rf_test(s);
}

struct RfCase {
  const char *name;
  Cmd run;
  Bytes request;
};
// Each request is the exact record the command must write. Coupling start and stop, and every RF
// test, carry an empty payload. Accept and decline carry the six module bytes with length 6. The
// packet test start carries two bytes.
const RfCase kRf[] = {
    {"coupling start", netcom_cmd_rf_coupling_start, {0x90, 0x00, 0x00, 0x00}},
    {"coupling stop", netcom_cmd_rf_coupling_stop, {0x92, 0x00, 0x00, 0x00}},
    {"coupling accept",
     [](netcom_session_t *s) { return netcom_cmd_rf_coupling_accept(s, kModule); },
     {0x91, 0x00, 0x06, 0x00, 0x04, 0x00, 0x00, 0x12, 0x34, 0x56}},
    {"coupling decline",
     [](netcom_session_t *s) { return netcom_cmd_rf_coupling_decline(s, kModule); },
     {0x94, 0x00, 0x06, 0x00, 0x04, 0x00, 0x00, 0x12, 0x34, 0x56}},
    {"rf test tx modulated ch5", rf_test<NETCOM_REC_RF_TX_PERMANENT_MOD_CH5>, {0x30, 0x01, 0x00, 0x00}},
    {"rf test tx modulated ch9", rf_test<NETCOM_REC_RF_TX_PERMANENT_MOD_CH9>, {0x33, 0x01, 0x00, 0x00}},
    {"rf test rx permanent", rf_test<NETCOM_REC_RF_RX_PERMANENT>, {0x34, 0x01, 0x00, 0x00}},
    {"rf test normal jp", rf_test<NETCOM_REC_RF_NORMAL_JP>, {0x35, 0x01, 0x00, 0x00}},
    {"rf test tx ch5", rf_test<NETCOM_REC_RF_TX_PERMANENT_CH5>, {0x36, 0x01, 0x00, 0x00}},
    {"rf test tx ch9", rf_test<NETCOM_REC_RF_TX_PERMANENT_CH9>, {0x37, 0x01, 0x00, 0x00}},
    {"packet test start",
     [](netcom_session_t *s) {
       // These two values become the packet test start payload, direction then channel: 0x01,
       // 0x07.
       s->rf_test.direction = 1;
       s->rf_test.channel = 7;
       return netcom_cmd_rf_packet_test_start(s);
     },
     {0x38, 0x01, 0x02, 0x00, 0x01, 0x07}},
};

struct RfReply {
  Bytes reply;
  int result;
};
// Only an RF status of 0 succeeds. Status 1, status -8, a Wi-Fi status record and a 2-byte RF
// status all give NETCOM_ERR_IO. Unlike the Wi-Fi commands, -8 is not turned into
// NETCOM_ERR_NETW_CHANGED here.
const RfReply kRfReplies[] = {
    {record(NETCOM_REC_RF_STATUS, le32(0)), NETCOM_OK},
    {record(NETCOM_REC_RF_STATUS, le32(1)), NETCOM_ERR_IO},
    {record(NETCOM_REC_RF_STATUS, le32(static_cast<uint32_t>(-8))), NETCOM_ERR_IO},
    {record(NETCOM_REC_WIFI_STATUS, le32(0)), NETCOM_ERR_IO},
    {record(NETCOM_REC_RF_STATUS, {0, 0}), NETCOM_ERR_IO},
};

// Combine runs every command against every reply: 11 commands times 5 replies gives 55 cases.
class RfStatus : public CmdFake, public ::testing::WithParamInterface<std::tuple<RfCase, RfReply>> {};

TEST_P(RfStatus, RefusalAndFailureLookTheSame) {
  const RfCase &c = std::get<0>(GetParam());
  const RfReply &r = std::get<1>(GetParam());
  replyRaw(r.reply);
  alsoEndPump();  // what a record of another type leaves the command waiting for
  EXPECT_EQ(c.run(s), r.result) << c.name;
  // The request is checked after every reply, failing ones too, so each command writes its record
  // exactly once whatever comes back.
  EXPECT_EQ(sentOne(), c.request) << c.name;
}

INSTANTIATE_TEST_SUITE_P(All, RfStatus, ::testing::Combine(::testing::ValuesIn(kRf), ::testing::ValuesIn(kRfReplies)));

// The coupling commands build and parse their records through netcom_rf_coupling_ops. Each slot
// must point at the matching builder or parser, or start, stop, accept and decline would send the
// wrong records.
TEST_F(CmdFake, CouplingGoesThroughTheCodecTable) {
  EXPECT_EQ(netcom_rf_coupling_ops.build_start, &netcom_rec_build_rf_coupling_start);
  EXPECT_EQ(netcom_rf_coupling_ops.build_stop, &netcom_rec_build_rf_coupling_stop);
  EXPECT_EQ(netcom_rf_coupling_ops.build_accept, &netcom_rec_build_rf_coupling_accept);
  EXPECT_EQ(netcom_rf_coupling_ops.build_decline, &netcom_rec_build_rf_coupling_decline);
  EXPECT_EQ(netcom_rf_coupling_ops.parse_status, &netcom_rec_parse_rf_status);
}

// The result payload holds three little-endian 32-bit words, read in order as first, last and
// count: 3, 1002 and 998.
TEST_F(CmdFake, PacketTestStopReadsThreeCounters) {
  uint32_t first = 0, last = 0, nb = 0;
  reply(NETCOM_REC_RF_PACKET_TEST_RESULT, cat(cat(le32(3), le32(1002)), le32(998)));
  EXPECT_EQ(netcom_cmd_rf_packet_test_stop(s, &first, &last, &nb), NETCOM_OK);
  EXPECT_EQ(first, 3u);
  EXPECT_EQ(last, 1002u);
  EXPECT_EQ(nb, 998u);
  EXPECT_EQ(sentOne(), Bytes({0x39, 0x01, 0x00, 0x00}));

  // Malformed replies, then a record of another type, which is no reply at all:
  // the command fails when the pump ends.
  const Bytes bad[] = {record(NETCOM_REC_RF_PACKET_TEST_RESULT, Bytes(8, 1)),
                       record(NETCOM_REC_RF_PACKET_TEST_RESULT, Bytes(16, 1)), record(NETCOM_REC_RF_STATUS, le32(0))};
  // first is set to 77 before each round, so a failed read is shown to leave the outputs
  // untouched. Both the 8-byte and the 16-byte payload are refused.
  for (const Bytes &b : bad) {
    first = 77;
    replyRaw(b);
    // Only the third entry is of another type and is skipped. The malformed ones are of the right
    // type and fail while parsing, so only that entry needs the pump to end.
    if (&b == &bad[2]) alsoEndPump();
    EXPECT_EQ(netcom_cmd_rf_packet_test_stop(s, &first, &last, &nb), NETCOM_ERR_IO);
    EXPECT_EQ(first, 77u);
  }
}

// One record the device pushes, the result the event reader must give for it, and the event it
// must decode.
struct EventCase {
  const char *what;
  Bytes record;
  int result;
  netcom_rf_event_t event;  // compared when result is 0
};
// Types 0x0098 and 0x0099 carry six MAC bytes and then one extra byte; anything past the seventh
// byte is ignored. Types 0x009D and 0x009E carry a little-endian 32-bit value. 0x009B lies between
// the accepted types but is refused, as are a status record and a module record of only three
// bytes.
const EventCase kEvents[] = {
    {"module", record(0x0098, {1, 2, 3, 4, 5, 6, 0x66}), NETCOM_OK, {0x0098, {1, 2, 3, 4, 5, 6}, 0x66, 0}},
    {"module with more bytes",
     record(0x0098, {1, 2, 3, 4, 5, 6, 0x66, 9, 9, 9}),
     NETCOM_OK,
     {0x0098, {1, 2, 3, 4, 5, 6}, 0x66, 0}},
    {"new module", record(0x0099, {6, 5, 4, 3, 2, 1, 0x06}), NETCOM_OK, {0x0099, {6, 5, 4, 3, 2, 1}, 0x06, 0}},
    {"info", record(0x009D, le32(0x11223344)), NETCOM_OK, {0x009D, {0, 0, 0, 0, 0, 0}, 0, 0x11223344}},
    {"end", record(0x009E, le32(2)), NETCOM_OK, {0x009E, {0, 0, 0, 0, 0, 0}, 0, 2}},
    {"between the accepted types", record(0x009B, le32(0)), NETCOM_ERR_IO, {}},
    {"status", record(NETCOM_REC_RF_STATUS, le32(0)), NETCOM_ERR_IO, {}},
    {"module too short", record(0x0098, {1, 2, 3}), NETCOM_ERR_IO, {}},
};

class CouplingEvent : public CmdFake, public ::testing::WithParamInterface<EventCase> {
 protected:
  CouplingEvent() { immediate = true; }  // events answer no request
};

// e is zeroed first so fields the decoder leaves alone compare equal to the zeros in the table;
// for example, info and end events expect an all-zero MAC.
TEST_P(CouplingEvent, ReadsOneEventWithoutSending) {
  const EventCase &c = GetParam();
  replyRaw(c.record);
  netcom_rf_event_t e;
  std::memset(&e, 0, sizeof e);
  EXPECT_EQ(netcom_cmd_rf_coupling_event(s, &e), c.result) << c.what;
  EXPECT_TRUE(sent().empty());
  if (c.result != NETCOM_OK) return;
  EXPECT_EQ(e.type, c.event.type);
  EXPECT_EQ(Bytes(e.mac, e.mac + 6), Bytes(c.event.mac, c.event.mac + 6));
  EXPECT_EQ(e.extra, c.event.extra);
  EXPECT_EQ(e.value, c.event.value);
}

INSTANTIATE_TEST_SUITE_P(Events, CouplingEvent, ::testing::ValuesIn(kEvents));

// With the pump already ended and nothing queued, reading an event fails with NETCOM_ERR_IO.
TEST_F(CmdFake, CouplingEventAfterPumpEndFails) {
  endPump();
  netcom_rf_event_t e;
  EXPECT_EQ(netcom_cmd_rf_coupling_event(s, &e), NETCOM_ERR_IO);
}

// Mode on and off are records 0x0100 and 0x0105 with no payload. A one-byte status of 0 gives
// NETCOM_OK. Status 1 and a 2-byte payload both give NETCOM_ERR_DEVICE. A Wi-Fi status record
// ahead of the answer is skipped.
TEST_F(CmdFake, BluetoothModeSwitch) {
  const struct {
    Cmd run;
    Bytes request;
  } cmds[] = {{netcom_cmd_bt_mfg_on, {0x00, 0x01, 0x00, 0x00}}, {netcom_cmd_bt_mfg_off, {0x05, 0x01, 0x00, 0x00}}};
  for (const auto &c : cmds) {
    reply(NETCOM_REC_BT_STATUS, {0});
    EXPECT_EQ(c.run(s), NETCOM_OK);
    EXPECT_EQ(sentOne(), c.request);
    // A refusal and an unreadable reply are the device's answer, not a lost link;
    // a record of another type is no answer and is passed over.
    reply(NETCOM_REC_BT_STATUS, {1});
    EXPECT_EQ(c.run(s), NETCOM_ERR_DEVICE);
    reply(NETCOM_REC_WIFI_STATUS, le32(0));
    also(NETCOM_REC_BT_STATUS, {1});
    EXPECT_EQ(c.run(s), NETCOM_ERR_DEVICE);
    reply(NETCOM_REC_BT_STATUS, {0, 0});
    EXPECT_EQ(c.run(s), NETCOM_ERR_DEVICE);
    // Drains the records from the failing rounds so the next command's sentOne sees only its own
    // request.
    sent();
  }
  endPump();
  EXPECT_EQ(netcom_cmd_bt_mfg_on(s), NETCOM_ERR_IO);
}

// Multi-byte values are picked so their wire bytes are easy to spot. report_period 0x0164 travels
// as 64 01, packet_length 0x0153 as 53 01, and carrier frequency 2441 (0x0989) as 89 09. The
// address is copied in order.
void set_bt(netcom_session_t *s) {
  const uint8_t addr[6] = {0x70, 0xEE, 0x50, 0x01, 0x02, 0x0B};
  std::memcpy(s->bt_test.bd_addr, addr, 6);
  s->bt_test.report_period = 0x0164;
  s->bt_test.hopping = BRCM43XX_BTMFG_HM_SINGLE_FREQUENCY;
  s->bt_test.frequency = BRCM43XX_BTMFG_FREQ_FIXED_PATTERN;
  s->bt_test.modulation = BRCM43XX_BTMFG_MT_PATTERN_F0;
  s->bt_test.channel = BRCM43XX_BTMFG_LC_ACL_BASIC;
  s->bt_test.packet_type = BRCM43XX_BTMFG_BBPT_DH1;
  s->bt_test.packet_length = 0x0153;
  s->bt_test.tx_power = BRCM43XX_BTMFG_TXPWR_M8DBM;
  s->bt_test.carrier_frequency = 2441;
  s->bt_test.carrier_mode = BRCM43XX_BTMFG_TXCARRIER_PRBS15;
  s->bt_test.carrier_modulation = BRCM43XX_BTMFG_TXCARRIER_MT_8PSK;
  s->ble_test.mode = BRCM43XX_BTMFG_BLEDTM_TX;
  s->ble_test.frequency = 39;
  s->ble_test.packet_type = BRCM43XX_BTMFG_BLEDTM_10101010;
  s->ble_test.packet_length = 37;
}

struct BtCase {
  const char *name;
  Cmd run;
  Bytes request;
};
// The transmit test payload has 14 bytes: the address, five one-byte settings starting with
// hopping, the packet length as 16 bits, and the power last. The receive test puts the report
// period after the address and has no power byte. Carrier start sends the frequency and then three
// bytes. BLE start sends four bytes, including 39 and 37. Every stop command sends an empty
// payload.
const BtCase kBt[] = {
    {"tx test",
     netcom_cmd_bt_tx_test,
     {0x40, 0x01, 14, 0x00, 0x70, 0xEE, 0x50, 0x01, 0x02, 0x0B, 1, 240, 9, 1, 4, 0x53, 0x01, 2}},
    {"rx test",
     netcom_cmd_bt_rx_test,
     {0x41, 0x01, 14, 0x00, 0x70, 0xEE, 0x50, 0x01, 0x02, 0x0B, 0x64, 0x01, 240, 9, 1, 4, 0x53, 0x01}},
    {"carrier start", netcom_cmd_bt_carrier_start, {0x43, 0x01, 5, 0x00, 0x89, 0x09, 2, 2, 2}},
    {"ble dtm start", netcom_cmd_ble_dtm_start, {0x45, 0x01, 4, 0x00, 2, 39, 2, 37}},
    {"test stop", netcom_cmd_bt_test_stop, {0x42, 0x01, 0x00, 0x00}},
    {"carrier stop", netcom_cmd_bt_carrier_stop, {0x44, 0x01, 0x00, 0x00}},
    {"dut start", netcom_cmd_bt_dut_start, {0x47, 0x01, 0x00, 0x00}},
    {"dut stop", netcom_cmd_bt_dut_stop, {0x48, 0x01, 0x00, 0x00}},
    {"ble dtm stop", netcom_cmd_ble_dtm_stop, {0x46, 0x01, 0x00, 0x00}},
};

class BtTest : public CmdFake, public ::testing::WithParamInterface<BtCase> {};

// The one status byte becomes the command's result as it is, so 1, 200 and 255 come back
// unchanged. A 2-byte status gives NETCOM_ERR_IO here, where the mode switch gives
// NETCOM_ERR_DEVICE.
TEST_P(BtTest, SendsRecordAndReturnsStatusByte) {
  const BtCase &c = GetParam();
  set_bt(s);
  for (uint8_t status : {0, 1, 200, 255}) {
    reply(NETCOM_REC_BT_STATUS, {status});
    EXPECT_EQ(c.run(s), status) << c.name;
    EXPECT_EQ(sentOne(), c.request) << c.name;
  }
  reply(NETCOM_REC_WIFI_STATUS, le32(0));  // no answer: passed over
  also(NETCOM_REC_BT_STATUS, {7});
  EXPECT_EQ(c.run(s), 7) << c.name;
  reply(NETCOM_REC_BT_STATUS, {0, 0});
  EXPECT_EQ(c.run(s), NETCOM_ERR_IO) << c.name;
  sent();
  endPump();
  EXPECT_EQ(c.run(s), NETCOM_ERR_IO) << c.name;
}

INSTANTIATE_TEST_SUITE_P(All, BtTest, ::testing::ValuesIn(kBt));

// Parameters wider than their wire byte travel as their low byte.
TEST_F(CmdFake, BluetoothParametersTravelAsLowByte) {
  // Hopping 0x102 goes out as 0x02 at index 10, the first byte after the 4-byte header and the
  // 6-byte address. Power -1 goes out as 0xFF at index 17, the last byte.
  set_bt(s);
  s->bt_test.hopping = static_cast<brcm43xx_btmfg_hm_t>(0x102);
  s->bt_test.tx_power = static_cast<brcm43xx_btmfg_txpwr_t>(-1);
  reply(NETCOM_REC_BT_STATUS, {0});
  EXPECT_EQ(netcom_cmd_bt_tx_test(s), 0);
  const Bytes req = sentOne();
  ASSERT_EQ(req.size(), 18u);
  EXPECT_EQ(req[10], 0x02);
  EXPECT_EQ(req[17], 0xFF);
}

}  // namespace
