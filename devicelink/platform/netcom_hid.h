// USB HID transport: turns the Rozir's HID reports into two byte descriptors.
#pragma once

#include <cstdint>

struct netcom_hid_t {
  int dev_to_lib_rd;  // the link reads device bytes here
  int dev_to_lib_wr;  // the reader side writes reassembled messages here
  int lib_to_dev_rd;  // the writer side takes outgoing bytes here
  int lib_to_dev_wr;  // the link writes frames here
  void *impl;         // back-end state, NULL while closed
};

// 0 when exactly one matching device was opened exclusively, else -1.
int netcom_hid_open(netcom_hid_t *hid);
// Stops the back-end and closes every descriptor of the transport.
void netcom_hid_close(netcom_hid_t *hid);
// 1 while the device is present, 0 after removal or when closed.
int netcom_hid_is_attached(netcom_hid_t *hid);
