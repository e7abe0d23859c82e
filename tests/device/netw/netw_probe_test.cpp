/*
 * Tests the free-address search and the probes it uses: private-range classification, the walk of
 * candidates above the device's own address within its subnet, the ICMP echo message's layout,
 * checksum and reply recognition, ARP table lookup, and real echoes sent inside a private network
 * namespace. The search tests pass a probe lambda that answers from a set of addresses in use and
 * records every candidate, so the tests can check both the result and the order of the walk. The
 * echo tests run in a forked child, so namespace and sysctl changes never reach the test process.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>

#include "netw_candidates.h"
#include "netw_fixture.h"
#include "netw_ping.h"

namespace {

// The inverse of ip(): takes a network-order word and returns its dotted text.
std::string dotted(uint32_t a) {
  char text[INET_ADDRSTRLEN];
  in_addr in{a};
  return inet_ntop(AF_INET, &in, text, sizeof text);
}

TEST(PrivateNetwork, Ranges) {
  const struct {
    const char *address;
    bool isPrivate;
  } cases[] = {
      {"10.0.0.0", true},      {"10.255.255.254", true}, {"9.255.255.255", false}, {"11.0.0.1", false},
      {"172.15.255.1", false}, {"172.16.0.1", true},     {"172.31.255.1", true},   {"172.32.0.5", false},
      {"192.168.0.1", true},   {"192.169.0.1", false},   {"191.168.0.1", false},   {"0.0.0.0", false},
      {"8.8.8.8", false},      {"168.192.1.1", false},
  };
  for (const auto &c : cases) EXPECT_EQ(netw_is_private(ip(c.address)), c.isPrivate) << c.address;
}

struct SearchCase {
  const char *own;
  const char *netmask;
  std::set<std::string> inUse;
  const char *found;                    // 0.0.0.0: none
  std::vector<std::string> probedHead;  // the first candidates, in order
};

class FreeAddressSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(FreeAddressSearch, WalksCandidatesInOrder) {
  const SearchCase &c = GetParam();
  std::vector<std::string> probed;
  const uint32_t own = ip(c.own);
  // The probe receives pointers to the own address and to the candidate; the own address must
  // arrive unchanged on every call.
  const uint32_t result = netw_find_free_address(own, ip(c.netmask), [&](const uint32_t *o, const uint32_t *cand) {
    EXPECT_EQ(*o, own);
    probed.push_back(dotted(*cand));
    // 0 marks the candidate as in use, -1 as free, the first free one ending the search.
    return c.inUse.count(probed.back()) != 0 ? 0 : -1;
  });
  EXPECT_EQ(dotted(result), c.found);
  ASSERT_GE(probed.size(), c.probedHead.size());
  EXPECT_EQ(std::vector<std::string>(probed.begin(), probed.begin() + c.probedHead.size()), c.probedHead);
  const uint32_t hostBits = ~ntohl(ip(c.netmask));
  for (const std::string &p : probed) {
    // No candidate ends in .255, even in subnets larger than /24 where such an address would be a
    // valid host.
    EXPECT_NE(p.substr(p.size() - 4), ".255") << p;
    // Neither the subnet's own address nor its broadcast address is a host's.
    const uint32_t host = ntohl(ip(p.c_str())) & hostBits;
    EXPECT_NE(host, 0u) << p;
    EXPECT_NE(host, hostBits) << p;
    // The walk only climbs: every candidate lies above the own address.
    EXPECT_EQ(ntohl(ip(p.c_str())) > ntohl(own), true) << p;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Walks, FreeAddressSearch,
    testing::Values(SearchCase{"192.168.1.250", "255.255.255.0", {}, "192.168.1.251", {"192.168.1.251"}},
                    SearchCase{"192.168.1.250",
                               "255.255.255.0",
                               {"192.168.1.251", "192.168.1.252", "192.168.1.253", "192.168.1.254"},
                               "0.0.0.0",
                               {"192.168.1.251", "192.168.1.252", "192.168.1.253", "192.168.1.254"}},
                    SearchCase{"192.168.1.253", "255.255.255.0", {"192.168.1.254"}, "0.0.0.0", {"192.168.1.254"}},
                    SearchCase{"10.0.0.254", "255.0.0.0", {"10.0.1.0"}, "10.0.2.0", {"10.0.1.0", "10.0.2.0"}},
                    SearchCase{"10.0.0.255", "255.0.0.0", {}, "10.0.1.0", {"10.0.1.0"}},
                    SearchCase{"10.0.254.254", "255.0.0.0", {}, "10.1.0.0", {"10.1.0.0"}},
                    SearchCase{"192.168.1.252",
                               "255.255.0.0",
                               {"192.168.1.253", "192.168.1.254", "192.168.2.0", "192.168.3.0"},
                               "192.168.4.0",
                               {"192.168.1.253", "192.168.1.254", "192.168.2.0", "192.168.3.0", "192.168.4.0"}},
                    SearchCase{"172.16.5.1", "255.240.0.0", {"172.16.5.2"}, "172.16.5.3", {"172.16.5.2", "172.16.5.3"}},
                    // Subnets smaller than /24 end below .255: their broadcast address is
                    // skipped, and the next candidate lies outside.
                    SearchCase{"192.168.1.2",
                               "255.255.255.248",
                               {"192.168.1.3", "192.168.1.4", "192.168.1.5", "192.168.1.6"},
                               "0.0.0.0",
                               {"192.168.1.3", "192.168.1.4", "192.168.1.5", "192.168.1.6"}},
                    SearchCase{"192.168.1.125", "255.255.255.128", {"192.168.1.126"}, "0.0.0.0", {"192.168.1.126"}}));

TEST(FreeAddressSearch, HigherOctetWalksToItsEndThenStops) {
  // Everything taken in a /16: the third octet climbs to 254, never to 255, and the
  // carry into the second octet leaves the subnet.
  std::vector<uint32_t> probed;
  EXPECT_EQ(netw_find_free_address(ip("192.168.1.252"), ip("255.255.0.0"),
                                   [&](const uint32_t *, const uint32_t *cand) {
                                     probed.push_back(*cand);
                                     return 0;
                                   }),
            0u);
  // Two probes for .253 and .254, then one per third octet from 2 to 254, each with a last octet
  // of 0.
  ASSERT_EQ(probed.size(), 2u + 253u);
  EXPECT_EQ(dotted(probed.back()), "192.168.254.0");
}

TEST(FreeAddressSearch, RefusedProbeEndsTheSearchWithoutAnAddress) {
  // A refused probe knows nothing about its candidate: the walk must not take it,
  // nor any later one, for free.
  const struct {
    const char *what;
    std::set<std::string> inUse;
    std::vector<std::string> probed;
  } cases[] = {
      {"refused at the first candidate", {}, {"192.168.1.11"}},
      {"refused after taken neighbours",
       {"192.168.1.11", "192.168.1.12"},
       {"192.168.1.11", "192.168.1.12", "192.168.1.13"}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> probed;
    const uint32_t result =
        netw_find_free_address(ip("192.168.1.10"), ip("255.255.255.0"), [&](const uint32_t *, const uint32_t *cand) {
          probed.push_back(dotted(*cand));
          // The lambda returns int, so both enum values are cast to it.
          if (c.inUse.count(probed.back()) != 0) return static_cast<int>(NETW_IN_USE);
          return static_cast<int>(NETW_PROBE_REFUSED);
        });
    EXPECT_EQ(dotted(result), "0.0.0.0") << c.what;
    EXPECT_EQ(probed, c.probed) << c.what;
  }
}

TEST(FreeAddressSearch, CarryPastTheFirstOctetEndsTheWalk) {
  // Each octet is already at its cap of 254, so the next step would have to carry past the first
  // octet.
  netw_candidate_walk_t walk = netw_candidate_walk_start(ip("254.254.254.254"));
  EXPECT_EQ(netw_next_candidate(&walk), -1);
  walk = netw_candidate_walk_start(ip("253.254.254.254"));
  ASSERT_EQ(netw_next_candidate(&walk), 0);
  // current is kept in host order, hence the htonl before printing.
  EXPECT_EQ(dotted(htonl(walk.current)), "254.0.0.0");
}

// Type 8 and code 0 lead, the identifier sits in bytes 4 and 5 in the byte order it was passed,
// the sequence number is 1 and every payload byte is zero.
TEST(EchoMessage, RequestIsWellFormed) {
  uint8_t m[NETW_ECHO_SIZE];
  netw_build_echo_request(m, htons(0x1234));
  EXPECT_EQ(m[0], 8);
  EXPECT_EQ(m[1], 0);
  EXPECT_EQ(m[4], 0x12);
  EXPECT_EQ(m[5], 0x34);
  EXPECT_EQ(m[6], 0);
  EXPECT_EQ(m[7], 1);
  for (size_t i = 8; i < sizeof m; ++i) ASSERT_EQ(m[i], 0) << i;
  // A message carrying its own checksum sums to zero.
  EXPECT_EQ(netw_icmp_checksum(m, sizeof m), 0);
}

// A lone trailing byte counts as the high half of a word padded with zero: 0x0100, whose
// complement is 0xFEFF.
TEST(EchoMessage, ChecksumKnownValues) {
  const uint8_t rfc[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  EXPECT_EQ(netw_icmp_checksum(rfc, sizeof rfc), 0x220d);
  const uint8_t odd[] = {0x01};
  EXPECT_EQ(netw_icmp_checksum(odd, sizeof odd), 0xfeff);
}

// Only a message of at least 8 bytes with type 0 and the matching identifier counts; requests,
// error messages and a message with an IPv4 header in front are all rejected.
TEST(EchoMessage, ReplyRecognition) {
  const uint16_t id = htons(0xbeef);
  uint8_t reply[16] = {0, 0, 0, 0, 0xbe, 0xef, 0, 1};
  uint8_t otherId[16] = {0, 0, 0, 0, 0xbe, 0xee, 0, 1};
  uint8_t request[16] = {8, 0, 0, 0, 0xbe, 0xef, 0, 1};
  uint8_t unreachable[16] = {3, 1, 0, 0, 0xbe, 0xef, 0, 1};
  // An IPv4 header in front (as a raw socket would deliver) is not a ping-socket reply.
  uint8_t withIpHeader[28] = {0x45, 0, 0, 28, 0, 0, 0, 0, 64, 1};
  const struct {
    const char *what;
    const uint8_t *data;
    size_t len;
    bool ok;
  } cases[] = {
      {"reply", reply, 8, true},
      {"reply with data", reply, sizeof reply, true},
      {"short", reply, 7, false},
      {"other identifier", otherId, sizeof otherId, false},
      {"request", request, sizeof request, false},
      {"error message", unreachable, sizeof unreachable, false},
      {"IP header first", withIpHeader, sizeof withIpHeader, false},
      {"nothing", nullptr, 0, false},
  };
  for (const auto &c : cases) EXPECT_EQ(netw_is_echo_reply(c.data, c.len, id), c.ok) << c.what;
}

TEST(ArpTable, HoldsOnlyListedAddresses) {
  NetwFixtureFiles files;
  files.write("arp",
              "IP address       HW type     Flags       HW address            Mask     Device\n"
              "192.168.1.1      0x1         0x2         0a:11:22:33:44:55     *        wlo1\n"
              "192.168.1.40     0x1         0x2         0a:11:22:33:44:66     *        wlo1\n");
  EXPECT_EQ(netw_arp_holds(files.path("arp"), ip("192.168.1.40")), 0);
  EXPECT_EQ(netw_arp_holds(files.path("arp"), ip("192.168.1.1")), 0);
  EXPECT_EQ(netw_arp_holds(files.path("arp"), ip("192.168.1.4")), -1);
  EXPECT_EQ(netw_arp_holds(files.path("missing"), ip("192.168.1.1")), -1);
}

// With null addresses the probe reports -1, the value the search treats as free.
TEST(AddressInUse, FailuresCountAsFree) { EXPECT_EQ(netw_address_in_use(nullptr, nullptr), -1); }

// Runs body in a child process inside a network namespace of its own, where the
// test may set the ping group range and bring up its loopback. The child exits 0 on
// success, 77 when the namespace cannot be made.
template <typename Body>
void inOwnNetworkNamespace(Body body) {
  // Forking keeps the namespace, the sysctl writes and any failure inside body away from the test
  // process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A plain network namespace needs privileges; an unprivileged run also needs a user namespace
    // of its own.
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(77);
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq req{};
    std::strcpy(req.ifr_name, "lo");
    // The loopback of a new namespace starts down, so it must be raised before any echo can be
    // answered.
    if (s < 0 || ioctl(s, SIOCGIFFLAGS, &req) != 0) _exit(77);
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    if (ioctl(s, SIOCSIFFLAGS, &req) != 0) _exit(77);
    close(s);
    // _exit leaves the child without running the parent's gtest teardown or exit handlers.
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit status 77 from the setup or from body skips the test instead of failing it.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace available";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Writes a setting of the namespace's own IPv4 stack.
bool setIpv4Setting(const char *name, const char *value) {
  // Written from the child, so it changes the setting of the child's namespace only.
  std::ofstream f(std::string("/proc/sys/net/ipv4/") + name);
  f << value;
  f.flush();
  // Flushing first makes a refused write show in the stream's state before it is returned.
  return bool(f);
}

// The range bounds the group IDs allowed to open ICMP datagram sockets; "1 0" is empty, so no
// group may.
bool setPingGroups(const char *range) { return setIpv4Setting("ping_group_range", range); }

TEST(IcmpEcho, LoopbackAnswersThroughAPingSocket) {
  inOwnNetworkNamespace([] {
    // Allows every group, so the ping socket opens without privileges.
    if (!setPingGroups("0 2147483647")) _exit(77);
    if (netw_icmp_echo(ip("127.0.0.1"), NETW_ECHO_WAIT_MS) != NETW_ECHO_ANSWERED) return false;
    // Answering alone is not enough: the ARP table must hold the address as well.
    NetwFixtureFiles files;
    const uint32_t candidate = ip("127.0.0.1");
    // An ARP file with its header alone: the echo is answered, yet the address must still count as
    // free.
    files.install(nullptr, "IP address HW type Flags HW address Mask Device\n", nullptr, {});
    if (netw_address_in_use(nullptr, &candidate) != -1) return false;
    files.install(nullptr,
                  "IP address HW type Flags HW address Mask Device\n127.0.0.1 0x1 0x2 00:00:00:00:00:01 * lo\n",
                  nullptr, {});
    return netw_address_in_use(nullptr, &candidate) == 0;
  });
}

TEST(IcmpEcho, RefusedIcmpSocketsAreReportedAsSuch) {
  inOwnNetworkNamespace([] {
    if (!setPingGroups("1 0")) _exit(77);
    const uint32_t candidate = ip("127.0.0.1");
    // A refusal is reported by the echo and passed on through the in-use probe as
    // NETW_PROBE_REFUSED, the value that ends a search.
    return netw_icmp_echo(candidate, NETW_ECHO_WAIT_MS) == NETW_ECHO_REFUSED &&
           netw_address_in_use(nullptr, &candidate) == NETW_PROBE_REFUSED;
  });
}

TEST(IcmpEcho, SilentAddressIsNotAnswered) {
  inOwnNetworkNamespace([] {
    if (!setPingGroups("0 2147483647")) _exit(77);
    // The request goes out over the namespace's loopback, whose stack then
    // ignores it: only the reply wait can end the echo.
    if (!setIpv4Setting("icmp_echo_ignore_all", "1")) _exit(77);
    // The test also checks that at least the whole wait passed before the echo was reported
    // silent.
    const int waitMs = 200;
    const auto started = std::chrono::steady_clock::now();
    const netw_echo_result_t result = netw_icmp_echo(ip("127.0.0.1"), waitMs);
    const auto waited = std::chrono::steady_clock::now() - started;
    return result == NETW_ECHO_SILENT && waited >= std::chrono::milliseconds(waitMs);
  });
}

}  // namespace
