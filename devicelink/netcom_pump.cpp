// The pump: one thread per open data session that moves request records from the
// session's request channel into data transfers, delivers received data transfers
// into the response channel, acknowledges them and resends its own.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "netcom_link.h"
#include "netcom_records.h"

int netcom_link_set_session_fds(netcom_link_t *link, int index, int inFd, int outFd) {
  if (index != 0) return -1;
  link->session_in_fd = inFd;
  int flags = fcntl(inFd, F_GETFL);
  if (flags < 0 || fcntl(inFd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
  link->session_out_fd = outFd;
  link->session_out_closed = 0;
  if (fcntl(outFd, F_SETFL, 0) < 0) return -1;
  return 0;
}

int netcom_link_stop_requested(netcom_link_t *link) {
  if (link->pump_wake[0] < 0) return 0;
  struct pollfd p = {link->pump_wake[0], POLLIN, 0};
  return poll(&p, 1, 0) > 0 ? 1 : 0;
}

namespace {

// One message into the response channel.
int deliver(netcom_link_t *link, const uint8_t *data, int length) {
  // Once the pump has closed the channel, its number may already belong to
  // someone else: what still arrives is dropped.
  if (link->session_out_closed || link->session_out_fd < 0) return 0;
  // A device that floods records nobody reads fills the response channel; wait
  // for room without ever becoming deaf to a stop request.
  if (link->pump_wake[0] >= 0) {
    struct pollfd fds[2] = {{link->session_out_fd, POLLOUT, 0}, {link->pump_wake[0], POLLIN, 0}};
    for (;;) {
      int r = poll(fds, 2, -1);
      if (r > 0) break;
      if (r < 0 && errno != EINTR && errno != EAGAIN) return -1;
    }
    if (fds[1].revents) return -1;
  }
  // The command side may have shut its end (the device control does so to end a
  // blocked read): that is a failed write, not a signal that kills the program.
  long w;
  do {
    w = send(link->session_out_fd, data, (size_t)length, MSG_NOSIGNAL);
  } while (w < 0 && errno == EINTR);
  if (w < 0 && errno == ENOTSOCK) w = netcom_fd_write(link->session_out_fd, data, (unsigned long)length);
  return w == length ? 0 : -1;
}

}  // namespace

int netcom_link_write_received(netcom_link_t *link, int, const uint8_t *data, int length, void *) {
  // Fewer bytes than a record header carry no record. An empty message would
  // look like the end of the channel to the reader, and short ones are how the
  // pump itself speaks to the command (NETCOM_LINK_NOTICE_SIZE).
  if (length < NETCOM_REC_HEADER_SIZE) return 0;
  const bool reply = link->awaiting_reply != 0;
  link->awaiting_reply = 0;
  if (deliver(link, data, length) != 0) return -1;
  // The command that made the request has its reply and most often sends the
  // next request at once: its acknowledgement waits to leave with it.
  if (reply && !(link->data_cb_flags & 1)) link->hold_next_ack = 1;
  return 0;
}

namespace {

enum PumpEnd { PUMP_ENDED_BY_ITSELF, PUMP_STOPPED };

// Whether a request waits in the session's request channel.
bool request_waiting(const netcom_link_t *link) {
  struct pollfd p = {link->session_in_fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// Reads one request from the session's request channel and sends it as a data
// transfer; 0 also when there was nothing to read after all, -1 ends the pump.
int send_request(netcom_link_t *link) {
  int limit = link->max_payload < 512 ? NETCOM_LINK_CHUNK : link->max_payload - 11;
  long n = read(link->session_in_fd, link->out + NETCOM_LINK_DATA_OFFSET, (size_t)limit);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  if (n <= 0) return -1;
  if (netcom_link_send_data(link, 0, (int)n) != 0) return -1;
  link->awaiting_reply = 1;
  return 0;
}

// How long the acknowledgement of a reply waits for the command's next request:
// one report interval of a full-speed HID bus, the time the acknowledgement would
// cost on that bus by taking a report of its own.
constexpr long kAckHoldUs = 1000;

// Sends the held acknowledgement of a reply together with the next request, when
// that request is there or comes within kAckHoldUs, and on its own otherwise:
// new input or a stop request end the wait at once. 0 to go on, -1 ends the pump.
int release_held_ack(netcom_link_t *link) {
  if (link->held_ack_length == 0) return 0;
  if (link->pending == 0 && link->data_session_id != -1) {
    if (!request_waiting(link)) {
      struct pollfd fds[3] = {
          {link->session_in_fd, POLLIN, 0}, {link->read_fd, POLLIN | POLLPRI, 0}, {link->pump_wake[0], POLLIN, 0}};
      struct timespec hold = {0, kAckHoldUs * 1000};
      (void)ppoll(fds, 3, &hold, nullptr);
    }
    if (request_waiting(link) && send_request(link) != 0) return -1;
  }
  return netcom_link_flush_held_ack(link);
}

PumpEnd pump_loop(netcom_link_t *link) {
  // Since when a request has waited for a data session the device keeps closed.
  uint32_t closedWaitSince = 0;
  bool closedWait = false;
  for (;;) {
    struct pollfd fds[3];
    fds[0] = {link->read_fd, POLLIN | POLLPRI, 0};
    fds[1] = {link->pump_wake[0], POLLIN, 0};
    int nfds = 2;
    bool watchRequests = link->pending == 0 && link->data_session_id != -1;
    if (watchRequests) fds[nfds++] = {link->session_in_fd, POLLIN | POLLPRI, 0};

    int r = poll(fds, (nfds_t)nfds, netcom_link_timing.poll_ms);
    if (r < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return PUMP_ENDED_BY_ITSELF;
    }
    if (fds[1].revents) return PUMP_STOPPED;

    // A frame whose rest never came is given up here too, when no new byte
    // wakes the pump for it.
    if (fds[0].revents || netcom_link_rx_stale(link)) {
      if (fds[0].revents && !(fds[0].revents & (POLLIN | POLLPRI))) return PUMP_ENDED_BY_ITSELF;
      if (netcom_link_process_input(link) != 0) return PUMP_ENDED_BY_ITSELF;
      // No reply can come over a data session the device has closed, and a
      // request it dropped with it is lost: a command waiting for its reply must
      // see the end (end of file) instead of waiting for ever, as after a
      // removal. A session closed while nothing waits may be opened again by the
      // device; requests stay in their channel until it is.
      if (link->device_closed_session) {
        if (link->awaiting_reply) return PUMP_ENDED_BY_ITSELF;
        link->device_closed_session = 0;
      }
      if (link->data_refused) {
        const uint8_t notice[NETCOM_LINK_NOTICE_SIZE] = {(uint8_t)link->data_refused};
        link->data_refused = 0;
        link->awaiting_reply = 0;  // the refused request gets no reply
        if (deliver(link, notice, NETCOM_LINK_NOTICE_SIZE) != 0) return PUMP_ENDED_BY_ITSELF;
      }
    }
    // Requests leave in the same round as input is handled: a device that keeps
    // the link busy must not keep them waiting. What the input did (an
    // acknowledgement, a closed session) is looked at again first.
    if (watchRequests && fds[2].revents && link->pending == 0 && link->data_session_id != -1) {
      if (send_request(link) != 0) return PUMP_ENDED_BY_ITSELF;
    }
    if (release_held_ack(link) != 0) return PUMP_ENDED_BY_ITSELF;
    if (netcom_link_retransmit(link) != 0) return PUMP_ENDED_BY_ITSELF;
    // A request made while the device keeps its session closed waits for the
    // device to open it again, but no longer than an unacknowledged transfer
    // would: then its command sees the end.
    if (link->data_session_id == -1 && request_waiting(link)) {
      const uint32_t now = netcom_time_ms(nullptr);
      if (!closedWait) {
        closedWait = true;
        closedWaitSince = now;
      } else if (now - closedWaitSince > netcom_link_give_up_ms()) {
        return PUMP_ENDED_BY_ITSELF;
      }
    } else {
      closedWait = false;
    }
  }
}

}  // namespace

void *netcom_link_pump_thread(void *arg) {
  netcom_link_t *link = (netcom_link_t *)arg;
  netcom_link_set_data_cb(link, netcom_link_write_received, nullptr, 0);
  PumpEnd end = netcom_link_start(link) == 0 ? pump_loop(link) : PUMP_ENDED_BY_ITSELF;
  if (end == PUMP_ENDED_BY_ITSELF && !netcom_link_stop_requested(link) && !link->session_out_closed &&
      link->session_out_fd >= 0) {
    // The waiting command reads end of file and reports the device as lost.
    close(link->session_out_fd);
    link->session_out_fd = -1;
    link->session_out_closed = 1;
  }
  return nullptr;
}

int netcom_link_start_pump(netcom_link_t *link) {
  if (link->pump_running) return -1;
  if (pipe2(link->pump_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    link->pump_wake[0] = link->pump_wake[1] = -1;
    return -1;
  }
  int r = pthread_create(&link->pump_thread, nullptr, netcom_link_pump_thread, link);
  if (r != 0) {
    close(link->pump_wake[0]);
    close(link->pump_wake[1]);
    link->pump_wake[0] = link->pump_wake[1] = -1;
    return r;
  }
  link->pump_running = 1;
  return 0;
}

void netcom_link_stop_pump(netcom_link_t *link) {
  if (!link->pump_running) return;
  char b = 1;
  (void)!write(link->pump_wake[1], &b, 1);
  pthread_join(link->pump_thread, nullptr);
  close(link->pump_wake[0]);
  close(link->pump_wake[1]);
  link->pump_wake[0] = link->pump_wake[1] = -1;
  link->pump_running = 0;
}
