#include "netw_lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <system_error>
#include <thread>
#include <utility>

namespace {

std::vector<uint32_t> resolve(const std::string &name) {
  addrinfo hints{};
  // The device reaches its server over IPv4 only.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *list = nullptr;
  std::vector<uint32_t> addresses;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return addresses;
  for (const addrinfo *a = list; a; a = a->ai_next)
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in))
      addresses.push_back(reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(list);
  return addresses;
}

}  // namespace

std::shared_ptr<NetwLookup> NetwLookup::start(const std::string &name) {
  std::shared_ptr<NetwLookup> lookup(new NetwLookup);
  try {
    // The thread owns its copy of the name and a share of the answer, nothing
    // else: it may outlive whoever asked, up to the process's end.
    std::thread([lookup, name] { lookup->answer(resolve(name)); }).detach();
  } catch (const std::system_error &) {
    return nullptr;
  }
  return lookup;
}

std::vector<uint32_t> NetwLookup::waitFor(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait_for(lock, wait, [this] { return answered || abandoned; });
  return answered && !abandoned ? found : std::vector<uint32_t>{};
}

void NetwLookup::whenAnswered(std::function<void()> notify) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (abandoned) return;
    if (!answered) {
      notice = std::move(notify);
      return;
    }
  }
  notify();
}

std::vector<uint32_t> NetwLookup::addresses() { return waitFor(std::chrono::milliseconds(0)); }

void NetwLookup::abandon() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    abandoned = true;
    notice = nullptr;
  }
  changed.notify_all();
}

void NetwLookup::answer(std::vector<uint32_t> addresses) {
  std::lock_guard<std::mutex> lock(mutex);
  found = std::move(addresses);
  answered = true;
  changed.notify_all();
  // Under the lock, so that abandon() cannot return while the notice still
  // runs: whatever the notice refers to may go right after it.
  if (notice) std::exchange(notice, nullptr)();
}
