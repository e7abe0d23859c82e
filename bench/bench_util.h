// What the benchmarks share: wall and CPU clocks, the median of a series and a
// session brought up to its open data session.
#pragma once

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "netcom_session.h"

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// User and system CPU time of this process so far.
inline double cpuSeconds() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + (double)ru.ru_stime.tv_sec +
         ru.ru_stime.tv_usec / 1e6;
}

inline double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Attaches the descriptors, identifies the device and opens the data session.
inline bool connectSession(netcom_session_t *s, int readFd, int writeFd) {
  return s && netcom_session_attach_fds(s, readFd, writeFd) == 0 && netcom_session_identify(s, 2000) == 0 &&
         netcom_session_open_data(s, 5000) == 0;
}

// The machine's own floor for the socket-pair figures, measured in the same run:
// an echo thread answers every `request`-byte message with `answer` bytes, and
// nothing is framed, acknowledged or parsed. A link figure over this baseline says
// what the protocol costs, whatever the machine.
struct SocketPairBaseline {
  double roundTripUs = 0;  // median of 4 bytes down, 4 bytes back
  double bulkKibS = 0;     // 1 MiB of payload in whole 1012-byte records, each answered with 4 bytes
};

namespace bench_detail {
// Reads exactly `n` bytes; false at the end of the stream.
inline bool readAll(int fd, uint8_t *p, size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}
inline bool writeAll(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put <= 0) return false;
    p += put;
    n -= size_t(put);
  }
  return true;
}
}  // namespace bench_detail

inline SocketPairBaseline measureSocketPairBaseline() {
  using namespace bench_detail;
  SocketPairBaseline b;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return b;
  constexpr size_t kRecord = 1012;
  constexpr size_t kTotal = size_t(1) << 20;
  constexpr int kTrips = 5000;
  std::thread echo([fd = sv[1]] {
    std::vector<uint8_t> buf(kRecord);
    // Each message starts with its length, so one thread serves both series.
    uint8_t len[2];
    while (readAll(fd, len, 2)) {
      const size_t n = size_t(len[0]) | size_t(len[1]) << 8;
      if (n > buf.size() || !readAll(fd, buf.data(), n) || !writeAll(fd, buf.data(), 4)) break;
    }
  });
  std::vector<uint8_t> msg(2 + kRecord, 0xA5);
  uint8_t answer[4];
  const auto exchange = [&](size_t n) {
    msg[0] = uint8_t(n);
    msg[1] = uint8_t(n >> 8);
    return writeAll(sv[0], msg.data(), 2 + n) && readAll(sv[0], answer, 4);
  };
  std::vector<double> us;
  bool ok = true;
  for (int i = 0; ok && i < 200 + kTrips; ++i) {
    const auto t0 = Clock::now();
    ok = exchange(4);
    if (i >= 200) us.push_back(seconds(t0, Clock::now()) * 1e6);
  }
  const auto t0 = Clock::now();
  for (size_t sent = 0; ok && sent < kTotal; sent += kRecord - 4) ok = exchange(kRecord);
  const double secs = seconds(t0, Clock::now());
  ::shutdown(sv[0], SHUT_RDWR);
  echo.join();
  ::close(sv[0]);
  ::close(sv[1]);
  if (!ok) return b;
  b.roundTripUs = median(us);
  b.bulkKibS = double(kTotal) / 1024.0 / secs;
  return b;
}
