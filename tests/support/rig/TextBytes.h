// The bytes of a text as the device keeps it in an item or a record.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// No terminating zero; zero-padded to `padTo`.
inline std::vector<uint8_t> text(const char *s, size_t padTo = 0) {
  std::vector<uint8_t> b(s, s + std::strlen(s));
  if (b.size() < padTo) b.resize(padTo, 0);
  return b;
}
