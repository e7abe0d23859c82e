#include "netcom_hid.h"

#include <unistd.h>

// Placeholder until the hidraw back-end lands: no device is ever found.
int netcom_hid_open(netcom_hid_t *hid) {
  if (hid) {
    hid->dev_to_lib_rd = hid->dev_to_lib_wr = -1;
    hid->lib_to_dev_rd = hid->lib_to_dev_wr = -1;
    hid->impl = nullptr;
  }
  return -1;
}

void netcom_hid_close(netcom_hid_t *hid) {
  if (!hid) return;
  int *fds[] = {&hid->dev_to_lib_rd, &hid->dev_to_lib_wr, &hid->lib_to_dev_rd, &hid->lib_to_dev_wr};
  for (int *fd : fds) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

int netcom_hid_is_attached(netcom_hid_t *hid) { return hid && hid->impl ? 1 : 0; }
