// The computer's own IPv4 configuration: address, netmask, default gateway and the
// first two name servers, read from the kernel's tables and the resolver file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "netcom_records.h"

// One IPv4 address of a network interface; address and netmask in network byte order.
struct netw_iface_t {
  std::string name;
  bool loopback;
  uint32_t address;
  uint32_t netmask;
};

// Where the host facts come from. The defaults read the running system; tests point
// the paths at fixture files and replace the interface list.
struct netw_host_sources_t {
  std::string route_path = "/proc/net/route";
  std::string arp_path = "/proc/net/arp";
  std::string resolv_path = "/etc/resolv.conf";
  // Fills the list with every interface address that is IPv4 and has a netmask;
  // returns 0, or -1 when the system cannot list its interfaces.
  std::function<int(std::vector<netw_iface_t> *)> list_interfaces;
};

// The sources every reader uses. Replace them only while no worker thread runs.
const netw_host_sources_t &netw_host_sources();
void netw_set_host_sources(const netw_host_sources_t &sources);
netw_host_sources_t netw_system_host_sources();

// The interface list of the running system (getifaddrs).
int netw_list_interfaces(std::vector<netw_iface_t> *out);

// Gateway of the first default IPv4 route in a routing table in the kernel's text
// form. Returns 0 and sets *gateway, or -1 when the file is unreadable or holds none.
int netw_read_default_gateway(const std::string &route_path, uint32_t *gateway);

// First two IPv4 name servers among those the resolver would use. Returns 0 (absent
// servers are 0), or -1 when the resolver configuration cannot be read.
int netw_read_name_servers(const std::string &resolv_path, uint32_t *dns1, uint32_t *dns2);

// First interface address that is not a loopback one and whose subnet holds the
// gateway; nullptr when there is none.
const netw_iface_t *netw_pick_interface(const std::vector<netw_iface_t> &ifaces, uint32_t gateway);

// Fills out and returns 0, or returns -1 and leaves out untouched.
int netw_get_host_config(netcom_ip_config_t *out);
