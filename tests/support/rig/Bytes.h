// Bytes as the link carries them, and the records tests write out by hand.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

// `a` followed by `b`. Sized once and copied into: GCC 12 takes a range inserted
// into a short vector for an overrun of it (-Warray-bounds).
inline Bytes cat(const Bytes &a, const Bytes &b) {
  Bytes out(a.size() + b.size());
  std::copy(b.begin(), b.end(), std::copy(a.begin(), a.end(), out.begin()));
  return out;
}

// A device record: its type and payload length (little-endian), then the payload.
inline Bytes record(uint16_t type, const Bytes &payload = {}) {
  return cat({uint8_t(type), uint8_t(type >> 8), uint8_t(payload.size()), uint8_t(payload.size() >> 8)}, payload);
}
