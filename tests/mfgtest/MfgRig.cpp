/*
 * Builds the manufacturing tests' rig: a DeviceManager with mfgTimings, cabled to a simulated
 * device, then connected and identified, with Wi-Fi initialised if asked, before `ready` is set.
 * The constructor clears the device's request log at the end, so a test sees only its own
 * requests. The destructor disconnects the manager before deleting the cable. A few combo-box
 * helpers read and pick items by their item data.
 */
#include "MfgRig.h"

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

SimulatedCable *cableTo(DeviceManager *dm, RozirDevice *dev) {
  auto *cable = new SimulatedCable(*dev);
  cable->attach(dm);
  return cable;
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
  link = cableTo(&dm, &dev);

  // Any failed step returns early and leaves `ready` false, so each test checks `ready` before
  // using the rig.
  if (!connectAndIdentify(&dm, 10000)) return;
  if (initWifi) {
    GuiThreadSignal wifi(&dm, &DeviceManager::wifiInitOK);
    dm.wifiInit();
    if (!wifi.wait(10000)) return;
  }
  // Forgets the connection's own records, so later `requests()` hold only what the test caused.
  dev.sim().clearRequests();
  ready = true;
}

Rig::~Rig() {
  // The manager lets go of the cable first, because the cable is deleted right after.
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
