// Time-zone rules written to the device as item 5.
#pragma once

#include <cstdint>

struct netcom_tz_rules_t {
  uint8_t bytes[64];
};
static_assert(sizeof(netcom_tz_rules_t) == 64, "wire layout");
