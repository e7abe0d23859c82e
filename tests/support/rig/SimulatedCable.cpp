/*
 * Plugs a simulated device into a DeviceManager's transport: after attach, each transport open
 * calls open, which attaches the session to the latest host socket end. Each end arrives through
 * keep, which records it for the destructor to close and makes it the one later opens share. While
 * unplugged, or while a whole device is away, opens return -1.
 */
#include "SimulatedCable.h"

#include <unistd.h>

#include "DeviceManager.h"
#include "FastTimings.h"
#include "GuiThreadSignal.h"
#include "TextBytes.h"

SimulatedCable::SimulatedCable(rozir_sim::RozirDevice &device) : dev(&device) { keep(dev->start()); }

SimulatedCable::SimulatedCable(rozir_sim::SimRozir &sim) { plugIn(sim); }

SimulatedCable::~SimulatedCable() {
  if (dev) dev->unplug();
  for (rozir_sim::SimRozir *sim : bare) sim->stop();
  std::lock_guard<std::mutex> lock(mu);
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

void SimulatedCable::keep(int fd) {
  {
    std::lock_guard<std::mutex> lock(mu);
    fds.push_back(fd);
  }
  hostFd = fd;
}

void SimulatedCable::attach(DeviceManager *dm) {
  dm->setTransportForTesting([this](netcom_session_t *s) { return open(s); });
}

int SimulatedCable::open(netcom_session_t *s) {
  ++openCount;
  if (!plugged) return -1;
  if (dev) {
    // With a zero timeout, a link that came back after a reboot is taken here once; otherwise the
    // previous end is reused unless the device is still away.
    const int back = dev->waitBack(0);
    if (back >= 0)
      keep(back);
    else if (dev->isAway())
      return -1;
  }
  const int fd = hostFd;
  // One descriptor serves both directions, since a socket pair end both reads and writes.
  return netcom_session_attach_fds(s, fd, fd);
}

void SimulatedCable::unplug() {
  plugged = false;
  if (dev) dev->unplug();
}

void SimulatedCable::plugIn() {
  if (dev) keep(dev->plugIn());
  plugged = true;
}

void SimulatedCable::plugIn(rozir_sim::SimRozir &fresh) {
  bare.push_back(&fresh);
  keep(fresh.startOnSocketPair());
}

bool connectAndIdentify(DeviceManager *dm, int waitMs) {
  GuiThreadSignal connected(dm, &DeviceManager::deviceConnected);
  dm->connectDevice();
  if (!connected.wait(waitMs)) return false;
  GuiThreadSignal ids(dm, &DeviceManager::deviceGotIDs);
  dm->getDeviceIDs();
  return ids.wait(waitMs);
}

DeviceLink::DeviceLink(DeviceManager *dm, const std::function<void(rozir_sim::SimRozir &)> &prepare) {
  sim.setItem(NETCOM_ITEM_MAC, {text("70:ee:50:12:34:56")});
  sim.setItem(NETCOM_ITEM_DEVICE_SECRET, {text("s3cr3t")});
  if (prepare) prepare(sim);
  cable = std::make_unique<SimulatedCable>(sim);
  dm->setTimingsForTesting(fastTimings());
  cable->attach(dm);
}

bool DeviceLink::identify(DeviceManager *dm) { return connectAndIdentify(dm) && !dm->deviceMac(true).isNull(); }
