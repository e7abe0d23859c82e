// The simulated Rozir's lifecycle (boots and reboots), its items, the MAC change and
// the factory reset.
#include <unistd.h>

#include <chrono>

#include "netcom_tz.h"
#include "sim_device.h"

namespace rozir_sim {

namespace {

Bytes bytes_of(const void *p, size_t n) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  return Bytes(b, b + n);
}

// Items that a factory reset empties: the stored network, the check marker, the
// paired modules and a pending deferred test.
const uint8_t kResetItems[] = {NETCOM_ITEM_NETW_CONFIG,      NETCOM_ITEM_NETW_CHECK_MARK,   NETCOM_ITEM_RF_MODULES,
                               NETCOM_ITEM_RF_MODULES_EXTRA, NETCOM_ITEM_DEFERRED_MFG_TEST, NETCOM_ITEM_RF_MODULES_ALT};

}  // namespace

void sendWifiStatus(SimRozir &sim, int32_t status) {
  uint8_t rec[16];
  sim.sendRecord(rec, netcom_rec_build_wifi_status(rec, sizeof rec, status));
}

void sendRfStatus(SimRozir &sim, int32_t status) {
  uint8_t rec[16];
  sim.sendRecord(rec, netcom_rec_build_rf_status(rec, sizeof rec, status));
}

void sendBtStatus(SimRozir &sim, uint8_t status) {
  uint8_t rec[16];
  sim.sendRecord(rec, netcom_rec_build_bt_status(rec, sizeof rec, status));
}

void RozirDevice::defaultItems(SimRozir &sim, const Identity &identity) {
  sim.setItem(NETCOM_ITEM_MAC, {Bytes(identity.mac.begin(), identity.mac.end())});
  // The device's server is on this machine, so a connectivity check stays local.
  Bytes target = {'1', '2', '7', '.', '0', '.', '0', '.', '1'};
  target.resize(32, 0);
  sim.setItem(NETCOM_ITEM_TCP_TARGET, {target});
  Bytes secret = {'s', 'i', 'm', '-', 's', 'e', 'c', 'r', 'e', 't', '-', '0', '0', '0', '1'};
  secret.resize(24, 0);
  sim.setItem(NETCOM_ITEM_DEVICE_SECRET, {secret});
  sim.setItem(NETCOM_ITEM_TZ_RULES, {bytes_of(&netcom_tz_default, sizeof netcom_tz_default)});
  netcom_netw_config_t none = {};
  sim.setItem(NETCOM_ITEM_NETW_CONFIG, {bytes_of(&none, sizeof none)});
  netcom_country_params_t country = {0x3FFF, 20, {'A', 'L', 'L', 0}, 0};
  sim.setItem(NETCOM_ITEM_COUNTRY_PARAMS, {bytes_of(&country, sizeof country)});
  const netcom_rf_module_t modules[2] = {{{0x04, 0x00, 0x00, 0x10, 0x20, 0x30}, 6, {0, 0, 0}},
                                         {{0x05, 0x00, 0x00, 0x40, 0x50, 0x60}, 2, {0, 0, 0}}};
  sim.setItem(NETCOM_ITEM_RF_MODULES, {bytes_of(&modules[0], 10), bytes_of(&modules[1], 10)});
  sim.setItem(NETCOM_ITEM_RF_MODULES_EXTRA, {Bytes(8, 0x22)});
  sim.setItem(NETCOM_ITEM_RF_MODULES_ALT, {{0x09, 0x00, 0x00, 0x70, 0x80, 0x90, 0x01, 0x00}});
}

RozirDevice::RozirDevice() = default;

RozirDevice::~RozirDevice() {
  // A link's thread may start a reboot meanwhile, under the lock: the reboot is
  // taken under it and joined without it (it needs the lock to finish), before
  // and again after the links have stopped, when no new one can start.
  const auto joinReboot = [this] {
    std::thread pending;
    {
      std::lock_guard<std::mutex> lock(mu_);
      pending = std::move(rebootThread_);
    }
    if (pending.joinable()) pending.join();
  };
  joinReboot();
  for (auto &sim : incarnations_) sim->stop();
  joinReboot();
  std::lock_guard<std::mutex> lock(mu_);
  if (backFd_ >= 0) close(backFd_);
}

int RozirDevice::start() {
  auto sim = std::make_unique<SimRozir>();
  Identity id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = identity_;
  }
  sim->setIdentity(id);
  defaultItems(*sim, id);
  install(*sim);
  const int fd = sim->startOnSocketPair();
  std::lock_guard<std::mutex> lock(mu_);
  current_ = sim.get();
  incarnations_.push_back(std::move(sim));
  return fd;
}

SimRozir &RozirDevice::sim() {
  std::lock_guard<std::mutex> lock(mu_);
  return *current_;
}

int RozirDevice::waitBack(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return backFd_ >= 0; })) return -1;
  const int fd = backFd_;
  backFd_ = -1;
  return fd;
}

void RozirDevice::edit(const std::function<void(Script &)> &change) {
  std::lock_guard<std::mutex> lock(mu_);
  change(script_);
}

Observed RozirDevice::observed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return observed_;
}

void RozirDevice::setIdentity(const Identity &identity) {
  SimRozir *sim;
  {
    std::lock_guard<std::mutex> lock(mu_);
    identity_ = identity;
    sim = current_;
  }
  if (sim) sim->setIdentity(identity);
}

void RozirDevice::setItem(uint8_t item, const std::vector<Bytes> &entries) { sim().setItem(item, entries); }

std::vector<Bytes> RozirDevice::item(uint8_t item) const {
  std::lock_guard<std::mutex> lock(mu_);
  return current_->item(item);
}

void RozirDevice::install(SimRozir &sim) {
  installGeneral(sim);
  installFirmware(sim);
  installWifi(sim);
  installMfg(sim);
}

void RozirDevice::installGeneral(SimRozir &sim) {
  sim.on(NETCOM_REC_FACTORY_RESET, [this](SimRozir &d, const Record &) {
    bool answer;
    {
      std::lock_guard<std::mutex> lock(mu_);
      observed_.factoryResets++;
      answer = script_.factoryResetAnswers;
    }
    for (uint8_t item : kResetItems) d.setItem(item, {});
    if (!answer) return;
    uint8_t rec[16];
    d.sendRecord(rec, netcom_rec_build_factory_reset_done(rec, sizeof rec, 0));
  });

  // MAC change: current MAC text, then the new one; the device takes the new one
  // only when the current one is its own. The host looks at the reply's type only.
  sim.on(NETCOM_REC_CHANGE_MAC, [this](SimRozir &d, const Record &r) {
    if (r.payload.size() >= 2 * NETCOM_MAC_TEXT_LEN) {
      Identity id = d.identity();
      const std::string current(r.payload.begin(), r.payload.begin() + NETCOM_MAC_TEXT_LEN);
      if (current == id.mac) {
        id.mac.assign(r.payload.begin() + NETCOM_MAC_TEXT_LEN, r.payload.begin() + 2 * NETCOM_MAC_TEXT_LEN);
        d.setIdentity(id);
        d.setItem(NETCOM_ITEM_MAC, {Bytes(id.mac.begin(), id.mac.end())});
        std::lock_guard<std::mutex> lock(mu_);
        identity_ = id;
      }
    }
    d.sendItemData({});
  });

  // Reboot: no answer; the link goes away and a new one comes up later.
  sim.on(NETCOM_REC_REBOOT, [this](SimRozir &, const Record &) { startReboot(); });
}

void RozirDevice::startReboot() {
  {
    std::thread previous;
    {
      std::lock_guard<std::mutex> lock(mu_);
      previous = std::move(rebootThread_);
    }
    // The previous reboot brought this incarnation up and is about to end; it needs
    // the lock to finish, so it is joined without it.
    if (previous.joinable()) previous.join();
    std::lock_guard<std::mutex> lock(mu_);
    away_ = true;
    rebootThread_ = std::thread([this] { reboot(); });
  }
}

void RozirDevice::unplug() {
  SimRozir *old;
  {
    std::lock_guard<std::mutex> lock(mu_);
    old = current_;
    away_ = true;
    observed_.wifiOn = false;
  }
  old->hangUp();
}

int RozirDevice::plugIn() {
  SimRozir *old;
  Identity id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    old = current_;
    id = identity_;
  }
  old->hangUp();
  auto sim = nextIncarnation(*old, id);
  const int fd = sim->startOnSocketPair();
  std::lock_guard<std::mutex> lock(mu_);
  current_ = sim.get();
  incarnations_.push_back(std::move(sim));
  away_ = false;
  return fd;
}

bool RozirDevice::isAway() const {
  std::lock_guard<std::mutex> lock(mu_);
  return away_;
}

std::unique_ptr<SimRozir> RozirDevice::nextIncarnation(SimRozir &old, const Identity &id) {
  auto sim = std::make_unique<SimRozir>();
  sim->setIdentity(id);
  // Items survive unplugging and rebooting.
  for (int item = 0; item < 256; ++item) {
    std::vector<Bytes> entries = old.item(static_cast<uint8_t>(item));
    if (!entries.empty()) sim->setItem(static_cast<uint8_t>(item), entries);
  }
  install(*sim);
  return sim;
}

void RozirDevice::reboot() {
  SimRozir *old;
  int awayMs;
  Identity id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    old = current_;
    awayMs = script_.rebootAwayMs;
    if (observed_.fwComplete && script_.fwVersionAfterUpdate >= 0)
      identity_.fwVersion = static_cast<uint8_t>(script_.fwVersionAfterUpdate);
    id = identity_;
    observed_.wifiOn = false;
    observed_.btMode = false;
    observed_.couplingActive = false;
    observed_.wifiTestType = 0;
    observed_.rfTestType = 0;
  }
  old->hangUp();
  std::this_thread::sleep_for(std::chrono::milliseconds(awayMs));

  auto sim = nextIncarnation(*old, id);
  const int fd = sim->startOnSocketPair();
  std::lock_guard<std::mutex> lock(mu_);
  current_ = sim.get();
  incarnations_.push_back(std::move(sim));
  away_ = false;
  observed_.boots++;
  if (backFd_ >= 0) close(backFd_);
  backFd_ = fd;
  cv_.notify_all();
}

}  // namespace rozir_sim
