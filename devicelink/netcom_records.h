// Device records: a 16-bit type, a 16-bit payload length (both little-endian) and
// at most 1008 payload bytes. Plain functions over caller-owned buffers.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest record payload; every record buffer holds this + 4 bytes.
extern uint16_t netcom_rec_max_payload;
enum { NETCOM_REC_HEADER_SIZE = 4, NETCOM_REC_BUFFER_SIZE = 1008 + 4 };

// IPv4 configuration block; every address in network byte order, 0 = not set.
struct netcom_ip_config_t {
  uint8_t address[4];
  uint8_t netmask[4];
  uint8_t gateway[4];
  uint8_t dns1[4];
  uint8_t dns2[4];
};
static_assert(sizeof(netcom_ip_config_t) == 20, "wire layout");

// One access point as the device's scan reports it.
struct wifi_ap_t {
  uint8_t ssid_len;
  uint8_t ap_info;
  uint8_t security;
  uint8_t signal;
  uint8_t ssid[32];
  uint8_t extra[8];
};
static_assert(sizeof(wifi_ap_t) == 44, "wire layout");

// Head of the join request; six little-endian uint32.
struct netcom_join_params_t {
  uint32_t reserved0;
  uint32_t security;
  uint32_t key_len;
  uint32_t ssid_len;
  uint32_t ap_info;
  uint32_t reserved1;
};
static_assert(sizeof(netcom_join_params_t) == 24, "wire layout");

// The join parameters with the key and SSID buffers, as the session keeps them.
struct netcom_join_block_t {
  netcom_join_params_t params;
  uint8_t key[65];
  uint8_t ssid[32];
};
