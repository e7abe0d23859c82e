// A whole simulated Rozir for installation runs: the device items with their
// payloads, the firmware transfer, reboot (the device goes away and comes back on a
// new link), factory reset, MAC change, Wi-Fi and network, every radio test and the
// RF coupling with its events. Every answer is scripted through Script; what the
// device saw is in Observed. Built on SimRozir's handler API: each incarnation of
// the device (one per boot) is a SimRozir with these handlers installed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netcom_cmd_types.h"
#include "netcom_records.h"
#include "sim_rozir.h"

namespace rozir_sim {

// A module the device offers during the coupling; accepted, it joins item 12.
struct CouplingEvent {
  uint16_t type = NETCOM_REC_RF_EVENT_INFO;  // 0x0098, 0x0099, 0x009D, 0x009E (or any, raw)
  uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
  uint8_t extra = 0;
  uint32_t value = 0;
};

struct Script {
  // Firmware: status 1 refuses.
  uint8_t fwStartStatus = 0;
  // false: the device takes the start (and its image size) but leaves the answer
  // to the test (sendFwStatus), as a device that erases its image area first.
  bool fwStartAnswers = true;
  uint8_t fwChunkStatus = 0;
  int fwRefuseChunk = -1;  // the chunk (0-based) answered with status 1
  uint8_t fwUrlStatus = 0;
  int fwVersionAfterUpdate = -1;  // the version the device reports after a complete image
  // A complete image (its closing chunk) makes the device reboot into it by itself,
  // as the real one does; it is back on a new link as after a reboot request.
  bool rebootAfterImage = false;
  // The device goes away on this chunk (0-based), before it answers, and comes
  // back later with its old firmware, as after a power cut; -1: never.
  int fwVanishAtChunk = -1;
  // The device takes this chunk (0-based) on the link, acknowledging it, but never
  // answers it, as a device whose firmware hangs; -1: never.
  int fwStallAtChunk = -1;

  // Reboot: how long the device stays away.
  int rebootAwayMs = 50;
  bool factoryResetAnswers = true;

  // Wi-Fi and network; every status may be -8 (the network interface changed).
  bool enforceWifiOrder = true;  // scan and join before Wi-Fi init answer -1
  int32_t wifiInitStatus = 0;
  int32_t wifiReleaseStatus = 0;
  std::vector<wifi_ap_t> aps;  // sent as they are, whatever their bytes
  int32_t scanStatus = 0;
  int32_t joinStatus = 0;
  std::deque<int32_t> joinSequence;  // taken first, one per join
  // The key a network wants, by SSID, as the device receives it; a join of such a
  // network with another key answers wrongKeyStatus. Networks not listed take any.
  std::map<std::string, std::string> keys;
  int32_t wrongKeyStatus = NETCOM_WIFI_JOIN_WRONG_KEY;
  int32_t dhcpStatus = 0;
  std::deque<int32_t> dhcpSequence;  // taken first, one per DHCP request
  netcom_ip_config_t dhcpConfig = {{127, 0, 0, 2}, {255, 0, 0, 0}, {127, 0, 0, 1}, {127, 0, 0, 1}, {0, 0, 0, 0}};
  int32_t staticStatus = 0;
  std::deque<int32_t> staticSequence;  // taken first, one per static address request
  bool ipInfoShort = false;            // answer the IP information with a status alone
  int32_t ipInfoStatus = 0;
  int32_t checkStatus = 0;
  std::deque<int32_t> checkSequence;  // taken first, one per check
  int32_t downStatus = 0;
  int32_t ethLinkState = 0;

  // Radio tests.
  int32_t wifiTestStatus = 0;
  int32_t wifiTestStopStatus = 0;
  int32_t rfStatus = 0;  // RF tests and the packet test start
  uint32_t packetFirst = 0, packetLast = 0, packetNb = 0;
  uint8_t btModeStatus = 0;
  uint8_t btTestStatus = 0;

  // RF coupling: the start's status, then the events in order; the device waits for
  // the host's accept or decline after each 0x0099.
  int32_t couplingStatus = 0;
  int32_t couplingAnswerStatus = 0;  // accept, decline and stop
  std::vector<CouplingEvent> couplingEvents;
  uint8_t coupledModuleType = 6;
};

struct Observed {
  // Firmware.
  uint32_t fwAnnouncedSize = 0;
  uint16_t fwAnnouncedMaxChunk = 0;
  Bytes fwImage;  // the bytes of the transfer in progress or last completed
  int fwChunks = 0;
  bool fwComplete = false;  // the closing empty chunk arrived
  std::string fwUrl;
  int boots = 1;
  int factoryResets = 0;
  // Wi-Fi.
  bool wifiOn = false;
  std::string lastScanSsid;  // empty for a scan of every network
  netcom_join_block_t lastJoin = {};
  uint8_t lastPowerSave = 0;
  netcom_ip_config_t ip = {};
  netcom_ip_config_t staticConfig = {};
  std::string lastDownSsid;
  // Radio tests.
  uint16_t wifiTestType = 0;  // last start record type, 0 = stopped
  uint16_t rfTestType = 0;
  bool btMode = false;
  bool couplingActive = false;
  int couplingAccepts = 0;
  int couplingDeclines = 0;
};

class RozirDevice {
 public:
  RozirDevice();
  ~RozirDevice();
  RozirDevice(const RozirDevice &) = delete;
  RozirDevice &operator=(const RozirDevice &) = delete;

  // Boots the device on a new socket pair; returns the host's end, which the
  // caller closes.
  int start();
  // The current incarnation (valid until the device object is destroyed).
  SimRozir &sim();
  // After a reboot request: waits until the device is back and returns the host's
  // end of its new link (the caller closes it), or -1 when the time is up.
  int waitBack(int timeoutMs);
  // True from a reboot or unplug until the device is back.
  bool isAway() const;

  // The cable: unplug() hangs the link up; plugIn() boots the device again at once
  // on a new socket pair, items kept, and returns the host's end (the caller closes
  // it).
  void unplug();
  int plugIn();

  // The device loses power and comes back (its items kept, its firmware as
  // before), as after a reboot; callable from any thread.
  void powerCycle() { startReboot(); }

  void edit(const std::function<void(Script &)> &change);
  Observed observed() const;

  void setIdentity(const Identity &identity);
  void setItem(uint8_t item, const std::vector<Bytes> &entries);
  std::vector<Bytes> item(uint8_t item) const;

  // Default contents of the device items.
  static void defaultItems(SimRozir &sim, const Identity &identity);

 private:
  void install(SimRozir &sim);
  void installGeneral(SimRozir &sim);
  void installFirmware(SimRozir &sim);
  void installWifi(SimRozir &sim);
  void installMfg(SimRozir &sim);
  void sendCouplingEvents(SimRozir &sim);
  void reboot();
  // Starts a reboot on its own thread (from a handler of the current incarnation).
  void startReboot();
  std::unique_ptr<SimRozir> nextIncarnation(SimRozir &old, const Identity &id);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  Script script_;
  Observed observed_;
  Identity identity_;
  std::vector<std::unique_ptr<SimRozir>> incarnations_;  // kept so references stay valid
  SimRozir *current_ = nullptr;
  std::thread rebootThread_;
  int backFd_ = -1;
  size_t couplingNext_ = 0;
  bool away_ = false;
};

// Status replies shared by the handler files.
void sendWifiStatus(SimRozir &sim, int32_t status);
void sendRfStatus(SimRozir &sim, int32_t status);
void sendBtStatus(SimRozir &sim, uint8_t status);
void sendFwStatus(SimRozir &sim, uint8_t status);

}  // namespace rozir_sim
