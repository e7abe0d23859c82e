/*
 * Moves the test process into network and mount namespaces of its own and brings up their
 * loopback. It binds a UDP socket on port 53 at 127.0.0.i for each name server, never reading from
 * them, then bind-mounts a temporary resolver configuration naming them over /etc/resolv.conf. The
 * sockets stay open in silentServers for the rest of the process, and aQuestionArrived polls them.
 */
#include "SilentNameServers.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool loopbackUp() {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq req{};
  std::strcpy(req.ifr_name, "lo");
  // The comma operator sets IFF_UP and writes the flags back only after they were read
  // successfully.
  const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &req) == 0 &&
                  (req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP), ioctl(s, SIOCSIFFLAGS, &req) == 0);
  if (s >= 0) close(s);
  return up;
}

std::vector<int> silentServers;

// Bound and never read, for the rest of the process: the questions are taken
// and no refusal comes back.
bool silentServerAt(uint32_t address) {
  const int server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  at.sin_addr.s_addr = htonl(address);
  if (server < 0 || bind(server, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) return false;
  silentServers.push_back(server);
  return true;
}

bool resolverConfigured(const std::string &config) {
  char path[] = "/tmp/rozir-resolv-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  const bool written = write(fd, config.data(), config.size()) == ssize_t(config.size());
  close(fd);
  // The bind mount holds the file itself, so unlinking its temporary name afterwards keeps the
  // mounted contents in place.
  const bool mounted = written && mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  unlink(path);
  return mounted;
}

}  // namespace

bool enterSilentNameServers(int servers, const char *options) {
  // Without privilege the first unshare fails; a new user namespace grants the rights to make the
  // other two inside it.
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0)
    return false;
  // Private propagation keeps the bind mount over resolv.conf inside this namespace, away from the
  // rest of the system.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !loopbackUp()) return false;
  std::string config;
  for (int i = 1; i <= servers; ++i) {
    if (!silentServerAt(INADDR_LOOPBACK - 1 + uint32_t(i))) return false;
    config += "nameserver 127.0.0." + std::to_string(i) + "\n";
  }
  if (options && *options) config += std::string("options ") + options + "\n";
  return resolverConfigured(config);
}

bool aQuestionArrived() {
  std::vector<pollfd> waiting;
  for (const int s : silentServers) waiting.push_back({s, POLLIN, 0});
  // A timeout of 0 makes this a check that never blocks: a datagram waiting at any server is
  // enough.
  return poll(waiting.data(), waiting.size(), 0) > 0;
}

bool routeIntoTheVoid(const char *address) {
  rtentry route{};
  auto *destination = reinterpret_cast<sockaddr_in *>(&route.rt_dst);
  destination->sin_family = AF_INET;
  if (inet_pton(AF_INET, address, &destination->sin_addr) != 1) return false;
  reinterpret_cast<sockaddr_in *>(&route.rt_genmask)->sin_family = AF_INET;
  // An all-ones mask with RTF_HOST makes the route match only that one address, sent out through
  // lo.
  reinterpret_cast<sockaddr_in *>(&route.rt_genmask)->sin_addr.s_addr = INADDR_BROADCAST;
  route.rt_flags = RTF_UP | RTF_HOST;
  char device[] = "lo";
  route.rt_dev = device;
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const bool added = s >= 0 && ioctl(s, SIOCADDRT, &route) == 0;
  if (s >= 0) close(s);
  return added;
}
