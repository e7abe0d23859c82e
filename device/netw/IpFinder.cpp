#include "IpFinder.h"

#include <utility>

#include "netw_ping.h"

IpFinder::IpFinder(QObject* parent) : QThread(parent), inUse(netw_address_in_use) {}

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

void IpFinder::run() { emit ipfound(netw_find_free_address(ip, netmask, inUse)); }
