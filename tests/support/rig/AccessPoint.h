// One access point of a scan, as the device reports it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "netcom_records.h"

// `ssid` (a C string, a std::string or a QByteArray), cut to the longest the
// record holds, with its security byte, signal and info byte; nothing else set.
template <typename Text>
wifi_ap_t accessPoint(const Text &ssid, uint8_t security, uint8_t signal = 60, uint8_t apInfo = 1) {
  std::string_view name;
  if constexpr (std::is_convertible_v<const Text &, std::string_view>)
    name = ssid;
  else
    name = std::string_view(ssid.constData(), size_t(ssid.size()));
  wifi_ap_t ap = {};
  ap.ssid_len = uint8_t(std::min<size_t>(name.size(), NETCOM_SSID_MAX));
  std::copy_n(name.data(), ap.ssid_len, ap.ssid);
  ap.ap_info = apInfo;
  ap.security = security;
  ap.signal = signal;
  return ap;
}
