#include "sim_hid.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace rozir_sim {

namespace {

// The device's two reports, as its descriptor declares them: 64 bytes after
// the report id, of which the first is the flags byte.
constexpr uint8_t kInputReportId = 1;
constexpr uint8_t kOutputReportId = 2;
constexpr size_t kReportCount = 64;
constexpr size_t kReportBytes = kReportCount + 1;
constexpr size_t kDataPerReport = kReportCount - 1;
constexpr uint8_t kContinues = 0x01;  // continues the previous report's message
constexpr uint8_t kMore = 0x02;       // more reports of this message follow
// The most the host gathers from one message's reports is 4096 bytes: whole
// reports of it.
constexpr size_t kMessageMax = 4096 / kDataPerReport * kDataPerReport;
constexpr uint8_t kSync = 0x55;

uint64_t now_us() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000u + (uint64_t)t.tv_nsec / 1000u;
}

// One packet from a packet node, and when it arrived there (on the clock of
// now_us): the kernel stamps it as it is queued, so the time this thread takes
// to get to it does not count.
ssize_t read_stamped(int fd, uint8_t *buffer, size_t size, uint64_t *arrivedUs) {
  struct iovec io = {buffer, size};
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct timespec))];
  struct msghdr m = {};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  ssize_t n = recvmsg(fd, &m, 0);
  const uint64_t now = now_us();
  *arrivedUs = now;
  if (n < 0) return n;
  for (struct cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    struct timespec stamp, real;
    memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
    clock_gettime(CLOCK_REALTIME, &real);
    const int64_t ageUs = (int64_t)(real.tv_sec - stamp.tv_sec) * 1000000 + (real.tv_nsec - stamp.tv_nsec) / 1000;
    if (ageUs > 0 && (uint64_t)ageUs < now) *arrivedUs = now - (uint64_t)ageUs;
  }
  return n;
}

// Waits for `events` on `fd`; false once the bus is stopping or `fd` failed.
bool wait_for(int fd, short events, int wake) {
  struct pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
  for (;;) {
    int r = poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || p[1].revents) return false;
    if (p[0].revents & events) return true;
    if (p[0].revents) return false;
  }
}

// All of `buffer` to a non-blocking `fd`; a stream node may take a report in parts.
bool write_all(int fd, const uint8_t *buffer, size_t length, int wake) {
  while (length) {
    ssize_t w = write(fd, buffer, length);
    if (w > 0) {
      buffer += w;
      length -= (size_t)w;
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && errno == EAGAIN) {
      if (!wait_for(fd, POLLOUT, wake)) return false;
    } else {
      return false;
    }
  }
  return true;
}

void set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

const Bytes &SimHidBus::reportDescriptor() {
  static const Bytes desc = {0x06, 0x00, 0xFF,                                // usage page: vendor
                             0x09, 0x01, 0xA1, 0x01,                          // application collection
                             0x75, 0x08,                                      // 8-bit fields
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
  int type = 0;
  socklen_t len = sizeof type;
  packets_ = getsockopt(nodeFd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_SEQPACKET;
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  link_ = device.startOnSocketPair();
  // Non-blocking, so that a full channel never keeps a stop request from the threads.
  set_nonblocking(node_);
  set_nonblocking(link_);
  if (packets_) {
    int on = 1;
    setsockopt(node_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  }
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

// One report per slot of a millisecond: a report goes in the first slot at or
// after the time it was ready, and a report ready late starts a new schedule
// rather than sending a burst to catch up. The slots are the bus's, not this
// thread's: a report that was ready in time keeps its slot when the thread gets
// to it late, so the simulator's own scheduling delays are not charged to the
// host. Nothing reaches the other side before its slot.
void SimHidBus::pace(uint64_t *nextSlotUs, uint64_t readyUs) {
  if (!paced_) return;
  const uint64_t slot = std::max(*nextSlotUs, readyUs);
  const uint64_t now = now_us();
  if (slot > now) {
    uint64_t wait = slot - now;
    struct timespec t = {(time_t)(wait / 1000000u), (long)(wait % 1000000u) * 1000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
  }
  *nextSlotUs = slot + 1000;
}

// One message: 63 bytes per input report, the more-follow flag on every report
// but the last, the continuation flag on every report but the first, and zeros
// after the message's end. False once a report could not be written.
bool SimHidBus::sendMessage(const uint8_t *message, size_t n, uint64_t *slot) {
  // Every report of the message is ready once the message is.
  const uint64_t ready = now_us();
  size_t at = 0;
  uint8_t flags = 0;
  do {
    size_t left = n - at;
    bool last = left <= kDataPerReport;
    size_t carried = last ? left : kDataPerReport;
    uint8_t report[kReportBytes] = {};
    report[0] = kInputReportId;
    report[1] = last ? flags : (uint8_t)(flags | kMore);
    memcpy(report + 2, message + at, carried);
    at += carried;
    flags = kContinues;
    pace(slot, ready);
    // Counted before it leaves: once the host has it, the count includes it.
    reportsToHost++;
    if (!write_all(node_, report, sizeof report, wake_)) return false;
  } while (at < n);
  return true;
}

// The device's USB side sends its link's frames whole: as many to a message as
// fit, and one longer than a message in full messages and then its rest. Bytes
// that begin no frame go on as they are. What is sent leaves `pending`; a frame
// whose bytes have not all come stays (`owed`: what is still to send of a long
// frame whose first messages went).
bool SimHidBus::sendFrames(Bytes *pending, size_t *owed, uint64_t *slot) {
  const Bytes &b = *pending;
  Bytes message;
  size_t pos = 0;
  bool ok = true;
  const auto flush = [&] {
    if (!message.empty()) ok = ok && sendMessage(message.data(), message.size(), slot);
    message.clear();
  };
  while (ok && pos < b.size()) {
    const size_t avail = b.size() - pos;
    if (*owed > kMessageMax) {
      if (avail < kMessageMax) break;
      ok = sendMessage(b.data() + pos, kMessageMax, slot);
      pos += kMessageMax;
      *owed -= kMessageMax;
      continue;
    }
    if (*owed > 0) {
      if (avail < *owed) break;
      message.assign(b.begin() + (long)pos, b.begin() + (long)(pos + *owed));
      pos += *owed;
      *owed = 0;
      continue;
    }
    if (b[pos] != kSync) {
      message.push_back(b[pos++]);
      continue;
    }
    if (avail < 2 || (b[pos + 1] == 0 && avail < 4)) break;
    const size_t total = b[pos + 1] != 0 ? b[pos + 1] + 3u : ((size_t)b[pos + 2] << 8 | b[pos + 3]) + 5u;
    if (total > kMessageMax) {
      flush();
      *owed = total;
      continue;
    }
    if (avail < total) break;
    if (message.size() + total > kMessageMax) flush();
    message.insert(message.end(), b.begin() + (long)pos, b.begin() + (long)(pos + total));
    pos += total;
  }
  flush();
  pending->erase(pending->begin(), pending->begin() + (long)pos);
  return ok;
}

void SimHidBus::toHost() {
  Bytes chunk(kMessageMax), pending;
  size_t owed = 0;
  uint64_t slot = 0;
  while (wait_for(link_, POLLIN, wake_)) {
    ssize_t n = read(link_, chunk.data(), chunk.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    pending.insert(pending.end(), chunk.begin(), chunk.begin() + n);
    if (!sendFrames(&pending, &owed, &slot)) return;
  }
}

// Takes one output report as the device does; true while the bus goes on.
bool SimHidBus::takeReport(Gather *g, const uint8_t *report, size_t length) {
  reportsFromHost++;
  if (length != kReportBytes || report[0] != kOutputReportId || (report[1] & ~(kContinues | kMore))) {
    malformedReports++;
    return true;
  }
  bool continues = report[1] & kContinues;
  if (continues != g->moreAnnounced) malformedReports++;
  if (!continues) g->fill = 0;
  if (g->fill + kDataPerReport > kMessageMax) {
    malformedReports++;
    g->fill = 0;
    g->moreAnnounced = false;
    return true;
  }
  memcpy(g->message + g->fill, report + 2, kDataPerReport);
  g->fill += kDataPerReport;
  g->moreAnnounced = report[1] & kMore;
  if (g->moreAnnounced) return true;
  size_t fill = g->fill;
  g->fill = 0;
  // The message goes to the device's link in one piece, padding included: its
  // receiver skips the zeros after a frame.
  return write_all(link_, g->message, fill, wake_);
}

void SimHidBus::fromHost() {
  Gather g;
  uint8_t buffer[kMessageMax];
  size_t have = 0;  // bytes of a report gathered so far from a stream node
  uint64_t slot = 0;
  while (wait_for(node_, POLLIN, wake_)) {
    // A packet node delivers one report per read, whatever its size; a stream
    // node delivers bytes, which come in reports of the one fixed size.
    size_t want = packets_ ? sizeof buffer : kReportBytes - have;
    uint64_t ready = 0;
    ssize_t n = packets_ ? read_stamped(node_, buffer, want, &ready) : read(node_, buffer + have, want);
    if (!packets_) ready = now_us();
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    if (!packets_) {
      have += (size_t)n;
      if (have < kReportBytes) continue;
      have = 0;
      n = (ssize_t)kReportBytes;
    }
    pace(&slot, ready);
    if (!takeReport(&g, buffer, (size_t)n)) return;
  }
}

}  // namespace rozir_sim
