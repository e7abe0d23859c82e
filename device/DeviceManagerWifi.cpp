// Wi-Fi and network commands: init and release, scan, choice of the network, the
// join procedure with its single retry without power saving, the stored
// configuration and the Ethernet link check.
#include <QMutexLocker>
#include <QVariantList>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "AddressUtils.h"
#include "DeviceManager.h"
#include "LogManager.h"
#include "netcom_bounds.h"
#include "netcom_cmd.h"
#include "netcom_products.h"

namespace {

bool isZeroAddress(const uint8_t a[4]) { return a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0; }

// Session buffers hold 32 SSID and 64 key bytes whatever a page, a scan record or a
// stored configuration claims.
unsigned ssidLength(unsigned n) { return std::min<unsigned>(n, NETCOM_SSID_MAX); }
unsigned keyLength(unsigned n) { return std::min<unsigned>(n, NETCOM_KEY_MAX); }

void setJoinSsid(netcom_join_block_t &join, const uint8_t *ssid, unsigned n) {
  n = ssidLength(n);
  std::memset(join.ssid, 0, sizeof join.ssid);
  if (ssid && n) std::memcpy(join.ssid, ssid, n);
  join.params.ssid_len = n;
}

void setJoinKey(netcom_join_block_t &join, const uint8_t *key, unsigned n) {
  n = keyLength(n);
  std::memset(join.key, 0, sizeof join.key);
  if (key && n) std::memcpy(join.key, key, n);
  join.params.key_len = n;
}

void copyAddress(uint8_t out[4], const unsigned char *in) {
  if (in) std::memcpy(out, in, 4);
}

}  // namespace

// ---- Choice of the network ----

int DeviceManager::findScannedNetwork(const char *ssid) const {
  QMutexLocker locker(&factsMutex);
  return findScannedNetworkLocked(ssid);
}

int DeviceManager::findScannedNetworkLocked(const char *ssid) const {
  if (!ssid || !facts.session) return -1;
  for (int i = 0; i < facts.scanCount; ++i) {
    const wifi_ap_t &ap = facts.scan[i];
    // A nameless record (a hidden access point) has no name to join it by: an
    // empty text names a scanned network whose name begins with NUL.
    if (ap.ssid_len == 0) continue;
    const char *text = reinterpret_cast<const char *>(ap.ssid);
    const size_t n = strnlen(text, ssidLength(ap.ssid_len));
    if (std::strlen(ssid) == n && std::memcmp(text, ssid, n) == 0) return i;
  }
  return -1;
}

bool DeviceManager::selectWifiNetwork(const char *ssid, const char *psk, uint psk_len, JoinRequest &out) {
  wifi_ap_t ap;
  uint8_t productId, fwVersion;
  {
    // The slot found and the record taken from it belong to one state of the scan
    // results.
    QMutexLocker locker(&factsMutex);
    const int slot = findScannedNetworkLocked(ssid);
    if (slot < 0) return false;
    ap = facts.scan[slot];
    productId = facts.productId;
    fwVersion = facts.fwVersion;
  }
  out = JoinRequest();
  out.join.params.security = ap.security;
  out.join.params.ap_info = ap.ap_info;
  setJoinSsid(out.join, ap.ssid, ap.ssid_len);
  out.powerSave = 1;
  out.retryAllowed = netcom_product_may_retry_power_save(productId, fwVersion);
  out.newConfig = true;
  out.join.params.reserved0 = 0;
  out.join.params.reserved1 = 0;
  setJoinKey(out.join, reinterpret_cast<const uint8_t *>(psk), psk ? psk_len : 0);
  return true;
}

void DeviceManager::setStaticIpParams(JoinRequest &req, const unsigned char *ip, const unsigned char *netmask,
                                      const unsigned char *defgw, const unsigned char *dnspri,
                                      const unsigned char *dnssec) {
  std::memset(&req.staticConfig, 0, sizeof req.staticConfig);
  if (!ip) return;
  copyAddress(req.staticConfig.address, ip);
  copyAddress(req.staticConfig.netmask, netmask);
  copyAddress(req.staticConfig.gateway, defgw);
  copyAddress(req.staticConfig.dns1, dnspri);
  copyAddress(req.staticConfig.dns2, dnssec);
}

void DeviceManager::setEthJoinParams(JoinRequest &req) {
  req = JoinRequest();
  req.powerSave = 1;
  req.retryAllowed = false;
  req.newConfig = true;
}

void DeviceManager::queueJoin(const JoinRequest &req) {
  // The join fields belong to the command that runs with them: a join slot that
  // finds a join running is dropped without touching them, and the save that
  // follows a join stores the network that was joined.
  queueCommand(DEVICE_CMD_NETW_START, [this, req] {
    if (netcom_session_t *s = session.load()) {
      s->join = req.join;
      s->power_save = req.powerSave;
      s->static_config = req.staticConfig;
    }
    retryAllowed = req.retryAllowed;
    newConfig = req.newConfig;
  });
}

// ---- Slots ----

void DeviceManager::getNetwConfig() { queueCommand(DEVICE_CMD_GET_NETW_CONFIG); }

void DeviceManager::testNetwConfig() {
  const DeviceFacts f = factsSnapshot();
  if (!f.session || !f.hasNetwConfig) return;
  const netcom_netw_config_t &c = f.netwConfig;
  JoinRequest req;
  bool mayRun = true;
  if (c.ssid_len != 0) {
    req.join.params.security = c.security;
    setJoinSsid(req.join, c.ssid, c.ssid_len);
    setJoinKey(req.join, c.key, c.key_len);
    req.powerSave = c.power_save;
    mayRun = wifiInitialised.load() != 0;
  } else {
    req.powerSave = 1;
  }
  req.retryAllowed = false;
  req.newConfig = false;
  if (log) log->logEvent(LogKey::ExistingConfig);
  if (!mayRun) return;
  if (!isZeroAddress(c.static_config.address)) req.staticConfig = c.static_config;
  queueJoin(req);
}

void DeviceManager::netwWifiStartWithDHCP(const char *ssid, const char *psk, uint psk_len) {
  netwWifiStartWithIp(ssid, psk, psk_len, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void DeviceManager::netwWifiStartWithIp(const char *ssid, const char *psk, uint psk_len, const unsigned char *ip,
                                        const unsigned char *netmask, const unsigned char *defgw,
                                        const unsigned char *dnspri, const unsigned char *dnssec) {
  JoinRequest req;
  if (!selectWifiNetwork(ssid, psk, psk_len, req)) return;
  setStaticIpParams(req, ip, netmask, defgw, dnspri, dnssec);
  if (wifiInitialised.load()) queueJoin(req);
}

void DeviceManager::netwEthStartWithDHCP() { netwEthStartWithIp(nullptr, nullptr, nullptr, nullptr, nullptr); }

void DeviceManager::netwEthStartWithIp(const unsigned char *ip, const unsigned char *netmask,
                                       const unsigned char *defgw, const unsigned char *dnspri,
                                       const unsigned char *dnssec) {
  JoinRequest req;
  setEthJoinParams(req);
  setStaticIpParams(req, ip, netmask, defgw, dnspri, dnssec);
  queueJoin(req);
}

void DeviceManager::netwSaveConfig() { queueCommand(DEVICE_CMD_NETW_SAVE_CONFIG); }

void DeviceManager::ethLinkCheck() { queueCommand(DEVICE_CMD_ETH_LINK_CHECK); }

void DeviceManager::wifiInit() {
  if (wifiInitialised.load()) return;
  queueCommand(DEVICE_CMD_WIFI_INIT);
}

void DeviceManager::wifiProbe(const char *ssid, uint ssid_len) {
  const unsigned n = ssid ? ssidLength(ssid_len & 0xFFu) : 0;
  QByteArray wanted(32, '\0');
  if (n) std::memcpy(wanted.data(), ssid, n);
  if (!wifiInitialised.load()) return;
  queueCommand(DEVICE_CMD_WIFI_PROBE, [this, wanted, n] {
    std::memcpy(probeSsid, wanted.constData(), sizeof probeSsid);
    probeSsidLen = uint8_t(n);
  });
}

void DeviceManager::wifiAddNetw(const wifi_ap_t *netw) {
  if (!netw) return;
  const wifi_ap_t copy = *netw;
  const unsigned n = ssidLength(copy.ssid_len);
  QMutexLocker locker(&factsMutex);
  if (!facts.session) return;
  for (int i = 0; i < facts.scanCount; ++i) {
    wifi_ap_t &ap = facts.scan[i];
    if (ssidLength(ap.ssid_len) == n && std::memcmp(ap.ssid, copy.ssid, n) == 0) {
      ap = copy;
      return;
    }
  }
  // The first empty slot, or the last one when all are taken.
  if (facts.scanCount < NETCOM_AP_MAX) ++facts.scanCount;
  facts.scan[facts.scanCount - 1] = copy;
}

void DeviceManager::wifiRelease() {
  if (!wifiInitialised.load()) return;
  // A quit's release while a withdrawn firmware start still waits for the device
  // (up to the erase bound, or for ever): queued, it would only wait for that
  // command and be dropped, holding the quit meanwhile. It is not sent; the
  // disconnection that follows ends the wait.
  if (fwStartWithdrawn()) return;
  queueCommand(DEVICE_CMD_WIFI_RELEASE);
}

// ---- Commands ----

void DeviceManager::runGetNetwConfig() {
  netcom_session_t *s = session.load();
  uint8_t *buffer = reinterpret_cast<uint8_t *>(s->netw_config);
  uint16_t length = 0;
  const int r = netcom_cmd_read_item(s, NETCOM_ITEM_NETW_CONFIG, &buffer, &length);
  // A stored configuration shorter than its layout would be read past its end.
  if (r == NETCOM_OK && length > 0 && length < sizeof(netcom_netw_config_t)) {
    std::free(buffer);
    buffer = nullptr;
  }
  s->netw_config = reinterpret_cast<netcom_netw_config_t *>(buffer);
  publishFacts(s);
  if (r == NETCOM_ERR_IO) {
    reportDeviceError();
    return;
  }
  int found = 0;
  if (s->netw_config) found = s->netw_config->ssid_len != 0 ? 1 : 2;
  emit netwFoundConfig(found);
}

void DeviceManager::runWifiInit() {
  const int r = netcom_cmd_wifi_init(session.load());
  if (endsCommand(r)) return;
  if (r == NETCOM_OK) {
    wifiInitialised = 1;
    emit wifiInitOK();
  } else {
    reportDeviceError(true, DEVICE_ERR_WIFI_INIT);
  }
}

void DeviceManager::runWifiRelease() {
  const int r = netcom_cmd_wifi_simple(session.load(), NETCOM_REC_WIFI_RELEASE);
  if (endsCommand(r)) return;
  if (r == NETCOM_OK) {
    wifiInitialised = 0;
    emit wifiReleaseOK();
  } else {
    reportDeviceError(true, DEVICE_ERR_WIFI_RELEASE);
  }
}

void DeviceManager::runWifiProbe() {
  netcom_session_t *s = session.load();
  for (wifi_ap_t *&ap : s->aps) {
    std::free(ap);
    ap = nullptr;
  }
  {
    QMutexLocker locker(&factsMutex);
    facts.scanCount = 0;
  }
  switch (netcom_cmd_wifi_scan_start(s, probeSsid, probeSsidLen)) {
    case NETCOM_OK:
      break;
    case NETCOM_ERR_DEVICE:
      emit wifiProbeStarted(false);
      return;
    case NETCOM_ERR_NETW_CHANGED:
      notifyNetwInterfaceChange();
      return;
    default:
      reportDeviceError();
      return;
  }
  emit wifiProbeStarted(true);
  // The stream is read to its closing status even past the last slot: an access
  // point record left behind would be taken by the next command as its reply.
  // Each record has its own bound, and the stream a whole one (run() sets it): a
  // device that falls silent, never closes the stream or sends only records that
  // are not part of it is cut. A cut stream is a lost reply: its rest may still
  // come, and could not be told from the next command's reply.
  for (int i = 0;; ++i) {
    switch (netcom_cmd_wifi_scan_next(s, i)) {
      case 1:
        if (i < NETCOM_AP_MAX && s->aps[i]) {
          const wifi_ap_t ap = *s->aps[i];
          publishScanned(i, ap);
          emit wifiNewNetw(ap);
        }
        break;
      case NETCOM_OK:
        emit wifiProbeComplete(true);
        return;
      case NETCOM_ERR_DEVICE:
        emit wifiProbeComplete(false);
        return;
      case NETCOM_ERR_IO:
        reportDeviceError();
        emit wifiProbeComplete(false);
        return;
      case NETCOM_ERR_NETW_CHANGED:
        notifyNetwInterfaceChange();
        return;
      default:
        break;
    }
  }
}

int DeviceManager::joinStep(int32_t &status) {
  status = 0;
  const int r = netcom_cmd_wifi_join(session.load(), &status);
  if (r != NETCOM_ERR_IO && log) log->logList(LogKey::JoinDone, QVariantList{r == 0, uint(status)});
  return r;
}

int DeviceManager::dhcpStep() {
  netcom_session_t *s = session.load();
  std::memset(&s->ip_info, 0, sizeof s->ip_info);
  std::memset(&s->static_config, 0, sizeof s->static_config);
  publishFacts(s);
  int r = netcom_cmd_dhcp(s, NETCOM_DHCP_LEASE_MS);
  if (r == NETCOM_ERR_IO) return r;
  if (log) log->logValue(LogKey::DHCPDone, r == 0);
  if (r != 0) return r;
  r = netcom_cmd_get_ip_info(s);
  publishFacts(s);
  if (r != 0) return r;
  if (log) {
    const netcom_ip_config_t &ip = s->ip_info;
    log->logList(LogKey::IpInfo, QVariantList{ipv4ToText(ip.address), ipv4ToText(ip.netmask), ipv4ToText(ip.gateway),
                                              ipv4ToText(ip.dns1), ipv4ToText(ip.dns2)});
  }
  return 0;
}

int DeviceManager::checkStep(int32_t &status) {
  netcom_session_t *s = session.load();
  const int r = netcom_cmd_netw_check(s, &status);
  if (r == NETCOM_ERR_IO) return r;
  int m = 0;
  if (r == 0) {
    if (newConfig) {
      // The marker tells the device that this network was checked with a server answer.
      m = status == NETCOM_WIFI_CHECK_SERVER_REACHED
              ? netcom_cmd_write_item(s, NETCOM_ITEM_NETW_CHECK_MARK, nullptr, 0)
              : netcom_cmd_delete_item_entry(s, NETCOM_ITEM_NETW_CHECK_MARK, NETCOM_ITEM_ALL_ENTRIES);
    } else {
      uint8_t *buffer = nullptr;
      uint16_t length = 0;
      m = netcom_cmd_read_item(s, NETCOM_ITEM_NETW_CHECK_MARK, &buffer, &length);
      if (m == 0 && status == NETCOM_WIFI_CHECK_SERVER_REACHED && length == 0) {
        status = NETCOM_WIFI_CHECK_NO_CLOUD;
        m = NETCOM_ERR_DEVICE;
      }
      std::free(buffer);
    }
  }
  if (log) log->logList(LogKey::NetwCheck, QVariantList{r == 0, int(status), m});
  return m != 0 ? m : r;
}

void DeviceManager::runNetwStart() {
  netcom_session_t *s = session.load();
  const bool hasSsid = s->join.params.ssid_len != 0;
  if (log) {
    QVariantList entry;
    if (hasSsid) {
      const netcom_join_params_t &p = s->join.params;
      entry << uint(p.reserved0) << uint(p.security) << uint(p.ap_info) << uint(p.reserved1)
            << QByteArray(reinterpret_cast<const char *>(s->join.ssid), int(p.ssid_len));
    } else {
      entry << QStringLiteral("ETH");
    }
    const netcom_ip_config_t &st = s->static_config;
    const bool dhcp = isZeroAddress(st.address);
    entry << dhcp;
    if (!dhcp)
      entry << ipv4ToText(st.address) << ipv4ToText(st.netmask) << ipv4ToText(st.gateway) << ipv4ToText(st.dns1)
            << ipv4ToText(st.dns2);
    log->logList(LogKey::JoinStart, entry);
  }

  enum { JOIN = 0, DHCP = 1, STATIC = 2, CHECK = 3, DOWN = 4 };
  int step = JOIN;
  while (step != DOWN) {
    int32_t status = 0;
    int r = 0;
    switch (step) {
      case JOIN:
        if (hasSsid) r = joinStep(status);
        break;
      case DHCP:
        r = dhcpStep();
        break;
      case STATIC:
        r = netcom_cmd_set_static_ip(s);
        break;
      default:
        r = checkStep(status);
    }
    if (endsCommand(r)) return;
    const bool ok = r == 0;
    if (!ok && step != JOIN && retryAllowed && s->power_save == 1) {
      // Some firmware joins but never gets an address with power saving on: one
      // more run without it.
      s->power_save = 0;
      if (log) log->logValue(LogKey::WifiChangePwSv, 0);
      if (endsCommand(netcom_cmd_netw_down(s))) return;
      step = JOIN;
      continue;
    }
    switch (step) {
      case JOIN:
        emit netwLinkStatus(ok, uint(status));
        step = !ok ? DOWN : isZeroAddress(s->static_config.address) ? DHCP : STATIC;
        break;
      case DHCP:
        emit netwDHCPDone(ok);
        step = ok ? CHECK : DOWN;
        break;
      case STATIC:
        emit netwStaticDone(ok);
        step = ok ? CHECK : DOWN;
        break;
      default:
        emit netwCheckDone(ok, uint(status));
        step = DOWN;
    }
  }

  if (!hasSsid) {
    emit netwDownDone(true);
    return;
  }
  const int d = netcom_cmd_netw_down(s);
  if (!endsCommand(d)) emit netwDownDone(d == 0);
}

void DeviceManager::runNetwSaveConfig() {
  netcom_session_t *s = session.load();
  std::free(s->netw_config);
  s->netw_config = static_cast<netcom_netw_config_t *>(std::calloc(1, sizeof(netcom_netw_config_t)));
  if (!s->netw_config) {
    emit netwConfigSaved(false);
    return;
  }
  netcom_netw_config_t &c = *s->netw_config;
  const netcom_join_params_t &p = s->join.params;
  std::memcpy(c.ssid, s->join.ssid, p.ssid_len);
  c.ssid_len = uint8_t(p.ssid_len);
  std::memcpy(c.key, s->join.key, p.key_len);
  c.key_len = uint8_t(p.key_len);
  c.security = uint8_t(p.security & 0xFF);
  c.static_config = s->static_config;
  c.power_save = s->power_save;
  publishFacts(s);
  if (netcom_cmd_write_item(s, NETCOM_ITEM_NETW_CONFIG, reinterpret_cast<const uint8_t *>(&c), sizeof c) ==
      NETCOM_ERR_IO) {
    reportDeviceError(true, DEVICE_ERR_SAVE_CONFIG);
    return;
  }
  emit netwConfigSaved(true);
}

void DeviceManager::runEthLinkCheck() {
  int32_t state = 0;
  if (netcom_cmd_eth_link(session.load(), &state) == NETCOM_ERR_IO) {
    reportDeviceError();
    return;
  }
  if (state == 1) {
    if (ethLinkMemory.load() == 2) wifiInitialised = 0;
    ethLinkMemory = 1;
  } else if (state == 0) {
    if (ethLinkMemory.load() == 1) wifiInitialised = 0;
    ethLinkMemory = 2;
  } else {
    ethLinkMemory = 0;
  }
  emit ethLinkState(state == 1);
}
