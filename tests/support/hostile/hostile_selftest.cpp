// The hostile device plays the link well enough to be believed when it
// misbehaves: a session opens over it, records cross whole both ways (over the
// stream and cut into HID reports), its acknowledgements stop the host's
// resends, and its hang-up ends the session.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "hostile_device.h"
#include "netcom_cmd.h"
#include "netcom_session.h"

namespace {

using hostile::Bytes;
using hostile::Transport;

// Each test runs once over the stream socket pair and once behind HID reports. SetUp leaves an
// identified host with an open data session, so tests begin at the record level.
class HostileSelfTest : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    // Writing to a socket the device has hung up on would otherwise end the process with SIGPIPE,
    // as HangingUpEndsTheSession does.
    signal(SIGPIPE, SIG_IGN);
    // The settle time is global, so it is saved, set to 0 so the HID open does not wait, and
    // restored in TearDown.
    settle_ = netcom_hid_timing.settle_ms;
    netcom_hid_timing.settle_ms = 0;
    s_ = netcom_session_create();
    ASSERT_NE(s_, nullptr);
    ASSERT_EQ(dev_.attach(s_), 0);
    ASSERT_EQ(netcom_session_identify(s_, 2000), NETCOM_SESSION_OK);
    ASSERT_EQ(netcom_session_open_data(s_, 5000), NETCOM_SESSION_OK);
  }
  void TearDown() override {
    netcom_session_destroy(s_);
    netcom_hid_timing.settle_ms = settle_;
  }
  // Copies rec into the session's record buffer, writes it, then reads the answer into that same
  // buffer; -100 marks a write that did not take the whole record.
  long roundTrip(const Bytes &rec) {
    std::copy(rec.begin(), rec.end(), s_->rec);
    if (netcom_session_write(s_, rec.size()) != (long)rec.size()) return -100;
    return netcom_session_read(s_, NETCOM_REC_BUFFER_SIZE);
  }

  // Built from the test parameter before SetUp runs, so attach() uses the chosen transport.
  hostile::Device dev_{GetParam()};
  netcom_session_t *s_ = nullptr;
  int settle_ = 0;
};

TEST_P(HostileSelfTest, AnswersAPingAndAcknowledgesIt) {
  dev_.onRequest(hostile::answer(hostile::record(NETCOM_REC_PONG, {})));
  EXPECT_EQ(netcom_cmd_ping(s_), NETCOM_OK);
  ASSERT_EQ(dev_.requests().size(), 1u);
  uint8_t ping[8];
  int n = netcom_rec_build_ping(ping, sizeof ping);
  // The device's request log must hold exactly the codec's ping record, byte for byte.
  EXPECT_EQ(dev_.requests()[0], Bytes(ping, ping + n));
  // The host acknowledges the reply: 00 02 tid 00 42.
  EXPECT_TRUE(dev_.waitFor(
      [&] {
        // The host's acknowledgement is six bytes with the acknowledged command last; 0x42 is the
        // device's data transfer carrying the pong.
        for (const auto &f : dev_.framesFromHost())
          if (f.command() == NETCOM_LINK_HOST_ACK && f.payload.size() == 6 && f.payload[5] == 0x42) return true;
        return false;
      },
      2000));
}

TEST_P(HostileSelfTest, LargestRecordsCrossWholeBothWays) {
  // 1008 payload bytes plus the 4-byte header. From byte 4 on, the payload takes the pattern i*7
  // mod 256, so any dropped, repeated or reordered byte changes the comparison.
  Bytes big = hostile::record(0x7777, Bytes(1008));
  for (size_t i = 4; i < big.size(); ++i) big[i] = (uint8_t)(i * 7);
  // Echoing the request lets one exchange check both directions.
  dev_.onRequest([](hostile::Device &d, const Bytes &req) { d.sendRecord(req); });
  ASSERT_EQ(roundTrip(big), (long)big.size());
  EXPECT_EQ(Bytes(s_->rec, s_->rec + big.size()), big);
  EXPECT_EQ(dev_.requests().at(0), big);
}

TEST_P(HostileSelfTest, ItsAcknowledgementStopsTheResends) {
  // The answer comes well after the first resend would have been due.
  dev_.onRequest([](hostile::Device &d, const Bytes &) {
    // The device acknowledges the ping on arrival, before the handler runs, so despite three
    // resend periods of delay the host should send its data transfer only once.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * NETCOM_LINK_RESEND_MS));
    d.sendRecord(hostile::record(NETCOM_REC_PONG, {}));
  });
  EXPECT_EQ(netcom_cmd_ping(s_), NETCOM_OK);
  EXPECT_EQ(dev_.countFromHost(NETCOM_LINK_HOST_DATA), 1u);
}

TEST_P(HostileSelfTest, WithoutAcknowledgementsTheHostResends) {
  hostile::Behaviour b = dev_.behaviour();
  // With data acknowledgements off, the host must keep resending the same transfer.
  b.ackData = false;
  dev_.setBehaviour(b);
  uint8_t ping[8];
  int n = netcom_rec_build_ping(ping, sizeof ping);
  std::copy(ping, ping + n, s_->rec);
  ASSERT_EQ(netcom_session_write(s_, n), n);
  ASSERT_TRUE(dev_.waitFor([&] { return dev_.countFromHost(NETCOM_LINK_HOST_DATA) >= 3; }, 3000));
  auto frames = dev_.framesFromHost();
  std::vector<uint16_t> tids;
  for (const auto &f : frames)
    if (f.command() == NETCOM_LINK_HOST_DATA) tids.push_back(f.tid());
  // Indexing [0] and [1] is within range because waitFor already saw at least three data frames,
  // and the log only grows.
  EXPECT_EQ(tids[1], tids[0]) << "a resend keeps its id";
  // The device tells a resend from a new request by its transaction id, so only the first copy
  // reaches the handler.
  EXPECT_EQ(dev_.requests().size(), 1u) << "a resend is no new request";
}

TEST_P(HostileSelfTest, HangingUpEndsTheSession) {
  uint8_t ping[8];
  int n = netcom_rec_build_ping(ping, sizeof ping);
  std::copy(ping, ping + n, s_->rec);
  ASSERT_EQ(netcom_session_write(s_, n), n);
  // Waiting until the device took the ping makes stop() hang up while the host still waits for an
  // answer; the read must then return 0.
  ASSERT_TRUE(dev_.waitForRequests(1, 2000));
  dev_.stop();
  EXPECT_EQ(netcom_session_read(s_, NETCOM_REC_BUFFER_SIZE), 0);
}

INSTANTIATE_TEST_SUITE_P(Transport, HostileSelfTest, ::testing::Values(Transport::Stream, Transport::Hid),
                         [](const ::testing::TestParamInfo<Transport> &i) {
                           // Names the two instances Stream and Hid in test output.
                           return i.param == Transport::Hid ? "Hid" : "Stream";
                         });

}  // namespace
