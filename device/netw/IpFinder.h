// Looks for a free address in the computer's private subnet on a worker thread.
#pragma once

#include <QThread>
#include <cstdint>

#include "netw_candidates.h"

class IpFinder : public QThread {
  Q_OBJECT

public:
  explicit IpFinder(QObject* parent = nullptr);

  // ip and netmask in network byte order. Only a private address starts a search;
  // any other gives ipfound(0) at once on the caller's thread. A search whose probe
  // the system refuses also ends with ipfound(0).
  void findFreeIp(uint32_t ip, uint32_t netmask);

  // Replaces the in-use check (the ICMP echo and ARP lookup) so that tests send no
  // packets. Set it before findFreeIp.
  void setInUseProbe(netw_in_use_probe_t probe);

  // The in-use check of every IpFinder constructed from now on, also of those a
  // page makes itself, so that a whole wizard run under test sends no packets. An
  // empty function restores the system's check.
  static void setDefaultInUseProbeForTesting(netw_in_use_probe_t probe);

signals:
  void ipfound(uint32_t address);

protected:
  void run() override;

private:
  uint32_t ip = 0;
  uint32_t netmask = 0;
  netw_in_use_probe_t inUse;
};
