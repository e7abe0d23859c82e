// What the benchmarks share: wall and CPU clocks, the median of a series and a
// session brought up to its open data session.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "netcom_session.h"

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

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
