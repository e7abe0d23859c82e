// One transaction: request out in one write, reply in with one read.
#include "netcom_cmd_txn.h"

#include "netcom_cmd_types.h"

int netcom_cmd_send(netcom_session_t *s, int built) {
  if (s == nullptr || built < NETCOM_REC_HEADER_SIZE) return NETCOM_ERR_IO;
  return netcom_session_write(s, static_cast<unsigned long>(built)) == built ? NETCOM_OK : NETCOM_ERR_IO;
}

int netcom_cmd_receive(netcom_session_t *s) {
  if (s == nullptr) return NETCOM_ERR_IO;
  // The session read already refuses a record shorter than its header says or one
  // whose length field overruns a record buffer.
  return netcom_session_read(s, NETCOM_REC_BUFFER_SIZE) > 0 ? NETCOM_OK : NETCOM_ERR_IO;
}

int netcom_cmd_transact(netcom_session_t *s, int built) {
  if (netcom_cmd_send(s, built) != NETCOM_OK) return NETCOM_ERR_IO;
  return netcom_cmd_receive(s);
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
