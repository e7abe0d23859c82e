#include "hostile_records.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "netcom_records.h"

namespace hostile {

uint16_t typeOf(const Bytes &rec) { return rec.size() >= 2 ? uint16_t(rec[0] | rec[1] << 8) : 0; }

size_t requestsOf(const Device &dev, uint16_t type) {
  size_t n = 0;
  for (const Bytes &r : dev.requests()) n += typeOf(r) == type;
  return n;
}

Bytes recordOf(const uint8_t *rec, int n) { return n > 0 ? Bytes(rec, rec + n) : Bytes(); }

Bytes wifiStatusRecord(int32_t status) {
  uint8_t rec[16];
  return recordOf(rec, netcom_rec_build_wifi_status(rec, sizeof rec, status));
}

Bytes accessPointRecord(const char *ssid) {
  wifi_ap_t ap = {};
  ap.ssid_len = uint8_t(std::min<size_t>(std::strlen(ssid), NETCOM_SSID_MAX));
  std::memcpy(ap.ssid, ssid, ap.ssid_len);
  ap.security = 3;
  uint8_t rec[64];
  return recordOf(rec, netcom_rec_build_wifi_ap(rec, sizeof rec, &ap));
}

void Schedule::wait() {
  if (next_ == std::chrono::steady_clock::time_point()) next_ = std::chrono::steady_clock::now();
  next_ += every_;
  std::this_thread::sleep_until(next_);
}

}  // namespace hostile
