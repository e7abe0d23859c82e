// The session against a device that misbehaves on purpose: what destroy waits
// for when the device never acknowledges the close of the data session, and
// what it does with device data that arrives during that close.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "hostile_device.h"
#include "netcom_session.h"

namespace {

long destroyMs(int closeMs) {
  hostile::Device dev;
  hostile::Behaviour b = dev.behaviour();
  b.ackCloseSession = false;
  dev.setBehaviour(b);
  netcom_session_t *s = netcom_session_create();
  EXPECT_EQ(0, dev.attach(s));
  EXPECT_EQ(NETCOM_SESSION_OK, netcom_session_identify(s, 2000));
  EXPECT_EQ(NETCOM_SESSION_OK, netcom_session_open_data(s, 5000));
  const auto t0 = std::chrono::steady_clock::now();
  if (closeMs < 0)
    netcom_session_destroy(s);
  else
    netcom_session_destroy_within(s, closeMs);
  const auto took = std::chrono::steady_clock::now() - t0;
  const long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  if (closeMs != 0) {
    EXPECT_TRUE(dev.waitFor([&] { return dev.countFromHost(NETCOM_LINK_CLOSE_SESSION) >= 1; }, 2000))
        << "the device is told";
  }
  dev.stop();
  return ms;
}

}  // namespace

// Destroy waits for the acknowledgement as long as it is given, and no longer:
// its own 2000 ms, or a caller's shorter budget; with none left it does not wait.
TEST(SessionHostile, UnacknowledgedCloseWaitsOnlyItsBudget) {
  signal(SIGPIPE, SIG_IGN);
  struct Case {
    int closeMs;  // -1: plain destroy
    long atLeast, below;
  } cases[] = {
      {-1, NETCOM_WAIT_SESSION_CLOSE_MS - 20, NETCOM_WAIT_SESSION_CLOSE_MS + 500},
      {300, 280, 800},
      {0, 0, 300},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.closeMs);
    const long ms = destroyMs(k.closeMs);
    EXPECT_GE(ms, k.atLeast);
    EXPECT_LT(ms, k.below);
  }
}

// A response channel full of records nobody reads holds the pump, and its stop
// ends that wait. The device's records behind them are read by the final close
// of destroy, which no stop can reach any more: they must be dropped, not
// written into the full channel, or destroy blocks on the GUI thread for good.
TEST(SessionHostile, DataDuringTheFinalCloseCannotHoldDestroy) {
  signal(SIGPIPE, SIG_IGN);
  hostile::Device dev;
  netcom_session_t *s = netcom_session_create();
  ASSERT_EQ(0, dev.attach(s));
  ASSERT_EQ(NETCOM_SESSION_OK, netcom_session_identify(s, 2000));
  ASSERT_EQ(NETCOM_SESSION_OK, netcom_session_open_data(s, 5000));
  // The unread records, put straight into the channel: as many as it takes.
  const hostile::Bytes unread = hostile::record(0x0201, {'O', 'L', 'D', 0});
  while (send(s->rsp_wr, unread.data(), unread.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
  }
  ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  for (uint8_t i = 0; i < 8; ++i) dev.sendRecord(hostile::record(0x0201, {'N', 'E', 'W', i}));
  // A reader of its own frees a destroy that blocks, so that the fault fails the
  // test instead of hanging it.
  const int reader = dup(s->rsp_rd);
  std::atomic<bool> destroyed{false};
  const auto t0 = std::chrono::steady_clock::now();
  std::thread destroyer([&] {
    netcom_session_destroy(s);
    destroyed = true;
  });
  const auto bound = t0 + std::chrono::milliseconds(NETCOM_WAIT_SESSION_CLOSE_MS + 2000);
  while (!destroyed && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool inTime = destroyed;
  uint8_t buffer[NETCOM_REC_BUFFER_SIZE];
  while (!destroyed) {
    (void)recv(reader, buffer, sizeof buffer, MSG_DONTWAIT);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  destroyer.join();
  close(reader);
  EXPECT_TRUE(inTime) << "destroy blocked on the response channel";
  EXPECT_GE(dev.countFromHost(NETCOM_LINK_CLOSE_SESSION), 1u) << "the device is told";
  dev.stop();
}
