// Arbitrary frames from the device through the host's dispatch. The first byte
// sets up the link (bit 0: acknowledge data before handing them on; bit 1: not
// yet identified; bit 2: no data session open), the rest is the frame's payload.
// Every input gets a fresh link, so a run depends on its input alone.
// Acknowledgements go to /dev/null.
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
  if (size < 3 || size - 1 > NETCOM_LINK_MAX_PAYLOAD) return 0;
  const uint8_t setup = data[0];
  netcom_link_t *link = netcom_link_create(NETCOM_ROLE_HOST, -1, sink);
  if (!link) __builtin_trap();
  link->identified = (setup & 2) ? 0 : 1;
  link->mode = NETCOM_MODE_HOST;
  link->data_session_id = (setup & 4) ? -1 : NETCOM_DATA_SESSION;
  netcom_link_set_data_cb(link, check_data, nullptr, setup & 1);
  const size_t length = size - 1;
  memcpy(link->payload, data + 1, length);
  link->payload_length = (int32_t)length;
  // Pause notifications only slow the run down; keep them instant.
  if (length == 11 && link->payload[1] == NETCOM_LINK_NOTIFY) memset(link->payload + 5, 0, 4);
  netcom_link_dispatch(link);
  netcom_link_destroy(link);
  return 0;
}
