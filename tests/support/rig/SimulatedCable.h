// The USB cable between a device manager and a simulated Rozir, the one every
// rig without hardware plugs its manager in with.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "netcom_session.h"
#include "sim_device.h"

class DeviceManager;

// A whole device (RozirDevice) boots when the cable is made; after a reboot it
// comes back on a new socket pair, which the next transport open takes, and
// until then opens fail, as for a USB device that has not enumerated again yet.
// A bare simulator (SimRozir) starts on one socket pair; a fresh one can be
// plugged in its place.
class SimulatedCable {
 public:
  explicit SimulatedCable(rozir_sim::RozirDevice &device);
  explicit SimulatedCable(rozir_sim::SimRozir &sim);
  ~SimulatedCable();
  SimulatedCable(const SimulatedCable &) = delete;
  SimulatedCable &operator=(const SimulatedCable &) = delete;

  // Installs the transport seam on `dm` (while it is idle).
  void attach(DeviceManager *dm);
  // Pulls the cable: the device hangs up, and opens fail until plugIn(), which
  // boots the whole device again on a new socket pair (its items kept).
  void unplug();
  void plugIn();
  // A fresh bare simulator in place of the one before (which the caller hung
  // up): it starts on a new socket pair, which the next open takes.
  void plugIn(rozir_sim::SimRozir &fresh);
  // While false, opens fail as with no device at the port; the device and its
  // link are left as they are.
  void setPlugged(bool on) { plugged = on; }
  // Transport opens so far, failed ones included.
  int opens() const { return openCount.load(); }

 private:
  int open(netcom_session_t *s);
  void keep(int fd);

  rozir_sim::RozirDevice *dev = nullptr;
  std::vector<rozir_sim::SimRozir *> bare;  // every bare simulator plugged in, stopped at the end
  std::mutex mu;
  std::vector<int> fds;  // every host end handed out, closed at the end
  std::atomic<int> hostFd{-1};
  std::atomic<bool> plugged{true};
  std::atomic<int> openCount{0};
};

// Connects `dm` and reads the device's identity; false when either step does
// not end within `waitMs`.
bool connectAndIdentify(DeviceManager *dm, int waitMs = 10000);

// A bare simulated Rozir with a device MAC and secret on a cable to `dm`, and
// the fast timings set: for the rigs that need the device's identity and items
// only. `prepare` sets more of its items before it starts.
struct DeviceLink {
  rozir_sim::SimRozir sim;
  std::unique_ptr<SimulatedCable> cable;

  explicit DeviceLink(DeviceManager *dm, const std::function<void(rozir_sim::SimRozir &)> &prepare = {});
  // connectAndIdentify(), and the device's MAC read.
  static bool identify(DeviceManager *dm);
};
