/*
 * Searches for a free address in a private subnet on its own thread. findFreeIp rejects
 * non-private addresses at once with ipfound(0); otherwise it stores the address and mask and
 * starts run(). run() emits whatever netw_find_free_address returns.
 */
#include "IpFinder.h"

#include <utility>

#include "netw_ping.h"

namespace {

netw_in_use_probe_t &defaultProbe() {
  static netw_in_use_probe_t probe;
  return probe;
}

const netw_in_use_probe_t systemProbe = netw_address_in_use;

}  // namespace

IpFinder::IpFinder(QObject *parent) : QThread(parent) {}

void IpFinder::setDefaultInUseProbeForTesting(netw_in_use_probe_t probe) { defaultProbe() = std::move(probe); }

IpFinder::~IpFinder() { wait(); }

void IpFinder::setInUseProbe(netw_in_use_probe_t probe) { inUse = std::move(probe); }

void IpFinder::findFreeIp(uint32_t address, uint32_t mask) {
  if (!netw_is_private(address)) {
    emit ipfound(0);
    return;
  }
  ip = address;
  netmask = mask;
  start(QThread::InheritPriority);
}

void IpFinder::run() {
  // The finder's own probe wins, then a non-empty test default, then the system check.
  const netw_in_use_probe_t &probe = inUse ? inUse : defaultProbe() ? defaultProbe() : systemProbe;
  emit ipfound(netw_find_free_address(ip, netmask, probe));
}
