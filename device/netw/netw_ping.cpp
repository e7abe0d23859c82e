/*
 * Decides whether an IPv4 address is taken by sending one ICMP echo on an unprivileged datagram
 * ping socket and then, if it is answered, looking the address up in the ARP table.
 * netw_address_in_use turns the echo outcome into the probe results of the candidate walk. A
 * refused socket stops the whole search, silence means the address is free, and an answer means it
 * is in use only when the ARP file lists the address. The kernel replaces the request's identifier
 * with the socket's port, so replies are matched against that port, read back by getsockname.
 */
#include "netw_ping.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "netw_host.h"

namespace {

enum { ICMP_ECHO_REPLY = 0, ICMP_ECHO_REQUEST = 8, ICMP_HEADER_SIZE = 8, ECHO_RECEIVE_SIZE = 256 };

// Closes the descriptor on every return path of netw_icmp_echo; copying is deleted so it is closed
// exactly once.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool wait_for(int fd, short events, int wait_ms) {
  pollfd p{fd, events, 0};
  int rc;
  // Retries a poll that a signal interrupted; each retry waits the full wait_ms again.
  do rc = ::poll(&p, 1, wait_ms);
  while (rc < 0 && errno == EINTR);
  // False on time-out, on a poll error, or when only other events such as POLLERR arrived.
  return rc > 0 && (p.revents & events) != 0;
}

}  // namespace

uint16_t netw_icmp_checksum(const uint8_t *data, size_t len) {
  uint32_t sum = 0;
  // Sums big-endian 16-bit words and pads an odd last byte with a zero low byte. Carries are then
  // folded: for example, 0x1fffe becomes 0xffff, whose complement is 0.
  for (size_t i = 0; i + 1 < len; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (len % 2 != 0) sum += static_cast<uint32_t>(data[len - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void netw_build_echo_request(uint8_t (&message)[NETW_ECHO_SIZE], uint16_t identifier) {
  std::memset(message, 0, sizeof message);
  message[0] = ICMP_ECHO_REQUEST;
  std::memcpy(message + 4, &identifier, 2);
  message[7] = 1;  // sequence number 1, big-endian
  // The checksum field is still zero here, as the checksum must be computed with that field
  // zeroed.
  const uint16_t sum = netw_icmp_checksum(message, sizeof message);
  message[2] = static_cast<uint8_t>(sum >> 8);
  message[3] = static_cast<uint8_t>(sum);
}

bool netw_is_echo_reply(const uint8_t *datagram, size_t len, uint16_t identifier) {
  if (datagram == nullptr || len < ICMP_HEADER_SIZE) return false;
  if (datagram[0] != ICMP_ECHO_REPLY) return false;
  uint16_t got;
  std::memcpy(&got, datagram + 4, 2);
  // Compares only the identifier, as raw network-order bytes; the sequence number and checksum are
  // not checked.
  return got == identifier;
}

netw_echo_result_t netw_icmp_echo(uint32_t address, int wait_ms) {
  Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (sock.get() < 0) {
    // These errors mean the process may not open ping sockets at all, so the caller stops probing;
    // any other error affects this one attempt only.
    if (errno == EACCES || errno == EPERM || errno == EPROTONOSUPPORT) {
      std::fprintf(stderr,
                   "cannot probe addresses: the system refuses ICMP echo sockets to this process (%s); "
                   "its group must lie in net.ipv4.ping_group_range\n",
                   std::strerror(errno));
      return NETW_ECHO_REFUSED;
    }
    std::perror("sendmsg");
    return NETW_ECHO_SILENT;
  }

  uint8_t request[NETW_ECHO_SIZE];
  netw_build_echo_request(request, htons(static_cast<uint16_t>(::getpid() & 0xffff)));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  iovec iov{request, sizeof request};
  msghdr msg{};
  msg.msg_name = &to;
  msg.msg_namelen = sizeof to;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  for (;;) {
    if (::sendmsg(sock.get(), &msg, 0) >= 0) break;
    // A fresh socket's queue frees up at once; wait for room rather than spin.
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(sock.get(), POLLOUT, wait_ms)) continue;
    if (errno != EINTR) {
      std::perror("sendmsg");
      return NETW_ECHO_SILENT;
    }
  }

  // The kernel replaces the identifier with the socket's port; replies carry that.
  sockaddr_in local{};
  socklen_t local_len = sizeof local;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr *>(&local), &local_len) != 0) return NETW_ECHO_SILENT;

  // Only one datagram is read. If the first one to arrive is not the matching reply, the echo
  // counts as silent.
  if (!wait_for(sock.get(), POLLIN | POLLPRI, wait_ms)) return NETW_ECHO_SILENT;
  uint8_t reply[ECHO_RECEIVE_SIZE];
  const ssize_t got = ::recv(sock.get(), reply, sizeof reply, 0);
  if (got < 0 || !netw_is_echo_reply(reply, static_cast<size_t>(got), local.sin_port)) return NETW_ECHO_SILENT;
  return NETW_ECHO_ANSWERED;
}

int netw_arp_holds(const std::string &arp_path, uint32_t address) {
  std::ifstream file(arp_path);
  if (!file) return -1;
  std::string line;
  std::getline(file, line);  // column titles
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string ip;
    in_addr entry{};
    // Only the first column is compared, whatever the entry's flags; lines with an unparsable
    // address are skipped.
    if (words >> ip && inet_pton(AF_INET, ip.c_str(), &entry) == 1 && entry.s_addr == address) return 0;
  }
  return -1;
}

int netw_address_in_use(const uint32_t *own, const uint32_t *candidate) {
  (void)own;
  // A null candidate counts as free rather than as an error.
  if (candidate == nullptr) return NETW_NOT_IN_USE;
  switch (netw_icmp_echo(*candidate, NETW_ECHO_WAIT_MS)) {
    case NETW_ECHO_ANSWERED:
      break;
    case NETW_ECHO_REFUSED:
      return NETW_PROBE_REFUSED;
    case NETW_ECHO_SILENT:
      return NETW_NOT_IN_USE;
  }
  // An echo answer alone is not enough; the address must also be listed in the ARP table to count
  // as in use.
  return netw_arp_holds(netw_host_sources().arp_path, *candidate) == 0 ? NETW_IN_USE : NETW_NOT_IN_USE;
}
