// One connection to the Rozir: the transport, the link, the two record channels
// between the command layer and the pump, the record buffer and the data that the
// commands exchange with the device control.
#pragma once

#include <cstdint>

#include "netcom_bounds.h"
#include "netcom_cmd_types.h"
#include "netcom_hid.h"
#include "netcom_link.h"
#include "netcom_records.h"
#include "netcom_tz.h"

enum { NETCOM_AP_MAX = 50, NETCOM_PRODUCT_ID_NONE = 0xFF, NETCOM_HELD_MAX = 8 };

enum netcom_session_err_t {
  NETCOM_SESSION_OK = 0,
  NETCOM_SESSION_GONE = 1,
  NETCOM_SESSION_ERR_NOT_OPEN = -2,
  NETCOM_SESSION_ERR_LINK = -258,
  NETCOM_SESSION_ERR_IDENTIFY = -514,
  NETCOM_SESSION_ERR_OPEN_DATA = -1026,
  NETCOM_SESSION_ERR_FDS = -1282,
  NETCOM_SESSION_ERR_PUMP = -1538,
  // Not a step of the set-up: the first exchange after a debt got no answer.
  NETCOM_SESSION_ERR_SETTLE = -1794,
};

struct netcom_wifi_test_params_t {
  wmfgt_direction_t direction;
  wifi_rates_e rate;
  uint8_t channel;
  wifi_bw_e bandwidth;
  uint8_t power;
  uint32_t frame_length;
  uint32_t frame_count;
};

struct netcom_rf_test_params_t {
  uint16_t type;  // record type of the RF test
  uint8_t direction;
  uint8_t channel;
};

struct netcom_bt_test_params_t {
  uint8_t bd_addr[6];
  uint16_t report_period;
  brcm43xx_btmfg_hm_t hopping;
  brcm43xx_btmfg_freq_t frequency;
  brcm43xx_btmfg_mt_t modulation;
  brcm43xx_btmfg_lc_t channel;
  brcm43xx_btmfg_bbpt_t packet_type;
  uint16_t packet_length;
  brcm43xx_btmfg_txpwr_t tx_power;
  uint16_t carrier_frequency;
  brcm43xx_btmfg_txcarrier_mode_t carrier_mode;
  brcm43xx_btmfg_txcarrier_mt_t carrier_modulation;
};

struct netcom_ble_test_params_t {
  brcm43xx_btmfg_bledtm_tm_t mode;
  uint8_t frequency;
  brcm43xx_btmfg_bledtm_pt_t packet_type;
  uint8_t packet_length;
};

struct netcom_session_t {
  // Record channels. Each is a socket pair that keeps message boundaries, so one
  // write is one record and one read yields exactly one record.
  int rsp_rd;  // the command layer reads reply records here
  int rsp_wr;  // the pump writes the data of received transfers here
  int req_rd;  // the pump reads request records here
  int req_wr;  // the command layer writes request records here

  uint8_t *mac_item;
  uint8_t *secret_item;
  uint8_t *tcp_target_item;
  uint8_t fw_version;
  uint8_t product_id;
  uint16_t mac_item_len;
  uint16_t secret_item_len;
  uint16_t tcp_target_len;

  netcom_country_params_t country_params;
  netcom_tz_rules_t tz_rules;
  netcom_netw_config_t *netw_config;
  wifi_ap_t *aps[NETCOM_AP_MAX];
  netcom_join_block_t join;  // join parameters, key and SSID, in wire order
  uint8_t power_save;
  netcom_ip_config_t ip_info;
  netcom_ip_config_t static_config;

  netcom_wifi_test_params_t wifi_test;
  netcom_rf_test_params_t rf_test;
  netcom_bt_test_params_t bt_test;
  netcom_ble_test_params_t ble_test;

  uint8_t *rec;  // NETCOM_REC_BUFFER_SIZE bytes, the request/reply buffer of every command

  // Records set aside by a transaction that could not take them but whose reader
  // comes later (events of the RF coupling that arrive while an answer to one of
  // them is on its way); netcom_session_read hands them out first, oldest first.
  uint8_t *held;  // NETCOM_HELD_MAX records of NETCOM_REC_BUFFER_SIZE bytes, allocated on first use
  uint16_t held_len[NETCOM_HELD_MAX];
  uint8_t held_first;
  uint8_t held_count;
  uint32_t stat_strays;     // records dropped because they answered nothing that was asked
  uint8_t reply_timed_out;  // the last reply wait ran out of its bound (no record came)
  // A reply wait ran out: what the device still sends for that command would be
  // read as the next one's reply (records carry no transaction id), so no command
  // reads on the session again.
  uint8_t reply_cut;
  // A request went out whose reply (a scan's whole stream) has not been read yet
  // (netcom_debt_t).
  uint8_t reply_owed;
  uint16_t owed_request;  // the type of the last request sent
  uint32_t owed_sent_ms;  // when it was sent (netcom_time_ms): its bound runs from then
  // The device answered a request other than a ping here (pongs all look alike).
  uint8_t answered;
  // The transaction id the link starts from (netcom_session_identify).
  uint16_t first_tid;
  // While set, every reply wait ends by budget_deadline (netcom_time_ms) too: the
  // bound of a command of many replies as a whole.
  uint8_t budget_on;
  uint32_t budget_deadline;
  // The running budget was built with a list read's in it (netcom_cmd_budget_begin_holding_list).
  uint8_t budget_holds_list;

  netcom_hid_t hid;
  uint8_t transport_open;
  uint8_t transport_attached_fds;  // running over descriptors given by the caller
  netcom_link_t *link;
};

netcom_session_t *netcom_session_create();
void netcom_session_destroy(netcom_session_t *session);
// As destroy, but the wait for the device's acknowledgement of the data session's
// close lasts at most closeMs (NETCOM_WAIT_SESSION_CLOSE_MS for destroy); with 0 or
// less the close is not sent.
// *nextTid (may be absent) receives the transaction id that would have come next,
// for the next session to go on from.
void netcom_session_destroy_within(netcom_session_t *session, int closeMs, uint16_t *nextTid = nullptr);
int netcom_session_open_transport(netcom_session_t *session);
// Runs the session over a caller's pair of descriptors in place of the USB transport.
// The session does not own them: destroy leaves them open.
int netcom_session_attach_fds(netcom_session_t *session, int readFd, int writeFd);
// Runs the session over a USB transport that the caller opened and keeps (a node
// handed to netcom_hid_open_node): its descriptors, and its messages kept apart.
int netcom_session_attach_hid(netcom_session_t *session, const netcom_hid_t *hid);
// 1 while the device (or the peer of attached descriptors) is there, else 0.
int netcom_session_is_attached(netcom_session_t *session);
// The link's transaction ids start at first_tid: a device whose detection of
// resends outlives a data session would take a new link's first request, sent with
// the id of an earlier link's, for a resend.
int netcom_session_identify(netcom_session_t *session, int timeoutMs);
int netcom_session_open_data(netcom_session_t *session, int timeoutMs);
long netcom_session_write(netcom_session_t *session, unsigned long n);
// One record: a held one first, else the next from the response channel. -1 with
// errno EPROTO for a record shorter than its header says, ECONNREFUSED when the
// device refused the request that was being sent (no reply will come).
long netcom_session_read(netcom_session_t *session, unsigned long n);
// As netcom_session_read, but straight from the response channel, leaving held
// records where they are.
long netcom_session_read_next(netcom_session_t *session, unsigned long n);
// Waits up to timeoutMs for a record: 0 one is there, 1 none came (quiet), -1 failed.
int netcom_session_poll(netcom_session_t *session, int timeoutMs);
// Sets the record of n bytes aside for a later netcom_session_read; when all places
// are taken, the oldest held record gives way.
void netcom_session_hold(netcom_session_t *session, const uint8_t *record, unsigned long n);
// Empties the response channel without waiting. Records whose type `keep` accepts
// (may be absent) are held; every other record, and without `keep` every held one,
// is dropped. Returns the number of records dropped.
int netcom_session_drain(netcom_session_t *session, int (*keep)(uint16_t type));
