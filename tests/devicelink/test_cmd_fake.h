// A session without a link: the test stands where the pump would, stages the reply
// records before a command runs and reads back the request records it wrote. A
// transaction drops what waits in the response channel before it sends, so staged
// replies enter the channel only once a request has arrived, as a device's would;
// records that answer no request (a scan's stream, coupling events) go in at once.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Bytes.h"
#include "TextBytes.h"
#include "netcom_cmd.h"
#include "netcom_cmd_txn.h"
#include "netcom_session.h"

inline Bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// While a Responder answers, the fixture leaves the request channel to it.
inline std::atomic<int> g_responders{0};

// Answers requests on its own thread for tests that run many transactions. The
// handler returns the reply records for one request (none, one or several); an
// empty one ends the pump there.
class Responder {
 public:
  using Handler = std::function<std::vector<Bytes>(const Bytes &request)>;
  Responder(netcom_session_t *s, Handler h) : s_(s), handler_(std::move(h)) {
    ++g_responders;
    thread_ = std::thread([this] { run(); });
  }
  ~Responder() {
    quit_ = true;
    thread_.join();
    --g_responders;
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
      for (const Bytes &r : handler_(Bytes(buf, buf + n))) {
        // An empty record stands for the end of the pump.
        if (r.empty()) {
          close(s_->rsp_wr);
          s_->rsp_wr = -1;
          return;
        }
        if (write(s_->rsp_wr, r.data(), r.size()) != static_cast<ssize_t>(r.size())) return;
      }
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
  // Records go into the response channel at once instead of waiting for a request.
  bool immediate = false;

  void SetUp() override {
    s = netcom_session_create();
    ASSERT_NE(s, nullptr);
    fcntl(s->req_rd, F_SETFL, fcntl(s->req_rd, F_GETFL) | O_NONBLOCK);
    device_ = std::thread([this] { run(); });
  }
  void TearDown() override {
    quit_ = true;
    device_.join();
    netcom_session_destroy(s);
  }

  // Stages bytes as one record of the response channel: the answer to one request,
  // released when that request arrives (each request takes the next answer).
  void replyRaw(const Bytes &bytes) { stage(bytes, false); }
  void reply(uint16_t type, const Bytes &payload = {}) { replyRaw(record(type, payload)); }
  // One more record behind the answer staged last, sent with it.
  void alsoRaw(const Bytes &bytes) { stage(bytes, true); }
  void also(uint16_t type, const Bytes &payload = {}) { alsoRaw(record(type, payload)); }
  void replyStatus(uint16_t type, int32_t status) { reply(type, le32(static_cast<uint32_t>(status))); }
  // The pump ends right behind the answer staged last: a command still waiting for
  // its reply then reads end of file.
  void alsoEndPump() { stage(Bytes(), true); }

  // The pump has ended: every later read sees end of file.
  void endPump() {
    std::lock_guard<std::mutex> lock(mu_);
    close(s->rsp_wr);
    s->rsp_wr = -1;
  }

  // Every request written since the last call, one record each.
  std::vector<Bytes> sent() {
    // A command that reads no reply returns before the device side has taken its
    // request; wait until it has.
    for (int i = 0; i < 2000; ++i) {
      pollfd p = {s->req_rd, POLLIN, 0};
      if (poll(&p, 1, 0) == 0 && !busy_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Bytes> out;
    out.swap(requests_);
    return out;
  }

  // The one request written since the last call.
  Bytes sentOne() {
    std::vector<Bytes> all = sent();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Bytes() : all.front();
  }

  // Whether a record is still waiting in the response channel or staged.
  bool repliesLeft() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!staged_.empty()) return true;
    }
    char b;
    return recv(s->rsp_rd, &b, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

 private:
  void stage(const Bytes &bytes, bool withLast) {
    std::lock_guard<std::mutex> lock(mu_);
    if (immediate && bytes.empty()) {
      close(s->rsp_wr);
      s->rsp_wr = -1;
    } else if (immediate) {
      ASSERT_EQ(write(s->rsp_wr, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    } else if (withLast && !staged_.empty()) {
      staged_.back().push_back(bytes);
    } else {
      staged_.push_back({bytes});
    }
  }

  // The device side: takes each request and releases the staged replies.
  void run() {
    uint8_t buf[2048];
    while (!quit_) {
      pollfd p = {s->req_rd, POLLIN, 0};
      if (poll(&p, 1, 2) <= 0 || g_responders > 0) continue;
      busy_ = true;
      const ssize_t n = read(s->req_rd, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.emplace_back(buf, buf + n);
        if (!staged_.empty()) {
          for (const Bytes &r : staged_.front()) {
            if (r.empty() && s->rsp_wr >= 0) {
              close(s->rsp_wr);
              s->rsp_wr = -1;
            }
            if (s->rsp_wr < 0 || write(s->rsp_wr, r.data(), r.size()) != static_cast<ssize_t>(r.size())) break;
          }
          staged_.pop_front();
        }
      }
      busy_ = false;
    }
  }

  std::mutex mu_;
  std::deque<std::vector<Bytes>> staged_;
  std::vector<Bytes> requests_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> busy_{false};
  std::thread device_;
};
