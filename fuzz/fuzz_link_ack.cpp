// Arbitrary frame payloads through the acknowledgement and state-change parsers.
#include <cstring>

#include "netcom_link.h"

// One link is created on the first run and reused; each run only rewrites its payload and payload
// length before parsing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static netcom_link_t *link = netcom_link_create(NETCOM_ROLE_HOST, -1, -1);
  // Longer inputs are cut to the payload buffer's size, so the copy stays inside it.
  if (size > NETCOM_LINK_MAX_PAYLOAD) size = NETCOM_LINK_MAX_PAYLOAD;
  memcpy(link->payload, data, size);
  link->payload_length = (int32_t)size;
  int acked = -1;
  uint32_t wait = 0;
  int status = netcom_link_parse_ack(link, &acked, &wait);
  // Unless the parse returns -1, the acknowledged number must fit in one byte.
  if (status != -1 && (acked < 0 || acked > 255)) __builtin_trap();
  netcom_link_parse_state_change(link);
  return 0;
}
