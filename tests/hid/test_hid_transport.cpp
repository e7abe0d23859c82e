// The transport's threads over a node handed to it: a socket pair of sequenced
// packets stands in for the hidraw node.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include "netcom_cmd.h"
#include "netcom_hid.h"
#include "netcom_link.h"
#include "netcom_session.h"
#include "session_stall.h"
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

// The transport opened, without its settle wait, on a node of sequenced packets
// whose other end, `device`, the test drives.
struct NodeTransport {
  NodeTransport() : settle(netcom_hid_timing.settle_ms) {
    netcom_hid_timing.settle_ms = 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return;
    device = sv[1];
    const rozir_sim::Bytes &desc = rozir_sim::SimHidBus::reportDescriptor();
    ok = netcom_hid_open_node(&hid, sv[0], desc.data(), desc.size()) == 0;
  }
  ~NodeTransport() {
    netcom_hid_close(&hid);
    if (device >= 0) close(device);
    netcom_hid_timing.settle_ms = settle;
  }
  int settle;
  int device = -1;
  netcom_hid_t hid{};
  bool ok = false;
};

// Messages that the device sends before the link reads stay apart: each read of
// the device-to-library end is one message, padding and all.
TEST(HidTransport, EachReadIsOneMessage) {
  NodeTransport t;
  ASSERT_TRUE(t.ok);
  netcom_hid_t &hid = t.hid;
  EXPECT_EQ(netcom_hid_full_message(&hid.reports), NETCOM_HID_MSG_MAX - 63 + 1);
  // Messages of one, three and one report; flags 0x02/0x03/0x01 chain the three.
  const uint8_t flags[] = {0x00, 0x02, 0x03, 0x01, 0x00};
  for (uint8_t i = 0; i < sizeof flags; ++i) {
    uint8_t report[65] = {1, flags[i]};
    std::memset(report + 2, 0xA0 + i, 63);
    ASSERT_EQ(send(t.device, report, sizeof report, 0), (ssize_t)sizeof report);
  }
  // All of them wait in the pipe before the first read.
  const auto until = Clock::now() + std::chrono::seconds(5);
  int queued = 0;
  while (Clock::now() < until && ioctl(hid.dev_to_lib_rd, FIONREAD, &queued) == 0 && queued < 5 * 63)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(queued, 5 * 63);
  const size_t sizes[] = {63, 3 * 63, 63};
  for (size_t want : sizes) {
    uint8_t message[NETCOM_HID_MSG_MAX];
    struct pollfd p = {hid.dev_to_lib_rd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 0), 1) << "a message fewer";
    EXPECT_EQ(read(hid.dev_to_lib_rd, message, sizeof message), (ssize_t)want);
  }
}

// A device behind reports that identifies and opens the data session, then takes
// no more output (it stops reading, or shuts its reading side so that the
// transport's writer ends) while it keeps sending data transfers.
class StreamingDevice {
 public:
  StreamingDevice(int node, bool shutReading) : node_(node), shut_(shutReading) {
    if (pipe(parserIn_) != 0) parserIn_[0] = parserIn_[1] = -1;
    thread_ = std::thread([this] { run(); });
  }
  ~StreamingDevice() {
    quit_ = true;
    thread_.join();
    close(parserIn_[0]);
    close(parserIn_[1]);
  }
  bool waitUntilHostStalls(int timeoutMs) {
    for (int i = 0; i < timeoutMs && !stalled_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return stalled_;
  }

 private:
  // One message in one input report (id 1, 64 bytes after the id).
  bool sendMessage(const rozir_sim::Bytes &message) {
    uint8_t report[65] = {1, 0};
    std::memcpy(report + 2, message.data(), message.size());
    return send(node_, report, sizeof report, MSG_DONTWAIT | MSG_NOSIGNAL) > 0;
  }
  // The message bytes of the output reports that wait go to the parser.
  void takeReports() {
    uint8_t report[128];
    for (ssize_t n; (n = recv(node_, report, sizeof report, MSG_DONTWAIT)) > 2;)
      (void)!write(parserIn_[1], report + 2, (size_t)n - 2);
  }
  void run() {
    netcom_link_t *parser = netcom_link_create(NETCOM_ROLE_HOST, parserIn_[0], -1);
    uint16_t tid = 0x100;
    for (bool open = false; !open && !quit_;) {
      sendMessage(rozir_sim::frame({0, NETCOM_LINK_START_ID, (uint8_t)(tid >> 8), (uint8_t)tid}));
      ++tid;
      for (int round = 0; round < 10 && !open; ++round) {
        struct pollfd p = {node_, POLLIN, 0};
        poll(&p, 1, 10);
        takeReports();
        netcom_link_set_timeout(parser, 1);
        for (int r; !open && (r = netcom_link_receive_frame(parser)) >= 0;) {
          const uint8_t *f = parser->payload;
          if (r == 1 && f[1] == NETCOM_LINK_OPEN_SESSION) {
            sendMessage(rozir_sim::frame({0, NETCOM_LINK_DEVICE_ACK, f[2], f[3], 0, NETCOM_LINK_OPEN_SESSION}));
            open = true;
          }
          netcom_link_set_timeout(parser, 1);
        }
      }
    }
    netcom_link_destroy(parser);
    if (shut_) shutdown(node_, SHUT_RD);
    auto lastTaken = rozir_sim::nowMs();
    while (!quit_) {
      if (sendMessage(rozir_sim::frame({0, NETCOM_LINK_DEVICE_DATA, (uint8_t)(tid >> 8), (uint8_t)tid, 0,
                                        NETCOM_DATA_SESSION, 0x99, 0, 0, 0}))) {
        ++tid;
        lastTaken = rozir_sim::nowMs();
        continue;
      }
      if (rozir_sim::nowMs() - lastTaken > 300) stalled_ = true;
      struct pollfd p = {node_, POLLOUT, 0};
      poll(&p, 1, 10);
    }
  }
  int node_;
  bool shut_;
  int parserIn_[2] = {-1, -1};
  std::atomic<bool> quit_{false};
  std::atomic<bool> stalled_{false};
  std::thread thread_;
};

class HidStalledWriter : public ::testing::TestWithParam<bool> {};

// The writer thread stuck (the device takes no reports) or ended (its reports
// fail) while the device keeps streaming: the link's acknowledgements fill the
// library-to-device pipe, and destroy and close still keep their budgets.
TEST_P(HidStalledWriter, DestroyAndCloseKeepTheirBudgets) {
  signal(SIGPIPE, SIG_IGN);
  NodeTransport t;
  ASSERT_TRUE(t.ok);
  netcom_hid_t &hid = t.hid;
  netcom_session_t *s = netcom_session_create();
  ASSERT_EQ(netcom_session_attach_hid(s, &hid), 0);
  {
    StreamingDevice device(t.device, GetParam());
    ASSERT_EQ(netcom_session_identify(s, 2000), NETCOM_SESSION_OK);
    ASSERT_EQ(netcom_session_open_data(s, 5000), NETCOM_SESSION_OK);
    rozir_sim::ResponseDrain drain(s);
    EXPECT_TRUE(device.waitUntilHostStalls(20000));
    drain.stop();
    EXPECT_LT(rozir_sim::destroyTimed(s, 8000), 4000) << "destroy went past the close budget";
    auto start = Clock::now();
    netcom_hid_close(&hid);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  }
}

INSTANTIATE_TEST_SUITE_P(Writer, HidStalledWriter, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Ended" : "Stuck"; });

}  // namespace
