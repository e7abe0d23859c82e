// Helpers for tests of a device that stops taking the host's bytes: a reader of
// the response channel, as the command side would be, so that only the host's
// output fills; and a destroy that must end, timed.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "netcom_session.h"

namespace rozir_sim {

class ResponseDrain {
 public:
  explicit ResponseDrain(netcom_session_t *s)
      : thread_([this, s] {
          uint8_t buf[NETCOM_REC_BUFFER_SIZE];
          while (!quit_) {
            struct pollfd p = {s->rsp_rd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0 && recv(s->rsp_rd, buf, sizeof buf, MSG_DONTWAIT) == 0) break;
          }
        }) {}
  ~ResponseDrain() { stop(); }
  void stop() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

// Destroys the session and returns how long it took, in milliseconds. A destroy
// still running after hangMs cannot be joined: the test process ends there, failed.
inline long destroyTimed(netcom_session_t *s, int hangMs) {
  const auto t0 = std::chrono::steady_clock::now();
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    netcom_session_destroy(s);
    destroyed = true;
  });
  for (int i = 0; i < hangMs && !destroyed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!destroyed) {
    std::fprintf(stderr, "destroy hangs\n");
    std::fflush(stdout);
    std::_Exit(1);
  }
  destroyer.join();
  return (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace rozir_sim
