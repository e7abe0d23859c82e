// Host side of the link protocol: the device's identification, one data session,
// data transfers acknowledged one at a time and resent until acknowledged.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "netcom_link.h"
#include "netcom_records.h"

namespace {

inline uint16_t be16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }
inline uint32_t be32(const uint8_t *p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
inline void put_be16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}

// Commands that a wait dispatches as the pump would, instead of failing on them.
bool dispatchable_while_waiting(int command) {
  switch (command) {
    case NETCOM_LINK_REQUEST_ID:
    case NETCOM_LINK_STATE_CHANGE:
    case NETCOM_LINK_DEVICE_ACK:
    case NETCOM_LINK_HOST_ACK:
    case NETCOM_LINK_OPEN_SESSION:
    case NETCOM_LINK_CLOSE_SESSION:
    case NETCOM_LINK_HOST_DATA:
    case NETCOM_LINK_DEVICE_DATA:
    case NETCOM_LINK_NOTIFY:
      return true;
    default:
      return false;
  }
}

bool is_data_command(int command) { return command == NETCOM_LINK_DEVICE_DATA || command == NETCOM_LINK_HOST_DATA; }

// Starts a host-originated command in the outgoing payload with the next transaction id.
uint16_t begin_command(netcom_link_t *link, uint8_t command) {
  uint16_t tid = link->next_tid++;
  link->out[0] = 0;
  link->out[1] = command;
  put_be16(link->out + 2, tid);
  return tid;
}

int send_session_command(netcom_link_t *link, uint8_t command, bool withProtocolIndex) {
  begin_command(link, command);
  put_be16(link->out + 4, NETCOM_DATA_SESSION);
  link->out_length = 6;
  if (withProtocolIndex) {
    link->out[6] = 1;
    link->out_length = 7;
  }
  return netcom_link_send_frame(link);
}

}  // namespace

int netcom_link_parse_ack(netcom_link_t *link, int *acked, uint32_t *wait) {
  const uint8_t *p = link->payload;
  switch (link->payload_length) {
    case 4:
      if (acked) *acked = p[3];
      return p[2];
    case 6:
      if (acked) *acked = p[5];
      return p[4];
    case 8:
      if (acked) *acked = p[3];
      if (wait) *wait = be32(p + 4);
      return NETCOM_LINK_ACK_PENDING;
    case 10:
      if (p[4] != NETCOM_LINK_ACK_PENDING) return -1;
      if (acked) *acked = p[5];
      if (wait) *wait = be32(p + 6);
      return NETCOM_LINK_ACK_PENDING;
    default:
      return -1;
  }
}

int netcom_link_parse_state_change(netcom_link_t *link) {
  if (link->payload_length != 5) return -1;
  int state = link->payload[4];
  if (state == 1 || state == 2) link->identified = 0;
  return state;
}

int netcom_link_flush_held_ack(netcom_link_t *link) {
  const int n = link->held_ack_length;
  if (n == 0) return 0;
  link->held_ack_length = 0;
  return netcom_link_write(link, link->held_ack, (unsigned long)n);
}

int netcom_link_send_ack(netcom_link_t *link, int status) {
  // The acknowledgement is framed in a buffer of its own, so a pending data
  // transfer stays intact in the outgoing payload for its resends. One held
  // before it goes first, in the same write.
  uint8_t frame[NETCOM_LINK_ACK_FRAME_SIZE + 5 + 6 + 1];
  const int held = link->held_ack_length;
  memcpy(frame, link->held_ack, (size_t)held);
  uint8_t *start = frame + held;
  uint8_t *ack = start + 2;
  ack[0] = 0;
  ack[1] = link->mode == NETCOM_MODE_HOST ? NETCOM_LINK_HOST_ACK : NETCOM_LINK_DEVICE_ACK;
  ack[2] = link->payload[2];
  ack[3] = link->payload[3];
  ack[4] = (uint8_t)status;
  ack[5] = link->payload[1];
  start[0] = NETCOM_LINK_SYNC;
  start[1] = 6;
  uint8_t sum = 6;
  for (int k = 0; k < 6; k++) sum = (uint8_t)(sum + ack[k]);
  ack[6] = (uint8_t)(0x100 - sum);
  link->held_ack_length = 0;
  // The acknowledgement of a reply waits, briefly, for the command's next
  // request (the pump sends or releases it before it waits for input again):
  // written alone it would take a report of the HID bus to itself.
  if (link->hold_next_ack && held == 0 && status == 0) {
    link->hold_next_ack = 0;
    memcpy(link->held_ack, start, NETCOM_LINK_ACK_FRAME_SIZE);
    link->held_ack_length = NETCOM_LINK_ACK_FRAME_SIZE;
    return 0;
  }
  link->hold_next_ack = 0;
  return netcom_link_write(link, frame, (unsigned long)(held + NETCOM_LINK_ACK_FRAME_SIZE));
}

int netcom_link_notify_state(netcom_link_t *link, int state) {
  begin_command(link, NETCOM_LINK_STATE_CHANGE);
  link->out[4] = (uint8_t)state;
  link->out_length = 5;
  return netcom_link_send_frame(link);
}

void netcom_link_set_data_cb(netcom_link_t *link, netcom_link_data_cb cb, void *user, int flags) {
  link->data_cb = cb;
  link->data_cb_user = user;
  link->data_cb_flags = flags;
}

// Holds the thread for a pause the device asked for: at most one poll period, never
// past the current wait's budget, and cut short by a stop request to the pump.
// Anything longer would hold back acknowledgements and resends. A device that
// asks again and again gets a share of the time only (an allowance that grows
// with the time gone by), so its pauses cannot keep the link from doing its work.
static void pause_for_device(netcom_link_t *link, uint32_t us) {
  // An acknowledgement held for the next request does not wait out the pause.
  netcom_link_flush_held_ack(link);
  const uint32_t now = netcom_time_ms(nullptr);
  const uint64_t grown =
      link->pause_allowance_us + (uint64_t)(now - link->pause_allowance_ms) * 1000 / NETCOM_LINK_PAUSE_SHARE;
  const uint64_t most = NETCOM_LINK_MAX_PAUSE_US;
  link->pause_allowance_us = (uint32_t)(grown > most ? most : grown);
  link->pause_allowance_ms = now;
  if (us > link->pause_allowance_us) us = link->pause_allowance_us;
  const int left = netcom_link_budget_left(link);
  if (left >= 0 && (uint64_t)us > (uint64_t)left * 1000) us = (uint32_t)left * 1000;
  if (us == 0) return;
  link->pause_allowance_us -= us;
  struct timespec t = {0, (long)us * 1000};
  if (link->pump_wake[0] >= 0) {
    struct pollfd p = {link->pump_wake[0], POLLIN, 0};
    ppoll(&p, 1, &t, nullptr);
  } else {
    nanosleep(&t, nullptr);
  }
}

static int dispatch_data(netcom_link_t *link) {
  const uint8_t *p = link->payload;
  // A transfer carries one record, and no record is larger than a record buffer:
  // more is a bad length, refused like a transfer too short to carry a session.
  if (link->payload_length <= 5 || link->payload_length > NETCOM_LINK_DATA_OFFSET + NETCOM_REC_BUFFER_SIZE) {
    netcom_link_send_ack(link, 4);
    return 0;
  }
  if ((int)be16(p + 4) != link->data_session_id) {
    netcom_link_send_ack(link, 4);
    return 0;
  }
  link->prev_rx_data_tid = link->last_rx_data_tid;
  link->last_rx_data_tid = be16(p + 2);
  // Before the first transfer there is no previous id, so no id, 0xFFFF included,
  // can repeat it.
  if (link->prev_rx_data_tid == link->last_rx_data_tid) {
    // The device did not see our acknowledgement and sent the transfer again.
    link->stat_duplicates++;
    netcom_link_send_ack(link, 0);
    return 0;
  }
  bool ackFirst = (link->data_cb_flags & 1) != 0;
  if (ackFirst) netcom_link_send_ack(link, 0);
  if (link->data_cb && link->data_cb(link, 0, p + NETCOM_LINK_DATA_OFFSET,
                                     link->payload_length - NETCOM_LINK_DATA_OFFSET, link->data_cb_user) != 0)
    return -1;
  if (!ackFirst) netcom_link_send_ack(link, 0);
  return 0;
}

int netcom_link_dispatch(netcom_link_t *link) {
  const uint8_t *p = link->payload;
  if (p[0] != 0) return -1;
  switch (p[1]) {
    case NETCOM_LINK_HOST_ACK:
    case NETCOM_LINK_DEVICE_ACK: {
      int acked = -1;
      const int status = netcom_link_parse_ack(link, &acked, nullptr);
      if (!is_data_command(acked)) {
        // The device repeats an acknowledgement it fears was lost; the one the
        // host took already did its work.
        return acked == link->taken_ack_command && be16(p + 2) == link->taken_ack_tid ? 0 : -1;
      }
      // Whatever the status, the device has seen the transfer: stop resending it.
      // One it did not take (neither accepted nor answered later) leaves its
      // command with no reply to wait for; the pump tells the command so.
      if (be16(p + 2) == link->last_data_tid) {
        if (link->pending && status != 0 && status != NETCOM_LINK_ACK_PENDING) link->data_refused = status;
        link->pending = 0;
      }
      return 0;
    }
    case NETCOM_LINK_STATE_CHANGE:
      return netcom_link_parse_state_change(link) == 4 ? -1 : 0;
    case NETCOM_LINK_OPEN_SESSION: {
      if (link->payload_length != 7 || p[6] != 1 || !link->identified) {
        netcom_link_send_ack(link, 4);
      } else if (link->data_session_id == -1) {
        link->data_session_id = be16(p + 4);
        netcom_link_send_ack(link, 0);
      } else {
        netcom_link_send_ack(link, link->data_session_id == be16(p + 4) ? 0 : 4);
      }
      return 0;
    }
    case NETCOM_LINK_CLOSE_SESSION:
      if (link->payload_length != 6 || (int)be16(p + 4) != link->data_session_id) {
        netcom_link_send_ack(link, 4);
      } else {
        link->data_session_id = -1;
        link->device_closed_session = 1;
        netcom_link_send_ack(link, 0);
        link->pending = 0;
      }
      return 0;
    case NETCOM_LINK_DEVICE_DATA:
    case NETCOM_LINK_HOST_DATA:
      return dispatch_data(link);
    case NETCOM_LINK_NOTIFY:
      if (link->payload_length == 11 && p[4] == 2) pause_for_device(link, be32(p + 5));
      return 0;
    case NETCOM_LINK_IGNORED_6A:
      return 0;
    case NETCOM_LINK_START_ID:
      // The announcement the host answered, once more: its answer was lost on
      // the way, so it is given again. Another announcement means a device that
      // started over, and the link with it is done.
      if (!link->identified || be16(p + 2) != link->identify_tid) return -1;
      netcom_link_send_ack(link, NETCOM_LINK_ACK_SKIP_ID);
      return 0;
    default:
      return -1;
  }
}

int netcom_link_wait_command(netcom_link_t *link, int command) {
  for (;;) {
    int r = netcom_link_receive_frame(link);
    if (r < 0) return -1;
    if (r == 0) continue;
    if (link->payload[0] != 0) return -1;
    int got = link->payload[1];
    if (got == command) return 0;
    // The device announces itself until our answer reaches it, so one more
    // announcement can be on its way while we already wait for the next step:
    // answer it again rather than give the link up.
    if (got == NETCOM_LINK_START_ID && link->identified) {
      netcom_link_send_ack(link, NETCOM_LINK_ACK_SKIP_ID);
      continue;
    }
    if (!dispatchable_while_waiting(got) || netcom_link_dispatch(link) != 0) return -1;
  }
}

int netcom_link_wait_ack(netcom_link_t *link, int command) {
  for (;;) {
    if (netcom_link_wait_command(link, NETCOM_LINK_DEVICE_ACK) != 0) return -2;
    if (link->payload_length != 6) return -1;
    int status = link->payload[4];
    int acked = link->payload[5];
    if (status == NETCOM_LINK_ACK_SKIP_ID) return 1;
    if (status != 0) return -1;
    if (acked == command) {
      link->taken_ack_command = command;
      link->taken_ack_tid = be16(link->payload + 2);
      return 0;
    }
    // Only the acknowledgement of one of our data transfers, or a repeat of one
    // the host took, may come in between.
    if (netcom_link_dispatch(link) != 0) return -1;
  }
}

int netcom_link_accept_identification(netcom_link_t *link, int waitStartId, int timeoutMs) {
  // The flush counts against the wait: a device that never stops sending could
  // otherwise keep it going for ever.
  const uint32_t start = netcom_time_ms(nullptr);
  netcom_link_flush_input_for(link, timeoutMs);
  link->identified = 0;
  link->max_payload = 0xFFFF;
  if (timeoutMs > 0) {
    const int32_t left = timeoutMs - (int32_t)(netcom_time_ms(nullptr) - start);
    if (left <= 0) return -1;
    netcom_link_set_timeout(link, left);
  } else {
    netcom_link_set_timeout(link, 0);
  }
  if (netcom_link_wait_command(link, waitStartId ? NETCOM_LINK_START_ID : NETCOM_LINK_IDENTIFY) != 0) return -1;
  // The link is in the host mode from here on, and so is this acknowledgement (00 02 ...).
  link->mode = NETCOM_MODE_HOST;
  netcom_link_send_ack(link, NETCOM_LINK_ACK_SKIP_ID);
  link->identified = 1;
  link->identify_tid = be16(link->payload + 2);
  return 0;
}

// The budget is set before the command goes out: a device that takes no bytes
// holds the send, and the wait's budget is what bounds it.
int netcom_link_open_data_session(netcom_link_t *link, int timeoutMs) {
  link->data_session_id = NETCOM_DATA_SESSION;
  netcom_link_set_timeout(link, timeoutMs);
  if (send_session_command(link, NETCOM_LINK_OPEN_SESSION, true) != 0) return -1;
  if (netcom_link_wait_ack(link, NETCOM_LINK_OPEN_SESSION) != 0) return -1;
  netcom_link_set_timeout(link, 0);
  return 0;
}

int netcom_link_close_data_session(netcom_link_t *link) { return netcom_link_close_data_session_within(link, 2000); }

int netcom_link_close_data_session_within(netcom_link_t *link, int timeoutMs) {
  if (timeoutMs <= 0) return -1;  // 0 would be a wait without limit
  netcom_link_set_timeout(link, timeoutMs);
  if (send_session_command(link, NETCOM_LINK_CLOSE_SESSION, false) != 0) return -1;
  if (netcom_link_wait_ack(link, NETCOM_LINK_CLOSE_SESSION) != 0) return -1;
  netcom_link_set_timeout(link, 0);
  return 0;
}

int netcom_link_send_data(netcom_link_t *link, int sessionIndex, int n) {
  if (sessionIndex != 0 || link->data_session_id == -1 || n < 0 || n > NETCOM_LINK_MAX_PAYLOAD - 6) return -1;
  uint16_t tid = begin_command(link, link->mode == NETCOM_MODE_HOST ? NETCOM_LINK_HOST_DATA : NETCOM_LINK_DEVICE_DATA);
  link->last_data_tid = tid;
  put_be16(link->out + 4, (uint16_t)link->data_session_id);
  link->out_length = n + 6;
  if (netcom_link_send_frame(link) != 0) return -1;
  link->pending = 1;
  netcom_time_ms(&link->send_time);
  link->pending_since = link->send_time;
  return 0;
}

int netcom_link_start(netcom_link_t *link) {
  if (!link->identified) return -1;
  link->pending = 0;
  return 0;
}

int netcom_link_process_input(netcom_link_t *link) {
  do {
    int r = netcom_link_receive_frame(link);
    if (r < 0) return -1;
    // A dropped frame may be followed by good ones in the same read: keep
    // parsing until the buffered bytes are used up, since no new input may come
    // to wake the pump for them.
    // A stopping pump needs no check of its own here: each step of a frame that
    // could wait (a pause, a write, a delivery) ends at once on the stop request.
    if (r == 1 && netcom_link_dispatch(link) != 0) return -1;
  } while (netcom_link_rx_pending(link));
  return 0;
}

int netcom_link_retransmit(netcom_link_t *link) {
  if (link->pending == 0) return 0;
  uint32_t now = netcom_time_ms(nullptr);
  if ((uint32_t)(now - link->send_time) <= (uint32_t)netcom_link_timing.resend_ms) return 0;
  if (link->pending > NETCOM_LINK_MAX_RESENDS) return -1;
  if (netcom_link_send_frame(link) != 0) return -1;
  link->pending++;
  link->stat_resends++;
  link->send_time = now;
  return 0;
}
