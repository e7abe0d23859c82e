// Arbitrary frames from the device through the host's dispatch, on an identified
// link with an open data session. Acknowledgements go to /dev/null.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "netcom_link.h"

static int check_data(netcom_link_t *link, int, const uint8_t *data, int length, void *) {
  if (length < 0 || data < link->payload || data + length > link->payload + link->payload_length) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int sink = open("/dev/null", O_WRONLY);
  static netcom_link_t *link = netcom_link_create(NETCOM_ROLE_HOST, -1, sink);
  if (size < 2 || size > NETCOM_LINK_MAX_PAYLOAD) return 0;
  link->identified = 1;
  link->mode = NETCOM_MODE_HOST;
  link->data_session_id = 1;
  netcom_link_set_data_cb(link, check_data, nullptr, data[0] & 1);
  memcpy(link->payload, data, size);
  link->payload_length = (int32_t)size;
  // Pause notifications only slow the run down; keep them instant.
  if (size == 11 && data[1] == NETCOM_LINK_NOTIFY) memset(link->payload + 5, 0, 4);
  netcom_link_dispatch(link);
  return 0;
}
