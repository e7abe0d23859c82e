// The session against a device that misbehaves on purpose: what destroy waits
// for when the device never acknowledges the close of the data session.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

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
      {-1, NETCOM_SESSION_CLOSE_MS - 20, NETCOM_SESSION_CLOSE_MS + 500},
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
