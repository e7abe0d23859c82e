// A session without a link: the test stands where the pump would, queues the reply
// records before a command runs and reads back the request records it wrote.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "netcom_cmd.h"
#include "netcom_session.h"

using Bytes = std::vector<uint8_t>;

inline Bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

inline Bytes text(const char *t) { return Bytes(t, t + std::strlen(t)); }

inline Bytes record(uint16_t type, const Bytes &payload = {}) {
  Bytes r = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(payload.size()),
             static_cast<uint8_t>(payload.size() >> 8)};
  r.insert(r.end(), payload.begin(), payload.end());
  return r;
}

inline Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Answers requests on its own thread for tests that run many transactions. The
// handler returns the reply records for one request (none, one or several).
class Responder {
 public:
  using Handler = std::function<std::vector<Bytes>(const Bytes &request)>;
  Responder(netcom_session_t *s, Handler h) : s_(s), handler_(std::move(h)), thread_([this] { run(); }) {}
  ~Responder() {
    quit_ = true;
    thread_.join();
  }
  size_t requests() const { return count_; }

 private:
  void run() {
    uint8_t buf[2048];
    while (!quit_) {
      pollfd p = {s_->req_rd, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      const ssize_t n = read(s_->req_rd, buf, sizeof buf);
      if (n <= 0) continue;
      ++count_;
      for (const Bytes &r : handler_(Bytes(buf, buf + n)))
        if (write(s_->rsp_wr, r.data(), r.size()) != static_cast<ssize_t>(r.size())) return;
    }
  }
  netcom_session_t *s_;
  Handler handler_;
  std::atomic<bool> quit_{false};
  std::atomic<size_t> count_{0};
  std::thread thread_;
};

class CmdFake : public ::testing::Test {
 protected:
  netcom_session_t *s = nullptr;

  void SetUp() override {
    s = netcom_session_create();
    ASSERT_NE(s, nullptr);
    fcntl(s->req_rd, F_SETFL, fcntl(s->req_rd, F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override { netcom_session_destroy(s); }

  // Queues bytes as one record of the response channel.
  void replyRaw(const Bytes &bytes) {
    ASSERT_EQ(write(s->rsp_wr, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void reply(uint16_t type, const Bytes &payload = {}) { replyRaw(record(type, payload)); }
  void replyStatus(uint16_t type, int32_t status) { reply(type, le32(static_cast<uint32_t>(status))); }

  // The pump has ended: every later read sees end of file.
  void endPump() {
    close(s->rsp_wr);
    s->rsp_wr = -1;
  }

  // Every request written since the last call, one record each.
  std::vector<Bytes> sent() {
    std::vector<Bytes> out;
    uint8_t buf[2048];
    for (;;) {
      const ssize_t n = read(s->req_rd, buf, sizeof buf);
      if (n <= 0) break;
      out.emplace_back(buf, buf + n);
    }
    return out;
  }

  // The one request written since the last call.
  Bytes sentOne() {
    std::vector<Bytes> all = sent();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Bytes() : all.front();
  }

  // Whether a record is still waiting in the response channel.
  bool repliesLeft() {
    char b;
    return recv(s->rsp_rd, &b, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
};
