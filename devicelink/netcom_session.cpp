// The device session: set-up of the link over the transport, the record channels
// that the command layer uses, and the orderly tear-down.
#include "netcom_session.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

void close_fd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Record channels are socket pairs of sequenced packets: the kernel keeps the
// boundary of every write, so records that arrive before the command thread reads
// are never joined or split.
bool make_channel(int *readEnd, int *writeEnd) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return false;
  *readEnd = sv[0];
  *writeEnd = sv[1];
  return true;
}

void close_transport(netcom_session_t *s) {
  s->transport_open = 0;
  if (s->transport_attached_fds) {
    // The caller owns attached descriptors.
    s->hid.dev_to_lib_rd = s->hid.dev_to_lib_wr = -1;
    s->hid.lib_to_dev_rd = s->hid.lib_to_dev_wr = -1;
    memset(&s->hid.reports, 0, sizeof s->hid.reports);
    s->transport_attached_fds = 0;
  } else {
    netcom_hid_close(&s->hid);
  }
}

void drop_link(netcom_session_t *s) {
  netcom_link_destroy(s->link);
  s->link = nullptr;
}

// Ends a failed set-up step: with the device gone the transport is closed and the
// caller is told so; otherwise the transport stays open for another attempt.
int fail_setup(netcom_session_t *s, int resultWhileAttached) {
  bool attached = netcom_session_is_attached(s);
  drop_link(s);
  if (attached) return resultWhileAttached;
  close_transport(s);
  return NETCOM_SESSION_GONE;
}

int fail_and_close(netcom_session_t *s, int result) {
  netcom_link_close_data_session(s->link);
  drop_link(s);
  close_transport(s);
  return result;
}

}  // namespace

netcom_session_t *netcom_session_create() {
  netcom_session_t *s = (netcom_session_t *)calloc(1, sizeof(netcom_session_t));
  if (!s) return nullptr;
  s->rsp_rd = s->rsp_wr = s->req_rd = s->req_wr = -1;
  s->hid.dev_to_lib_rd = s->hid.dev_to_lib_wr = -1;
  s->hid.lib_to_dev_rd = s->hid.lib_to_dev_wr = -1;
  s->product_id = NETCOM_PRODUCT_ID_NONE;
  if (!make_channel(&s->rsp_rd, &s->rsp_wr) || !make_channel(&s->req_rd, &s->req_wr) ||
      !(s->rec = (uint8_t *)calloc(1, NETCOM_REC_BUFFER_SIZE))) {
    close_fd(&s->rsp_rd);
    close_fd(&s->rsp_wr);
    close_fd(&s->req_rd);
    close_fd(&s->req_wr);
    free(s);
    return nullptr;
  }
  netcom_time_ms(nullptr);
  return s;
}

int netcom_session_open_transport(netcom_session_t *s) {
  if (s->transport_open) return 0;
  if (netcom_hid_open(&s->hid) != 0) return -1;
  s->transport_open = 1;
  s->transport_attached_fds = 0;
  return 0;
}

int netcom_session_attach_fds(netcom_session_t *s, int readFd, int writeFd) {
  if (s->transport_open) return 0;
  if (readFd < 0 || writeFd < 0) return -1;
  s->hid.dev_to_lib_rd = readFd;
  s->hid.lib_to_dev_wr = writeFd;
  s->transport_attached_fds = 1;
  s->transport_open = 1;
  return 0;
}

static_assert((int)NETCOM_LINK_MESSAGE_MAX == (int)NETCOM_HID_MSG_MAX, "the link reads the transport's messages whole");

int netcom_session_attach_hid(netcom_session_t *s, const netcom_hid_t *hid) {
  if (s->transport_open) return 0;
  if (netcom_session_attach_fds(s, hid->dev_to_lib_rd, hid->lib_to_dev_wr) != 0) return -1;
  s->hid.reports = hid->reports;
  return 0;
}

int netcom_session_is_attached(netcom_session_t *s) {
  if (!s->transport_open) return 0;
  if (!s->transport_attached_fds) return netcom_hid_is_attached(&s->hid);
  // The peer of attached descriptors is there until it hangs up.
  struct pollfd p = {s->hid.dev_to_lib_rd, POLLIN | POLLRDHUP, 0};
  while (poll(&p, 1, 0) < 0) {
    if (errno != EINTR && errno != EAGAIN) return 0;
  }
  return (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) ? 0 : 1;
}

int netcom_session_identify(netcom_session_t *s, int timeoutMs) {
  // A session identifies once; a link that is already there (and maybe pumping)
  // belongs to that connection.
  if (!s->transport_open || s->link) return NETCOM_SESSION_ERR_NOT_OPEN;
  s->link = netcom_link_create(NETCOM_ROLE_HOST, s->hid.dev_to_lib_rd, s->hid.lib_to_dev_wr);
  if (!s->link) {
    close_transport(s);
    return NETCOM_SESSION_ERR_LINK;
  }
  s->link->next_tid = s->first_tid;
  // Over HID, the device's messages reach the link apart; a byte stream has no report layout.
  if (s->hid.reports.max_input_size > 0) netcom_link_set_messages(s->link, netcom_hid_full_message(&s->hid.reports));
  if (netcom_link_accept_identification(s->link, 1, timeoutMs) == 0) return NETCOM_SESSION_OK;
  if (netcom_session_is_attached(s)) netcom_link_notify_state(s->link, 4);
  return fail_setup(s, NETCOM_SESSION_ERR_IDENTIFY);
}

int netcom_session_open_data(netcom_session_t *s, int timeoutMs) {
  if (!s->transport_open || !s->link || !s->link->identified) return NETCOM_SESSION_ERR_NOT_OPEN;
  // Opened already: the running pump owns the link, which must not be touched.
  if (s->link->pump_running) return NETCOM_SESSION_ERR_PUMP;
  if (netcom_link_open_data_session(s->link, timeoutMs) != 0) return fail_setup(s, NETCOM_SESSION_ERR_OPEN_DATA);
  if (netcom_link_set_session_fds(s->link, 0, s->req_rd, s->rsp_wr) != 0)
    return fail_and_close(s, NETCOM_SESSION_ERR_FDS);
  if (netcom_link_start_pump(s->link) != 0) return fail_and_close(s, NETCOM_SESSION_ERR_PUMP);
  return NETCOM_SESSION_OK;
}

void netcom_session_destroy(netcom_session_t *s) { netcom_session_destroy_within(s, NETCOM_WAIT_SESSION_CLOSE_MS); }

void netcom_session_destroy_within(netcom_session_t *s, int closeMs, uint16_t *nextTid) {
  if (!s) return;
  bool pumpClosedResponses = false;
  if (nextTid) *nextTid = s->first_tid;
  if (s->link) {
    netcom_link_stop_pump(s->link);
    pumpClosedResponses = s->link->session_out_closed != 0;
    // The final close may still see device data; nobody reads it any more.
    netcom_link_set_data_cb(s->link, nullptr, nullptr, 0);
    // A data session that the device has closed already needs no closing.
    // With no time left for it the device is not told; it learns of the end when
    // the host next identifies it.
    if (closeMs > 0 && s->transport_open && s->link->data_session_id != -1 && netcom_session_is_attached(s))
      netcom_link_close_data_session_within(s->link, closeMs);
    if (nextTid) *nextTid = s->link->next_tid;  // the pump has stopped: nothing sends any more
    drop_link(s);
  }
  // The transport's own state says what is left to close, not transport_open:
  // an opener killed in the transport's settle wait leaves its threads running
  // before the session could mark the transport open.
  close_transport(s);
  if (pumpClosedResponses) s->rsp_wr = -1;
  close_fd(&s->rsp_rd);
  close_fd(&s->rsp_wr);
  close_fd(&s->req_rd);
  close_fd(&s->req_wr);
  free(s->rec);
  free(s->held);
  free(s->mac_item);
  free(s->secret_item);
  free(s->tcp_target_item);
  free(s->netw_config);
  for (wifi_ap_t *&ap : s->aps) {
    free(ap);
    ap = nullptr;
  }
  free(s);
}

long netcom_session_write(netcom_session_t *s, unsigned long n) {
  if (n > NETCOM_REC_BUFFER_SIZE) n = NETCOM_REC_BUFFER_SIZE;
  return netcom_fd_write(s->req_wr, s->rec, n);
}

namespace {

// Tells what the read brought: a record, the pump's refusal notice, or one that
// promises more than it brings.
long check_read(netcom_session_t *s, long r) {
  if (r <= 0) return r;
  if (r < NETCOM_REC_HEADER_SIZE) {
    // Device data this short never reaches the channel: the pump's notice.
    errno = ECONNREFUSED;
    return -1;
  }
  // A record whose header promises more than arrived is refused, so no parser is
  // handed a length that overruns what is in the buffer.
  if (netcom_rec_check_length(s->rec, (size_t)r) != 0) {
    errno = EPROTO;
    return -1;
  }
  return r;
}

}  // namespace

long netcom_session_read_next(netcom_session_t *s, unsigned long n) {
  if (n > NETCOM_REC_BUFFER_SIZE) n = NETCOM_REC_BUFFER_SIZE;
  long r;
  do {
    r = read(s->rsp_rd, s->rec, n);
  } while (r < 0 && errno == EINTR);
  return check_read(s, r);
}

long netcom_session_read(netcom_session_t *s, unsigned long n) {
  if (n > NETCOM_REC_BUFFER_SIZE) n = NETCOM_REC_BUFFER_SIZE;
  if (s->held_count == 0) return netcom_session_read_next(s, n);
  const uint8_t *rec = s->held + (size_t)s->held_first * NETCOM_REC_BUFFER_SIZE;
  long r = s->held_len[s->held_first];
  if ((unsigned long)r > n) r = (long)n;
  std::memcpy(s->rec, rec, (size_t)r);
  s->held_first = (uint8_t)((s->held_first + 1) % NETCOM_HELD_MAX);
  s->held_count--;
  return check_read(s, r);
}

void netcom_session_hold(netcom_session_t *s, const uint8_t *record, unsigned long n) {
  if (n == 0) return;
  if (!s->held && !(s->held = (uint8_t *)malloc((size_t)NETCOM_HELD_MAX * NETCOM_REC_BUFFER_SIZE))) return;
  if (n > NETCOM_REC_BUFFER_SIZE) n = NETCOM_REC_BUFFER_SIZE;
  if (s->held_count == NETCOM_HELD_MAX) {
    s->held_first = (uint8_t)((s->held_first + 1) % NETCOM_HELD_MAX);
    s->held_count--;
    s->stat_strays++;
  }
  const int slot = (s->held_first + s->held_count) % NETCOM_HELD_MAX;
  std::memcpy(s->held + (size_t)slot * NETCOM_REC_BUFFER_SIZE, record, n);
  s->held_len[slot] = (uint16_t)n;
  s->held_count++;
}

int netcom_session_drain(netcom_session_t *s, int (*keep)(uint16_t type)) {
  int dropped = 0;
  if (!keep) {
    dropped += s->held_count;
    s->held_first = s->held_count = 0;
  }
  // The request in the record buffer is still to be sent: drain beside it.
  uint8_t buffer[NETCOM_REC_BUFFER_SIZE];
  for (;;) {
    long r = recv(s->rsp_rd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    // Nothing waiting, the end of the pump (left for the read that follows), or a
    // failure that the read will report.
    if (r <= 0) break;
    netcom_rec_header_t h = {0, 0};
    if (r >= NETCOM_REC_HEADER_SIZE) netcom_rec_get_header(&h, buffer);
    if (keep && r >= NETCOM_REC_HEADER_SIZE && keep(h.type)) {
      netcom_session_hold(s, buffer, (unsigned long)r);
    } else {
      dropped++;
    }
  }
  s->stat_strays += (uint32_t)dropped;
  return dropped;
}

int netcom_session_poll(netcom_session_t *s, int timeoutMs) {
  if (s->held_count > 0) return 0;
  struct pollfd p = {s->rsp_rd, POLLIN | POLLPRI, 0};
  for (;;) {
    int r = poll(&p, 1, timeoutMs);
    if (r == 0) return 1;
    if (r > 0) return 0;
    if (errno != EAGAIN && errno != EINTR) return -1;
  }
}
