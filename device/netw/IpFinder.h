// Looks for a free address in the computer's private subnet on a worker thread.
#pragma once

#include <QThread>
#include <cstdint>

#include "netw_candidates.h"

class IpFinder : public QThread {
  Q_OBJECT

 public:
  explicit IpFinder(QObject *parent = nullptr);
  // Waits for the search: ipfound() is emitted from the search thread, so a
  // handler that deletes the finder may run before that thread is out of run().
  ~IpFinder() override;

  // ip and netmask in network byte order. Only a private address starts a search;
  // any other gives ipfound(0) at once on the caller's thread. A search whose probe
  // the system refuses also ends with ipfound(0).
  void findFreeIp(uint32_t ip, uint32_t netmask);

  // Replaces the in-use check (the ICMP echo and ARP lookup) so that tests send no
  // packets. Set it before findFreeIp.
  void setInUseProbe(netw_in_use_probe_t probe);

  // The probe of every finder without a probe of its own, for tests that drive
  // code which creates its finders itself. An empty probe restores the system's.
  // Set it while no finder runs.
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
