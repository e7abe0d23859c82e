/*
 * Table-driven tests of netw_get_host_config. Each case installs route, resolver and interface
 * fixtures, fills the record with 0xA5 bytes, then checks either the five decoded addresses or,
 * when a failure is expected, that all five fields still hold the fill. The cases cover picking
 * the default route, picking the interface in the gateway's subnet, recognising loopback by its
 * flag, and taking name servers from the resolver file. Two further tests cover a failing
 * interface hook and the system's own interface list.
 */
#include <gtest/gtest.h>
#include <net/route.h>

#include <cstring>

#include "netw_fixture.h"
#include "netw_host.h"

namespace {

// The five address strings are null when rc is not 0, since they are never read then.
struct HostCase {
  const char *name;
  std::string route;  // empty: no routing table file
  std::vector<netw_iface_t> ifaces;
  const char *resolv;  // null: no resolver file
  int rc;
  const char *address;
  const char *netmask;
  const char *gateway;
  const char *dns1;
  const char *dns2;
};

// Every byte of the fill is 0xA5, so the word reads the same in either byte order.
const uint32_t kUntouched = 0xA5A5A5A5;

void fillUntouched(netcom_ip_config_t *c) { std::memset(c, 0xA5, sizeof *c); }

const std::string defaultVia1 = routeLine("wlo1", "0.0.0.0", "192.168.1.1", RTF_UP | RTF_GATEWAY, "0.0.0.0");

const HostCase hostCases[] = {
    {"wifi interface named like loopback is used", routeTable({defaultVia1}), laptopIfaces(), laptopResolv, 0,
     "192.168.1.20", "255.255.255.0", "192.168.1.1", "192.168.1.1", "9.9.9.9"},
    {"loopback recognised by its flag whatever its name",
     routeTable({defaultVia1}),
     {{"eth9", true, ip("192.168.1.5"), ip("255.255.255.0")}, {"wlo1", false, ip("192.168.1.20"), ip("255.255.255.0")}},
     laptopResolv,
     0,
     "192.168.1.20",
     "255.255.255.0",
     "192.168.1.1",
     "192.168.1.1",
     "9.9.9.9"},
    {"first interface in the gateway's subnet wins",
     routeTable({defaultVia1}),
     {{"eth0", false, ip("10.0.0.3"), ip("255.0.0.0")},
      {"wlo1", false, ip("192.168.1.20"), ip("255.255.255.0")},
      {"wlo1", false, ip("192.168.1.21"), ip("255.255.255.0")}},
     laptopResolv,
     0,
     "192.168.1.20",
     "255.255.255.0",
     "192.168.1.1",
     "192.168.1.1",
     "9.9.9.9"},
    {"subnet routes before the default route are passed over",
     routeTable({routeLine("tun0", "10.8.0.0", "10.8.0.1", RTF_UP | RTF_GATEWAY, "255.255.0.0"),
                 routeLine("wlo1", "192.168.1.0", "0.0.0.0", RTF_UP, "255.255.255.0"),
                 routeLine("wlo1", "0.0.0.0", "192.168.1.254", RTF_UP | RTF_GATEWAY, "0.0.0.0"),
                 routeLine("eth0", "0.0.0.0", "10.0.0.1", RTF_UP | RTF_GATEWAY, "0.0.0.0")}),
     laptopIfaces(), laptopResolv, 0, "192.168.1.20", "255.255.255.0", "192.168.1.254", "192.168.1.1", "9.9.9.9"},
    {"default route without a gateway or not up is no default route",
     routeTable({routeLine("ppp0", "0.0.0.0", "0.0.0.0", RTF_UP, "0.0.0.0"),
                 routeLine("wlo1", "0.0.0.0", "192.168.1.1", RTF_GATEWAY, "0.0.0.0")}),
     laptopIfaces(), laptopResolv, -1, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"no routing table", "", laptopIfaces(), laptopResolv, -1, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"no interface in the gateway's subnet",
     routeTable({routeLine("eth0", "0.0.0.0", "172.20.0.1", RTF_UP | RTF_GATEWAY, "0.0.0.0")}), laptopIfaces(),
     laptopResolv, -1, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"empty interface list",
     routeTable({defaultVia1}),
     {},
     laptopResolv,
     -1,
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     nullptr},
    {"no resolver configuration", routeTable({defaultVia1}), laptopIfaces(), nullptr, -1, nullptr, nullptr, nullptr,
     nullptr, nullptr},
    {"one name server leaves the second at zero", routeTable({defaultVia1}), laptopIfaces(),
     "search home\nnameserver 192.168.1.1\noptions edns0\n", 0, "192.168.1.20", "255.255.255.0", "192.168.1.1",
     "192.168.1.1", "0.0.0.0"},
    {"no name server gives zeros", routeTable({defaultVia1}), laptopIfaces(), "# nameserver 1.2.3.4\n", 0,
     "192.168.1.20", "255.255.255.0", "192.168.1.1", "0.0.0.0", "0.0.0.0"},
    {"IPv6 servers are passed over but count toward the resolver's three", routeTable({defaultVia1}), laptopIfaces(),
     "nameserver fe80::1\nnameserver 1.1.1.1\nnameserver 2001:db8::53\nnameserver 9.9.9.9\n", 0, "192.168.1.20",
     "255.255.255.0", "192.168.1.1", "1.1.1.1", "0.0.0.0"},
    {"unparsable server lines are not counted", routeTable({defaultVia1}), laptopIfaces(),
     "nameserver\nnameserver dns.example\nnameserver 1.1.1.1\nnameserver 8.8.4.4\nnameserver 9.9.9.9\n", 0,
     "192.168.1.20", "255.255.255.0", "192.168.1.1", "1.1.1.1", "8.8.4.4"},
};

class HostConfig : public testing::TestWithParam<HostCase> {};

TEST_P(HostConfig, ReadsOrLeavesRecordUntouched) {
  const HostCase &c = GetParam();
  NetwFixtureFiles files;
  // An empty route string maps to a null text, so the routing file is absent rather than empty; no
  // ARP file is written.
  files.install(c.route.empty() ? nullptr : c.route.c_str(), nullptr, c.resolv, c.ifaces);
  netcom_ip_config_t config;
  // Filling first lets the test tell a field the reader never wrote from one it set to zero.
  fillUntouched(&config);
  ASSERT_EQ(netw_get_host_config(&config), c.rc);
  if (c.rc != 0) {
    // On failure the reader must leave every field as it was: a partly written record fails the
    // test.
    for (const auto *f : {&config.address, &config.netmask, &config.gateway, &config.dns1, &config.dns2})
      EXPECT_EQ(field(*f), kUntouched);
    return;
  }
  EXPECT_EQ(field(config.address), ip(c.address));
  EXPECT_EQ(field(config.netmask), ip(c.netmask));
  EXPECT_EQ(field(config.gateway), ip(c.gateway));
  EXPECT_EQ(field(config.dns1), ip(c.dns1));
  EXPECT_EQ(field(config.dns2), ip(c.dns2));
}

// Lets gtest print a case as its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const HostCase &c, std::ostream *os) { *os << c.name; }

// gtest accepts only letters, digits and underscores in test names, so each other character
// becomes '_': "no routing table" turns into no_routing_table.
INSTANTIATE_TEST_SUITE_P(Sources, HostConfig, testing::ValuesIn(hostCases), [](const auto &param) {
  std::string n = param.param.name;
  for (char &ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

// Starts from the sources netw_host_sources() returns after install and swaps only the interface
// hook, so the routing and resolver files stay valid and the hook alone causes the failure.
TEST(HostConfig, FailingInterfaceListIsAFailure) {
  NetwFixtureFiles files;
  files.install(routeTable({defaultVia1}).c_str(), nullptr, laptopResolv, laptopIfaces());
  netw_host_sources_t sources = netw_host_sources();
  sources.list_interfaces = [](std::vector<netw_iface_t> *) { return -1; };
  netw_set_host_sources(sources);
  netcom_ip_config_t config;
  fillUntouched(&config);
  EXPECT_EQ(netw_get_host_config(&config), -1);
  EXPECT_EQ(field(config.address), kUntouched);
}

// Reads the real system list, not a fixture, so it needs a host with an interface at 127.0.0.1.
TEST(HostConfig, SystemInterfaceListFlagsTheLoopback) {
  std::vector<netw_iface_t> ifaces;
  ASSERT_EQ(netw_list_interfaces(&ifaces), 0);
  bool sawLoopback = false;
  for (const netw_iface_t &iface : ifaces)
    if (iface.address == ip("127.0.0.1")) sawLoopback = iface.loopback;
  EXPECT_TRUE(sawLoopback);
}

}  // namespace
