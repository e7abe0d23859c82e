// The 0x55-framed link to the Rozir: frames, the host side of the link protocol
// (identification, one data session, acknowledged data transfers) and the pump
// that joins the link to a session's record channels.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "netcom_bounds.h"

enum netcom_link_role_t { NETCOM_ROLE_ACCESSORY = 0, NETCOM_ROLE_HOST = 1 };
enum netcom_link_mode_t { NETCOM_MODE_NONE = 0, NETCOM_MODE_HOST = 2 };

enum netcom_link_cmd_t {
  NETCOM_LINK_REQUEST_ID = 0x00,
  NETCOM_LINK_HOST_ACK = 0x02,
  NETCOM_LINK_IDENTIFY = 0x13,
  NETCOM_LINK_STATE_CHANGE = 0x23,
  NETCOM_LINK_START_ID = 0x38,
  NETCOM_LINK_OPEN_SESSION = 0x3F,
  NETCOM_LINK_CLOSE_SESSION = 0x40,
  NETCOM_LINK_DEVICE_ACK = 0x41,
  NETCOM_LINK_DEVICE_DATA = 0x42,
  NETCOM_LINK_HOST_DATA = 0x43,
  NETCOM_LINK_NOTIFY = 0x4A,
  NETCOM_LINK_IGNORED_6A = 0x6A,
};

enum {
  NETCOM_LINK_SYNC = 0x55,
  NETCOM_LINK_RAW_SIZE = 1024,     // the most one read of the device's bytes takes over a byte stream
  NETCOM_LINK_MESSAGE_MAX = 4096,  // the longest message of a transport that keeps messages apart
  NETCOM_LINK_MAX_PAYLOAD = 65535,
  NETCOM_LINK_ACK_FRAME_SIZE = 9,  // 0x55, length 6, the acknowledgement, checksum
  // The outgoing frame, with room in front for a held acknowledgement to leave with it.
  NETCOM_LINK_FRAME_SIZE = NETCOM_LINK_ACK_FRAME_SIZE + 65535 + 6,
  NETCOM_LINK_ACK_SKIP_ID = 0xFF,
  NETCOM_LINK_ACK_PENDING = 6,
  NETCOM_DATA_SESSION = 1,
  NETCOM_LINK_CHUNK = 500,
  NETCOM_LINK_DATA_OFFSET = 6,
  // The largest frame on the wire: sync, the long length, the largest payload, checksum.
  NETCOM_LINK_LARGEST_FRAME = 1 + 3 + NETCOM_LINK_MAX_PAYLOAD + 1,
  // Received bytes stay buffered until they are judged, a frame in reception
  // whole, and are parsed in place. Room for two of the largest, so that moving
  // the frame in reception to the front, which makes room for a read, happens
  // once per largest frame read at most.
  NETCOM_LINK_RX_SIZE = 2 * NETCOM_LINK_LARGEST_FRAME,
  // Pauses the device asks for hold the receiving thread for at most one poll
  // period each, and for at most 1/NETCOM_LINK_PAUSE_SHARE of the time overall.
  NETCOM_LINK_MAX_PAUSE_US = NETCOM_LINK_POLL_MS * 1000,
  NETCOM_LINK_PAUSE_SHARE = 4,
};

struct netcom_link_t;
// Receives the data of an incoming data transfer; 0 when taken.
typedef int (*netcom_link_data_cb)(netcom_link_t *link, int sessionIndex, const uint8_t *data, int length, void *user);

struct netcom_link_t {
  int32_t role;
  int32_t read_fd;
  int32_t write_fd;
  // Bytes read and not yet judged, NETCOM_LINK_RX_SIZE of them at most. One
  // read brings at most NETCOM_LINK_RAW_SIZE bytes; frames are parsed in place.
  uint8_t *raw;
  int32_t raw_count;  // end of the buffered bytes in raw; 0 = nothing buffered
  int32_t raw_pos;    // next byte to parse: the sync byte of the frame in reception, if any
  // raw_sums[i] is the sum modulo 256 of the bytes before raw[i] (from whatever
  // base: only differences are used), so a frame's checksum is judged at once
  // when its last byte has come, however many reads it took.
  // NETCOM_LINK_RX_SIZE + 1 bytes.
  uint8_t *raw_sums;
  int32_t rx_state;  // 0: looking for a sync byte; 1: the frame at raw_pos waits for its rest
  // Over a transport that keeps the device's messages apart (netcom_link_set_messages):
  // a message of at least msg_full bytes is full; 0 over a byte stream.
  int32_t msg_full;
  int32_t msg_start;         // where in raw the last message read begins
  int32_t msg_last_full;     // the last message read is full
  int32_t msg_skip;          // messages are dropped up to and including the next one that is not full
  uint32_t rx_last_byte_ms;  // netcom_time_ms of the last read that brought bytes
  int32_t payload_length;
  uint8_t *payload;         // NETCOM_LINK_MAX_PAYLOAD bytes
  int32_t timeout_ms;       // what is left of the current wait's budget; 0 = no limit
  int32_t timeout_used_up;  // the current wait's budget has run out
  uint32_t deadline_ms;     // netcom_time_ms at which the budget runs out
  uint8_t *frame;           // NETCOM_LINK_FRAME_SIZE bytes
  uint8_t *out;             // frame + NETCOM_LINK_ACK_FRAME_SIZE + 5
  int32_t out_length;
  uint16_t next_tid;
  uint16_t last_data_tid;
  int32_t max_payload;
  int32_t identified;
  int32_t mode;
  int32_t last_rx_data_tid;  // -1 until the first data transfer from the device
  int32_t prev_rx_data_tid;
  int32_t data_session_id;
  // What the host already took, so that a repeat of it is known as one: the id
  // of the identification it answered (-1 before), and the last acknowledgement
  // of a session command that ended a wait (command and id, -1 before).
  int32_t identify_tid;
  int32_t taken_ack_command;
  int32_t taken_ack_tid;
  int32_t pending;                // 0 = nothing pending, else 1 + resends so far
  int32_t data_refused;           // status of the device's refusal of the pending transfer, 0 = none
  int32_t device_closed_session;  // the device closed the data session; the pump takes note and clears it
  int32_t awaiting_reply;         // the pump sent a request and no device record has come since
  uint32_t send_time;
  uint32_t pending_since;       // netcom_time_ms of the pending transfer's first send
  uint32_t pause_allowance_us;  // pause time the device may still ask for
  uint32_t pause_allowance_ms;  // netcom_time_ms when the allowance was last brought up to date
  // The acknowledgement of a reply, held back so that the request the command
  // sends next leaves in the same write (see netcom_link_send_ack).
  uint8_t held_ack[NETCOM_LINK_ACK_FRAME_SIZE];
  int32_t held_ack_length;  // 0 = none held
  int32_t hold_next_ack;    // the next acknowledgement of a data transfer is held
  netcom_link_data_cb data_cb;
  void *data_cb_user;
  int32_t data_cb_flags;
  int32_t session_in_fd;
  int32_t session_out_fd;
  int32_t session_out_closed;  // the pump closed session_out_fd when it ended
  pthread_t pump_thread;
  int32_t pump_running;  // a pump thread is recorded in pump_thread
  int32_t pump_wake[2];  // written to stop the pump; part of its poll set
  // Counters for diagnostics and tests.
  uint32_t stat_resends;
  uint32_t stat_duplicates;
};

// Frames (the link object and I/O helpers).
netcom_link_t *netcom_link_create(int role, int readFd, int writeFd);
void netcom_link_destroy(netcom_link_t *link);
void netcom_link_set_timeout(netcom_link_t *link, int ms);
// Milliseconds left of the current wait's budget (0 once used up), or -1 without a limit.
int netcom_link_budget_left(netcom_link_t *link);
int netcom_link_receive_frame(netcom_link_t *link);
int netcom_link_rx_pending(netcom_link_t *link);
// 1 when a frame in reception has had no byte for NETCOM_LINK_STALE_FRAME_MS
// and none waits on the read descriptor; the next receive then gives it up,
// whole, without reading.
int netcom_link_rx_stale(netcom_link_t *link);
// Tells the receiver that every read of the device's bytes is one message of at
// most NETCOM_LINK_MESSAGE_MAX bytes, and that one of fullBytes or more is full;
// 0 for a byte stream. What it then takes: docs/link-frames.md.
void netcom_link_set_messages(netcom_link_t *link, int fullBytes);
// The receiver's read in two halves, for a caller that brings the device's bytes
// itself (the fuzz target): the room behind the buffered bytes, at raw +
// raw_count and at most one read's worth, and then the n bytes put there (with
// messages, one message).
int netcom_link_rx_room(netcom_link_t *link);
void netcom_link_rx_add(netcom_link_t *link, int n);
int netcom_link_send_frame(netcom_link_t *link);
// Writes n bytes to the device, all of them; 0 or -1. It never blocks where
// nothing could end it: a write of the pump gives up on the pump's stop, on the
// device's hang-up, once (NETCOM_LINK_MAX_RESENDS + 1) resend periods have gone
// by since it began, and no later than the pending transfer would be given up;
// any other write gives up with the current wait's budget.
int netcom_link_write(netcom_link_t *link, const void *buffer, unsigned long n);
void netcom_link_flush_input(netcom_link_t *link);
// As the flush, but giving up after limitMs of steady input (0 = no limit).
void netcom_link_flush_input_for(netcom_link_t *link, int limitMs);
long netcom_fd_read_timeout(int fd, void *buffer, unsigned long n, int timeoutMs);
long netcom_fd_write(int fd, const void *buffer, unsigned long n);
uint32_t netcom_time_ms(uint32_t *out);
int netcom_platform_init(netcom_link_t *link);
// The platform's set-up of a new link; nothing to do on Linux. Tests replace it to
// make link creation fail.
extern int (*netcom_platform_init_fn)(netcom_link_t *link);

// Host role of the link protocol.
int netcom_link_accept_identification(netcom_link_t *link, int waitStartId, int timeoutMs);
int netcom_link_notify_state(netcom_link_t *link, int state);
int netcom_link_open_data_session(netcom_link_t *link, int timeoutMs);
int netcom_link_close_data_session(netcom_link_t *link);
// The same within timeoutMs in place of the usual 2000 ms, for a caller with a
// budget of its own; -1 without trying when it is not positive.
int netcom_link_close_data_session_within(netcom_link_t *link, int timeoutMs);
int netcom_link_send_data(netcom_link_t *link, int sessionIndex, int n);
void netcom_link_set_data_cb(netcom_link_t *link, netcom_link_data_cb cb, void *user, int flags);
int netcom_link_start(netcom_link_t *link);
int netcom_link_process_input(netcom_link_t *link);
int netcom_link_retransmit(netcom_link_t *link);
int netcom_link_dispatch(netcom_link_t *link);
int netcom_link_wait_command(netcom_link_t *link, int command);
int netcom_link_wait_ack(netcom_link_t *link, int command);
int netcom_link_send_ack(netcom_link_t *link, int status);
// Writes a held acknowledgement, if any; 0 or -1.
int netcom_link_flush_held_ack(netcom_link_t *link);
int netcom_link_parse_ack(netcom_link_t *link, int *acked, uint32_t *wait);
int netcom_link_parse_state_change(netcom_link_t *link);

// Pump between the session's record channels and the link.
int netcom_link_set_session_fds(netcom_link_t *link, int index, int inFd, int outFd);
int netcom_link_write_received(netcom_link_t *link, int sessionIndex, const uint8_t *data, int length, void *user);
void *netcom_link_pump_thread(void *arg);
int netcom_link_start_pump(netcom_link_t *link);
void netcom_link_stop_pump(netcom_link_t *link);
// 1 once netcom_link_stop_pump has asked the running pump to end.
int netcom_link_stop_requested(netcom_link_t *link);

// What the pump writes into the response channel, besides device records, when the
// device refused the pending request: a message shorter than a record header, so it
// can never be mistaken for one (device data that short is not passed on). Its one
// byte is the acknowledgement's status.
enum { NETCOM_LINK_NOTICE_SIZE = 1 };

// Timing of the link's waits. Tests shorten them; the program keeps the defaults.
struct netcom_link_timing_t {
  int poll_ms;    // the pump's poll period
  int resend_ms;  // time before an unacknowledged data transfer is sent again
};
extern netcom_link_timing_t netcom_link_timing;
// How long the link waits for a device that takes nothing (no acknowledgement, no
// room for a frame, no open session for a waiting request) before it gives up:
// the time an unacknowledged transfer gets with its resends.
inline uint32_t netcom_link_give_up_ms() {
  return (uint32_t)netcom_link_timing.resend_ms * (NETCOM_LINK_MAX_RESENDS + 1);
}
