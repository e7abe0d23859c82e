// Arbitrary bytes from the device, cut into reads of arbitrary sizes, through the
// frame receiver.
#include <cstring>

#include "netcom_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static netcom_link_t *link = netcom_link_create(NETCOM_ROLE_HOST, -1, -1);
  link->rx_state = 0;
  link->raw_count = link->raw_pos = 0;
  size_t off = 0;
  while (off < size) {
    // The first byte of each step decides how many bytes the next read brings.
    size_t n = 1 + data[off] % NETCOM_LINK_RAW_SIZE;
    off++;
    if (n > size - off) n = size - off;
    if (n == 0) break;
    memcpy(link->raw, data + off, n);
    link->raw_count = (int32_t)n;
    link->raw_pos = 0;
    off += n;
    while (netcom_link_rx_pending(link)) {
      if (netcom_link_receive_frame(link) == 1) {
        if (link->payload_length < 2 || link->payload_length > NETCOM_LINK_MAX_PAYLOAD) __builtin_trap();
      }
    }
  }
  return 0;
}
