/*
 * Reads the computer's IPv4 configuration from replaceable sources: a routing table file, an
 * interface list and a resolver file. netw_get_host_config takes the default gateway first, then
 * the interface whose subnet holds it, then the name servers, and writes the record only after
 * every step has succeeded. The sources are a function-local static built from the running system
 * on first use. netw_set_host_sources overwrites it in place, so every later reader sees the new
 * paths and interface list.
 */
#include "netw_host.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Initialised once, on the first call, from netw_system_host_sources, and kept until the process
// ends.
netw_host_sources_t &current_sources() {
  static netw_host_sources_t sources = netw_system_host_sources();
  return sources;
}

// Copies the four bytes as stored, so a network-order word keeps its byte order in the record
// field.
void put_address(uint8_t (&field)[4], uint32_t address) { std::memcpy(field, &address, 4); }

}  // namespace

netw_host_sources_t netw_system_host_sources() {
  netw_host_sources_t sources;
  // Only the interface list is set here; the three paths keep the struct's defaults.
  sources.list_interfaces = netw_list_interfaces;
  return sources;
}

const netw_host_sources_t &netw_host_sources() { return current_sources(); }

void netw_set_host_sources(const netw_host_sources_t &sources) { current_sources() = sources; }

int netw_list_interfaces(std::vector<netw_iface_t> *out) {
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  // The list is cleared only after getifaddrs succeeded, so on failure the caller's list is left
  // as it was.
  out->clear();
  for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    netw_iface_t iface;
    iface.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    iface.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    iface.address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr;
    iface.netmask = reinterpret_cast<const sockaddr_in *>(entry->ifa_netmask)->sin_addr.s_addr;
    out->push_back(iface);
  }
  freeifaddrs(list);
  return 0;
}

int netw_read_default_gateway(const std::string &route_path, uint32_t *gateway) {
  std::ifstream file(route_path);
  if (!file) return -1;
  std::string line;
  std::getline(file, line);  // column titles
  while (std::getline(file, line)) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the kernel prints
    // each address as the hexadecimal value of its network-order word.
    char iface[64];
    unsigned long destination = 0, via = 0, flags = 0, mask = 0;
    // All five fields must parse, or the line is skipped; the three %*d skip RefCnt, Use and
    // Metric.
    if (std::sscanf(line.c_str(), "%63s %lx %lx %lx %*d %*d %*d %lx", iface, &destination, &via, &flags, &mask) != 5)
      continue;
    // A default route has destination 0 and mask 0; the first such line that is up and uses a
    // gateway wins.
    if (destination != 0 || mask != 0) continue;
    if ((flags & RTF_UP) == 0 || (flags & RTF_GATEWAY) == 0) continue;
    *gateway = static_cast<uint32_t>(via);
    return 0;
  }
  return -1;
}

int netw_read_name_servers(const std::string &resolv_path, uint32_t *dns1, uint32_t *dns2) {
  std::ifstream file(resolv_path);
  if (!file) return -1;
  // The resolver keeps at most three servers, IPv6 ones included, in file order;
  // only the IPv4 ones among them fit the configuration record.
  constexpr int resolver_max_servers = 3;
  int servers = 0;
  uint32_t found[2] = {0, 0};
  int ipv4_found = 0;
  std::string line;
  // Counting stops after three servers of either family. For example, with v6, v6, v4 and v4 in
  // that order, the fourth line is never read, so dns1 is the third server and dns2 stays 0.
  while (servers < resolver_max_servers && std::getline(file, line)) {
    std::istringstream words(line);
    std::string keyword, value;
    // Lines whose first word is not nameserver, or that have no second word, are ignored.
    if (!(words >> keyword >> value) || keyword != "nameserver") continue;
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, value.c_str(), &v4) == 1) {
      ++servers;
      if (ipv4_found < 2) found[ipv4_found++] = v4.s_addr;
    } else if (inet_pton(AF_INET6, value.c_str(), &v6) == 1) {
      ++servers;
    }
  }
  *dns1 = found[0];
  *dns2 = found[1];
  // Returns 0 even when no IPv4 server was found; both outputs are then 0.
  return 0;
}

const netw_iface_t *netw_pick_interface(const std::vector<netw_iface_t> &ifaces, uint32_t gateway) {
  for (const netw_iface_t &iface : ifaces) {
    if (iface.loopback) continue;
    if (((iface.address ^ gateway) & iface.netmask) == 0) return &iface;
  }
  return nullptr;
}

int netw_get_host_config(netcom_ip_config_t *out) {
  if (out == nullptr) return -1;
  const netw_host_sources_t &sources = netw_host_sources();
  uint32_t gateway = 0;
  if (netw_read_default_gateway(sources.route_path, &gateway) != 0) return -1;
  std::vector<netw_iface_t> ifaces;
  // An empty interface list counts as a failure as well.
  if (!sources.list_interfaces || sources.list_interfaces(&ifaces) != 0 || ifaces.empty()) return -1;
  const netw_iface_t *iface = netw_pick_interface(ifaces, gateway);
  if (iface == nullptr) return -1;
  uint32_t dns1 = 0, dns2 = 0;
  if (netw_read_name_servers(sources.resolv_path, &dns1, &dns2) != 0) return -1;
  // Nothing is written before this point, so any earlier failure leaves out untouched.
  put_address(out->address, iface->address);
  put_address(out->netmask, iface->netmask);
  put_address(out->gateway, gateway);
  put_address(out->dns1, dns1);
  put_address(out->dns2, dns2);
  return 0;
}
