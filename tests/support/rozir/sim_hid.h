// The simulated Rozir behind the HID report format: carries the link bytes of a
// SimRozir over input and output reports on a node's device end, as the Rozir's
// USB HID interface does: each frame whole in one message, and one longer than a
// message in full messages and then its rest. Optionally paced like a full-speed interrupt endpoint:
// one report per millisecond in each direction.
//
// The device side cuts and gathers reports with code of its own, not the host's,
// so that a fault in the host's report handling cannot cancel itself out; and it
// counts every output report that breaks the format, which a well-behaved host
// never sends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "sim_rozir.h"

namespace rozir_sim {

class SimHidBus {
 public:
  SimHidBus() = default;
  ~SimHidBus();
  SimHidBus(const SimHidBus &) = delete;
  SimHidBus &operator=(const SimHidBus &) = delete;

  // The report descriptor the device presents: input report 1 and output report 2,
  // 64 bytes each after the id.
  static const Bytes &reportDescriptor();

  // Runs `device` behind reports on `nodeFd`, the device's end of a channel that
  // keeps report boundaries (or a pseudo-terminal's controlling side: every report
  // has the same size). Takes `nodeFd`; starts the device on a socket pair.
  void start(SimRozir &device, int nodeFd, bool paced);
  // Makes a pair of sequenced-packet sockets, runs the device on one end and
  // returns the other, which stands in for the host's hidraw node.
  int startOnSocketPair(SimRozir &device, bool paced);
  // The device is unplugged: its end of the node closes and the host sees a hang-up.
  void unplug();
  void stop();

  std::atomic<uint64_t> reportsToHost{0};
  std::atomic<uint64_t> reportsFromHost{0};
  // Output reports of the wrong id or size, with unknown flag bits, continuing
  // a message that was never begun, starting a message while the previous one
  // still announced more reports, or overflowing the device's message buffer.
  std::atomic<uint64_t> malformedReports{0};

 private:
  // What the device keeps of the message the host is sending.
  struct Gather {
    uint8_t message[4096];
    size_t fill = 0;
    bool moreAnnounced = false;  // the last report had the more-follow flag
  };

  void toHost();
  bool sendFrames(Bytes *pending, size_t *owed, uint64_t *slot);
  bool sendMessage(const uint8_t *message, size_t n, uint64_t *slot);
  void fromHost();
  bool takeReport(Gather *g, const uint8_t *report, size_t length);
  void pace(uint64_t *nextSlotUs, uint64_t readyUs);

  SimRozir *device_ = nullptr;
  int node_ = -1;
  int link_ = -1;  // the host end of the device's socket pair
  int wake_ = -1;
  bool paced_ = false;
  bool packets_ = false;  // the node keeps report boundaries
  std::thread toHost_, fromHost_;
};

}  // namespace rozir_sim
