#include "sim_hid.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace rozir_sim {

namespace {

constexpr int kReportBytes = 65;  // id + 64

uint64_t now_us() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000u + (uint64_t)t.tv_nsec / 1000u;
}

// Waits for `fd` to be readable; false once the bus is stopping or `fd` failed.
bool wait_readable(int fd, int wake) {
  struct pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    int r = poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || p[1].revents) return false;
    if (p[0].revents & POLLIN) return true;
    if (p[0].revents) return false;
  }
}

}  // namespace

const Bytes &SimHidBus::reportDescriptor() {
  static const Bytes desc = {0x06, 0x00, 0xFF,        // usage page: vendor
                             0x09, 0x01, 0xA1, 0x01,  // application collection
                             0x75, 0x08,              // 8-bit fields
                             0x85, 0x01, 0x95, 0x40, 0x09, 0x01, 0x81, 0x02,  // input 1: 64 bytes
                             0x85, 0x02, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02,  // output 2: 64 bytes
                             0xC0};
  return desc;
}

SimHidBus::~SimHidBus() { stop(); }

void SimHidBus::start(SimRozir &device, int nodeFd, bool paced) {
  stop();
  device_ = &device;
  node_ = nodeFd;
  paced_ = paced;
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  link_ = device.startOnSocketPair();
  inputReports_ = netcom_hid_reports_t{};
  inputReports_.output_count = 1;
  inputReports_.output_ids[0] = 1;
  inputReports_.output_counts[0] = kReportBytes - 1;
  inputReports_.numbered = 1;
  toHost_ = std::thread(&SimHidBus::toHost, this);
  fromHost_ = std::thread(&SimHidBus::fromHost, this);
}

int SimHidBus::startOnSocketPair(SimRozir &device, bool paced) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  start(device, sv[0], paced);
  return sv[1];
}

void SimHidBus::unplug() {
  if (wake_ < 0) return;
  uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);
  if (toHost_.joinable()) toHost_.join();
  if (fromHost_.joinable()) fromHost_.join();
  if (node_ >= 0) close(node_);
  node_ = -1;
}

void SimHidBus::stop() {
  unplug();
  if (device_) device_->stop();
  device_ = nullptr;
  if (link_ >= 0) close(link_);
  link_ = -1;
  if (wake_ >= 0) close(wake_);
  wake_ = -1;
}

// One report per slot of a millisecond; a late report starts a new schedule
// rather than sending a burst to catch up.
void SimHidBus::pace(uint64_t *nextSlotUs) {
  if (!paced_) return;
  uint64_t now = now_us();
  if (*nextSlotUs > now) {
    uint64_t wait = *nextSlotUs - now;
    struct timespec t = {(time_t)(wait / 1000000u), (long)(wait % 1000000u) * 1000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
  } else {
    *nextSlotUs = now;
  }
  *nextSlotUs += 1000;
}

void SimHidBus::toHost() {
  std::vector<uint8_t> message(NETCOM_HID_MSG_MAX), report;
  uint64_t slot = 0;
  while (wait_readable(link_, wake_)) {
    ssize_t n = read(link_, message.data(), message.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    const uint8_t *p = message.data();
    size_t left = (size_t)n;
    for (bool first = true;; first = false) {
      long carried = netcom_hid_next_report(&inputReports_, p, left, first, &report);
      pace(&slot);
      if (carried < 0 || netcom_hid_write_all(node_, report.data(), report.size(), wake_) != 0) return;
      reportsToHost++;
      if ((size_t)carried == left) break;
      p += carried;
      left -= (size_t)carried;
    }
  }
}

void SimHidBus::fromHost() {
  netcom_hid_reassembly_t state{};
  uint8_t report[kReportBytes];
  uint64_t slot = 0;
  while (wait_readable(node_, wake_)) {
    pace(&slot);
    ssize_t n = read(node_, report, sizeof report);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    reportsFromHost++;
    if (netcom_hid_reassemble(&state, report, (size_t)n, link_, wake_) < 0) return;
  }
}

}  // namespace rozir_sim
