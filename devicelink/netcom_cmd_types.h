// Payload structures of the device items and the parameter types of the radio tests.
#pragma once

#include <cstdint>

// Wi-Fi regulatory block (device item 8).
struct netcom_country_params_t {
  uint8_t bytes[8];
};

// Stored network configuration (device item 7).
struct netcom_netw_config_t {
  uint8_t bytes[130];
};

typedef int32_t wmfgt_direction_t;
typedef uint8_t wifi_rates_e;
typedef uint8_t wifi_bw_e;
typedef int32_t brcm43xx_btmfg_hm_t;
typedef int32_t brcm43xx_btmfg_freq_t;
typedef int32_t brcm43xx_btmfg_mt_t;
typedef int32_t brcm43xx_btmfg_lc_t;
typedef int32_t brcm43xx_btmfg_bbpt_t;
typedef int32_t brcm43xx_btmfg_txpwr_t;
typedef int32_t brcm43xx_btmfg_txcarrier_mode_t;
typedef int32_t brcm43xx_btmfg_txcarrier_mt_t;
typedef int32_t brcm43xx_btmfg_bledtm_tm_t;
typedef int32_t brcm43xx_btmfg_bledtm_pt_t;
