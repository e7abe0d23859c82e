/*
 * Builds a fake host network for tests by writing route, ARP and resolver fixture files into a
 * directory. Their paths and a fixed interface list go to netw_set_host_sources, so readers parse
 * these files instead of the system's. Addresses travel in network byte order.
 */
#include "SimSetup.h"

#include <arpa/inet.h>

#include <QDir>
#include <QFile>

#include "netw_host.h"

uint32_t addressFromText(const QString &text) {
  uint32_t a = 0;
  (void)inet_pton(AF_INET, text.toLatin1().constData(), &a);
  return a;
}

QString addressText(uint32_t address) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, buf, sizeof buf);
  return QString::fromLatin1(buf);
}

namespace {
bool writeFile(const QString &path, const QByteArray &content) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}
}  // namespace

bool installHostNetwork(const HostNetwork &net, const QString &dir) {
  if (!QDir().mkpath(dir)) return false;
  // The routing table prints the gateway's network-order bytes as a host-order word.
  const uint32_t gw = addressFromText(net.gateway);
  QByteArray route = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  route += net.iface.toLatin1() + "\t00000000\t" + QByteArray::number(gw, 16).toUpper().rightJustified(8, '0') +
           "\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
  QByteArray arp = "IP address       HW type     Flags       HW address            Mask     Device\n";
  arp += net.gateway.toLatin1() + "     0x1         0x2         52:54:00:12:34:56     *        " +
         net.iface.toLatin1() + "\n";
  QByteArray resolv = "# written for a run without hardware\n";
  for (const QString &ns : net.nameServers) resolv += "nameserver " + ns.toLatin1() + "\n";
  // A failed write returns before the sources are replaced, so readers stay pointed at whatever
  // they used before.
  if (!writeFile(dir + "/route", route) || !writeFile(dir + "/arp", arp) || !writeFile(dir + "/resolv.conf", resolv))
    return false;

  netw_host_sources_t src;
  src.route_path = (dir + "/route").toStdString();
  src.arp_path = (dir + "/arp").toStdString();
  src.resolv_path = (dir + "/resolv.conf").toStdString();
  const netw_iface_t lo{"lo", true, addressFromText(QStringLiteral("127.0.0.1")),
                        addressFromText(QStringLiteral("255.0.0.0"))};
  const netw_iface_t eth{net.iface.toStdString(), false, addressFromText(net.address), addressFromText(net.netmask)};
  // The lambda captures copies of both interfaces, so it stays valid after this function returns;
  // it reports loopback first and always returns 0.
  src.list_interfaces = [lo, eth](std::vector<netw_iface_t> *out) {
    out->assign({lo, eth});
    return 0;
  };
  netw_set_host_sources(src);
  return true;
}
