// USB HID transport: finds the one Rozir on the bus, takes it for this process
// alone and turns its HID reports into two byte descriptors. The link writes whole
// frames to lib_to_dev_wr and reads device messages from dev_to_lib_rd, one
// message to each read (a pipe in packet mode).
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "netcom_hid_reports.h"

struct netcom_hid_t {
  netcom_hid_reports_t reports;  // from the device's report descriptor
  int dev_fd;                    // the hidraw node, exclusively locked
  uint8_t *input_buffer;         // receives each input report (largest + 1 bytes), owned
  int lib_to_dev_rd;             // the writer thread takes outgoing bytes here (non-blocking)
  int lib_to_dev_wr;             // the link writes frames here
  int dev_to_lib_rd;             // the link reads device messages here
  int dev_to_lib_wr;             // the reader thread writes messages here; -1 after removal
  int wake_fd;                   // readable once the threads are to stop
  int32_t attached;              // 1 until the device was removed; read with atomics
  int32_t threads_started;       // bit 0 reader, bit 1 writer
  int32_t open;                  // the transport holds resources
  pthread_t reader_thread;
  pthread_t writer_thread;
  netcom_hid_reassembly_t reassembly;  // the reader thread's alone
};

// 0 when exactly one device of the current USB id tables was opened exclusively,
// else -1 with nothing left open.
int netcom_hid_open(netcom_hid_t *hid);
// Runs the transport over a node that is already open and locked (a hidraw
// node, or in tests any descriptor that keeps report boundaries), with the
// device's report descriptor. Takes the node: it is closed on failure and by
// netcom_hid_close. 0 or -1 as netcom_hid_open.
int netcom_hid_open_node(netcom_hid_t *hid, int nodeFd, const uint8_t *descriptor, size_t length);
// Stops both threads and closes every descriptor of the transport. A writer
// held in a report write that the kernel waits out is not waited for: it ends,
// and closes its own duplicates of the node and the wake-up, once that one
// write returns.
void netcom_hid_close(netcom_hid_t *hid);
// 1 while the device-to-library write end is open, else 0.
int netcom_hid_is_attached(netcom_hid_t *hid);

// Time the open waits for a device that vanishes right after it was opened.
// Tests shorten it; the program keeps the default.
struct netcom_hid_timing_t {
  int settle_ms;
};
extern netcom_hid_timing_t netcom_hid_timing;
