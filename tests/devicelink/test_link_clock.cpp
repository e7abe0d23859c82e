// The link's budgets against a wall clock that steps back while a wait runs (a time
// sync after a suspend). This program replaces the process's wall clock with one
// the test can step; the monotonic clock stays the system's.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "netcom_link.h"
#include "sim_rozir.h"

namespace {

std::atomic<long> g_wallStepSeconds{0};  // how far the wall clock has been put back

}  // namespace

extern "C" int gettimeofday(struct timeval *tv, void *) {
  struct timespec ts;
  syscall(SYS_clock_gettime, CLOCK_REALTIME, &ts);
  tv->tv_sec = ts.tv_sec - g_wallStepSeconds;
  tv->tv_usec = ts.tv_nsec / 1000;
  return 0;
}

extern "C" int clock_gettime(clockid_t id, struct timespec *ts) {
  const int r = (int)syscall(SYS_clock_gettime, id, ts);
  if (r == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) ts->tv_sec -= g_wallStepSeconds;
  return r;
}

// Frames keep arriving (notifications the wait passes over) while the wall clock
// steps back by ten seconds: the wait still ends with its 300 ms budget.
TEST(LinkClock, WallClockStepDoesNotLengthenABudget) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  netcom_link_t *link = netcom_link_create(NETCOM_ROLE_HOST, sv[0], sv[0]);
  ASSERT_NE(nullptr, link);
  std::atomic<bool> stop{false};
  std::thread device([&] {
    const rozir_sim::Bytes f = rozir_sim::frame({0x00, 0x4A, 0x00, 0x01, 0x05});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int i = 0; !stop && std::chrono::steady_clock::now() < end; i++) {
      if (i == 3) g_wallStepSeconds = 10;
      (void)!write(sv[1], f.data(), f.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  netcom_link_set_timeout(link, 300);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, netcom_link_wait_command(link, NETCOM_LINK_START_ID));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  stop = true;
  device.join();
  EXPECT_EQ(10, g_wallStepSeconds.load()) << "the step came during the wait";
  EXPECT_LT(ms, 2000) << "the step lengthened the budget";
  netcom_link_destroy(link);
  close(sv[0]);
  close(sv[1]);
}
