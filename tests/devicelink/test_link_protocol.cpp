// The host side of the link protocol, driven frame by frame by the test playing
// the device.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Bytes.h"
#include "netcom_link.h"
#include "sim_rozir.h"

namespace {

struct Received {
  std::vector<Bytes> data;
};

int collect(netcom_link_t *, int, const uint8_t *d, int n, void *user) {
  static_cast<Received *>(user)->data.emplace_back(d, d + n);
  return 0;
}

// A host link on one end of a socket pair; the test is the device on the other.
struct HostLink {
  int sv[2];
  netcom_link_t *link;
  Received received;
  HostLink() {
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    link = netcom_link_create(NETCOM_ROLE_HOST, sv[0], sv[0]);
    netcom_link_set_data_cb(link, collect, &received, 0);
  }
  std::thread writer;
  ~HostLink() {
    if (writer.joinable()) writer.join();
    netcom_link_destroy(link);
    close(sv[0]);
    if (sv[1] >= 0) close(sv[1]);
  }
  void device(const Bytes &linkPayload) {
    Bytes f = rozir_sim::frame(linkPayload);
    ASSERT_EQ((long)f.size(), write(sv[1], f.data(), f.size()));
  }
  // Identification flushes the input first: frames meant for it must come later.
  void deviceLater(std::vector<Bytes> frames, int delayMs = 30) {
    writer = std::thread([this, frames, delayMs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      for (const Bytes &f : frames) device(f);
    });
  }
  // Every link payload the host sent, as the device receives them.
  std::vector<Bytes> hostFrames(int waitMs = 50) {
    std::vector<Bytes> out;
    Bytes wire;
    struct pollfd p = {sv[1], POLLIN, 0};
    uint8_t buf[4096];
    while (poll(&p, 1, waitMs) > 0) {
      long n = read(sv[1], buf, sizeof buf);
      if (n <= 0) break;
      wire.insert(wire.end(), buf, buf + n);
    }
    size_t i = 0;
    while (i + 2 < wire.size()) {
      EXPECT_EQ(0x55, wire[i]);
      size_t len = wire[i + 1], head = 2;
      if (len == 0) {
        len = (size_t)(wire[i + 2] << 8 | wire[i + 3]);
        head = 4;
      }
      out.emplace_back(wire.begin() + (long)(i + head), wire.begin() + (long)(i + head + len));
      i += head + len + 1;
    }
    return out;
  }
  // The device announces itself until the host has answered, as the Rozir does,
  // so a test thread that starts waiting late still sees an announcement.
  void identify() {
    std::atomic<bool> answered{false};
    writer = std::thread([this, &answered] {
      while (!answered) {
        device({0x00, 0x38, 0x00, 0x05, 0x00, 0x00});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    const int r = netcom_link_accept_identification(link, 1, 2000);
    answered = true;
    writer.join();
    ASSERT_EQ(0, r);
    netcom_link_flush_input(link);  // announcements sent after the answer
    hostFrames();
  }
  void openSession() {
    // The acknowledgement is already there when the host starts waiting.
    device({0x00, 0x41, 0x00, (uint8_t)link->next_tid, 0x00, 0x3F});
    ASSERT_EQ(0, netcom_link_open_data_session(link, 500));
    hostFrames();
  }
  int dispatchNext() {
    int r;
    while ((r = netcom_link_receive_frame(link)) == 0) {
    }
    return r < 0 ? -100 : netcom_link_dispatch(link);
  }
};

Bytes data(uint16_t tid, uint16_t session, Bytes d, uint8_t cmd = 0x42) {
  Bytes p = {0x00, cmd, (uint8_t)(tid >> 8), (uint8_t)tid, (uint8_t)(session >> 8), (uint8_t)session};
  p.insert(p.end(), d.begin(), d.end());
  return p;
}

}  // namespace

TEST(LinkProtocol, IdentificationAcknowledgesStartIdWithSkipStatus) {
  HostLink h;
  // Frames that arrive before the start-identification are dispatched and the wait goes on.
  h.device({0x00, 0x38, 0x00, 0x01});  // stale input, flushed before the wait
  h.deviceLater(
      {
          {0x00, 0x4A, 0x00, 0x01, 0x05},        // a notification of another sub-type
          {0x00, 0x41, 0x00, 0x00, 0x00, 0x43},  // an acknowledgement of a data transfer
          {0x00, 0x38, 0xAB, 0xCD, 0x01, 0x02},
      },
      150);
  ASSERT_EQ(0, netcom_link_accept_identification(h.link, 1, 2000));
  EXPECT_EQ(1, h.link->identified);
  EXPECT_EQ(NETCOM_MODE_HOST, h.link->mode);
  EXPECT_EQ(0xFFFF, h.link->max_payload);
  EXPECT_EQ((std::vector<Bytes>{{0x00, 0x02, 0xAB, 0xCD, 0xFF, 0x38}}), h.hostFrames());
}

TEST(LinkProtocol, IdentificationFailures) {
  struct Case {
    const char *name;
    std::vector<Bytes> before;
  } cases[] = {
      {"state change to 4", {{0x00, 0x23, 0x00, 0x01, 0x04}}},
      {"request-identification command", {{0x00, 0x00, 0x00, 0x01}}},
      {"unknown command", {{0x00, 0x77, 0x00, 0x01}}},
      {"other lingo", {{0x01, 0x38, 0x00, 0x01}}},
      {"nothing at all", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostLink h;
    h.deviceLater(c.before);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, netcom_link_accept_identification(h.link, 1, 200));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_EQ(0, h.link->identified);
  }
}

TEST(LinkProtocol, OpenSessionFrameAndAcknowledgementResults) {
  struct Case {
    Bytes ack;  // after the tid
    int result;
  } cases[] = {
      {{0x00, 0x3F}, 0},
      {{0xFF, 0x3F}, -1},  // skip-id status
      {{0x04, 0x3F}, -1},  // refused
      {{0x00, 0x40}, -1},  // acknowledges something else
  };
  for (const Case &c : cases) {
    HostLink h;
    h.identify();
    uint16_t tid = h.link->next_tid;
    h.device(cat({0x00, 0x41, (uint8_t)(tid >> 8), (uint8_t)tid}, c.ack));
    EXPECT_EQ(c.result, netcom_link_open_data_session(h.link, 300)) << (int)c.ack[0];
    std::vector<Bytes> sent = h.hostFrames();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ((Bytes{0x00, 0x3F, (uint8_t)(tid >> 8), (uint8_t)tid, 0x00, 0x01, 0x01}), sent[0]);
  }
}

TEST(LinkProtocol, AnnouncementCrossingTheAnswerIsAnsweredAgain) {
  // The device sent one more announcement before our answer reached it; it
  // arrives while the host waits for the session to open.
  HostLink h;
  h.identify();
  uint16_t tid = h.link->next_tid;
  h.device({0x00, 0x38, 0x00, 0x07, 0x00, 0x00});
  h.device({0x00, 0x41, (uint8_t)(tid >> 8), (uint8_t)tid, 0x00, 0x3F});
  EXPECT_EQ(0, netcom_link_open_data_session(h.link, 300));
  std::vector<Bytes> sent = h.hostFrames();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ((Bytes{0x00, 0x02, 0x00, 0x07, 0xFF, 0x38}), sent[1]);
}

TEST(LinkProtocol, OpenWithoutAnswerTimesOut) {
  HostLink h;
  h.identify();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, netcom_link_open_data_session(h.link, 200));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));
}

TEST(LinkProtocol, DataTransferFramesAndPendingState) {
  HostLink h;
  h.identify();
  h.openSession();
  h.link->out[6] = 0xAA;
  h.link->out[7] = 0xBB;
  uint16_t tid = h.link->next_tid;
  ASSERT_EQ(0, netcom_link_send_data(h.link, 0, 2));
  EXPECT_EQ((std::vector<Bytes>{{0x00, 0x43, (uint8_t)(tid >> 8), (uint8_t)tid, 0x00, 0x01, 0xAA, 0xBB}}),
            h.hostFrames());
  EXPECT_EQ(1, h.link->pending);
  EXPECT_EQ(tid, h.link->last_data_tid);
  // An acknowledgement of some other transfer leaves it pending; one naming it
  // clears it whatever its status.
  h.device({0x00, 0x41, 0x77, 0x77, 0x00, 0x43});
  EXPECT_EQ(0, h.dispatchNext());
  EXPECT_EQ(1, h.link->pending);
  h.device({0x00, 0x41, (uint8_t)(tid >> 8), (uint8_t)tid, 0x04, 0x43});
  EXPECT_EQ(0, h.dispatchNext());
  EXPECT_EQ(0, h.link->pending);
  // An acknowledgement of anything but a data transfer fails the dispatch.
  h.device({0x00, 0x41, 0x00, 0x01, 0x00, 0x3F});
  EXPECT_EQ(-1, h.dispatchNext());
}

TEST(LinkProtocol, ReceivedDataIsDeliveredOnceAndAcknowledged) {
  HostLink h;
  h.identify();
  h.openSession();
  struct Step {
    Bytes frame;
    bool delivered;
    uint8_t ackStatus;
  } steps[] = {
      {data(0xFFFF, 1, {1}), true, 0},   // the first id, 0xFFFF as any other, is new
      {data(0xFFFF, 1, {1}), false, 0},  // and its repeat is not passed on
      {data(0x0001, 1, {2, 2}), true, 0},
      {data(0x0001, 1, {2, 2}), false, 0},             // repeat of the one before
      {data(0x0002, 1, {3}, 0x43), true, 0},           // 0x43 from the device is data too
      {data(0x0001, 1, {2, 2}), true, 0},              // a repeat of an older one passes again
      {data(0x0003, 1, {}), true, 0},                  // exactly 6 bytes: empty data
      {data(0x0004, 2, {9}), false, 4},                // wrong session
      {{0x00, 0x42, 0x00, 0x05, 0x00}, false, 4},      // too short
      {data(0x0006, 1, Bytes(1012, 0x33)), true, 0},   // the largest record
      {data(0x0007, 1, Bytes(1013, 0x33)), false, 4},  // more than a record
  };
  // Nothing waits without end when the host drops a frame it should take.
  netcom_link_set_timeout(h.link, 5000);
  size_t deliveredSoFar = 0;
  for (const Step &s : steps) {
    h.device(s.frame);
    ASSERT_EQ(0, h.dispatchNext());
    if (s.delivered) {
      ASSERT_EQ(deliveredSoFar + 1, h.received.data.size());
      EXPECT_EQ(Bytes(s.frame.begin() + 6, s.frame.end()), h.received.data.back());
      deliveredSoFar++;
    } else {
      EXPECT_EQ(deliveredSoFar, h.received.data.size());
    }
    std::vector<Bytes> acks = h.hostFrames(10);
    ASSERT_EQ(1u, acks.size());
    EXPECT_EQ((Bytes{0x00, 0x02, s.frame[2], s.frame[3], s.ackStatus, s.frame[1]}), acks[0]);
  }
}

TEST(LinkProtocol, DeviceOpenAndCloseOfTheSession) {
  HostLink h;
  h.identify();
  struct Step {
    Bytes frame;
    uint8_t ackStatus;
    int sessionAfter;
  } steps[] = {
      {{0x00, 0x3F, 0x00, 0x01, 0x00, 0x01}, 4, -1},        // bad length
      {{0x00, 0x3F, 0x00, 0x02, 0x00, 0x01, 0x02}, 4, -1},  // protocol index 2
      {{0x00, 0x3F, 0x00, 0x03, 0x00, 0x07, 0x01}, 0, 7},   // the device opens session 7
      {{0x00, 0x3F, 0x00, 0x04, 0x00, 0x07, 0x01}, 0, 7},   // same id again
      {{0x00, 0x3F, 0x00, 0x05, 0x00, 0x08, 0x01}, 4, 7},   // another id while open
      {{0x00, 0x40, 0x00, 0x06, 0x00, 0x08}, 4, 7},         // closes a session that is not open
      {{0x00, 0x40, 0x00, 0x07, 0x00, 0x07}, 0, -1},
  };
  for (const Step &s : steps) {
    h.device(s.frame);
    ASSERT_EQ(0, h.dispatchNext());
    EXPECT_EQ(s.sessionAfter, h.link->data_session_id);
    std::vector<Bytes> acks = h.hostFrames(10);
    ASSERT_EQ(1u, acks.size());
    EXPECT_EQ(s.ackStatus, acks[0][4]);
  }
  // With the session closed, nothing more can be sent.
  EXPECT_EQ(-1, netcom_link_send_data(h.link, 0, 1));
}

TEST(LinkProtocol, OpenByTheDeviceBeforeIdentificationIsRefused) {
  HostLink h;
  h.device({0x00, 0x3F, 0x00, 0x03, 0x00, 0x01, 0x01});
  ASSERT_EQ(0, h.dispatchNext());
  EXPECT_EQ(-1, h.link->data_session_id);
  EXPECT_EQ(4, h.hostFrames(10).at(0)[4]);
}

TEST(LinkProtocol, AcknowledgementWhileTransferPendingKeepsTheTransferForResend) {
  HostLink h;
  h.identify();
  h.openSession();
  netcom_link_timing_t saved = netcom_link_timing;
  netcom_link_timing.resend_ms = 20;
  h.link->out[6] = 0x11;
  ASSERT_EQ(0, netcom_link_send_data(h.link, 0, 1));
  Bytes transfer = h.hostFrames(10).at(0);
  h.device(data(0x0100, 1, {5, 5, 5, 5}));
  ASSERT_EQ(0, h.dispatchNext());
  h.hostFrames(10);  // the acknowledgement
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_EQ(0, netcom_link_retransmit(h.link));
  EXPECT_EQ(std::vector<Bytes>{transfer}, h.hostFrames(10));
  EXPECT_EQ(2, h.link->pending);
  netcom_link_timing = saved;
}

TEST(LinkProtocol, ResendsFifteenTimesThenGivesUp) {
  HostLink h;
  h.identify();
  h.openSession();
  netcom_link_timing_t saved = netcom_link_timing;
  netcom_link_timing.resend_ms = 5;
  ASSERT_EQ(0, netcom_link_send_data(h.link, 0, 0));
  Bytes first = h.hostFrames(5).at(0);
  int resends = 0, r = 0;
  for (int round = 0; round < 1000 && r == 0; round++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(6));
    uint32_t before = h.link->stat_resends;
    r = netcom_link_retransmit(h.link);
    if (h.link->stat_resends != before) resends++;
  }
  EXPECT_EQ(-1, r);
  EXPECT_EQ(15, resends);
  std::vector<Bytes> again = h.hostFrames(5);
  EXPECT_EQ(15u, again.size());
  for (const Bytes &f : again) EXPECT_EQ(first, f) << "same transaction id every time";
  netcom_link_timing = saved;
}

TEST(LinkProtocol, StateChangesAndNotifications) {
  HostLink h;
  h.identify();
  h.device({0x00, 0x23, 0x00, 0x01, 0x03});
  EXPECT_EQ(0, h.dispatchNext());
  EXPECT_EQ(1, h.link->identified);
  h.device({0x00, 0x23, 0x00, 0x01, 0x02});
  EXPECT_EQ(0, h.dispatchNext());
  EXPECT_EQ(0, h.link->identified);
  h.device({0x00, 0x23, 0x00, 0x01, 0x04});
  EXPECT_EQ(-1, h.dispatchNext());
  // A pause notification of 1000 microseconds holds the dispatching thread that long.
  h.device({0x00, 0x4A, 0x00, 0x02, 0x02, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(0, h.dispatchNext());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::microseconds(1000));
  // A device asking for an hour's pause does not stall the link.
  h.device({0x00, 0x4A, 0x00, 0x03, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00});
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(0, h.dispatchNext());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  h.device({0x00, 0x6A});
  EXPECT_EQ(0, h.dispatchNext());
  h.device({0x01, 0x42, 0x00, 0x00});
  EXPECT_EQ(-1, h.dispatchNext());
}

TEST(LinkProtocol, AcknowledgementForms) {
  struct Case {
    Bytes payload;
    int status, acked;
    uint32_t wait;
  } cases[] = {
      {{0x00, 0x41, 0x03, 0x43}, 3, 0x43, 0},
      {{0x00, 0x41, 0x12, 0x34, 0x00, 0x3F}, 0, 0x3F, 0},
      {{0x00, 0x41, 0x99, 0x40, 0x00, 0x00, 0x01, 0x00}, 6, 0x40, 256},
      {{0x00, 0x41, 0x12, 0x34, 0x06, 0x43, 0x00, 0x01, 0x00, 0x00}, 6, 0x43, 65536},
      {{0x00, 0x41, 0x12, 0x34, 0x05, 0x43, 0x00, 0x01, 0x00, 0x00}, -1, -7, 0},
      {{0x00, 0x41, 0x12, 0x34, 0x00}, -1, -7, 0},
  };
  for (const Case &c : cases) {
    HostLink h;
    memcpy(h.link->payload, c.payload.data(), c.payload.size());
    h.link->payload_length = (int)c.payload.size();
    int acked = -7;
    uint32_t wait = 0;
    EXPECT_EQ(c.status, netcom_link_parse_ack(h.link, &acked, &wait)) << c.payload.size();
    EXPECT_EQ(c.acked, acked);
    EXPECT_EQ(c.wait, wait);
  }
}

TEST(LinkProtocol, TransactionIdsWrap) {
  HostLink h;
  h.identify();
  h.openSession();
  h.link->next_tid = 0xFFFF;
  ASSERT_EQ(0, netcom_link_send_data(h.link, 0, 0));
  EXPECT_EQ(0xFFFF, h.link->last_data_tid);
  EXPECT_EQ(0x0000, h.link->next_tid);
  ASSERT_EQ(0, netcom_link_notify_state(h.link, 4));
  std::vector<Bytes> sent = h.hostFrames();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ((Bytes{0x00, 0x23, 0x00, 0x00, 0x04}), sent[1]);
}

TEST(LinkProtocol, WaitForAckDispatchesDataAcknowledgementsInBetween) {
  HostLink h;
  h.identify();
  h.openSession();
  ASSERT_EQ(0, netcom_link_send_data(h.link, 0, 0));
  uint16_t dataTid = h.link->last_data_tid;
  h.hostFrames(5);
  uint16_t closeTid = h.link->next_tid;
  h.device({0x00, 0x41, (uint8_t)(dataTid >> 8), (uint8_t)dataTid, 0x00, 0x43});
  h.device({0x00, 0x41, (uint8_t)(closeTid >> 8), (uint8_t)closeTid, 0x00, 0x40});
  EXPECT_EQ(0, netcom_link_close_data_session(h.link));
  EXPECT_EQ(0, h.link->pending);
}

// However many pauses the device asks for, each wait ends within its budget: the
// pauses are charged to it like the reads.
TEST(LinkProtocol, PauseFloodStaysWithinEachWaitsBudget) {
  struct Case {
    const char *what;
    int budgetMs;
    std::function<int(HostLink &)> wait;
  } cases[] = {
      {"identification", 300, [](HostLink &h) { return netcom_link_accept_identification(h.link, 1, 300); }},
      {"open", 300, [](HostLink &h) { return netcom_link_open_data_session(h.link, 300); }},
      {"close", 2000, [](HostLink &h) { return netcom_link_close_data_session(h.link); }},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    HostLink h;
    if (c.budgetMs == 2000 || std::string(c.what) == "open") h.identify();
    std::atomic<bool> stop{false};
    // A small buffer keeps the backlog short once the flood ends.
    const int small = 4096;
    setsockopt(h.sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::thread flood([&] {
      // Pauses of 20 ms, written without blocking, so the writer never waits on a
      // host that lags behind; the flood outlasts the budget well.
      Bytes burst;
      for (int i = 0; i < 8; i++) {
        Bytes f = rozir_sim::frame({0x00, 0x4A, 0x00, (uint8_t)i, 0x02, 0x00, 0x00, 0x4E, 0x20, 0x00, 0x00});
        burst.insert(burst.end(), f.begin(), f.end());
      }
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.budgetMs + 2500);
      while (!stop && std::chrono::steady_clock::now() < end) {
        (void)!send(h.sv[1], burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, c.wait(h));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    stop = true;
    flood.join();
    EXPECT_LT(ms, c.budgetMs + 1000) << "the pauses stretched the wait";
  }
}

// A device gone from a socket transport (a cable pulled on the simulated one)
// makes the next write fail; it must not raise SIGPIPE, which would end the
// whole program at its default disposition. A pipe keeps plain write().
TEST(LinkProtocol, WriteToAGonePeerFailsWithoutSignal) {
  ASSERT_EQ(SIG_DFL, signal(SIGPIPE, SIG_DFL));
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  close(sv[1]);
  netcom_link_t *link = netcom_link_create(NETCOM_ROLE_HOST, sv[0], sv[0]);
  ASSERT_NE(nullptr, link);
  EXPECT_EQ(-1, netcom_link_notify_state(link, 1));
  const uint8_t byte = 0;
  EXPECT_EQ(-1, netcom_fd_write(sv[0], &byte, 1));
  EXPECT_EQ(EPIPE, errno);
  netcom_link_destroy(link);
  close(sv[0]);

  int p[2];
  ASSERT_EQ(0, pipe(p));
  EXPECT_EQ(1, netcom_fd_write(p[1], &byte, 1));
  close(p[0]);
  close(p[1]);
}
