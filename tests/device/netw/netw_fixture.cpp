/*
 * Builds the fixture inputs for the host-configuration reader: text in the kernel's routing-table
 * format, a temporary directory holding route, ARP and resolver files, and an interface list.
 * install replaces the files and the interface hook on each call and hands them to
 * netw_set_host_sources. The destructor restores the system sources before deleting the directory,
 * so a NetwFixtureFiles must outlive every read that uses it. The laptop helpers build one shared
 * default setup, once per process.
 */
#include "netw_fixture.h"

#include <arpa/inet.h>
#include <net/route.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

// Aborts on text inet_pton cannot parse, so a typo in a test table stops the run instead of
// quietly becoming address 0.
uint32_t ip(const char *dotted) {
  in_addr a{};
  if (inet_pton(AF_INET, dotted, &a) != 1) std::abort();
  return a.s_addr;
}

// Copies the four bytes as they lie in memory, so the word compares directly with ip() without any
// byte swapping.
uint32_t field(const uint8_t (&f)[4]) {
  uint32_t v;
  std::memcpy(&v, f, 4);
  return v;
}

std::string routeLine(const char *iface, const char *destination, const char *gateway, unsigned flags,
                      const char *mask) {
  // The kernel prints the network-order word as one hexadecimal number.
  char line[200];
  std::snprintf(line, sizeof line, "%s\t%08X\t%08X\t%04X\t0\t0\t100\t%08X\t0\t0\t0", iface, ip(destination),
                ip(gateway), flags, ip(mask));
  return line;
}

std::string routeTable(const std::vector<std::string> &lines) {
  std::string text = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  for (const std::string &l : lines) text += l + "\n";
  return text;
}

NetwFixtureFiles::NetwFixtureFiles() {
  // mkdtemp replaces the XXXXXX in place, so pattern ends up holding the created directory's name.
  char pattern[] = "/tmp/rozir-netw-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  dir = pattern;
}

NetwFixtureFiles::~NetwFixtureFiles() {
  // Restores the system sources first, so no later reader is left pointing at files about to be
  // deleted.
  netw_set_host_sources(netw_system_host_sources());
  std::error_code ignored;
  // The error_code overload reports failure instead of throwing, which a destructor must not do.
  std::filesystem::remove_all(dir, ignored);
}

std::string NetwFixtureFiles::path(const char *name) const { return dir + "/" + name; }

void NetwFixtureFiles::write(const char *name, const std::string &text) const { std::ofstream(path(name)) << text; }

void NetwFixtureFiles::install(const char *route, const char *arp, const char *resolv,
                               std::vector<netw_iface_t> ifaces) const {
  // Removing the old files first makes a null text leave its file absent, not stale from an
  // earlier install.
  for (const char *name : {"route", "arp", "resolv.conf"}) std::remove(path(name).c_str());
  if (route != nullptr) write("route", route);
  if (arp != nullptr) write("arp", arp);
  if (resolv != nullptr) write("resolv.conf", resolv);
  netw_host_sources_t sources;
  sources.route_path = path("route");
  sources.arp_path = path("arp");
  sources.resolv_path = path("resolv.conf");
  // The list is captured by value, so it stays valid after the caller's vector is gone; the hook
  // always reports success.
  sources.list_interfaces = [ifaces](std::vector<netw_iface_t> *out) {
    *out = ifaces;
    return 0;
  };
  netw_set_host_sources(sources);
}

const std::vector<netw_iface_t> &laptopIfaces() {
  static const std::vector<netw_iface_t> ifaces = {
      {"lo", true, ip("127.0.0.1"), ip("255.0.0.0")},
      {"wlo1", false, ip("192.168.1.20"), ip("255.255.255.0")},
  };
  return ifaces;
}

const char *laptopRoute() {
  // Static, so the returned c_str pointer stays valid for the life of the process.
  static const std::string text =
      routeTable({routeLine("wlo1", "0.0.0.0", "192.168.1.1", RTF_UP | RTF_GATEWAY, "0.0.0.0"),
                  routeLine("wlo1", "192.168.1.0", "0.0.0.0", RTF_UP, "255.255.255.0")});
  return text.c_str();
}
const char *const laptopResolv = "# written by the network service\nnameserver 192.168.1.1\nnameserver 9.9.9.9\n";
