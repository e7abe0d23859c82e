#include "netcom_hid_reports.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// Item tags of the HID report descriptor that decide report layout.
enum {
  kItemMain = 0,
  kItemGlobal = 1,
  kMainInput = 0x8,
  kMainOutput = 0x9,
  kGlobalReportSize = 0x7,
  kGlobalReportId = 0x8,
  kGlobalReportCount = 0x9,
  kGlobalPush = 0xA,
  kGlobalPop = 0xB,
  kLongItem = 0xFE,
  kMainConstant = 0x01,  // data bit of input and output items: padding, not data
  kGlobalStackDepth = 16,
};

struct Globals {
  uint32_t report_size;
  uint32_t report_count;
  uint32_t report_id;
};

uint32_t item_value(const uint8_t *data, size_t size) {
  uint32_t v = 0;
  for (size_t i = 0; i < size; ++i) v |= (uint32_t)data[i] << (8 * i);
  return v;
}

// A list slot is written for every data element but kept only for counts of 2
// or more, so single-value elements never take a place in the list.
void list_element(int32_t *count, int32_t *ids, uint32_t *counts, const Globals &g) {
  if (*count >= NETCOM_HID_MAX_REPORTS) return;
  ids[*count] = (int32_t)g.report_id;
  counts[*count] = g.report_count;
  if (g.report_count >= 2) ++*count;
}

// Waits until `fd` takes more bytes; false when `wakeFd` fired or poll failed.
bool wait_writable(int fd, int wakeFd) {
  struct pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    int r = poll(p, wakeFd >= 0 ? 2 : 1, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (wakeFd >= 0 && p[1].revents) return false;
    if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    if (p[0].revents & POLLOUT) return true;
  }
}

}  // namespace

int netcom_hid_parse_report_descriptor(const uint8_t *desc, size_t length, netcom_hid_reports_t *reports) {
  memset(reports, 0, sizeof *reports);
  Globals g = {0, 0, 0};
  Globals stack[kGlobalStackDepth];
  int depth = 0;
  // Input bits per report id, for the size of the largest input report.
  std::vector<uint64_t> inputBits(256, 0);

  size_t pos = 0;
  while (pos < length) {
    uint8_t prefix = desc[pos];
    if (prefix == kLongItem) {
      if (pos + 3 > length) return -1;
      size_t skip = 3 + (size_t)desc[pos + 1];
      if (pos + skip > length) return -1;
      pos += skip;
      continue;
    }
    size_t size = prefix & 0x3;
    if (size == 3) size = 4;
    if (pos + 1 + size > length) return -1;
    uint32_t value = item_value(desc + pos + 1, size);
    int type = (prefix >> 2) & 0x3;
    int tag = prefix >> 4;
    pos += 1 + size;

    if (type == kItemGlobal) {
      switch (tag) {
        case kGlobalReportSize:
          g.report_size = value;
          break;
        case kGlobalReportId:
          if (value == 0 || value > 255) return -1;
          g.report_id = value;
          reports->numbered = 1;
          break;
        case kGlobalReportCount:
          g.report_count = value;
          break;
        case kGlobalPush:
          if (depth == kGlobalStackDepth) return -1;
          stack[depth++] = g;
          break;
        case kGlobalPop:
          if (depth == 0) return -1;
          g = stack[--depth];
          break;
        default:
          break;
      }
    } else if (type == kItemMain && (tag == kMainInput || tag == kMainOutput)) {
      bool data = (value & kMainConstant) == 0;
      if (tag == kMainInput) {
        // A 32-bit size times a 32-bit count fits in 64 bits, but their sum over
        // many items does not: a sum that wrapped would pass a hostile report
        // as a small one, so it sticks at the top instead.
        uint64_t bits = (uint64_t)g.report_size * g.report_count;
        uint64_t &sum = inputBits[g.report_id];
        sum = bits > UINT64_MAX - sum ? UINT64_MAX : sum + bits;
        if (data) list_element(&reports->input_count, reports->input_ids, reports->input_counts, g);
      } else if (data) {
        list_element(&reports->output_count, reports->output_ids, reports->output_counts, g);
      }
    }
  }

  uint64_t maxBytes = 0;
  for (uint64_t bits : inputBits) {
    uint64_t bytes = bits / 8 + (bits % 8 != 0);
    if (bytes > maxBytes) maxBytes = bytes;
  }
  if (maxBytes && reports->numbered) ++maxBytes;
  if (maxBytes > NETCOM_HID_REPORT_BYTES_MAX) return -1;
  for (int i = 0; i < reports->output_count; ++i)
    if (reports->output_counts[i] + 1ull > NETCOM_HID_REPORT_BYTES_MAX) return -1;
  reports->max_input_size = (uint32_t)maxBytes;
  return 0;
}

namespace {

// Index of the output report that carries the next part of a message with
// `left` bytes still to send, or -1 when the device lists no output report.
int choose_output_report(const netcom_hid_reports_t *reports, size_t left) {
  int n = reports->output_count;
  if (n <= 0) return -1;
  for (int i = 0; i < n - 1; ++i)
    if (reports->output_counts[i] > left) return i;
  return n - 1;
}

}  // namespace

int netcom_hid_write_all(int fd, const uint8_t *buffer, size_t length, int wakeFd) {
  size_t done = 0;
  while (done < length) {
    ssize_t w = write(fd, buffer + done, length - done);
    if (w > 0) {
      done += (size_t)w;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(fd, wakeFd)) continue;
    return -1;
  }
  return 0;
}

long netcom_hid_next_report(const netcom_hid_reports_t *reports, const uint8_t *message, size_t left, bool first,
                            std::vector<uint8_t> *report) {
  int index = choose_output_report(reports, left);
  if (index < 0) return -1;
  size_t count = reports->output_counts[index];
  report->assign(count + 1, 0);
  (*report)[0] = (uint8_t)reports->output_ids[index];
  bool last = left < count;
  size_t carried = last ? left : count - 1;
  uint8_t flags = first ? 0 : NETCOM_HID_FLAG_CONTINUATION;
  (*report)[1] = last ? flags : (uint8_t)(flags | NETCOM_HID_FLAG_MORE);
  if (carried) memcpy(report->data() + 2, message, carried);
  return (long)carried;
}

int netcom_hid_send_message(int fd, const netcom_hid_reports_t *reports, const uint8_t *message, size_t length,
                            int wakeFd) {
  size_t left = length;
  std::vector<uint8_t> report;
  for (bool first = true;; first = false) {
    // A write to the node can take as long as the device leaves a report
    // untaken; a stop request is looked at before every report, so that it
    // waits for one such report at most, not for the rest of the message.
    if (wakeFd >= 0) {
      struct pollfd p = {wakeFd, POLLIN, 0};
      int r;
      while ((r = poll(&p, 1, 0)) < 0 && errno == EINTR) {
      }
      if (r != 0) return -1;
    }
    long carried = netcom_hid_next_report(reports, message, left, first, &report);
    if (carried < 0) return -1;
    if (netcom_hid_write_all(fd, report.data(), report.size(), wakeFd) != 0) return -1;
    if ((size_t)carried == left) return 0;
    message += carried;
    left -= (size_t)carried;
  }
}

int netcom_hid_reassemble(netcom_hid_reassembly_t *state, const uint8_t *report, size_t length, int outFd, int wakeFd) {
  if (length < 2) return 0;
  uint8_t flags = report[1];
  if (!(flags & NETCOM_HID_FLAG_CONTINUATION)) state->fill = 0;
  // The message never outgrows its buffer: a report that would overflow it is
  // dropped and the bytes gathered so far stay.
  if ((size_t)state->fill + length > NETCOM_HID_MSG_MAX + 2) return 0;
  memcpy(state->message + state->fill, report + 2, length - 2);
  state->fill += (int32_t)(length - 2);
  if (flags & NETCOM_HID_FLAG_MORE) return 0;
  int fill = state->fill;
  state->fill = 0;
  return netcom_hid_write_all(outFd, state->message, (size_t)fill, wakeFd) == 0 ? 1 : -1;
}

int netcom_hid_full_message(const netcom_hid_reports_t *reports) {
  // The message bytes of the largest input report, after its id and flags.
  long data = (long)reports->max_input_size - (reports->numbered ? 1 : 0) - 1;
  if (data <= 0) return NETCOM_HID_MSG_MAX;
  if (data > NETCOM_HID_MSG_MAX) data = NETCOM_HID_MSG_MAX;
  return (int)(NETCOM_HID_MSG_MAX - data + 1);
}
