// The simulated Rozir's radio tests (Wi-Fi, sub-GHz RF, Bluetooth, BLE) and the RF
// coupling with its event stream.
#include <cstring>

#include "sim_device.h"

namespace rozir_sim {

namespace {

// Every Wi-Fi test start gets the same handler: it answers with the scripted wifiTestStatus, and
// only a zero status records the record's type as the running test.
const uint16_t kWifiTestStarts[] = {NETCOM_REC_WIFI_TEST_TX_PACKET, NETCOM_REC_WIFI_TEST_RX,
                                    NETCOM_REC_WIFI_TEST_TX_UNMODULATED, NETCOM_REC_WIFI_TEST_TX_PERMANENT_DEFERRED,
                                    NETCOM_REC_WIFI_TEST_TX_PERMANENT};
// A stop clears the observed test whatever status the script gives, so a failed stop still leaves
// no test recorded.
const uint16_t kWifiTestStops[] = {NETCOM_REC_WIFI_TEST_TX_PACKET_STOP, NETCOM_REC_WIFI_TEST_RX_STOP};
// The packet test's stop is not in this list: it has its own handler, which answers with packet
// counts rather than a status.
const uint16_t kRfTests[] = {NETCOM_REC_RF_TX_PERMANENT_MOD_CH5, NETCOM_REC_RF_TX_PERMANENT_MOD_CH9,
                             NETCOM_REC_RF_RX_PERMANENT,         NETCOM_REC_RF_NORMAL_JP,
                             NETCOM_REC_RF_TX_PERMANENT_CH5,     NETCOM_REC_RF_TX_PERMANENT_CH9,
                             NETCOM_REC_RF_PACKET_TEST_START};
// A zero status sets btMode true for the on record and false for the off record.
const uint16_t kBtModes[] = {NETCOM_REC_BT_MFG_ON, NETCOM_REC_BT_MFG_OFF};
// These answer only with the scripted status and leave nothing observed.
const uint16_t kBtTests[] = {NETCOM_REC_BT_TX_TEST,       NETCOM_REC_BT_RX_TEST,      NETCOM_REC_BT_TEST_STOP,
                             NETCOM_REC_BT_CARRIER_START, NETCOM_REC_BT_CARRIER_STOP, NETCOM_REC_BLE_DTM_START,
                             NETCOM_REC_BLE_DTM_STOP,     NETCOM_REC_BT_DUT_START,    NETCOM_REC_BT_DUT_STOP};

// Copies the scripted event into the codec's event struct, with a 6-byte MAC, so the codec builds
// the record.
void sendEvent(SimRozir &sim, const CouplingEvent &e) {
  netcom_rf_event_t ev = {};
  ev.type = e.type;
  std::memcpy(ev.mac, e.mac, 6);
  ev.extra = e.extra;
  ev.value = e.value;
  uint8_t rec[32];
  const int n = netcom_rec_build_rf_event(rec, sizeof rec, &ev);
  if (n > 0) return sim.sendRecord(rec, n);
  // A type the codec has no event for: its value as the payload, for tests of
  // records the host must refuse.
  Bytes value(4);
  netcom_rec_store_u32(value.data(), e.value);
  sim.send(e.type, value);
}

}  // namespace

// Sends the coupling's events from where it stands, up to and including the next
// module offer, which waits for the host's answer. Called without the lock.
void RozirDevice::sendCouplingEvents(SimRozir &sim) {
  // Events are copied out under mu_ and sent after it is released, so no send runs while the lock
  // is held.
  std::vector<CouplingEvent> batch;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // couplingNext_ moves past the offer before the break, so the next call resumes after it: with
    // events [A, offer, B], the first call sends A and the offer and the call after the answer
    // sends B.
    while (observed_.couplingActive && couplingNext_ < script_.couplingEvents.size()) {
      const CouplingEvent &e = script_.couplingEvents[couplingNext_++];
      batch.push_back(e);
      if (e.type == NETCOM_REC_RF_EVENT_NEW_MODULE) break;
    }
  }
  for (const CouplingEvent &e : batch) sendEvent(sim, e);
}

void RozirDevice::installMfg(SimRozir &sim) {
  for (uint16_t type : kWifiTestStarts)
    sim.on(type, [this](SimRozir &d, const Record &r) {
      int32_t status;
      {
        std::lock_guard<std::mutex> lock(mu_);
        status = script_.wifiTestStatus;
        if (status == 0) observed_.wifiTestType = r.type;
      }
      sendWifiStatus(d, status);
    });
  for (uint16_t type : kWifiTestStops)
    sim.on(type, [this](SimRozir &d, const Record &) {
      int32_t status;
      {
        std::lock_guard<std::mutex> lock(mu_);
        status = script_.wifiTestStopStatus;
        observed_.wifiTestType = 0;
      }
      sendWifiStatus(d, status);
    });

  for (uint16_t type : kRfTests)
    sim.on(type, [this](SimRozir &d, const Record &r) {
      int32_t status;
      {
        std::lock_guard<std::mutex> lock(mu_);
        status = script_.rfStatus;
        if (status == 0) observed_.rfTestType = r.type;
      }
      sendRfStatus(d, status);
    });
  sim.on(NETCOM_REC_RF_PACKET_TEST_STOP, [this](SimRozir &d, const Record &) {
    uint32_t first, last, nb;
    {
      std::lock_guard<std::mutex> lock(mu_);
      first = script_.packetFirst;
      last = script_.packetLast;
      nb = script_.packetNb;
      observed_.rfTestType = 0;
    }
    uint8_t rec[32];
    // A failed build gives a size below the header size, which sendRecord drops, so no reply goes
    // out.
    d.sendRecord(rec, netcom_rec_build_rf_packet_result(rec, sizeof rec, first, last, nb));
  });

  for (uint16_t type : kBtModes)
    sim.on(type, [this](SimRozir &d, const Record &r) {
      uint8_t status;
      {
        std::lock_guard<std::mutex> lock(mu_);
        status = script_.btModeStatus;
        if (status == 0) observed_.btMode = r.type == NETCOM_REC_BT_MFG_ON;
      }
      sendBtStatus(d, status);
    });
  for (uint16_t type : kBtTests)
    sim.on(type, [this](SimRozir &d, const Record &) {
      uint8_t status;
      {
        std::lock_guard<std::mutex> lock(mu_);
        status = script_.btTestStatus;
      }
      sendBtStatus(d, status);
    });

  // Restarting the coupling replays its events from the first; with a nonzero status it stays
  // inactive, and sendCouplingEvents then sends nothing.
  sim.on(NETCOM_REC_RF_COUPLING_START, [this](SimRozir &d, const Record &) {
    int32_t status;
    {
      std::lock_guard<std::mutex> lock(mu_);
      status = script_.couplingStatus;
      observed_.couplingActive = status == 0;
      couplingNext_ = 0;
    }
    // The status reply is queued before the events that follow it.
    sendRfStatus(d, status);
    sendCouplingEvents(d);
  });

  // Accept and decline answer the last offer; an accepted module is paired.
  auto answer = [this](SimRozir &d, const Record &r) {
    netcom_rec_mac_t req;
    const bool accept = r.type == NETCOM_REC_RF_COUPLING_ACCEPT;
    const int parsed = accept ? netcom_rec_parse_rf_coupling_accept(&req, r.raw.data())
                              : netcom_rec_parse_rf_coupling_decline(&req, r.raw.data());
    // An answer that fails to parse replies -1 and counts no accept or decline and pairs nothing.
    int32_t status = -1;
    uint8_t type = 0;
    if (parsed == 0) {
      std::lock_guard<std::mutex> lock(mu_);
      status = script_.couplingAnswerStatus;
      type = script_.coupledModuleType;
      (accept ? observed_.couplingAccepts : observed_.couplingDeclines)++;
    }
    if (parsed == 0 && accept && status == 0) {
      // The pairing is kept in the RF modules item: the zero-filled module struct's raw bytes are
      // appended as one more entry, after any already there.
      std::vector<Bytes> modules = d.item(NETCOM_ITEM_RF_MODULES);
      netcom_rf_module_t m = {};
      std::memcpy(m.mac, req.mac, 6);
      m.type = type;
      const uint8_t *b = reinterpret_cast<const uint8_t *>(&m);
      modules.emplace_back(b, b + sizeof m);
      d.setItem(NETCOM_ITEM_RF_MODULES, modules);
    }
    sendRfStatus(d, status);
    // Each answer lets the coupling go on to its next offer, if it is still active.
    sendCouplingEvents(d);
  };
  sim.on(NETCOM_REC_RF_COUPLING_ACCEPT, answer);
  sim.on(NETCOM_REC_RF_COUPLING_DECLINE, answer);

  sim.on(NETCOM_REC_RF_COUPLING_STOP, [this](SimRozir &d, const Record &) {
    int32_t status;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The stop answers with the answer status, not the start status, and ends the coupling, so
      // later answers send no more events.
      status = script_.couplingAnswerStatus;
      observed_.couplingActive = false;
    }
    sendRfStatus(d, status);
  });
}

}  // namespace rozir_sim
