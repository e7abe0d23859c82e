// The HID side of the transport: arbitrary report descriptors, and arbitrary input
// reports through the message reassembly.
//
// Input: a length byte n, n bytes of report descriptor, then input reports, each a
// byte c and c bytes. The descriptor's parse is checked against sizes worked out
// here without overflow. When the descriptor lists output reports, a message is
// also cut into them and put together again, and must come back whole.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "netcom_hid_reports.h"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

// The largest input report in bytes (its id byte included), at most `cap` + 1:
// the same reading of the descriptor as the parser's, with every sum saturating.
// -1 when the descriptor is cut short or uses the global stack wrongly.
long long largest_input(const uint8_t *d, size_t n, unsigned long long cap) {
  unsigned long long bits[256] = {};
  struct G {
    unsigned long long size, count, id;
  } g = {0, 0, 0}, stack[16];
  int depth = 0;
  bool numbered = false;
  size_t pos = 0;
  while (pos < n) {
    const uint8_t prefix = d[pos];
    if (prefix == 0xFE) {
      if (pos + 3 > n || pos + 3 + d[pos + 1] > n) return -1;
      pos += 3 + d[pos + 1];
      continue;
    }
    size_t size = prefix & 3;
    if (size == 3) size = 4;
    if (pos + 1 + size > n) return -1;
    unsigned long long value = 0;
    for (size_t i = 0; i < size; ++i) value |= (unsigned long long)d[pos + 1 + i] << (8 * i);
    const int type = (prefix >> 2) & 3, tag = prefix >> 4;
    pos += 1 + size;
    if (type == 1) {
      if (tag == 7) g.size = value;
      if (tag == 8) {
        if (value == 0 || value > 255) return -1;
        g.id = value;
        numbered = true;
      }
      if (tag == 9) g.count = value;
      if (tag == 0xA) {
        if (depth == 16) return -1;
        stack[depth++] = g;
      }
      if (tag == 0xB) {
        if (depth == 0) return -1;
        g = stack[--depth];
      }
    } else if (type == 0 && tag == 8) {
      const unsigned long long limit = (cap + 1) * 8;
      const unsigned long long add = g.count != 0 && g.size > limit / g.count ? limit : g.size * g.count;
      bits[g.id] = bits[g.id] + add > limit ? limit : bits[g.id] + add;
    }
  }
  unsigned long long most = 0;
  for (unsigned long long b : bits)
    if ((b + 7) / 8 > most) most = (b + 7) / 8;
  if (most && numbered) ++most;
  return (long long)most;
}

void check_descriptor(const uint8_t *desc, size_t n, const netcom_hid_reports_t &r, int result) {
  const long long expected = largest_input(desc, n, NETCOM_HID_REPORT_BYTES_MAX);
  if (expected < 0) {
    require(result == -1);
    return;
  }
  if (result != 0) return;  // also refused for the size of an output report
  require((long long)r.max_input_size == expected && expected <= NETCOM_HID_REPORT_BYTES_MAX);
  require(r.input_count >= 0 && r.input_count <= NETCOM_HID_MAX_REPORTS);
  require(r.output_count >= 0 && r.output_count <= NETCOM_HID_MAX_REPORTS);
  for (int i = 0; i < r.output_count; ++i)
    require(r.output_counts[i] >= 2 && r.output_counts[i] < NETCOM_HID_REPORT_BYTES_MAX);
}

std::vector<uint8_t> drain(int fd) {
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  return bytes;
}

// Cuts `message` into the output reports and reassembles them: the message comes
// back, followed only by the zeros that pad its last report.
void round_trip(const netcom_hid_reports_t &r, const uint8_t *message, size_t length, int in, int out) {
  std::vector<std::vector<uint8_t>> reports;
  size_t left = length, total = 0;
  std::vector<uint8_t> report;
  for (bool first = true;; first = false) {
    const long carried = netcom_hid_next_report(&r, message + (length - left), left, first, &report);
    require(carried >= 0 && (size_t)carried <= left && (carried > 0 || left == 0));
    reports.push_back(report);
    total += report.size() - 2;
    if ((size_t)carried == left) break;
    left -= (size_t)carried;
  }
  if (total > NETCOM_HID_MSG_MAX) return;  // larger than one reassembled message may be
  static netcom_hid_reassembly_t state;
  state.fill = 0;
  for (size_t k = 0; k < reports.size(); ++k) {
    const int done = netcom_hid_reassemble(&state, reports[k].data(), reports[k].size(), out, -1);
    require(done == (k + 1 == reports.size() ? 1 : 0));
  }
  const std::vector<uint8_t> back = drain(in);
  require(back.size() >= length && memcmp(back.data(), message, length) == 0);
  for (size_t k = length; k < back.size(); ++k) require(back[k] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t n = data[0];
  if (n > size - 1) n = size - 1;
  std::vector<uint8_t> desc(data + 1, data + 1 + n);  // exactly n bytes on the heap
  netcom_hid_reports_t reports;
  const int result = netcom_hid_parse_report_descriptor(desc.data(), n, &reports);
  require(result == 0 || result == -1);
  check_descriptor(desc.data(), n, reports, result);

  static int pipeFds[2] = {-1, -1};
  if (pipeFds[0] < 0) {
    require(pipe(pipeFds) == 0);
    require(fcntl(pipeFds[0], F_SETFL, O_NONBLOCK) == 0 && fcntl(pipeFds[1], F_SETFL, O_NONBLOCK) == 0);
  }
  const uint8_t *rest = data + 1 + n;
  const size_t restSize = size - 1 - n;
  if (result == 0 && reports.output_count > 0)
    round_trip(reports, rest, restSize < 600 ? restSize : 600, pipeFds[0], pipeFds[1]);

  // Input reports as they come from the device.
  static netcom_hid_reassembly_t state;
  state.fill = 0;
  size_t i = 0;
  while (i < restSize) {
    size_t c = rest[i++];
    if (c > restSize - i) c = restSize - i;
    std::vector<uint8_t> report(rest + i, rest + i + c);
    i += c;
    const int r = netcom_hid_reassemble(&state, report.data(), c, pipeFds[1], -1);
    require(r == 0 || r == 1);
    require(state.fill >= 0 && state.fill <= NETCOM_HID_MSG_MAX);
    if (r == 1) require(drain(pipeFds[0]).size() <= NETCOM_HID_MSG_MAX);
  }
  drain(pipeFds[0]);
  return 0;
}
