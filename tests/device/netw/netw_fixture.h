// Fixture files standing in for the kernel's routing and ARP tables and for the
// resolver configuration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netw_host.h"

// Network-order address of a dotted text.
uint32_t ip(const char *dotted);

// An address field of the configuration record as the word ip() returns.
uint32_t field(const uint8_t (&f)[4]);

// One line of the kernel's routing table in its text form.
std::string routeLine(const char *iface, const char *destination, const char *gateway, unsigned flags,
                      const char *mask);
std::string routeTable(const std::vector<std::string> &lines);

struct NetwFixtureFiles {
  NetwFixtureFiles();
  ~NetwFixtureFiles();
  NetwFixtureFiles(const NetwFixtureFiles &) = delete;
  NetwFixtureFiles &operator=(const NetwFixtureFiles &) = delete;

  std::string path(const char *name) const;
  void write(const char *name, const std::string &text) const;
  // Points every reader at the files of this directory and at ifaces; writes the
  // three files (a null text leaves the file absent).
  void install(const char *route, const char *arp, const char *resolv, std::vector<netw_iface_t> ifaces) const;

  std::string dir;
};

// A typical laptop: default route through 192.168.1.1 on wlo1, loopback first.
const std::vector<netw_iface_t> &laptopIfaces();
const char *laptopRoute();
extern const char *const laptopResolv;
