// Device commands: each one builds a request record in the session's record buffer,
// writes it to the request channel, reads the reply record from the response channel
// and returns a small integer (netcom_err_t unless said otherwise). They block in
// the read until the reply comes, the pump ends or the reply's bound runs out, and
// they run one at a time per session: the record buffer serves every transaction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netcom_cmd_types.h"
#include "netcom_records.h"
#include "netcom_session.h"

// Every reply wait has a bound, after which the command fails with NETCOM_ERR_IO as
// on a lost link and the session's reply_timed_out is set: the longest the layer
// waits for the reply to a request of this record type (for a scan's request, for
// each record of its stream), in milliseconds.
int netcom_cmd_reply_wait_ms(uint16_t requestType);

// The longest the device may take over all of its answer to a request: the reply's
// wait, or for a scan its whole stream.
int netcom_cmd_answer_bound_ms(uint16_t requestType);

// A wait that ran out leaves the session cut: every later command fails at once with
// NETCOM_ERR_IO and reply_timed_out set, as after a lost reply. The owner ends the
// session and opens a new one.
//
// What a session left owed. The device answers one request at a time and knows
// nothing of the host's sessions: a reply whose wait was cut (or the rest of a
// stream, or what its link had not sent when the session closed) comes in whatever
// session is open then, and records carry no id that would tell it from an answer
// there. So the owner carries the debt to the next session, whose first exchange is
// netcom_cmd_settle. All times are on the link's clock (netcom_time_ms);
// docs/device-commands.md gives the reasoning and the limit of the settling.
struct netcom_debt_t {
  uint8_t owed;      // 0: nothing (every answer read, or the device went away)
  uint16_t request;  // the owed request's type
  uint32_t sent_ms;  // when it went out
  int32_t bound_ms;  // netcom_cmd_answer_bound_ms of it
};
// What the session owes now; read once its commands have ended, before destroy.
netcom_debt_t netcom_cmd_debt(netcom_session_t *session);
// Of two debts, the one that runs out later holds.
void netcom_debt_add(netcom_debt_t *debt, const netcom_debt_t *more);
// The settling's whole wait from now: up to NETCOM_LATE_FACTOR times the owed
// bound from the owed request's sending, at least that bound again on top of what
// is left of it, then the ping's own. 0 when nothing is owed.
int netcom_debt_settle_ms(const netcom_debt_t *debt);
// What is left of the owed bound, in ms from now (0 once it has run out: still
// owed); NETCOM_OWED_NOTHING when nothing is.
enum { NETCOM_OWED_NOTHING = -1 };
int netcom_cmd_owed_wait_ms(netcom_session_t *session);
// The first exchange of a session after a debt: a ping, and every record before its
// pong is dropped (a device that answers in order sends what it owed first). A
// record within NETCOM_SETTLE_QUIET_MS after the pong starts it again. 0, or -1
// when no pong came in time: the session is cut, its ping owed in turn.
// Limit: a device that answers the ping ahead of a reply it still owes past that
// reply's bound cannot be told apart without record ids; the quiet moment catches
// only such a reply sent right behind the pong.
int netcom_cmd_settle(netcom_session_t *session, const netcom_debt_t *debt);
// Whether the device answered a request other than a ping in the session.
bool netcom_cmd_answered(const netcom_session_t *session);

// A bound on a command of many replies as a whole: until netcom_cmd_budget_end,
// every reply wait also ends by ms from now (or by the end of a budget already
// running, when that comes sooner), and past it the reply counts as lost. Hand
// what begin returns back to end.
struct netcom_cmd_budget_t {
  uint8_t on;
  uint32_t deadline;
  uint8_t holds_list;
};
netcom_cmd_budget_t netcom_cmd_budget_begin(netcom_session_t *session, int ms);
// The same, for a command whose budget was built with a list read's in it (the
// identity read): a list read inside it keeps to it alone, so the command's margin
// for its other replies serves the list too. Inside any other budget a list read
// has its own as well, and the sooner holds.
netcom_cmd_budget_t netcom_cmd_budget_begin_holding_list(netcom_session_t *session, int ms);
void netcom_cmd_budget_end(netcom_session_t *session, netcom_cmd_budget_t previous);

// The figures the list read's own budget is built from (netcom_item_list_budget_ms):
// NETCOM_ENTRY_WORK_MS and NETCOM_LINK_EXCHANGE_MS. A test seam: tests scale them
// down, keeping the rule, so that a list of 255 entries is read in seconds. Set it
// while no list read runs.
struct netcom_cmd_list_timing_t {
  int entry_work_ms;
  int exchange_ms;
};
extern netcom_cmd_list_timing_t netcom_cmd_list_timing;

// ---- Identity, items, firmware, reboot and reset ----

int netcom_cmd_ping(netcom_session_t *session);
// Stores the firmware version and product id of the reply in the session; a reply
// without a product id sets NETCOM_PRODUCT_ID_UNREPORTED.
int netcom_cmd_hello(netcom_session_t *session, uint32_t time);

// Item reads hand out heap blocks owned by the caller: a read that finds data frees
// the block in *buffer and stores a new one; a read of an empty entry leaves it.
int netcom_cmd_read_item(netcom_session_t *session, uint8_t item, uint8_t **buffer, uint16_t *length);
int netcom_cmd_read_item_entry(netcom_session_t *session, uint8_t item, uint8_t index, uint8_t **buffer,
                               uint16_t *length);
// Counts the entries (up to the first empty one), then reads them into count x
// entrySize zeroed bytes, each entry cut to entrySize: 2n + 1 transactions, within
// NETCOM_ITEM_LIST_BUDGET_MS as a whole and any budget running, whichever ends
// sooner; within the running budget alone when it was built with the list's in it
// (netcom_cmd_budget_begin_holding_list), sooner or later.
int netcom_cmd_read_item_list(netcom_session_t *session, uint8_t item, uint8_t **buffer, uint16_t entrySize,
                              int *count);
int netcom_cmd_write_item(netcom_session_t *session, uint8_t item, const uint8_t *data, uint16_t length);
// index NETCOM_ITEM_ALL_ENTRIES deletes every entry.
int netcom_cmd_delete_item_entry(netcom_session_t *session, uint8_t item, uint8_t index);
int netcom_cmd_read_blob(netcom_session_t *session, uint8_t *buffer, size_t capacity, size_t *length);
// MAC texts of six colon-separated hexadecimal bytes (17 characters).
int netcom_cmd_change_mac(netcom_session_t *session, const char *oldMacText, const char *newMacText);
// Reads no reply: the device restarts and the session is of no further use.
int netcom_cmd_reboot(netcom_session_t *session);
int netcom_cmd_factory_reset(netcom_session_t *session);

// Firmware transfer: start, chunks of at most netcom_rec_max_payload bytes in order,
// then one empty chunk (which reads no reply). A refusal by the device gives -1.
int netcom_cmd_fw_update_start(netcom_session_t *session, uint32_t imageSize);
int netcom_cmd_fw_send_chunk(netcom_session_t *session, const uint8_t *data, uint16_t length);
int netcom_cmd_fw_send_url(netcom_session_t *session, const char *url);

// ---- Wi-Fi and network ----
// Commands answered by a Wi-Fi status give 0 for status 0, NETCOM_ERR_NETW_CHANGED
// for -8, NETCOM_ERR_DEVICE for any other status and NETCOM_ERR_IO without a valid
// reply.

int netcom_cmd_wifi_init(netcom_session_t *session);
// A header-only request of the given type (the Wi-Fi release).
int netcom_cmd_wifi_simple(netcom_session_t *session, uint16_t type);
// Scans for one SSID when the low byte of length is not 0, else for every network.
// Reads no reply: the caller reads the stream with netcom_cmd_wifi_scan_next.
int netcom_cmd_wifi_scan_start(netcom_session_t *session, const uint8_t *ssid, unsigned length);
// Reads one record of the scan stream: 1 for an access point (kept in slot index
// while index < NETCOM_AP_MAX; beyond that it is read and dropped, so the caller can
// read the stream to its end), or the mapped closing status; -1 on failure. Call
// with 0, 1, 2, ... while the result is 1.
int netcom_cmd_wifi_scan_next(netcom_session_t *session, int index);
// As netcom_cmd_wifi_scan_next, but the record must come within waitMs (the
// caller's bound on the whole stream, when shorter than the layer's own per
// record); a wait that runs out gives -1 with reply_timed_out set.
int netcom_cmd_wifi_scan_next_within(netcom_session_t *session, int index, int waitMs);
// Joins with the session's join parameters, key, SSID and power-saving byte;
// *status (may be absent) receives the device's status.
int netcom_cmd_wifi_join(netcom_session_t *session, int32_t *status);
int netcom_cmd_dhcp(netcom_session_t *session, uint32_t timeoutMs);
// Fills the session's IP information (all zero when the device reports none).
int netcom_cmd_get_ip_info(netcom_session_t *session);
int netcom_cmd_set_static_ip(netcom_session_t *session);
// 0 for every device status of 0 or more (the value is in *status), -3 for -8,
// -2 for another negative status.
int netcom_cmd_netw_check(netcom_session_t *session, int32_t *status);
int netcom_cmd_netw_down(netcom_session_t *session);
// *state (may be absent) receives the link state, 1 = up.
int netcom_cmd_eth_link(netcom_session_t *session, int32_t *state);

// ---- Radio tests and RF coupling ----

// The codec functions of the RF coupling; the coupling commands and the RF tests
// reach them only through this table.
struct netcom_rf_coupling_ops_t {
  int (*build_start)(uint8_t *buffer, size_t capacity);
  int (*build_stop)(uint8_t *buffer, size_t capacity);
  int (*build_accept)(uint8_t *buffer, size_t capacity, const uint8_t mac[6]);
  int (*build_decline)(uint8_t *buffer, size_t capacity, const uint8_t mac[6]);
  int (*parse_status)(netcom_rec_status32_t *out, const uint8_t *record);
};
extern const netcom_rf_coupling_ops_t netcom_rf_coupling_ops;

// Starts the session's Wi-Fi test by its direction (0..3; others send nothing, -1).
int netcom_cmd_wifi_test_start(netcom_session_t *session);
// Stops a test of direction 0 or 1. NETCOM_OK when the device answered, with its
// status as it is in *status (for a reception test the number of packets
// received; -1 and -8 are statuses too); NETCOM_ERR_IO when no valid reply came or
// the direction has no stop record. The status travels apart from the result
// because every int32 is a status the device may send.
int netcom_cmd_wifi_test_stop(netcom_session_t *session, int32_t *status);

// RF commands: 0 when the device answers status 0, -1 for a refusal or a failure.
int netcom_cmd_rf_coupling_start(netcom_session_t *session);
int netcom_cmd_rf_coupling_accept(netcom_session_t *session, const uint8_t mac[6]);
int netcom_cmd_rf_coupling_decline(netcom_session_t *session, const uint8_t mac[6]);
int netcom_cmd_rf_coupling_stop(netcom_session_t *session);
// Reads one event the device sends on its own during the coupling; poll the
// session first so that the read does not block.
int netcom_cmd_rf_coupling_event(netcom_session_t *session, netcom_rf_event_t *event);
int netcom_cmd_rf_test(netcom_session_t *session);
int netcom_cmd_rf_packet_test_start(netcom_session_t *session);
int netcom_cmd_rf_packet_test_stop(netcom_session_t *session, uint32_t *first, uint32_t *last, uint32_t *nb);

// Bluetooth test mode: 0 for status 0; -2 for another status or an unreadable
// reply; -1 when the request or the read fails.
int netcom_cmd_bt_mfg_on(netcom_session_t *session);
int netcom_cmd_bt_mfg_off(netcom_session_t *session);

// Bluetooth and BLE tests: the device's status byte 0..255 (0 = accepted), or -1.
int netcom_cmd_bt_tx_test(netcom_session_t *session);
int netcom_cmd_bt_rx_test(netcom_session_t *session);
int netcom_cmd_bt_test_stop(netcom_session_t *session);
int netcom_cmd_bt_carrier_start(netcom_session_t *session);
int netcom_cmd_bt_carrier_stop(netcom_session_t *session);
int netcom_cmd_bt_dut_start(netcom_session_t *session);
int netcom_cmd_bt_dut_stop(netcom_session_t *session);
int netcom_cmd_ble_dtm_start(netcom_session_t *session);
int netcom_cmd_ble_dtm_stop(netcom_session_t *session);
