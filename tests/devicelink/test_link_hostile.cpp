// The link against a device that misbehaves on purpose, at the program's own
// timings, over the stream and behind HID reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "hostile_device.h"
#include "netcom_cmd.h"
#include "netcom_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using hostile::Bytes;
using hostile::Transport;

long msSince(Clock::time_point t) {
  return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

const Bytes &pong() {
  static const Bytes r = hostile::record(NETCOM_REC_PONG, {});
  return r;
}

class HostileLink : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    settle_ = netcom_hid_timing.settle_ms;
    netcom_hid_timing.settle_ms = 0;
  }
  void TearDown() override {
    if (s_) netcom_session_destroy(s_);
    netcom_hid_timing.settle_ms = settle_;
  }
  void open() { open(dev_); }
  void open(hostile::Device &dev) {
    s_ = netcom_session_create();
    ASSERT_NE(s_, nullptr);
    ASSERT_EQ(dev.attach(s_), 0);
    ASSERT_EQ(netcom_session_identify(s_, 2000), NETCOM_SESSION_OK);
    ASSERT_EQ(netcom_session_open_data(s_, 5000), NETCOM_SESSION_OK);
  }
  void close() {
    if (s_) netcom_session_destroy(s_);
    s_ = nullptr;
  }
  // A ping whose reply must come within waitMs; the session's own read has no
  // bound, so the test bounds it. 1: the pong, 0: end of the session, -1: none.
  int ping(int waitMs) {
    int n = netcom_rec_build_ping(s_->rec, NETCOM_REC_BUFFER_SIZE);
    if (netcom_session_write(s_, n) != n) return 0;
    if (netcom_session_poll(s_, waitMs) != 0) return -1;
    long got = netcom_session_read(s_, NETCOM_REC_BUFFER_SIZE);
    if (got <= 0) return 0;
    return got == (long)pong().size() && s_->rec[0] == pong()[0] && s_->rec[1] == pong()[1] ? 1 : -2;
  }

  hostile::Device dev_{GetParam()};
  netcom_session_t *s_ = nullptr;
  int settle_ = 0;
};

std::string transportName(const ::testing::TestParamInfo<Transport> &i) {
  return i.param == Transport::Hid ? "Hid" : "Stream";
}

// A header that announces more than any frame of the link, or whose frame
// never comes whole, loses only its start byte: the reply right behind it is
// found, though the device sends it only once.
TEST_P(HostileLink, HeaderThatLiesDoesNotSwallowTheReply) {
  const struct {
    const char *name;
    Bytes header;
  } cases[] = {
      {"long form 65535", {0x55, 0x00, 0xFF, 0xFF}},
      {"long form one past the largest frame", {0x55, 0x00, 0x03, 0xFB}},
      {"short form 255", {0x55, 0xFF}},
      {"long form 1000, checksum never adds up", {0x55, 0x00, 0x03, 0xE8}},
  };
  open();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The handlers keep their own copy of the header: the device may still be
    // in one when the case (or the test) is over.
    dev_.onRequest([header = c.header](hostile::Device &d, const Bytes &) {
      // Header and reply in one piece, as well as apart.
      Bytes both = header;
      Bytes reply = d.nextData(pong());
      both.insert(both.end(), reply.begin(), reply.end());
      d.sendRaw(both);
    });
    EXPECT_EQ(ping(3000), 1);
    dev_.onRequest([header = c.header](hostile::Device &d, const Bytes &) {
      d.sendRaw(header);
      d.sendRecord(pong());
    });
    EXPECT_EQ(ping(3000), 1);
  }
}

// Pause notifications that come faster than the longest pause, and frames the
// host ignores sent back to back: requests still leave and get their replies.
TEST_P(HostileLink, RequestsLeaveWhileTheDeviceKeepsTheLinkBusy) {
  const struct {
    const char *name;
    int everyMs;
    bool pauses;
  } cases[] = {
      {"pauses every 60 ms", 60, true},
      {"pauses every 80 ms", 80, true},
      {"ignored frames back to back", 0, false},
  };
  dev_.onRequest(hostile::answer(pong()));
  open();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pauses) {
      dev_.startRepeating([this] { return dev_.nextPause(1000000); }, c.everyMs);
    } else {
      dev_.startRepeating([this] { return dev_.nextFrame({0x00, 0x6A, 0, 0, 0x11}); }, 0);
    }
    const auto start = Clock::now();
    int answered = 0;
    for (int i = 0; i < 10; ++i) answered += ping(3000) == 1;
    dev_.stopRepeating();
    EXPECT_EQ(answered, 10);
    EXPECT_LT(msSince(start), 10000);
  }
}

// Repeats of what the host has already taken: a second acknowledgement of the
// open-session, of every data transfer, and the device's announcement once
// more after the session opened. None of them ends the session.
TEST_P(HostileLink, RepeatsOfWhatTheHostTookAreIgnored) {
  const struct {
    const char *name;
    int ackCopies;
    int announcesAfterAck;
  } cases[] = {
      {"every acknowledgement twice", 2, 0},
      {"a late announcement", 1, 1},
      {"both", 3, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A device of its own for each case. A device shared across sessions sends
    // the copies of its acknowledgement of the last close to whichever link
    // reads next: over HID the last copy can still wait in the node when the
    // next transport opens it, and when it comes after the next
    // identification's flush, that link takes it for the answer to a close it
    // never sent and fails the identification.
    hostile::Device dev(GetParam());
    hostile::Behaviour b;
    b.ackCopies = c.ackCopies;
    b.announcesAfterAck = c.announcesAfterAck;
    dev.setBehaviour(b);
    dev.onRequest(hostile::answer(pong()));
    open(dev);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ping(2000), 1) << "ping " << i;
    close();
  }
}

// A device that reads the request and its resends, acknowledges none, and
// then stops reading while it floods the host with records the host must
// acknowledge: the host's output fills and its write stalls. The command still
// ends (end of the session) when the unacknowledged request would have been
// given up, 8 to 10 s after it left, not a whole stall bound after the stall
// began.
TEST_P(HostileLink, DeviceThatStopsReadingEndsTheCommandInTime) {
  hostile::Behaviour b;
  b.ackData = false;
  dev_.setBehaviour(b);
  dev_.setBufferBytes(4096);
  open();
  int n = netcom_rec_build_ping(s_->rec, NETCOM_REC_BUFFER_SIZE);
  ASSERT_EQ(netcom_session_write(s_, n), n);
  const auto sent = Clock::now();
  ASSERT_TRUE(dev_.waitForRequests(1, 2000));
  // The stall begins late, so that a bound that starts with it ends late.
  std::this_thread::sleep_for(std::chrono::milliseconds(6000) - (Clock::now() - sent));
  dev_.setReading(false);
  const Bytes stray = hostile::record(0x7E01, Bytes(40, 0x55));
  dev_.startRepeating([&] { return dev_.nextData(stray); }, 0);
  // Strays are records like any other for the reader; the end is what counts.
  long got = -1;
  uint8_t rec[NETCOM_REC_BUFFER_SIZE];
  do {
    ASSERT_LT(msSince(sent), 20000) << "the command never ended";
    if (netcom_session_poll(s_, 100) != 0) continue;
    got = read(s_->rsp_rd, rec, sizeof rec);
  } while (got != 0);
  const long took = msSince(sent);
  dev_.stopRepeating();
  EXPECT_GE(took, 7500);
  EXPECT_LE(took, 10500);
}

INSTANTIATE_TEST_SUITE_P(Transport, HostileLink, ::testing::Values(Transport::Stream, Transport::Hid), transportName);

}  // namespace
