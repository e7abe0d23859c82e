// The simulated Rozir's Wi-Fi and network side: init and release, the scan stream,
// join, DHCP, static address, IP information, network check and bring-down, and the
// Ethernet link.
#include "sim_device.h"

#include <algorithm>

namespace rozir_sim {

namespace {

// Reported when a request cannot be answered: it failed to parse, or the script enforces Wi-Fi
// order and Wi-Fi is off.
enum { NOT_READY = -1 };

// Lets a test script a run of statuses: with a sequence of {-3, 0} and otherwise 5, calls return
// -3, then 0, then 5 from then on.
int32_t take(std::deque<int32_t> &sequence, int32_t otherwise) {
  if (sequence.empty()) return otherwise;
  const int32_t v = sequence.front();
  sequence.pop_front();
  return v;
}

// An SSID with no scripted key accepts any key. Both lengths are clamped to the arrays' sizes, so
// an announced length larger than the field reads no further than the field.
bool keyFits(const std::map<std::string, std::string> &keys, const netcom_join_block_t &join) {
  const size_t ssidLen = std::min<size_t>(join.params.ssid_len, sizeof join.ssid);
  const auto wanted = keys.find(std::string(reinterpret_cast<const char *>(join.ssid), ssidLen));
  if (wanted == keys.end()) return true;
  const size_t keyLen = std::min<size_t>(join.params.key_len, sizeof join.key);
  return wanted->second == std::string(reinterpret_cast<const char *>(join.key), keyLen);
}

}  // namespace

// Every handler copies what it needs from the script under mu_ and sends only after the lock is
// released.
void RozirDevice::installWifi(SimRozir &sim) {
  sim.on(NETCOM_REC_WIFI_INIT, [this](SimRozir &d, const Record &) {
    int32_t status;
    {
      std::lock_guard<std::mutex> lock(mu_);
      status = script_.wifiInitStatus;
      // Only a successful init marks Wi-Fi on; the scan and join handlers read that flag when
      // enforceWifiOrder is set.
      if (status == 0) observed_.wifiOn = true;
    }
    sendWifiStatus(d, status);
  });

  sim.on(NETCOM_REC_WIFI_RELEASE, [this](SimRozir &d, const Record &) {
    int32_t status;
    {
      std::lock_guard<std::mutex> lock(mu_);
      status = script_.wifiReleaseStatus;
      if (status == 0) observed_.wifiOn = false;
    }
    sendWifiStatus(d, status);
  });

  // A scan answers with one access-point record per network (for a named scan,
  // those with that SSID) and then its status.
  auto scan = [this](SimRozir &d, const Record &r) {
    std::vector<wifi_ap_t> aps;
    int32_t status;
    std::string wanted;
    const bool named = r.type == NETCOM_REC_WIFI_SCAN_SSID;
    if (named) {
      netcom_rec_ssid_req_t req;
      // If the named request fails to parse, wanted stays empty, and only access points with a
      // zero-length SSID match it.
      if (netcom_rec_parse_wifi_scan_ssid(&req, r.raw.data()) == 0)
        wanted.assign(reinterpret_cast<const char *>(req.ssid), req.ssid_len);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      observed_.lastScanSsid = wanted;
      status = script_.scanStatus;
      // The order check comes after the scripted status, so it overrides any scripted success.
      if (script_.enforceWifiOrder && !observed_.wifiOn) status = NOT_READY;
      // A NOT_READY scan sends no access-point records, only its status.
      if (status != NOT_READY) aps = script_.aps;
    }
    for (const wifi_ap_t &ap : aps) {
      // The access point's SSID length is capped at 32 before comparing, as the name is in
      // keyFits.
      const size_t len = ap.ssid_len < 32 ? ap.ssid_len : 32;
      if (named && std::string(reinterpret_cast<const char *>(ap.ssid), len) != wanted) continue;
      // The buffer is sized for the record header plus one access point, the largest record the
      // builder is given room for.
      uint8_t rec[NETCOM_REC_HEADER_SIZE + sizeof ap];
      d.sendRecord(rec, netcom_rec_build_wifi_ap(rec, sizeof rec, &ap));
    }
    sendWifiStatus(d, status);
  };
  sim.on(NETCOM_REC_WIFI_SCAN_ALL, scan);
  sim.on(NETCOM_REC_WIFI_SCAN_SSID, scan);

  sim.on(NETCOM_REC_WIFI_JOIN, [this](SimRozir &d, const Record &r) {
    netcom_rec_join_t join;
    int32_t status = NOT_READY;
    const bool parsed = netcom_rec_parse_wifi_join(&join, r.raw.data()) == 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (parsed) {
        observed_.lastJoin = join.join;
        observed_.lastPowerSave = join.power_save;
        status = take(script_.joinSequence, script_.joinStatus);
        // Only a success is turned into wrongKeyStatus; a scripted failure is kept as it is. The
        // order check below overrides both.
        if (status == 0 && !keyFits(script_.keys, join.join)) status = script_.wrongKeyStatus;
        if (script_.enforceWifiOrder && !observed_.wifiOn) status = NOT_READY;
      }
    }
    sendWifiStatus(d, status);
  });

  sim.on(NETCOM_REC_DHCP_START, [this](SimRozir &d, const Record &) {
    int32_t status;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // On success, the scripted DHCP address becomes the one GET_IP_INFO reports.
      status = take(script_.dhcpSequence, script_.dhcpStatus);
      if (status == 0) observed_.ip = script_.dhcpConfig;
    }
    sendWifiStatus(d, status);
  });

  sim.on(NETCOM_REC_STATIC_IP, [this](SimRozir &d, const Record &r) {
    netcom_rec_static_ip_t req;
    int32_t status = NOT_READY;
    if (netcom_rec_parse_static_ip(&req, r.raw.data()) == 0) {
      std::lock_guard<std::mutex> lock(mu_);
      // The requested configuration is recorded even when the scripted status refuses it; the
      // reported address changes only on success.
      observed_.staticConfig = req.config;
      status = take(script_.staticSequence, script_.staticStatus);
      if (status == 0) observed_.ip = req.config;
    }
    sendWifiStatus(d, status);
  });

  sim.on(NETCOM_REC_GET_IP_INFO, [this](SimRozir &d, const Record &) {
    bool shortForm;
    int32_t status;
    netcom_ip_config_t ip;
    {
      std::lock_guard<std::mutex> lock(mu_);
      shortForm = script_.ipInfoShort;
      status = script_.ipInfoStatus;
      ip = observed_.ip;
    }
    // The short form answers with the status alone and no address.
    if (shortForm) return sendWifiStatus(d, status);
    uint8_t rec[32];
    d.sendRecord(rec, netcom_rec_build_wifi_ip_status(rec, sizeof rec, status, &ip));
  });

  sim.on(NETCOM_REC_NETW_CHECK, [this](SimRozir &d, const Record &) {
    int32_t status;
    {
      std::lock_guard<std::mutex> lock(mu_);
      status = take(script_.checkSequence, script_.checkStatus);
    }
    sendWifiStatus(d, status);
  });

  sim.on(NETCOM_REC_NETW_DOWN, [this](SimRozir &d, const Record &r) {
    netcom_rec_ssid_req_t req;
    int32_t status = NOT_READY;
    if (netcom_rec_parse_netw_down(&req, r.raw.data()) == 0) {
      std::lock_guard<std::mutex> lock(mu_);
      observed_.lastDownSsid.assign(reinterpret_cast<const char *>(req.ssid), req.ssid_len);
      status = script_.downStatus;
      // A successful bring-down clears the reported address to all zeros.
      if (status == 0) observed_.ip = netcom_ip_config_t{};
    }
    sendWifiStatus(d, status);
  });

  sim.on(NETCOM_REC_ETH_LINK, [this](SimRozir &d, const Record &) {
    int32_t state;
    {
      std::lock_guard<std::mutex> lock(mu_);
      state = script_.ethLinkState;
    }
    uint8_t rec[16];
    d.sendRecord(rec, netcom_rec_build_eth_link_state(rec, sizeof rec, state));
  });
}

}  // namespace rozir_sim
