// The host side of the link over a whole conversation: identification, the data
// session's opening and closing, data transfers both ways, waits and resends.
//
// Input: an options byte, an operation count n (low 3 bits) and n operation
// bytes, then the device's side as a sequence of frames, each a byte c and
// c & 0x7F payload bytes. The harness frames each payload itself (0x55, length,
// payload, checksum; bit 7 of c spoils the checksum, c == 0 sends one stray
// byte), so the fuzzer spends its time on the protocol rather than on checksums.
// All of the device's bytes are in the pipe, whose other end is closed, before the
// host starts: every wait ends at the latest on end of file, so nothing sleeps.
//
// Options: bit 0, data acknowledged before they are handed on; bit 1, the
// identification waits for the start frame instead of the identify frame.
//
// Checked: data handed on lie inside the received payload, the pending count stays
// within the resend limit, and every byte the host writes is a well-formed frame.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "netcom_link.h"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

int check_data(netcom_link_t *link, int, const uint8_t *data, int length, void *) {
  require(length >= 0 && data >= link->payload && data + length <= link->payload + link->payload_length);
  return 0;
}

// Frames the device's side of the input. Pause notifications get a pause of 0.
std::vector<uint8_t> device_bytes(const uint8_t *data, size_t size) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < size) {
    const uint8_t c = data[i++];
    if (c == 0) {
      out.push_back(NETCOM_LINK_SYNC);
      continue;
    }
    size_t length = c & 0x7F;
    if (length > size - i) length = size - i;
    if (length == 0) break;
    std::vector<uint8_t> payload(data + i, data + i + length);
    i += length;
    if (length == 11 && payload[1] == NETCOM_LINK_NOTIFY) memset(payload.data() + 5, 0, 4);
    uint8_t sum = (uint8_t)length;
    out.push_back(NETCOM_LINK_SYNC);
    out.push_back((uint8_t)length);
    for (uint8_t b : payload) {
      out.push_back(b);
      sum = (uint8_t)(sum + b);
    }
    out.push_back((uint8_t)(0x100 - sum + ((c & 0x80) ? 1 : 0)));
  }
  return out;
}

// What accept_identification does once it has flushed old input: the flush would
// swallow the scripted bytes here, and waits 1 ms on every call.
void identify(netcom_link_t *link, bool waitStartId) {
  link->identified = 0;
  link->max_payload = 0xFFFF;
  netcom_link_set_timeout(link, 50);
  if (netcom_link_wait_command(link, waitStartId ? NETCOM_LINK_START_ID : NETCOM_LINK_IDENTIFY) != 0) return;
  link->mode = NETCOM_MODE_HOST;
  netcom_link_send_ack(link, NETCOM_LINK_ACK_SKIP_ID);
  link->identified = 1;
}

void run_operation(netcom_link_t *link, uint8_t op, bool waitStartId) {
  switch (op & 7) {
    case 0:
      identify(link, waitStartId);
      break;
    case 1:
      netcom_link_open_data_session(link, 50);
      break;
    case 2: {
      const int n = op >> 3;
      for (int k = 0; k < n; ++k) link->out[NETCOM_LINK_DATA_OFFSET + k] = (uint8_t)k;
      netcom_link_send_data(link, 0, n);
      break;
    }
    case 3:
      netcom_link_set_timeout(link, 50);
      netcom_link_process_input(link);
      break;
    case 4:
      // Time passes beyond the resend period, (op >> 3) + 1 times.
      for (int k = 0; k <= (op >> 3); ++k) {
        link->send_time -= (uint32_t)netcom_link_timing.resend_ms + 1;
        if (netcom_link_retransmit(link) != 0) break;
      }
      break;
    case 5:
      netcom_link_close_data_session(link);
      break;
    case 6:
      netcom_link_notify_state(link, op >> 3);
      break;
    case 7:
      netcom_link_start(link);
      break;
  }
  require(link->pending >= 0 && link->pending <= NETCOM_LINK_MAX_RESENDS + 1);
  require(link->data_session_id >= -1 && link->data_session_id <= 0xFFFF);
}

// Every byte the host wrote must be a frame: sync, length (one byte, or 0 and two
// bytes), a payload of two or more bytes starting with 0, and a checksum that
// makes the length bytes, the payload and itself add up to 0.
void check_host_output(int fd) {
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  size_t i = 0;
  while (i < bytes.size()) {
    require(bytes[i] == NETCOM_LINK_SYNC && i + 2 <= bytes.size());
    size_t length = bytes[i + 1];
    size_t head = 2;
    if (length == 0) {
      require(i + 4 <= bytes.size());
      length = (size_t)bytes[i + 2] << 8 | bytes[i + 3];
      head = 4;
    }
    require(length >= 2 && i + head + length + 1 <= bytes.size());
    require(bytes[i + head] == 0);
    uint8_t sum = 0;
    for (size_t k = i + 1; k < i + head + length + 1; ++k) sum = (uint8_t)(sum + bytes[k]);
    require(sum == 0);
    i += head + length + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 8192) return 0;
  const uint8_t options = data[0];
  const size_t ops = data[1] & 7;
  if (size < 2 + ops) return 0;
  const uint8_t *script = data + 2;
  const std::vector<uint8_t> device = device_bytes(data + 2 + ops, size - 2 - ops);

  int in[2], out[2];
  require(pipe(in) == 0 && pipe(out) == 0);
  require(fcntl(out[1], F_SETFL, O_NONBLOCK) == 0);
  require(write(in[1], device.data(), device.size()) == (ssize_t)device.size());
  close(in[1]);

  netcom_link_t *link = netcom_link_create(NETCOM_ROLE_HOST, in[0], out[1]);
  require(link != nullptr);
  netcom_link_set_data_cb(link, check_data, nullptr, options & 1);
  for (size_t k = 0; k < ops; ++k) run_operation(link, script[k], (options & 2) != 0);
  // Whatever the script left unread still goes through the pump's input path.
  netcom_link_set_timeout(link, 50);
  while (netcom_link_process_input(link) == 0) {
  }
  netcom_link_destroy(link);
  close(in[0]);
  close(out[1]);
  check_host_output(out[0]);
  close(out[0]);
  return 0;
}
