// One transaction: request out in one write, reply in with one read.
#include "netcom_cmd_txn.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>

#include "netcom_bounds.h"
#include "netcom_cmd.h"
#include "netcom_cmd_types.h"

namespace {

// Which record answers which request. Records carry no transaction id, so the type
// is all that tells a reply from a stray: an unsolicited record, or the late reply
// to an earlier command.
//
// A device that takes a request and never answers it (or answers it where the host
// cannot hear it) must not hold the command, and every one behind it, for ever:
// each wait has a bound (netcom_bounds.h says where each figure comes from), after
// which the command fails as it would on a lost link.
struct ReplyRule {
  uint16_t request;
  uint16_t reply;
  bool coupling;    // sent while the coupling's events stream in; they must survive it
  int waitMs;       // longest wait for the reply (for a stream, for each record of it)
  int wholeMs = 0;  // a stream's whole answer; 0: the one reply's wait
};

const ReplyRule kReplyRules[] = {
    {NETCOM_REC_PING, NETCOM_REC_PONG, false, NETCOM_WAIT_LOOKUP_MS},
    {NETCOM_REC_HELLO, NETCOM_REC_HELLO_REPLY, false, NETCOM_WAIT_LOOKUP_MS},
    {NETCOM_REC_ITEM_READ, NETCOM_REC_ITEM_DATA, false, NETCOM_WAIT_LOOKUP_MS},
    {NETCOM_REC_ITEM_WRITE, NETCOM_REC_ITEM_DATA, false, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_BLOB_READ, NETCOM_REC_ITEM_DATA, false, NETCOM_WAIT_LOOKUP_MS},
    {NETCOM_REC_ITEM_DELETE, NETCOM_REC_ITEM_DATA, false, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_CHANGE_MAC, NETCOM_REC_ITEM_DATA, false, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_FACTORY_RESET, NETCOM_REC_FACTORY_RESET_DONE, false, NETCOM_WAIT_ERASE_MS},
    // The device erases its image area before it answers.
    {NETCOM_REC_FW_UPDATE_START, NETCOM_REC_FW_STATUS, false, NETCOM_WAIT_FW_START_MS},
    // Longer than the firmware page's own limit on a chunk without an answer, which
    // cuts the transfer in its own way first.
    {NETCOM_REC_FW_CHUNK, NETCOM_REC_FW_STATUS, false, NETCOM_WAIT_ERASE_MS},
    {NETCOM_REC_FW_URL, NETCOM_REC_FW_STATUS, false, NETCOM_WAIT_ERASE_MS},
    {NETCOM_REC_WIFI_INIT, NETCOM_REC_WIFI_STATUS, false, NETCOM_WAIT_RADIO_MS},
    // The stream that a scan starts.
    {NETCOM_REC_WIFI_SCAN_ALL, NETCOM_REC_WIFI_AP, false, NETCOM_WAIT_SCAN_MS, NETCOM_SCAN_BUDGET_MS},
    {NETCOM_REC_WIFI_SCAN_SSID, NETCOM_REC_WIFI_AP, false, NETCOM_WAIT_SCAN_MS, NETCOM_SCAN_BUDGET_MS},
    {NETCOM_REC_WIFI_JOIN, NETCOM_REC_WIFI_STATUS, false, NETCOM_WAIT_NETWORK_MS},
    {NETCOM_REC_DHCP_START, NETCOM_REC_WIFI_STATUS, false, NETCOM_WAIT_DHCP_MS},
    {NETCOM_REC_STATIC_IP, NETCOM_REC_WIFI_STATUS, false, NETCOM_WAIT_RADIO_MS},
    {NETCOM_REC_GET_IP_INFO, NETCOM_REC_WIFI_STATUS, false, NETCOM_WAIT_LOOKUP_MS},
    {NETCOM_REC_NETW_DOWN, NETCOM_REC_WIFI_STATUS, false, NETCOM_WAIT_RADIO_MS},
    {NETCOM_REC_WIFI_RELEASE, NETCOM_REC_WIFI_STATUS, false, NETCOM_WAIT_RADIO_MS},
    {NETCOM_REC_NETW_CHECK, NETCOM_REC_WIFI_STATUS, false, NETCOM_WAIT_NETWORK_MS},
    {NETCOM_REC_WIFI_TEST_TX_PACKET, NETCOM_REC_WIFI_STATUS, false, NETCOM_WAIT_RADIO_MS},
    {NETCOM_REC_WIFI_TEST_RX, NETCOM_REC_WIFI_STATUS, false, NETCOM_WAIT_RADIO_MS},
    {NETCOM_REC_WIFI_TEST_TX_PACKET_STOP, NETCOM_REC_WIFI_STATUS, false, NETCOM_WAIT_RADIO_MS},
    {NETCOM_REC_WIFI_TEST_RX_STOP, NETCOM_REC_WIFI_STATUS, false, NETCOM_WAIT_RADIO_MS},
    {NETCOM_REC_WIFI_TEST_TX_UNMODULATED, NETCOM_REC_WIFI_STATUS, false, NETCOM_WAIT_RADIO_MS},
    {NETCOM_REC_WIFI_TEST_TX_PERMANENT, NETCOM_REC_WIFI_STATUS, false, NETCOM_WAIT_RADIO_MS},
    {NETCOM_REC_ETH_LINK, NETCOM_REC_ETH_LINK_STATE, false, NETCOM_WAIT_LOOKUP_MS},
    {NETCOM_REC_RF_COUPLING_START, NETCOM_REC_RF_STATUS, false, NETCOM_WAIT_STORE_MS},  // a new coupling: old events go
    {NETCOM_REC_RF_COUPLING_ACCEPT, NETCOM_REC_RF_STATUS, true, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_RF_COUPLING_DECLINE, NETCOM_REC_RF_STATUS, true, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_RF_COUPLING_STOP, NETCOM_REC_RF_STATUS, true, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_RF_TX_PERMANENT_MOD_CH5, NETCOM_REC_RF_STATUS, false, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_RF_TX_PERMANENT_MOD_CH9, NETCOM_REC_RF_STATUS, false, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_RF_RX_PERMANENT, NETCOM_REC_RF_STATUS, false, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_RF_NORMAL_JP, NETCOM_REC_RF_STATUS, false, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_RF_TX_PERMANENT_CH5, NETCOM_REC_RF_STATUS, false, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_RF_TX_PERMANENT_CH9, NETCOM_REC_RF_STATUS, false, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_RF_PACKET_TEST_START, NETCOM_REC_RF_STATUS, false, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_RF_PACKET_TEST_STOP, NETCOM_REC_RF_PACKET_TEST_RESULT, false, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_BT_MFG_ON, NETCOM_REC_BT_STATUS, false, NETCOM_WAIT_RADIO_MS},
    {NETCOM_REC_BT_MFG_OFF, NETCOM_REC_BT_STATUS, false, NETCOM_WAIT_RADIO_MS},
    {NETCOM_REC_BT_TX_TEST, NETCOM_REC_BT_STATUS, false, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_BT_RX_TEST, NETCOM_REC_BT_STATUS, false, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_BT_TEST_STOP, NETCOM_REC_BT_STATUS, false, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_BT_CARRIER_START, NETCOM_REC_BT_STATUS, false, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_BT_CARRIER_STOP, NETCOM_REC_BT_STATUS, false, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_BLE_DTM_START, NETCOM_REC_BT_STATUS, false, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_BLE_DTM_STOP, NETCOM_REC_BT_STATUS, false, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_BT_DUT_START, NETCOM_REC_BT_STATUS, false, NETCOM_WAIT_STORE_MS},
    {NETCOM_REC_BT_DUT_STOP, NETCOM_REC_BT_STATUS, false, NETCOM_WAIT_STORE_MS},
};

const ReplyRule *rule_for(uint16_t request) {
  for (const ReplyRule &r : kReplyRules)
    if (r.request == request) return &r;
  return nullptr;
}

// Records the device sends on its own while the coupling runs.
int is_coupling_event(uint16_t type) {
  return type == NETCOM_REC_RF_EVENT_MODULE || type == NETCOM_REC_RF_EVENT_NEW_MODULE ||
         type == NETCOM_REC_RF_EVENT_INFO || type == NETCOM_REC_RF_EVENT_END;
}

uint16_t request_type(const netcom_session_t *s) {
  netcom_rec_header_t h = {0, 0};
  netcom_rec_get_header(&h, s->rec);
  return h.type;
}

// A wait that ran out: the session is cut (netcom_cmd.h).
int timed_out(netcom_session_t *s) {
  s->reply_timed_out = 1;
  s->reply_cut = 1;
  errno = ETIMEDOUT;
  return NETCOM_ERR_IO;
}

}  // namespace

int netcom_cmd_send(netcom_session_t *s, int built) {
  if (s == nullptr || built < NETCOM_REC_HEADER_SIZE) return NETCOM_ERR_IO;
  // What the device may still send for the command given up on cannot be told
  // from this request's reply: the session is as good as lost.
  if (s->reply_cut) return timed_out(s);
  const uint16_t request = request_type(s);
  const ReplyRule *rule = rule_for(request);
  netcom_session_drain(s, rule && rule->coupling ? is_coupling_event : nullptr);
  if (netcom_session_write(s, static_cast<unsigned long>(built)) != built) return NETCOM_ERR_IO;
  // Owed until the command has read the reply it asks for (netcom_cmd_reply_read).
  s->reply_owed = 1;
  s->owed_request = request;
  s->owed_sent_ms = netcom_time_ms(nullptr);
  return NETCOM_OK;
}

void netcom_cmd_reply_read(netcom_session_t *s) {
  if (s == nullptr) return;
  if (s->reply_owed && s->owed_request != NETCOM_REC_PING) s->answered = 1;
  s->reply_owed = 0;
}

bool netcom_cmd_answered(const netcom_session_t *s) { return s && s->answered; }

int netcom_cmd_reply_wait_ms(uint16_t request) {
  const ReplyRule *rule = rule_for(request);
  return rule ? rule->waitMs : NETCOM_WAIT_OTHER_MS;
}

int netcom_cmd_answer_bound_ms(uint16_t request) {
  const ReplyRule *rule = rule_for(request);
  return rule && rule->wholeMs > 0 ? rule->wholeMs : netcom_cmd_reply_wait_ms(request);
}

netcom_debt_t netcom_cmd_debt(netcom_session_t *s) {
  netcom_debt_t d = {0, 0, 0, 0};
  if (s == nullptr || (!s->reply_owed && !s->reply_cut)) return d;
  // Unplugged, the device's link starts over when it comes back: what it held for
  // this session is gone with it.
  if (!netcom_session_is_attached(s)) return d;
  d.owed = 1;
  d.request = s->owed_request;
  d.sent_ms = s->owed_sent_ms;
  d.bound_ms = netcom_cmd_answer_bound_ms(s->owed_request);
  return d;
}

void netcom_debt_add(netcom_debt_t *debt, const netcom_debt_t *more) {
  if (debt == nullptr || more == nullptr || !more->owed) return;
  if (debt->owed &&
      (int32_t)(debt->sent_ms + (uint32_t)debt->bound_ms - (more->sent_ms + (uint32_t)more->bound_ms)) > 0)
    return;
  *debt = *more;
}

namespace {

// Signed ms from now until `at` on the link's clock.
int32_t ms_until(uint32_t at) { return (int32_t)(at - netcom_time_ms(nullptr)); }

}  // namespace

int netcom_cmd_owed_wait_ms(netcom_session_t *s) {
  const netcom_debt_t d = netcom_cmd_debt(s);
  if (!d.owed) return NETCOM_OWED_NOTHING;
  const int32_t left = ms_until(d.sent_ms + (uint32_t)d.bound_ms);
  return left > 0 ? left : 0;
}

int netcom_debt_settle_ms(const netcom_debt_t *d) {
  if (d == nullptr || !d->owed) return 0;
  const int32_t left = std::max<int32_t>(0, ms_until(d->sent_ms + (uint32_t)d->bound_ms));
  const int32_t late = ms_until(d->sent_ms + (uint32_t)(NETCOM_LATE_FACTOR * d->bound_ms));
  return std::max(left + d->bound_ms, late) + netcom_cmd_reply_wait_ms(NETCOM_REC_PING);
}

namespace {

// Waits until the response channel has something to read (a record, or the end of
// the pump) or the deadline on the link's clock has passed; 1 when readable.
bool readable_by(netcom_session_t *s, uint32_t deadline) {
  for (;;) {
    const int32_t left = (int32_t)(deadline - netcom_time_ms(nullptr));
    if (left <= 0) return false;
    struct pollfd p = {s->rsp_rd, POLLIN | POLLPRI, 0};
    const int r = poll(&p, 1, left);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR && errno != EAGAIN) return true;  // the read reports it
  }
}

// The deadline of a wait of waitMs (0 = no limit of its own) from now, the
// command's whole budget included; false when neither bounds it.
bool deadline_of(const netcom_session_t *s, int waitMs, uint32_t *deadline) {
  bool bounded = waitMs > 0;
  *deadline = netcom_time_ms(nullptr) + (uint32_t)(bounded ? waitMs : 0);
  if (s->budget_on && (!bounded || (int32_t)(s->budget_deadline - *deadline) < 0)) {
    *deadline = s->budget_deadline;
    bounded = true;
  }
  return bounded;
}

}  // namespace

namespace {

netcom_cmd_budget_t begin_budget(netcom_session_t *s, int ms, uint8_t holdsList) {
  netcom_cmd_budget_t previous = {0, 0, 0};
  if (s == nullptr) return previous;
  previous.on = s->budget_on;
  previous.deadline = s->budget_deadline;
  previous.holds_list = s->budget_holds_list;
  const uint32_t deadline = netcom_time_ms(nullptr) + (uint32_t)(ms > 0 ? ms : 0);
  // A budget already running that ends sooner is the one that holds.
  if (!s->budget_on || (int32_t)(deadline - s->budget_deadline) < 0) s->budget_deadline = deadline;
  s->budget_on = 1;
  s->budget_holds_list = holdsList;
  return previous;
}

}  // namespace

netcom_cmd_budget_t netcom_cmd_budget_begin(netcom_session_t *s, int ms) { return begin_budget(s, ms, 0); }

netcom_cmd_budget_t netcom_cmd_budget_begin_holding_list(netcom_session_t *s, int ms) { return begin_budget(s, ms, 1); }

void netcom_cmd_budget_end(netcom_session_t *s, netcom_cmd_budget_t previous) {
  if (s == nullptr) return;
  s->budget_on = previous.on;
  s->budget_deadline = previous.deadline;
  s->budget_holds_list = previous.holds_list;
}

int netcom_cmd_receive(netcom_session_t *s, int waitMs) {
  if (s == nullptr) return NETCOM_ERR_IO;
  s->reply_timed_out = 0;
  if (s->reply_cut) return timed_out(s);
  uint32_t deadline = 0;
  if (s->held_count == 0 && deadline_of(s, waitMs, &deadline) && !readable_by(s, deadline)) return timed_out(s);
  // The session read already refuses a record shorter than its header says or one
  // whose length field overruns a record buffer.
  const long r = netcom_session_read(s, NETCOM_REC_BUFFER_SIZE);
  if (r > 0) return NETCOM_OK;
  if (r < 0 && errno == ECONNREFUSED) netcom_cmd_reply_read(s);  // refused: the device owes nothing for it
  return NETCOM_ERR_IO;
}

int netcom_cmd_receive_of(netcom_session_t *s, uint16_t type, uint16_t alt, bool holdEvents, int waitMs) {
  if (s == nullptr) return NETCOM_ERR_IO;
  s->reply_timed_out = 0;
  if (s->reply_cut) return timed_out(s);
  // One deadline for the whole wait: records that answer nothing do not lengthen it,
  // however many the device sends.
  uint32_t deadline = 0;
  const bool bounded = deadline_of(s, waitMs, &deadline);
  for (;;) {
    if (bounded && !readable_by(s, deadline)) return timed_out(s);
    const long r = netcom_session_read_next(s, NETCOM_REC_BUFFER_SIZE);
    // End of the pump, a refusal of the request, a failed read.
    if (r == 0 || (r < 0 && errno != EPROTO)) {
      if (r < 0 && errno == ECONNREFUSED) netcom_cmd_reply_read(s);  // refused: the device owes nothing for it
      return NETCOM_ERR_IO;
    }
    const uint16_t got = netcom_cmd_reply_header(s).type;
    if (got == type || got == alt) return r > 0 ? NETCOM_OK : NETCOM_ERR_IO;
    // Whatever is wrong with a record of another type, it is not this reply: an
    // unsolicited record, or the late reply to an earlier command. The wait goes
    // on to its bound; it ends earlier with the reply, the end of the pump or a
    // refusal.
    if (r > 0 && holdEvents && is_coupling_event(got))
      netcom_session_hold(s, s->rec, static_cast<unsigned long>(r));
    else
      s->stat_strays++;
  }
}

int netcom_cmd_transact(netcom_session_t *s, int built) {
  if (netcom_cmd_send(s, built) != NETCOM_OK) return NETCOM_ERR_IO;
  const uint16_t request = request_type(s);
  const ReplyRule *rule = rule_for(request);
  const int waitMs = netcom_cmd_reply_wait_ms(request);
  errno = 0;
  const int r =
      rule ? netcom_cmd_receive_of(s, rule->reply, rule->reply, rule->coupling, waitMs) : netcom_cmd_receive(s, waitMs);
  // A reply of the awaited type that is shorter than its header says is no good,
  // but it is the reply all the same: the device owes nothing more for the request.
  const bool malformed = r != NETCOM_OK && !s->reply_timed_out && errno == EPROTO &&
                         (rule == nullptr || netcom_cmd_reply_header(s).type == rule->reply);
  if (r == NETCOM_OK || malformed) netcom_cmd_reply_read(s);
  return r;
}

netcom_rec_header_t netcom_cmd_reply_header(const netcom_session_t *s) {
  netcom_rec_header_t h = {0, 0};
  netcom_rec_get_header(&h, s->rec);
  return h;
}

int netcom_cmd_transact_type(netcom_session_t *s, int built, uint16_t replyType) {
  if (netcom_cmd_transact(s, built) != NETCOM_OK) return NETCOM_ERR_IO;
  return netcom_cmd_reply_header(s).type == replyType ? NETCOM_OK : NETCOM_ERR_IO;
}

int netcom_cmd_wifi_result(int32_t status) {
  if (status == 0) return NETCOM_OK;
  if (status == NETCOM_WIFI_STATUS_NETW_CHANGED) return NETCOM_ERR_NETW_CHANGED;
  return NETCOM_ERR_DEVICE;
}

int netcom_cmd_transact_wifi_status(netcom_session_t *s, int built, int32_t *status) {
  if (netcom_cmd_transact(s, built) != NETCOM_OK) return NETCOM_ERR_IO;
  netcom_rec_status32_t reply;
  if (netcom_rec_parse_wifi_status(&reply, s->rec) != 0) return NETCOM_ERR_IO;
  if (status) *status = reply.status;
  return NETCOM_OK;
}

int netcom_cmd_wifi_command(netcom_session_t *s, int built, int32_t *status) {
  int32_t st = 0;
  if (netcom_cmd_transact_wifi_status(s, built, &st) != NETCOM_OK) return NETCOM_ERR_IO;
  if (status) *status = st;
  return netcom_cmd_wifi_result(st);
}
