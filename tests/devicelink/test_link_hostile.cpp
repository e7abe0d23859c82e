// The link against a device that misbehaves on purpose, at the program's own
// timings, over the stream and behind HID reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "hostile_device.h"
#include "hostile_records.h"
#include "netcom_cmd.h"
#include "netcom_link.h"
#include "netcom_records.h"
#include "netcom_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using hostile::Bytes;
using hostile::Transport;

long msSince(Clock::time_point t) {
  return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

const Bytes &pong() {
  static const Bytes r = hostile::pongRecord();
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
  // The next session as the device control's connection opens it: an
  // identification that fails (and tells the device to start over) is tried
  // again after the transport's retry pause. The identifications it took.
  int reconnect(hostile::Device &dev) {
    for (int tries = 1;; ++tries) {
      s_ = netcom_session_create();
      if (!s_ || dev.attach(s_) != 0) return 0;
      if (netcom_session_identify(s_, NETCOM_WAIT_IDENTIFY_MS) == NETCOM_SESSION_OK)
        return netcom_session_open_data(s_, NETCOM_WAIT_OPEN_DATA_MS) == NETCOM_SESSION_OK ? tries : 0;
      close();
      if (tries == 3) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(NETCOM_TRANSPORT_RETRY_MS));
    }
  }
  // A ping whose reply must come within waitMs; the session's own read has no
  // bound, so the test bounds it. 1: the pong, 0: end of the session, -1: none.
  int ping(int waitMs) {
    int n = netcom_rec_build_ping(s_->rec, NETCOM_REC_BUFFER_SIZE);
    if (netcom_session_write(s_, n) != n) return 0;
    if (netcom_session_poll(s_, waitMs) != 0) return -1;
    long got = netcom_session_read(s_, NETCOM_REC_BUFFER_SIZE);
    if (got <= 0) return 0;
    return Bytes(s_->rec, s_->rec + got) == pong() ? 1 : -2;
  }
  // The next record from the device within waitMs; empty when none came or the
  // session ended.
  Bytes nextRecord(int waitMs) {
    if (netcom_session_poll(s_, waitMs) != 0) return {};
    long got = netcom_session_read(s_, NETCOM_REC_BUFFER_SIZE);
    if (got <= 0) return {};
    return Bytes(s_->rec, s_->rec + got);
  }

  hostile::Device dev_{GetParam()};
  netcom_session_t *s_ = nullptr;
  int settle_ = 0;
};

std::string transportName(const ::testing::TestParamInfo<Transport> &i) {
  return i.param == Transport::Hid ? "Hid" : "Stream";
}

// `n` bytes of a payload that looks like frames inside: a sync byte that starts
// no frame, then `inner` (whole frames), then a pattern that holds a sync byte
// every 256 bytes, as any payload may.
Bytes frameLike(size_t n, const Bytes &inner) {
  Bytes c = {0x55, 0x03, 0x00, 0x00, 0x00, 0x01};
  c.insert(c.end(), inner.begin(), inner.end());
  while (c.size() < n) c.push_back((uint8_t)(c.size() * 7));
  c.resize(n);
  return c;
}

// A frame the host ignores (0x4A, 0x6A) of `length` payload bytes in all.
Bytes ignoredFrame(hostile::Device &d, uint8_t command, size_t length, const Bytes &inner) {
  Bytes p = {0x00, command, 0, 0};
  const Bytes rest = frameLike(length - p.size(), inner);
  p.insert(p.end(), rest.begin(), rest.end());
  return d.nextFrame(p);
}

// The link takes a frame by its length, whatever the length: an announcement
// with parameters of any size identifies the device.
TEST_P(HostileLink, AnnouncementWithLongParametersIdentifies) {
  for (size_t n : {size_t(1100), size_t(NETCOM_LINK_MAX_PAYLOAD - 4)}) {
    SCOPED_TRACE(n);
    hostile::Device dev(GetParam());
    hostile::Behaviour b;
    // Without a sync byte: the host may begin to listen in the middle of one.
    for (size_t i = 0; i < n; ++i) b.announceParams.push_back((uint8_t)(i % 0x55));
    dev.setBehaviour(b);
    dev.onRequest(hostile::answer(pong()));
    open(dev);
    EXPECT_EQ(ping(2000), 1);
    close();
  }
}

// Frames the host ignores, of any length the link allows, are ignored whole:
// nothing inside them is read, not a reply that looks whole, not a frame that
// would end the link. The reply the device sends after them is the one the
// command reads.
TEST_P(HostileLink, IgnoredFramesOfAnyLengthAreNotTraffic) {
  const struct {
    const char *name;
    uint8_t command;
    size_t length;
  } cases[] = {
      {"notification of 1100 bytes", NETCOM_LINK_NOTIFY, 1100},
      {"0x6A of 2000 bytes", NETCOM_LINK_IGNORED_6A, 2000},
      {"notification of the largest length", NETCOM_LINK_NOTIFY, NETCOM_LINK_MAX_PAYLOAD},
  };
  const Bytes reply = hostile::record(0x7E02, {'r', 'e', 'p', 'l', 'y'});
  open();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    dev_.onRequest([command = c.command, length = c.length, reply](hostile::Device &d, const Bytes &) {
      // A pong in a data transfer, then an identification request, which
      // would end the link.
      Bytes inner = d.nextData(pong());
      const Bytes ender = hostile::frame({0x00, NETCOM_LINK_REQUEST_ID, 0x00, 0x01});
      inner.insert(inner.end(), ender.begin(), ender.end());
      d.sendRaw(ignoredFrame(d, command, length, inner));
      d.sendRecord(reply);
    });
    const int n = netcom_rec_build_ping(s_->rec, NETCOM_REC_BUFFER_SIZE);
    ASSERT_EQ(netcom_session_write(s_, n), n);
    EXPECT_EQ(nextRecord(3000), reply);
    dev_.onRequest(hostile::answer(pong()));
    EXPECT_EQ(ping(2000), 1) << "the link is up";
  }
}

// A device that keeps sending ignored frames of random content and length,
// sync bytes and all: every ping still gets its own reply.
TEST_P(HostileLink, RandomIgnoredFramesCostNoReply) {
  dev_.onRequest(hostile::answer(pong()));
  open();
  std::mt19937 random(7);
  dev_.startRepeating(
      [this, random]() mutable {
        Bytes p = {0x00, (uint8_t)(random() % 2 ? NETCOM_LINK_NOTIFY : NETCOM_LINK_IGNORED_6A), 0, 0};
        const size_t n = 1000 + random() % 1100;
        while (p.size() < n) p.push_back((uint8_t)random());
        return dev_.nextFrame(p);
      },
      0);
  int answered = 0;
  for (int i = 0; i < 150; ++i) answered += ping(2000) == 1;
  dev_.stopRepeating();
  EXPECT_EQ(answered, 150);
}

// An item reply holding `text`.
Bytes itemReply(const std::string &text) {
  uint8_t rec[NETCOM_REC_BUFFER_SIZE];
  return Bytes(rec,
               rec + netcom_rec_build_item_data(rec, sizeof rec, (const uint8_t *)text.data(), (uint16_t)text.size()));
}

// A header whose length lies, right in front of the reply to an item read, and
// of a wrong reply too when it claims room for both: the false frame swallows
// them and is dropped whole, over the stream by its checksum once the bytes it
// claims have come (the device goes on sending, or its resends fill them), or
// once nothing more has come for NETCOM_LINK_STALE_FRAME_MS; behind HID reports
// at the end of its message. Nothing inside it is taken, so the answer is never
// the wrong one. A lie that ends so within the read's wait costs a resend: the
// reply comes with the one after it. Over the stream a long lie that the
// device's resends every 500 ms keep from its cut and do not fill outlasts the
// wait: the read fails as on a lost reply, and the next session, on a fresh link as the
// device control opens after a lost reply, settles what the device still owed
// and reads the item, at the connection's first retry at the latest: the old
// session's close, waiting for an acknowledgement the lie swallowed, may answer
// the announcement the device begins once it has taken that close.
TEST_P(HostileLink, HeaderThatLiesCostsAResendOrTheSession) {
  const struct {
    const char *name;
    Bytes header;
    bool moreFrames;
    int resendMs;
    // Within the read's wait, over the stream and behind HID reports; else the
    // read fails and the session is lost.
    bool answered[2];
  } cases[] = {
      {"short form 16, filled by the resends", {0x55, 0x10}, false, NETCOM_LINK_RESEND_MS, {true, true}},
      {"short form 255, then more frames", {0x55, 0xFF}, true, NETCOM_LINK_RESEND_MS, {true, true}},
      {"long form 1100, then more frames", {0x55, 0x00, 0x04, 0x4C}, true, NETCOM_LINK_RESEND_MS, {true, true}},
      {"long form 65535, then more frames", {0x55, 0x00, 0xFF, 0xFF}, true, NETCOM_LINK_RESEND_MS, {true, true}},
      // A device that resends less often than the cut: silent until then.
      {"short form 255, then silence",
       {0x55, 0xFF},
       false,
       NETCOM_LINK_STALE_FRAME_MS + NETCOM_LINK_RESEND_MS,
       {true, true}},
      {"long form 65535, then silence",
       {0x55, 0x00, 0xFF, 0xFF},
       false,
       NETCOM_LINK_STALE_FRAME_MS + NETCOM_LINK_RESEND_MS,
       {true, true}},
      // The resends keep bytes coming, so no cut. Over the stream a dozen copies
      // of the reply fill 255 bytes, past the wait, and 65535 bytes they never
      // fill. Behind HID reports the false frame ends with its message.
      {"short form 255, then resends", {0x55, 0xFF}, false, NETCOM_LINK_RESEND_MS, {false, true}},
      {"long form 65535, then resends", {0x55, 0x00, 0xFF, 0xFF}, false, NETCOM_LINK_RESEND_MS, {false, true}},
  };
  const Bytes right = itemReply("GOOD");
  const Bytes wrong = itemReply("EVIL");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A device and session of its own for each case: what a case leaves in
    // reception must not decide the next.
    hostile::Device dev(GetParam());
    hostile::Behaviour b;
    b.resendMs = c.resendMs;
    dev.setBehaviour(b);
    // The handler keeps its own copy of the case: the device may still be in
    // it when the case (or the test) is over. It lies in front of the first
    // item reply only.
    auto lied = std::make_shared<std::atomic<bool>>(false);
    dev.onRequest([header = c.header, more = c.moreFrames, lied, right, wrong](hostile::Device &d, const Bytes &req) {
      if (hostile::typeOf(req) == NETCOM_REC_PING) return d.sendRecord(pong());
      const Bytes reply = d.nextData(right);
      if (lied->exchange(true)) return d.sendTransfer(reply);
      const size_t length = header[1] != 0 ? header[1] : (size_t)(header[2] << 8 | header[3]);
      const size_t end = header.size() + length + 1;  // one past its checksum byte
      const Bytes evil = d.nextData(wrong);
      Bytes bytes = header;
      if (end > header.size() + evil.size() + reply.size()) bytes.insert(bytes.end(), evil.begin(), evil.end());
      bytes.insert(bytes.end(), reply.begin(), reply.end());
      if (more) {
        // Ignored frames beyond the false frame's end, chosen so that the bytes
        // it claims do not add up.
        Bytes rest;
        for (uint8_t fill = 0;; ++fill) {
          rest = bytes;
          while (rest.size() < end + 8) {
            const Bytes f = hostile::frame({0x00, NETCOM_LINK_IGNORED_6A, 0x00, fill, 0x00, 0x00, 0x00, 0x00});
            rest.insert(rest.end(), f.begin(), f.end());
          }
          uint8_t sum = 0;
          for (size_t i = 1; i < end; ++i) sum = (uint8_t)(sum + rest[i]);
          if (sum != 0) break;
        }
        bytes = rest;
      }
      d.sendTransfer(reply, bytes);
    });
    open(dev);
    uint8_t *data = nullptr;
    uint16_t length = 0;
    const auto start = Clock::now();
    const int r = netcom_cmd_read_item(s_, 2, &data, &length);
    const long took = msSince(start);
    if (r == NETCOM_OK) {
      EXPECT_EQ(Bytes(data, data + length), Bytes({'G', 'O', 'O', 'D'})) << "a wrong answer";
    }
    if (c.answered[GetParam() == Transport::Hid]) {
      EXPECT_EQ(r, NETCOM_OK);
      EXPECT_GE(took, c.resendMs - 5) << "the reply was taken from inside the false frame";
    } else {
      EXPECT_EQ(r, NETCOM_ERR_IO);
      EXPECT_TRUE(s_->reply_timed_out) << "failed as on a lost reply";
      EXPECT_GE(took, NETCOM_WAIT_LOOKUP_MS - 5);
      const netcom_debt_t owed = netcom_cmd_debt(s_);
      close();
      const auto reopened = Clock::now();
      EXPECT_LE(reconnect(dev), 2) << "identifications the next session took";
      EXPECT_EQ(netcom_cmd_settle(s_, &owed), NETCOM_OK);
      ASSERT_EQ(netcom_cmd_read_item(s_, 2, &data, &length), NETCOM_OK);
      EXPECT_EQ(Bytes(data, data + length), Bytes({'G', 'O', 'O', 'D'}));
      EXPECT_LT(msSince(reopened), NETCOM_WAIT_IDENTIFY_MS + NETCOM_TRANSPORT_RETRY_MS + NETCOM_WAIT_LOOKUP_MS)
          << "the next session works at its first retry at the latest";
    }
    std::free(data);
    close();
  }
}

// A frame inside the data of a frame whose checksum fails is no frame: item 2
// begins with a whole data transfer from the device whose record would answer
// the read with "EVIL", and one byte of the reply's first copy, behind that
// inner frame, is garbled. The read gets the item whole from the device's
// resend.
TEST_P(HostileLink, FrameInsideAGarbledFrameIsNotTaken) {
  hostile::Behaviour b;
  b.resendMs = NETCOM_LINK_RESEND_MS;
  dev_.setBehaviour(b);
  uint8_t rec[NETCOM_REC_BUFFER_SIZE];
  const uint8_t evil[] = {'E', 'V', 'I', 'L'};
  Bytes item = dev_.nextData(Bytes(rec, rec + netcom_rec_build_item_data(rec, sizeof rec, evil, sizeof evil)));
  while (item.size() < 57) item.push_back((uint8_t)(0x30 + item.size()));
  const Bytes reply(rec, rec + netcom_rec_build_item_data(rec, sizeof rec, item.data(), (uint16_t)item.size()));
  dev_.onRequest([reply](hostile::Device &d, const Bytes &) {
    const Bytes transfer = d.nextData(reply);
    Bytes garbled = transfer;
    garbled[garbled.size() - 3] ^= 0x01;  // the item's next to last byte
    d.sendTransfer(transfer, garbled);
  });
  open();
  uint8_t *data = nullptr;
  uint16_t length = 0;
  ASSERT_EQ(netcom_cmd_read_item(s_, 2, &data, &length), NETCOM_OK);
  EXPECT_EQ(Bytes(data, data + length), item);
  std::free(data);
}

// An honest device pauses inside a frame: its endpoint may be polled as seldom
// as every 255 ms, and a device that runs from the flash it is erasing stops for
// a block's erase, with a poll on top at the most. A pong paused so after its first bytes, and a pong behind a
// long ignored frame paused inside, are received, their first copies, within
// the ping's wait, and nothing from inside the long frame is.
TEST_P(HostileLink, PongPausedInsideItsFrameIsReceived) {
  const int pausesMs[] = {250, 1000, NETCOM_FLASH_BLOCK_ERASE_MS,
                          NETCOM_FLASH_BLOCK_ERASE_MS + NETCOM_HID_LONGEST_POLL_MS};
  open();
  for (int pauseMs : pausesMs) {
    for (bool behindLongFrame : {false, true}) {
      // Behind HID reports a pong fits one report, and the transport hands a
      // message on only once its last report has come: the link never sees a
      // pause inside it, only one between the messages of a long frame.
      if (!behindLongFrame && GetParam() == Transport::Hid) continue;
      SCOPED_TRACE(std::to_string(pauseMs) + (behindLongFrame ? " ms inside a long frame" : " ms inside the pong"));
      dev_.onRequest([pauseMs, behindLongFrame](hostile::Device &d, const Bytes &) {
        // The long frame holds a record that is no pong in its first part: taken
        // from inside it, that record would be the ping's answer.
        const Bytes wrong = d.nextData(hostile::record(0x7E02, {'w', 'r', 'o', 'n', 'g'}));
        Bytes bytes = behindLongFrame ? ignoredFrame(d, NETCOM_LINK_IGNORED_6A, 6000, wrong) : Bytes{};
        const Bytes reply = d.nextData(pong());
        bytes.insert(bytes.end(), reply.begin(), reply.end());
        d.sendRaw(bytes, behindLongFrame ? 4000 : 6, pauseMs);
      });
      const auto start = Clock::now();
      EXPECT_EQ(ping(NETCOM_WAIT_LOOKUP_MS), 1);
      EXPECT_GE(msSince(start), pauseMs - 5);
    }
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

// Behind HID reports, where the transport keeps the device's messages apart.
class HostileHidLink : public HostileLink {};

// A frame whose header lies costs its message and nothing more: the device's
// resend, in a message of its own, is the answer, within the request's bound
// and however often it resends. The lying frame is a reply record whose data
// hold a whole data transfer answering the read with "EVIL"; the lie ends the
// outer frame right before that inner frame's sync byte, or claims more than the
// message holds. Nothing from inside it is taken.
TEST_P(HostileHidLink, LyingLengthCostsOneMessage) {
  enum class Lie { ShortBeforeInner, Long1100, Long65535 };
  const struct {
    const char *name;
    Lie lie;
  } lies[] = {
      {"short, ending right before the inner frame", Lie::ShortBeforeInner},
      {"long form 1100", Lie::Long1100},
      {"long form 65535", Lie::Long65535},
  };
  const Bytes good = itemReply("GOOD");
  for (const int resendMs : {NETCOM_LINK_RESEND_MS, 100}) {
    for (const bool ping : {true, false}) {
      for (const auto &c : lies) {
        SCOPED_TRACE(std::string(c.name) + (ping ? ", ping" : ", item read") + ", resends every " +
                     std::to_string(resendMs) + " ms");
        hostile::Device dev(GetParam());
        hostile::Behaviour b;
        b.resendMs = resendMs;
        dev.setBehaviour(b);
        auto lied = std::make_shared<std::atomic<bool>>(false);
        dev.onRequest([lie = c.lie, lied, good](hostile::Device &d, const Bytes &req) {
          const Bytes reply = d.nextData(hostile::typeOf(req) == NETCOM_REC_PING ? pong() : good);
          if (lied->exchange(true)) return d.sendTransfer(reply);
          const Bytes inner = d.nextData(itemReply("EVIL"));
          Bytes data = inner;
          data.resize(inner.size() + 40, 0x33);
          Bytes outer = d.nextData(itemReply(std::string(data.begin(), data.end())));
          const size_t at =
              (size_t)(std::search(outer.begin(), outer.end(), inner.begin(), inner.end()) - outer.begin());
          if (lie == Lie::ShortBeforeInner) {
            // Its checksum is the byte before the inner frame's sync byte, and fails.
            outer[1] = (uint8_t)(at - 3);
            uint8_t sum = 0;
            for (size_t i = 1; i < at; ++i) sum = (uint8_t)(sum + outer[i]);
            if (sum == 0) outer[at - 1] ^= 0x01;
          } else {
            const Bytes head = lie == Lie::Long1100 ? Bytes{0x55, 0x00, 0x04, 0x4C} : Bytes{0x55, 0x00, 0xFF, 0xFF};
            outer.erase(outer.begin(), outer.begin() + 2);
            outer.insert(outer.begin(), head.begin(), head.end());
          }
          outer.insert(outer.end(), reply.begin(), reply.end());
          d.sendTransfer(reply, outer);
        });
        open(dev);
        const auto start = Clock::now();
        if (ping) {
          EXPECT_EQ(netcom_cmd_ping(s_), NETCOM_OK);
        } else {
          uint8_t *data = nullptr;
          uint16_t length = 0;
          EXPECT_EQ(netcom_cmd_read_item(s_, 2, &data, &length), NETCOM_OK);
          EXPECT_EQ(Bytes(data, data + length), Bytes({'G', 'O', 'O', 'D'}));
          std::free(data);
        }
        EXPECT_GE(msSince(start), resendMs - 5) << "taken from behind the lie";
        close();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Transport, HostileHidLink, ::testing::Values(Transport::Hid), transportName);

}  // namespace
