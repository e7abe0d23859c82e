// The Rozir's HID report format, shared by both directions: report id, a flags
// byte, then message bytes. A message longer than one report continues in the
// following reports; the unused end of a message's last report is zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum {
  NETCOM_HID_MAX_REPORTS = 20,
  NETCOM_HID_MSG_MAX = 4096,
  NETCOM_HID_FLAG_CONTINUATION = 0x01,  // continues the message of the previous report
  NETCOM_HID_FLAG_MORE = 0x02,          // more reports of the same message follow
  // hidraw moves at most this many bytes per report.
  NETCOM_HID_REPORT_BYTES_MAX = 16384,
};

// What the device's report descriptor says about its reports. Only elements with
// a report count of 2 or more are listed, in descriptor order, at most 20 each.
struct netcom_hid_reports_t {
  int32_t output_count;
  int32_t input_count;
  int32_t output_ids[NETCOM_HID_MAX_REPORTS];
  int32_t input_ids[NETCOM_HID_MAX_REPORTS];
  uint32_t output_counts[NETCOM_HID_MAX_REPORTS];
  uint32_t input_counts[NETCOM_HID_MAX_REPORTS];
  uint32_t max_input_size;  // bytes of the largest input report, its id byte included
  int32_t numbered;         // the descriptor declares report ids
};

// Message reassembly from input reports; one per reader.
struct netcom_hid_reassembly_t {
  uint8_t message[NETCOM_HID_MSG_MAX];
  int32_t fill;
};

// 0 and the lists filled, or -1 for a descriptor that is cut short or
// declares reports larger than hidraw can carry.
int netcom_hid_parse_report_descriptor(const uint8_t *desc, size_t length, netcom_hid_reports_t *reports);

// Builds into `report` the next output report of a message with `left` bytes
// still to send from `message`; `first` for the message's first report. Returns
// the message bytes it carries, or -1 when the device lists no output report.
// The message is complete once a report carries all that was left.
long netcom_hid_next_report(const netcom_hid_reports_t *reports, const uint8_t *message, size_t left, bool first,
                            std::vector<uint8_t> *report);

// Cuts one message into output reports and writes each report to `fd` with one
// write. A full non-blocking `fd` is waited on; the wait ends early, and no
// further report is begun, once `wakeFd` (-1 for none) is readable. 0 when
// every report was written, else -1.
int netcom_hid_send_message(int fd, const netcom_hid_reports_t *reports, const uint8_t *message, size_t length,
                            int wakeFd);

// The fewest bytes of a message that no further input report could make longer:
// one of that length or more is full.
int netcom_hid_full_message(const netcom_hid_reports_t *reports);

// Takes one input report (report id and flags included). When it completes a
// message, the message goes to `outFd` with one write, waiting on a full
// non-blocking `outFd` as above. 1 when a message was written, 0 while a message
// is still being gathered or the report was dropped, -1 when the write failed and
// the message was dropped.
int netcom_hid_reassemble(netcom_hid_reassembly_t *state, const uint8_t *report, size_t length, int outFd, int wakeFd);

// Writes all of `buffer` to a possibly non-blocking descriptor, retrying after
// EINTR and waiting while it is full. 0, or -1 on failure or when `wakeFd` fired.
int netcom_hid_write_all(int fd, const uint8_t *buffer, size_t length, int wakeFd);
