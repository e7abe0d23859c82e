// A host name look-up by the system's resolver that its caller can stop waiting
// for. The resolver's own time-outs and retries (resolv.conf) can add up to far
// more than a caller's wait, and the system's look-up cannot be cancelled: so it
// runs on a thread of its own that nobody joins, holding only the shared answer,
// and a caller that gives up simply leaves. Nothing in the program waits for it,
// neither an object's destruction nor the process's end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NetwLookup {
 public:
  // Starts looking up the IPv4 addresses of `name`. Null when no thread could be
  // started: the name then counts as unanswered.
  static std::shared_ptr<NetwLookup> start(const std::string &name);

  // Waits until the answer came, the wait is over or the look-up was abandoned;
  // returns the addresses found (network byte order), empty in the other cases
  // and when the resolver found none.
  std::vector<uint32_t> waitFor(std::chrono::milliseconds wait);
  // For a caller that must not block: `notify` runs once the answer is in, on
  // the resolver's thread (at once, on the caller's, when it already is), unless
  // the look-up was abandoned first. It must only hand the news on, such as by a
  // queued call; `addresses()` then gives the answer.
  void whenAnswered(std::function<void()> notify);
  std::vector<uint32_t> addresses();
  // From any thread: every wait, present and future, returns at once, and no
  // notice runs any more (one running meanwhile has ended when this returns).
  void abandon();

 private:
  NetwLookup() = default;
  void answer(std::vector<uint32_t> addresses);

  std::mutex mutex;
  std::condition_variable changed;
  bool answered = false;
  bool abandoned = false;
  std::vector<uint32_t> found;
  std::function<void()> notice;
};
