// What a transaction does with records that do not answer its request: coupling
// events survive the answers sent while the coupling runs; everything else waiting
// is dropped before a request goes out.
#include "test_cmd_fake.h"

namespace {

using Cmd = std::function<int(netcom_session_t *)>;

const uint8_t kMac[6] = {1, 2, 3, 4, 5, 6};

Bytes infoEvent(uint32_t value) { return record(NETCOM_REC_RF_EVENT_INFO, le32(value)); }

uint32_t nextEventValue(netcom_session_t *s) {
  netcom_rf_event_t e;
  std::memset(&e, 0, sizeof e);
  if (netcom_cmd_rf_coupling_event(s, &e) != NETCOM_OK) return 0xDEAD;
  return e.value;
}

}  // namespace

// Events that come before the answer is sent and while it is on its way stay for
// the coupling loop, in order.
TEST_F(CmdFake, CouplingEventsAroundAnAnswerAreKept) {
  struct Case {
    const char *what;
    Cmd answer;
  };
  const Case cases[] = {
      {"accept", [](netcom_session_t *x) { return netcom_cmd_rf_coupling_accept(x, kMac); }},
      {"decline", [](netcom_session_t *x) { return netcom_cmd_rf_coupling_decline(x, kMac); }},
      {"stop", netcom_cmd_rf_coupling_stop},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    immediate = true;
    replyRaw(infoEvent(1));  // waiting before the answer goes out
    immediate = false;
    replyRaw(infoEvent(2));  // sent by the device in front of the status
    also(NETCOM_REC_RF_STATUS, le32(0));
    EXPECT_EQ(c.answer(s), NETCOM_OK);
    EXPECT_EQ(netcom_session_poll(s, 0), 0);
    EXPECT_EQ(nextEventValue(s), 1u);
    EXPECT_EQ(nextEventValue(s), 2u);
    EXPECT_EQ(netcom_session_poll(s, 20), 1) << "nothing left";
    sent();
  }
}

// Outside the coupling's answers, what waits is dropped: held events of a finished
// coupling and records that arrived unasked.
TEST_F(CmdFake, OtherRequestsDropWhatWaits) {
  replyRaw(infoEvent(7));
  also(NETCOM_REC_RF_STATUS, le32(0));
  ASSERT_EQ(netcom_cmd_rf_coupling_stop(s), NETCOM_OK);  // holds the event
  immediate = true;
  reply(NETCOM_REC_PONG, {0xEE});  // a stale pong
  reply(NETCOM_REC_ITEM_DATA);     // and an unasked item record
  immediate = false;
  reply(NETCOM_REC_PONG);
  const uint32_t strays = s->stat_strays;
  EXPECT_EQ(netcom_cmd_ping(s), NETCOM_OK);
  EXPECT_EQ(s->rec[2], 0) << "the fresh pong, not the stale one";
  EXPECT_EQ(s->stat_strays, strays + 3);
  EXPECT_EQ(netcom_session_poll(s, 20), 1) << "nothing left";
  // A new coupling starts without the events of the one before.
  replyRaw(infoEvent(8));
  also(NETCOM_REC_RF_STATUS, le32(0));
  ASSERT_EQ(netcom_cmd_rf_coupling_stop(s), NETCOM_OK);
  reply(NETCOM_REC_RF_STATUS, le32(0));
  ASSERT_EQ(netcom_cmd_rf_coupling_start(s), NETCOM_OK);
  EXPECT_EQ(netcom_session_poll(s, 20), 1);
}

// A bound must not cut what the device was asked to take its time over: the DHCP
// lease it is asked to get an address within (plus its own margin), and the join and the network
// check, whose waits on the network are the longest the device has; while the
// quick lookups stay within a few seconds, so a dead device is seen soon.
TEST(ReplyBounds, LeaveTheDeviceItsTime) {
  EXPECT_GE(netcom_cmd_reply_wait_ms(NETCOM_REC_DHCP_START), NETCOM_DHCP_LEASE_MS + 10000);
  const std::vector<uint16_t> longest = {NETCOM_REC_WIFI_JOIN, NETCOM_REC_NETW_CHECK};
  const std::vector<uint16_t> others = {NETCOM_REC_PING,
                                        NETCOM_REC_ITEM_READ,
                                        NETCOM_REC_ITEM_WRITE,
                                        NETCOM_REC_WIFI_INIT,
                                        NETCOM_REC_DHCP_START,
                                        NETCOM_REC_WIFI_SCAN_ALL,
                                        0x7FF0};
  for (uint16_t l : longest)
    for (uint16_t o : others) EXPECT_GE(netcom_cmd_reply_wait_ms(l), netcom_cmd_reply_wait_ms(o)) << l << " " << o;
  // The firmware start erases room for the image before it answers, and a device
  // may erase an area as large as the largest image whatever it announces: every
  // start waits for that, half a minute at the very least.
  EXPECT_GE(netcom_cmd_reply_wait_ms(NETCOM_REC_FW_UPDATE_START), 30000);
  EXPECT_GE(netcom_cmd_reply_wait_ms(NETCOM_REC_FW_UPDATE_START),
            NETCOM_FW_IMAGE_MAX_BYTES / NETCOM_FLASH_BLOCK_BYTES * NETCOM_FLASH_BLOCK_ERASE_MS);
  for (uint16_t quick : std::vector<uint16_t>{NETCOM_REC_PING, NETCOM_REC_ITEM_READ, NETCOM_REC_HELLO}) {
    EXPECT_GE(netcom_cmd_reply_wait_ms(quick), 1000) << quick;
    EXPECT_LE(netcom_cmd_reply_wait_ms(quick), 5000) << quick;
  }
}
