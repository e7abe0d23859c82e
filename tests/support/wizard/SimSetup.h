// What a wizard run without hardware needs besides the test settings: the
// simulated Rozir behind the device manager's transport seam, with a cable that
// can be pulled (SimulatedCable.h), and a host network of fixture files that no
// packet reaches.
#pragma once

#include <QString>
#include <QStringList>

#include "SimulatedCable.h"

// The host network the wizard reads (interface, default route, name servers). A
// private subnet, so that the free-address search runs; only an injected in-use
// probe ever looks at its addresses.
struct HostNetwork {
  QString iface = QStringLiteral("eth0");
  QString address = QStringLiteral("192.168.77.23");
  QString netmask = QStringLiteral("255.255.255.0");
  QString gateway = QStringLiteral("192.168.77.1");
  QStringList nameServers = {QStringLiteral("192.168.77.1"), QStringLiteral("9.9.9.9")};
};

// Writes the kernel tables and the resolver file for `net` into `dir` and points
// every host-network reader at them, with `net`'s interface and loopback as the
// interface list.
bool installHostNetwork(const HostNetwork &net, const QString &dir);

// Dotted text to an address in network byte order and back.
uint32_t addressFromText(const QString &text);
QString addressText(uint32_t address);
