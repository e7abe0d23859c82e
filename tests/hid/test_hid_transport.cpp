// The transport's threads over a node handed to it: a socket pair of sequenced
// packets stands in for the hidraw node.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "netcom_hid.h"
#include "sim_hid.h"

namespace {

using Clock = std::chrono::steady_clock;

// A write of an output report to a real hidraw node is a USB transfer that the
// kernel waits out whatever the descriptor's flags say, for up to its USB
// time-out, while poll keeps reporting the node writable. Here the node's end
// is made blocking again after the open and the device takes nothing, so the
// writer sits in such a write; the close must not wait for it.
TEST(HidTransport, CloseDoesNotWaitForAReportWriteThatBlocks) {
  signal(SIGPIPE, SIG_IGN);
  int settle = netcom_hid_timing.settle_ms;
  netcom_hid_timing.settle_ms = 0;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
  int node = dup(sv[0]);  // the same open node as the transport's
  const rozir_sim::Bytes &desc = rozir_sim::SimHidBus::reportDescriptor();
  netcom_hid_t hid{};
  ASSERT_EQ(netcom_hid_open_node(&hid, sv[0], desc.data(), desc.size()), 0);
  ASSERT_EQ(fcntl(node, F_SETFL, fcntl(node, F_GETFL) & ~O_NONBLOCK), 0);

  // Frames until the writer takes no more: it is then stuck on the node.
  ASSERT_EQ(fcntl(hid.lib_to_dev_wr, F_SETFL, O_NONBLOCK), 0);
  std::vector<uint8_t> frame(1000, 0x33);
  auto end = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < end) {
    if (write(hid.lib_to_dev_wr, frame.data(), frame.size()) < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Full twice over a pause: the writer has stopped reading.
      if (write(hid.lib_to_dev_wr, frame.data(), frame.size()) < 0) break;
    }
  }
  ASSERT_LT(Clock::now(), end);

  // Should the close wait after all, the device's end
  // takes reports again (as the kernel's time-out would end the transfer), so
  // the test ends.
  std::atomic<bool> closed{false};
  std::thread timeout([&] {
    auto until = Clock::now() + std::chrono::seconds(5);
    while (!closed && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    uint8_t report[128];
    while (!closed) {
      struct pollfd p = {sv[1], POLLIN, 0};
      if (poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) (void)!read(sv[1], report, sizeof report);
    }
  });
  auto start = Clock::now();
  netcom_hid_close(&hid);
  auto took = Clock::now() - start;
  closed = true;
  timeout.join();
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(hid.lib_to_dev_wr, -1);
  EXPECT_EQ(hid.dev_to_lib_rd, -1);

  // Once the stuck report gets through, the writer left behind sends no more of
  // its message and lets go of the node: the device's end hangs up.
  close(node);
  bool hungUp = false;
  end = Clock::now() + std::chrono::seconds(10);
  while (!hungUp && Clock::now() < end) {
    struct pollfd p = {sv[1], POLLIN, 0};
    if (poll(&p, 1, 100) < 0) break;
    if (!p.revents) continue;
    uint8_t report[128];
    // End of file once the queued reports are read.
    hungUp = read(sv[1], report, sizeof report) <= 0;
  }
  EXPECT_TRUE(hungUp);
  close(sv[1]);
  netcom_hid_timing.settle_ms = settle;
}

}  // namespace
