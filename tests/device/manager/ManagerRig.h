// A DeviceManager wired to the simulated Rozir over a socketpair, with fast
// timings, a recorder of its signals and a way to read back the statistics log.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "DeviceManager.h"
#include "LogManager.h"
#include "ModulesManager.h"
#include "SignalRecorder.h"
#include "SimulatedCable.h"
#include "sim_rozir.h"

namespace rig {

using rozir_sim::Bytes;
using rozir_sim::Record;
using rozir_sim::SimRozir;

// The fast timings, with every budget and pause of the manager's own paths (the
// connect, a reboot, the firmware's end, the coupling) in the tens of
// milliseconds too. The keep-alive is pushed out of the way; the tests that
// need it shorten it.
DeviceTimings managerTimings();

// One logged event: its key and value (timestamps dropped).
struct LogEntry {
  QString key;
  QVariant value;
};

// ---- Scripted answers ----

// Answers with the one-value record that `build` (a netcom_rec_build_* of a status
// or state) makes of `value`; a callable `value` is asked again for each request.
template <typename Build, typename Value>
rozir_sim::Handler statusReply(Build build, Value value) {
  return [build, value](SimRozir &sim, const Record &) {
    uint8_t rec[16];
    if constexpr (std::is_invocable_v<const Value &>)
      sim.sendRecord(rec, build(rec, sizeof rec, value()));
    else
      sim.sendRecord(rec, build(rec, sizeof rec, value));
  };
}

// Answers with a Wi-Fi status record (0x003F) carrying `status`.
rozir_sim::Handler wifiStatus(int32_t status);
// Answers the n-th request of the type with statuses[n] (the last one repeats).
rozir_sim::Handler wifiStatusSequence(std::vector<int32_t> statuses);
// Never answers: the command waits until the test answers or the link goes.
rozir_sim::Handler silent();
// Answers with a record of the wrong type, which answers nothing, and ends the
// data session: the command fails as on a lost link.
rozir_sim::Handler wrongType();
// An access point as a scan reports it.
wifi_ap_t accessPoint(const QByteArray &ssid, uint8_t security = 3, uint8_t apInfo = 1);
// A 10-byte entry of the module item: the raw MAC, its type byte, zero padding.
Bytes moduleEntry(const QByteArray &mac, uint8_t type);
// A 130-byte stored network configuration.
netcom_netw_config_t storedConfig(const QByteArray &ssid, const QByteArray &key, uint8_t security = 3,
                                  uint8_t powerSave = 1, const netcom_ip_config_t *staticIp = nullptr);
Bytes bytesOf(const void *data, size_t n);
template <typename T>
Bytes bytesOf(const T &v) {
  return bytesOf(&v, sizeof v);
}

class Rig {
 public:
  Rig();
  ~Rig();
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;

  // The device now plugged in; replug() replaces it with a fresh one.
  SimRozir &sim() { return *sims.back(); }
  const SimRozir &sim() const { return *sims.back(); }
  LogManager log;
  ModulesManager modules;
  DeviceManager dm;
  SignalRecorder rec;

  // The connect procedure's transport: attaches the session to the simulated
  // device's end while plugged, else fails as a missing USB device does.
  void setPlugged(bool on) { cable->setPlugged(on); }
  int transportOpens() const { return cable->opens(); }

  // connectDevice() and wait for deviceConnected(); then forgets the requests and
  // signals seen so far.
  bool connect();
  // wifiInit() answered 0 and wait for wifiInitOK(); forgets as connect() does.
  bool initWifi();
  // Hang up the simulated device (the host sees end of file) and plug a fresh one
  // in on a new socketpair, which the next transport open attaches. The fresh
  // device has the default answers only.
  void replug();
  // Only hang up.
  void unplug();

  // Requests of one record type, in order; every request type in order without
  // the keep-alive pings.
  std::vector<Record> requestsOf(uint16_t type) const;
  QList<uint16_t> requestTypes() const;
  // The hellos and the item requests with their item id (and index), in order, as
  // "hello", "r7", "w30", "d12/255".
  QStringList itemOps() const;

  // The statistics log so far (uploaded to a local test cloud and decoded; the
  // upload starts a new log).
  QList<LogEntry> logEntries();
  static QList<QVariant> valuesOf(const QList<LogEntry> &entries, const QString &key);
  static QStringList keysOf(const QList<LogEntry> &entries);

  // Runs the event loop for `ms`: for things that must not happen.
  static void settle(int ms = 150);

 private:
  std::vector<std::unique_ptr<SimRozir>> sims;
  std::unique_ptr<SimulatedCable> cable;  // stops every simulator before they go
};

}  // namespace rig
