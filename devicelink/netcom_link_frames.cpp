// Link frames: 0x55, a one- or three-byte length, the payload and a checksum that
// makes length bytes + payload + checksum add up to 0 modulo 256.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "netcom_link.h"

namespace {

enum RxState { RX_SYNC = 0, RX_FRAME = 1 };

}  // namespace

netcom_link_timing_t netcom_link_timing = {NETCOM_LINK_POLL_MS, NETCOM_LINK_RESEND_MS};

static int platform_init_default(netcom_link_t *) { return 0; }
int (*netcom_platform_init_fn)(netcom_link_t *) = platform_init_default;

int netcom_platform_init(netcom_link_t *link) { return netcom_platform_init_fn(link); }

uint32_t netcom_time_ms(uint32_t *out) {
  // The first call, made by the session before any pump thread exists, takes the
  // reference. Monotonic: a step of the wall clock must not stretch budgets.
  static struct timespec reference;
  static bool haveReference = false;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (!haveReference) {
    reference = now;
    haveReference = true;
  }
  long long ms = (long long)(now.tv_sec - reference.tv_sec) * 1000 + (now.tv_nsec - reference.tv_nsec) / 1000000;
  uint32_t value = (uint32_t)ms;
  if (out) *out = value;
  return value;
}

long netcom_fd_read_timeout(int fd, void *buffer, unsigned long n, int timeoutMs) {
  if (timeoutMs != 0) {
    struct pollfd p = {fd, POLLIN | POLLPRI, 0};
    for (;;) {
      int r = poll(&p, 1, timeoutMs);
      if (r > 0) break;
      if (r == 0) return 0;
      if (errno != EAGAIN && errno != EINTR) return -1;
    }
  }
  long r;
  do {
    r = read(fd, buffer, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

long netcom_fd_write(int fd, const void *buffer, unsigned long n) {
  // On a socket whose peer is gone (a transport over a socket pair, the device
  // unplugged) a plain write raises SIGPIPE, which ends the program: the caller
  // gets the failed write instead. Other descriptors (pipes) keep write().
  long r;
  do {
    r = send(fd, buffer, n, MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  if (r >= 0 || errno != ENOTSOCK) return r;
  do {
    r = write(fd, buffer, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

netcom_link_t *netcom_link_create(int role, int readFd, int writeFd) {
  netcom_link_t *link = (netcom_link_t *)calloc(1, sizeof(netcom_link_t));
  if (!link) return nullptr;
  link->role = role;
  link->pump_wake[0] = link->pump_wake[1] = -1;
  if (netcom_platform_init(link) < 0) {
    free(link);
    return nullptr;
  }
  link->raw = (uint8_t *)calloc(1, NETCOM_LINK_RX_SIZE);
  link->raw_sums = (uint8_t *)calloc(1, NETCOM_LINK_RX_SIZE + 1);
  link->payload = (uint8_t *)calloc(1, NETCOM_LINK_MAX_PAYLOAD);
  link->frame = (uint8_t *)calloc(1, NETCOM_LINK_FRAME_SIZE);
  if (!link->raw || !link->raw_sums || !link->payload || !link->frame) {
    netcom_link_destroy(link);
    return nullptr;
  }
  link->out = link->frame + NETCOM_LINK_ACK_FRAME_SIZE + 5;
  link->read_fd = readFd;
  link->write_fd = writeFd;
  link->last_rx_data_tid = -1;  // no previous transfer: any first id is new
  link->prev_rx_data_tid = -1;
  link->data_session_id = -1;
  link->identify_tid = -1;
  link->taken_ack_command = -1;
  link->taken_ack_tid = -1;
  link->session_in_fd = -1;
  link->session_out_fd = -1;
  link->pause_allowance_us = NETCOM_LINK_MAX_PAUSE_US;
  link->pause_allowance_ms = netcom_time_ms(nullptr);
  return link;
}

void netcom_link_destroy(netcom_link_t *link) {
  if (!link) return;
  free(link->raw);
  free(link->raw_sums);
  free(link->payload);
  free(link->frame);
  free(link);
}

void netcom_link_set_timeout(netcom_link_t *link, int ms) {
  link->timeout_ms = ms;
  link->timeout_used_up = 0;
  link->deadline_ms = netcom_time_ms(nullptr) + (uint32_t)(ms > 0 ? ms : 0);
}

// Charges all the time gone by since the budget was set (docs/link-frames.md).
static void charge_budget(netcom_link_t *link) {
  if (link->timeout_used_up || link->timeout_ms == 0) return;
  int32_t left = (int32_t)(link->deadline_ms - netcom_time_ms(nullptr));
  if (left <= 0) {
    link->timeout_ms = 0;
    link->timeout_used_up = 1;
  } else {
    link->timeout_ms = left;
  }
}

int netcom_link_budget_left(netcom_link_t *link) {
  charge_budget(link);
  if (link->timeout_used_up) return 0;
  return link->timeout_ms == 0 ? -1 : link->timeout_ms;
}

namespace {

// The end (one past the checksum) of the frame whose sync byte is at raw_pos, or
// -1 while its length bytes have not all come.
int32_t frame_end(const netcom_link_t *link) {
  const uint8_t *p = link->raw + link->raw_pos;
  const int32_t have = link->raw_count - link->raw_pos;
  if (have < 2) return -1;
  if (p[1] != 0) return link->raw_pos + 2 + p[1] + 1;
  if (have < 4) return -1;
  return link->raw_pos + 4 + (p[2] << 8 | p[3]) + 1;
}

// Whether the frame in reception still waits for bytes.
bool frame_incomplete(const netcom_link_t *link) {
  const int32_t end = frame_end(link);
  return end < 0 || end > link->raw_count;
}

// With messages: whether the frame in reception, which claims more than the
// messages so far hold, may go on into the next one (docs/link-frames.md).
bool frame_may_go_on(const netcom_link_t *link) {
  if (!link->msg_last_full) return false;
  const int32_t end = frame_end(link);
  return end < 0 || end - link->raw_pos >= link->msg_full;
}

// With messages: nothing more of the last message is taken, and when it is full,
// what continues it is not taken either.
void drop_rest_of_message(netcom_link_t *link) {
  link->rx_state = RX_SYNC;
  link->raw_pos = link->raw_count = link->msg_start = 0;
  if (link->msg_full > 0 && link->msg_last_full) link->msg_skip = 1;
}

}  // namespace

void netcom_link_set_messages(netcom_link_t *link, int fullBytes) {
  link->msg_full = fullBytes > 0 ? (fullBytes < NETCOM_LINK_MESSAGE_MAX ? fullBytes : NETCOM_LINK_MESSAGE_MAX) : 0;
  link->msg_start = link->msg_last_full = link->msg_skip = 0;
}

int netcom_link_rx_pending(netcom_link_t *link) {
  if (link->raw_pos >= link->raw_count) return 0;
  if (link->rx_state == RX_SYNC || !frame_incomplete(link)) return 1;
  // A frame that may not go on is judged at once, not when it goes stale.
  return link->msg_full > 0 && !frame_may_go_on(link) ? 1 : 0;
}

// Whether bytes from the device wait on the read descriptor (or its end does).
static bool input_waiting(const netcom_link_t *link) {
  struct pollfd p = {link->read_fd, POLLIN | POLLPRI, 0};
  return poll(&p, 1, 0) > 0 && p.revents != 0;
}

int netcom_link_rx_stale(netcom_link_t *link) {
  if (link->rx_state == RX_SYNC || netcom_link_rx_pending(link)) return 0;
  if ((int32_t)(netcom_time_ms(nullptr) - link->rx_last_byte_ms) < NETCOM_LINK_STALE_FRAME_MS) return 0;
  // The last read may itself be late (a thread not run for a while): bytes
  // that wait now are the frame's rest, which the next receive takes. Only when
  // nothing waits has the device sent nothing since that read.
  return input_waiting(link) ? 0 : 1;
}

int netcom_link_rx_room(netcom_link_t *link) {
  // A message is read whole: a shorter read would lose its rest.
  const int32_t read = link->msg_full > 0 ? NETCOM_LINK_MESSAGE_MAX : NETCOM_LINK_RAW_SIZE;
  if (link->raw_pos >= link->raw_count) {
    link->raw_pos = link->raw_count = link->msg_start = 0;
  } else if (NETCOM_LINK_RX_SIZE - link->raw_count < read) {
    // Only a frame in reception is kept, never larger than the largest frame.
    const int32_t kept = link->raw_count - link->raw_pos;
    memmove(link->raw, link->raw + link->raw_pos, (size_t)kept);
    memmove(link->raw_sums, link->raw_sums + link->raw_pos, (size_t)kept + 1);
    link->msg_start = link->msg_start > link->raw_pos ? link->msg_start - link->raw_pos : 0;
    link->raw_count = kept;
    link->raw_pos = 0;
  }
  const int32_t room = NETCOM_LINK_RX_SIZE - link->raw_count;
  return room > read ? read : room;
}

void netcom_link_rx_add(netcom_link_t *link, int n) {
  link->rx_last_byte_ms = netcom_time_ms(nullptr);
  if (link->msg_full > 0) {
    const bool full = n >= link->msg_full;
    if (link->msg_skip) {
      // What may continue bytes that were dropped is dropped too.
      if (!full) link->msg_skip = 0;
      return;
    }
    link->msg_start = link->raw_count;
    link->msg_last_full = full ? 1 : 0;
  }
  const uint8_t *at = link->raw + link->raw_count;
  uint8_t *sums = link->raw_sums + link->raw_count;
  for (int k = 0; k < n; k++) sums[k + 1] = (uint8_t)(sums[k] + at[k]);
  link->raw_count += n;
}

// Reads one chunk of input under the current wait's budget, behind the bytes
// still to be judged; false on time-out, end of file or failure.
static bool fill_raw(netcom_link_t *link) {
  charge_budget(link);
  if (link->timeout_used_up) return false;
  const int room = netcom_link_rx_room(link);
  if (room <= 0) return false;
  long n = netcom_fd_read_timeout(link->read_fd, link->raw + link->raw_count, (unsigned long)room, link->timeout_ms);
  charge_budget(link);
  if (n <= 0) return false;
  netcom_link_rx_add(link, (int)n);
  return true;
}

// Waits for more bytes of a frame in reception, no longer than it may stall and
// than the budget allows. 1 with more bytes buffered, 0 when the frame went
// stale, -1 on time-out, end of file or failure. The descriptor is looked at
// before the frame is called stale, however late this comes: a rest that waits
// there is taken.
static int wait_rest_of_frame(netcom_link_t *link) {
  for (;;) {
    charge_budget(link);
    if (link->timeout_used_up) return -1;
    const int32_t idle = (int32_t)(netcom_time_ms(nullptr) - link->rx_last_byte_ms);
    int wait = idle < NETCOM_LINK_STALE_FRAME_MS ? NETCOM_LINK_STALE_FRAME_MS - idle : 0;
    if (link->timeout_ms > 0 && link->timeout_ms < wait) wait = link->timeout_ms;
    struct pollfd p = {link->read_fd, POLLIN | POLLPRI, 0};
    int r = poll(&p, 1, wait);
    charge_budget(link);
    if (r > 0) return fill_raw(link) ? 1 : -1;
    if (r < 0 && errno != EINTR && errno != EAGAIN) return -1;
    if (r == 0 && (int32_t)(netcom_time_ms(nullptr) - link->rx_last_byte_ms) >= NETCOM_LINK_STALE_FRAME_MS) return 0;
  }
}

// Judges the buffered bytes: 1 when a frame was accepted, 0 when one was dropped
// or the bytes ran out. A frame is taken by its length and its bytes are never
// parsed again; what is dropped and why: docs/link-frames.md.
static int parse_raw(netcom_link_t *link) {
  const bool messages = link->msg_full > 0;
  if (link->rx_state == RX_SYNC) {
    const int32_t left = link->raw_count - link->raw_pos;
    if (messages) {
      // Between frames a message holds only the padding of its last report.
      int32_t at = link->raw_pos;
      while (at < link->raw_count && link->raw[at] == 0) at++;
      if (at == link->raw_count) {
        link->raw_pos = link->raw_count = link->msg_start = 0;
        return 0;
      }
      if (link->raw[at] != NETCOM_LINK_SYNC) {
        drop_rest_of_message(link);
        return 0;
      }
      link->raw_pos = at;
    } else {
      const void *sync = left > 0 ? memchr(link->raw + link->raw_pos, NETCOM_LINK_SYNC, (size_t)left) : nullptr;
      if (!sync) {
        link->raw_pos = link->raw_count = 0;
        return 0;
      }
      link->raw_pos = (int32_t)((const uint8_t *)sync - link->raw);
    }
    link->rx_state = RX_FRAME;
  }
  const int32_t end = frame_end(link);
  if (end < 0 || end > link->raw_count) {
    // Out of bytes in the middle of a frame: it may arrive split over any
    // number of reads (with messages, only as a frame too long for one), unless
    // its rest has stopped coming.
    if (messages ? frame_may_go_on(link) && !netcom_link_rx_stale(link) : !netcom_link_rx_stale(link)) return 0;
    if (messages) {
      drop_rest_of_message(link);
    } else {
      link->rx_state = RX_SYNC;
      link->raw_pos = link->raw_count = 0;
    }
    return 0;
  }
  const int32_t head = link->raw[link->raw_pos + 1] != 0 ? 2 : 4;
  const int32_t length = end - link->raw_pos - head - 1;
  const uint8_t sum = (uint8_t)(link->raw_sums[end] - link->raw_sums[link->raw_pos + 1]);
  // With messages a frame shorter than a full one never spans two (its header
  // may have been all the last one held).
  const bool spans = messages && link->raw_pos < link->msg_start && end - link->raw_pos < link->msg_full;
  link->rx_state = RX_SYNC;
  const int32_t start = link->raw_pos;
  link->raw_pos = end;
  if (sum != 0 || length < 2 || spans) {
    if (messages) drop_rest_of_message(link);
    return 0;
  }
  memcpy(link->payload, link->raw + start + head, (size_t)length);
  link->payload_length = length;
  return 1;
}

int netcom_link_receive_frame(netcom_link_t *link) {
  if (netcom_link_rx_pending(link)) {
    // Buffered frames are no way round the budget: a device that keeps the buffer
    // full would otherwise hold a wait for as long as it likes.
    charge_budget(link);
    if (link->timeout_used_up) return -1;
  } else if (link->rx_state != RX_SYNC) {
    if (wait_rest_of_frame(link) < 0) return -1;
  } else if (!fill_raw(link)) {
    return -1;
  }
  return parse_raw(link);
}

int netcom_link_send_frame(netcom_link_t *link) {
  int length = link->out_length;
  if (length < 1 || length > NETCOM_LINK_MAX_PAYLOAD) return -1;
  uint8_t *start;
  uint8_t sum;
  if (length < 256) {
    start = link->out - 2;
    start[1] = (uint8_t)length;
    sum = (uint8_t)length;
  } else {
    start = link->out - 4;
    start[1] = 0;
    start[2] = (uint8_t)(length >> 8);
    start[3] = (uint8_t)(length & 0xFF);
    sum = (uint8_t)(start[2] + start[3]);
  }
  start[0] = NETCOM_LINK_SYNC;
  for (int k = 0; k < length; k++) sum = (uint8_t)(sum + link->out[k]);
  link->out[length] = (uint8_t)(0x100 - sum);
  // A held acknowledgement goes in front, in the same write: over HID the two
  // then share reports.
  if (link->held_ack_length > 0) {
    start -= link->held_ack_length;
    memcpy(start, link->held_ack, (size_t)link->held_ack_length);
    link->held_ack_length = 0;
  }
  long total = (link->out + length + 1) - start;
  return netcom_link_write(link, start, (unsigned long)total);
}

namespace {

// One write that never waits: a socket is asked not to, a non-blocking pipe
// does not; a blocking pipe only gets here once poll found room, and a frame
// (a request record at most) is below the size a pipe takes in one piece.
long write_now(int fd, const uint8_t *data, unsigned long n) {
  long w;
  do {
    w = send(fd, data, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w < 0 && errno == ENOTSOCK) w = write(fd, data, n);
  } while (w < 0 && errno == EINTR);
  return w;
}

}  // namespace

int netcom_link_write(netcom_link_t *link, const void *buffer, unsigned long n) {
  // Waits for room itself, within the bounds of netcom_link.h (docs/link-frames.md).
  const uint8_t *data = (const uint8_t *)buffer;
  const bool pump = link->pump_wake[0] >= 0;
  const uint32_t stallMs = netcom_link_give_up_ms();
  uint32_t stallDeadline = netcom_time_ms(nullptr) + stallMs;
  if (link->pending && (int32_t)(link->pending_since + stallMs - stallDeadline) < 0)
    stallDeadline = link->pending_since + stallMs;
  unsigned long done = 0;
  while (done < n) {
    long w = write_now(link->write_fd, data + done, n - done);
    if (w > 0) {
      // The rest of a frame goes as soon as there is room.
      done += (unsigned long)w;
      continue;
    }
    if (w == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
    int timeout;
    if (pump) {
      timeout = (int32_t)(stallDeadline - netcom_time_ms(nullptr));
      if (timeout <= 0) return -1;
    } else {
      timeout = netcom_link_budget_left(link);  // -1: the wait has no limit
      if (timeout == 0) return -1;
    }
    // The input is watched for the device's hang-up alone (no events asked
    // for): a device that is gone takes nothing more.
    struct pollfd fds[3] = {{link->write_fd, POLLOUT, 0}, {link->read_fd, 0, 0}, {link->pump_wake[0], POLLIN, 0}};
    int r = poll(fds, pump ? 3 : 2, timeout);
    if (r < 0 && errno != EINTR && errno != EAGAIN) return -1;
    if (r > 0 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) return -1;
    if (pump && r > 0 && fds[2].revents) return -1;
  }
  return 0;
}

void netcom_link_flush_input(netcom_link_t *link) { netcom_link_flush_input_for(link, 0); }

void netcom_link_flush_input_for(netcom_link_t *link, int limitMs) {
  // A device that never pauses would keep an unlimited flush going for ever.
  const uint32_t start = netcom_time_ms(nullptr);
  while (netcom_fd_read_timeout(link->read_fd, link->raw, NETCOM_LINK_RAW_SIZE, 1) > 0) {
    if (limitMs > 0 && (int32_t)(netcom_time_ms(nullptr) - start) >= limitMs) break;
  }
  link->raw_count = 0;
  link->raw_pos = 0;
  link->rx_state = RX_SYNC;
  link->msg_start = link->msg_last_full = link->msg_skip = 0;
  link->timeout_ms = 0;
  link->timeout_used_up = 0;
}
