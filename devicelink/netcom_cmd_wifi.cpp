// Wi-Fi and network commands; most are answered by a Wi-Fi status record.
#include <cstdlib>
#include <cstring>

#include "netcom_cmd.h"
#include "netcom_cmd_txn.h"

namespace {

enum { IP_INFO_LENGTH = 24, STATUS_LENGTH = 4 };

const size_t kCapacity = NETCOM_REC_BUFFER_SIZE;

// The SSID and key lengths come from stored configurations and from callers; cut
// them to the session's buffers so the request never reads past them.
void clamp_join_lengths(netcom_join_params_t *p) {
  if (p->ssid_len > NETCOM_SSID_MAX) p->ssid_len = NETCOM_SSID_MAX;
  if (p->key_len > NETCOM_KEY_MAX) p->key_len = NETCOM_KEY_MAX;
}

}  // namespace

int netcom_cmd_wifi_init(netcom_session_t *s) {
  return netcom_cmd_wifi_command(s, netcom_rec_build_wifi_init(s->rec, kCapacity), nullptr);
}

int netcom_cmd_wifi_simple(netcom_session_t *s, uint16_t type) {
  return netcom_cmd_wifi_command(s, netcom_rec_put_header(s->rec, type, 0), nullptr);
}

int netcom_cmd_wifi_scan_start(netcom_session_t *s, const uint8_t *ssid, unsigned length) {
  const unsigned n = length & 0xFFu;
  const int built = (ssid != nullptr && n != 0) ? netcom_rec_build_wifi_scan_ssid(s->rec, kCapacity, ssid, n)
                                                : netcom_rec_build_wifi_scan_all(s->rec, kCapacity);
  return netcom_cmd_send(s, built);
}

int netcom_cmd_wifi_scan_next(netcom_session_t *s, int index) {
  return netcom_cmd_wifi_scan_next_within(s, index, netcom_cmd_reply_wait_ms(NETCOM_REC_WIFI_SCAN_ALL));
}

int netcom_cmd_wifi_scan_next_within(netcom_session_t *s, int index, int waitMs) {
  const int own = netcom_cmd_reply_wait_ms(NETCOM_REC_WIFI_SCAN_ALL);
  if (waitMs <= 0 || waitMs > own) waitMs = own;
  // Only access points and the closing status belong to the scan.
  if (netcom_cmd_receive_of(s, NETCOM_REC_WIFI_AP, NETCOM_REC_WIFI_STATUS, false, waitMs) != NETCOM_OK)
    return NETCOM_ERR_IO;
  const netcom_rec_header_t h = netcom_cmd_reply_header(s);
  if (h.type == NETCOM_REC_WIFI_STATUS) {
    netcom_cmd_reply_read(s);  // the stream's end, even when the status itself is no good
    netcom_rec_status32_t reply;
    if (h.length != STATUS_LENGTH || netcom_rec_parse_wifi_status(&reply, s->rec) != 0) return NETCOM_ERR_IO;
    return netcom_cmd_wifi_result(reply.status);
  }
  if (h.type != NETCOM_REC_WIFI_AP || h.length != sizeof(wifi_ap_t)) return NETCOM_ERR_IO;

  uint8_t *payload = s->rec + NETCOM_REC_HEADER_SIZE;
  if (payload[0] > NETCOM_SSID_MAX) payload[0] = NETCOM_SSID_MAX;  // an SSID never outgrows its 32 bytes
  wifi_ap_t ap;
  if (netcom_rec_parse_wifi_ap(&ap, payload, h.length) != 0) return NETCOM_ERR_IO;
  // Beyond the last slot the entry is dropped but still counts, so the caller keeps
  // reading up to the closing status and leaves no record for the next command.
  if (index < 0 || index >= NETCOM_AP_MAX) return 1;
  std::free(s->aps[index]);
  s->aps[index] = static_cast<wifi_ap_t *>(std::malloc(sizeof(wifi_ap_t)));
  if (s->aps[index] == nullptr) return NETCOM_ERR_IO;
  *s->aps[index] = ap;
  return 1;
}

int netcom_cmd_wifi_join(netcom_session_t *s, int32_t *status) {
  clamp_join_lengths(&s->join.params);
  const int built = netcom_rec_build_wifi_join(s->rec, kCapacity, s->power_save, &s->join);
  return netcom_cmd_wifi_command(s, built, status);
}

int netcom_cmd_dhcp(netcom_session_t *s, uint32_t timeoutMs) {
  return netcom_cmd_wifi_command(s, netcom_rec_build_dhcp(s->rec, kCapacity, timeoutMs), nullptr);
}

int netcom_cmd_get_ip_info(netcom_session_t *s) {
  const int built = netcom_rec_put_header(s->rec, NETCOM_REC_GET_IP_INFO, 0);
  if (netcom_cmd_transact_type(s, built, NETCOM_REC_WIFI_STATUS) != NETCOM_OK) return NETCOM_ERR_IO;
  const uint16_t length = netcom_cmd_reply_header(s).length;
  if (length == STATUS_LENGTH) {
    std::memset(&s->ip_info, 0, sizeof s->ip_info);
    return NETCOM_OK;
  }
  if (length != IP_INFO_LENGTH) return NETCOM_ERR_IO;
  // The status in front of the addresses is not looked at: the addresses are what
  // the device has, whatever it says about them.
  netcom_rec_ip_info_t info;
  if (netcom_rec_parse_ip_info(&info, s->rec + NETCOM_REC_HEADER_SIZE) != 0) return NETCOM_ERR_IO;
  s->ip_info = info.config;
  return NETCOM_OK;
}

int netcom_cmd_set_static_ip(netcom_session_t *s) {
  return netcom_cmd_wifi_command(s, netcom_rec_build_static_ip(s->rec, kCapacity, &s->static_config), nullptr);
}

int netcom_cmd_netw_check(netcom_session_t *s, int32_t *status) {
  int32_t st = 0;
  if (netcom_cmd_transact_wifi_status(s, netcom_rec_build_netw_check(s->rec, kCapacity, 0), &st) != NETCOM_OK)
    return NETCOM_ERR_IO;
  if (status) *status = st;
  // Positive statuses are results of a check that ran, not failures.
  if (st >= 0) return NETCOM_OK;
  return netcom_cmd_wifi_result(st);
}

int netcom_cmd_netw_down(netcom_session_t *s) {
  unsigned n = s->join.params.ssid_len & 0xFFu;
  if (n > NETCOM_SSID_MAX) n = NETCOM_SSID_MAX;
  return netcom_cmd_wifi_command(s, netcom_rec_build_netw_down(s->rec, kCapacity, s->join.ssid, n), nullptr);
}

int netcom_cmd_eth_link(netcom_session_t *s, int32_t *state) {
  if (netcom_cmd_transact(s, netcom_rec_build_eth_link(s->rec, kCapacity)) != NETCOM_OK) return NETCOM_ERR_IO;
  netcom_rec_status32_t reply;
  if (netcom_rec_parse_eth_link_state(&reply, s->rec) != 0) return NETCOM_ERR_IO;
  if (state) *state = reply.status;
  return NETCOM_OK;
}
