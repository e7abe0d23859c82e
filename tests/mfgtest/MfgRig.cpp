#include "MfgRig.h"

#include <unistd.h>

#include "FastTimings.h"
#include "GuiThreadSignal.h"
#include "SimRequests.h"

namespace mfgrig {

DeviceTimings mfgTimings() {
  DeviceTimings t = fastTimings();
  t.identifyMs = 500;
  t.openDataMs = 500;
  t.connectBudgetMs = 3000;
  t.rebootPauseMs = 20;
  return t;
}

DeviceLink::DeviceLink(DeviceManager *dm, RozirDevice *dev_) : dev(dev_) {
  first = dev->start();
  fds.push_back(first);
  dm->setTransportForTesting([this](netcom_session_t *s) { return open(s); });
}

DeviceLink::~DeviceLink() {
  for (int fd : fds) ::close(fd);
}

int DeviceLink::open(netcom_session_t *s) {
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(mu);
    fd = std::exchange(first, -1);
  }
  if (fd < 0) {
    if (away) return -1;
    fd = dev->waitBack(20);
    if (fd < 0) return -1;
    std::lock_guard<std::mutex> lock(mu);
    fds.push_back(fd);
  }
  return netcom_session_attach_fds(s, fd, fd);
}

Rig::Rig(uint8_t productId, const char *mac, bool initWifi, int pingMs)
    : log(LogKey::TavenorWizard, 1), modules(&log), dm(&log, &modules) {
  rozir_sim::Identity id;
  id.mac = mac;
  id.productId = productId;
  dev.setIdentity(id);
  DeviceTimings t = mfgTimings();
  t.pingIntervalMs = pingMs;
  dm.setTimingsForTesting(t);
  link = new DeviceLink(&dm, &dev);

  GuiThreadSignal connected(&dm, &DeviceManager::deviceConnected);
  dm.connectDevice();
  if (!connected.wait(10000)) return;
  GuiThreadSignal ids(&dm, &DeviceManager::deviceGotIDs);
  dm.getDeviceIDs();
  if (!ids.wait(10000)) return;
  if (initWifi) {
    GuiThreadSignal wifi(&dm, &DeviceManager::wifiInitOK);
    dm.wifiInit();
    if (!wifi.wait(10000)) return;
  }
  dev.sim().clearRequests();
  ready = true;
}

Rig::~Rig() {
  dm.disconnectDevice();
  delete link;
}

std::vector<Record> Rig::requestsOf(uint16_t type) { return ::requestsOf(dev.sim(), type); }

QList<uint16_t> Rig::requestTypes() {
  QList<uint16_t> out;
  for (const Record &r : requests())
    if (r.type != NETCOM_REC_PING) out << r.type;
  return out;
}

bool choose(QComboBox *c, const QVariant &data) {
  const int i = c ? c->findData(data) : -1;
  if (i < 0) return false;
  c->setCurrentIndex(i);
  return true;
}

QStringList itemTexts(const QComboBox *c) {
  QStringList out;
  for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
  return out;
}

QList<int> itemData(const QComboBox *c) {
  QList<int> out;
  for (int i = 0; i < c->count(); ++i) out << c->itemData(i).toInt();
  return out;
}

}  // namespace mfgrig
