// Identity, item access, MAC change, firmware transfer, reboot and factory reset.
#include <cstdlib>
#include <cstring>

#include "netcom_bounds.h"
#include "netcom_cmd.h"
#include "netcom_cmd_txn.h"

namespace {

enum { HELLO_FORM_SHORT = 23, HELLO_FORM_NO_PRODUCT = 25, HELLO_FORM_FULL = 26 };
enum { FW_REFUSED = 1, FW_REQUEST_VALUE = 1 };
enum { ITEM_INDEX_MAX = 255, BLOB_OFFSET_MAX = 0xFFFF };

const size_t kCapacity = NETCOM_REC_BUFFER_SIZE;

// Reads one entry into `reply`; 0 or -1.
int read_entry(netcom_session_t *s, uint8_t item, uint8_t index, netcom_rec_item_data_t *reply) {
  const int built = netcom_rec_build_item_read(s->rec, kCapacity, index, item);
  if (netcom_cmd_transact(s, built) != NETCOM_OK) return NETCOM_ERR_IO;
  return netcom_rec_parse_item_data(reply, s->rec) == 0 ? NETCOM_OK : NETCOM_ERR_IO;
}

int fw_status_result(netcom_session_t *s) {
  netcom_rec_status8_t reply;
  if (netcom_rec_parse_fw_status(&reply, s->rec) != 0) return NETCOM_ERR_IO;
  return reply.status == FW_REFUSED ? NETCOM_ERR_IO : NETCOM_OK;
}

// A MAC text cut or zero-filled to its 17 wire bytes, so a short text is never read
// past its end.
void mac_text(char out[NETCOM_MAC_TEXT_LEN], const char *text) {
  std::memset(out, 0, NETCOM_MAC_TEXT_LEN);
  std::memcpy(out, text, strnlen(text, NETCOM_MAC_TEXT_LEN));
}

}  // namespace

int netcom_cmd_ping(netcom_session_t *s) {
  return netcom_cmd_transact_type(s, netcom_rec_build_ping(s->rec, kCapacity), NETCOM_REC_PONG);
}

int netcom_cmd_settle(netcom_session_t *s, const netcom_debt_t *debt) {
  if (s == nullptr) return NETCOM_ERR_IO;
  const int pingMs = netcom_cmd_reply_wait_ms(NETCOM_REC_PING);
  const int waitMs = debt && debt->owed ? netcom_debt_settle_ms(debt) : pingMs;
  // One bound for the whole settling, however often it starts again.
  const netcom_cmd_budget_t outer = netcom_cmd_budget_begin(s, waitMs);
  int r = NETCOM_ERR_IO;
  for (;;) {
    // Whatever comes before the pong is what the device still owed: dropped, as is
    // a record that came after the pong by the next send's drain.
    if (netcom_cmd_send(s, netcom_rec_build_ping(s->rec, kCapacity)) != NETCOM_OK) break;
    if (netcom_cmd_receive_of(s, NETCOM_REC_PONG, NETCOM_REC_PONG, false, waitMs) != NETCOM_OK) break;
    netcom_cmd_reply_read(s);
    // A record right behind the pong was owed yet: the pong came ahead of it.
    const int quiet = netcom_session_poll(s, NETCOM_SETTLE_QUIET_MS);  // 1: nothing came
    if (quiet != 0) {
      if (quiet > 0) r = NETCOM_OK;
      break;
    }
  }
  netcom_cmd_budget_end(s, outer);
  return r;
}

int netcom_cmd_hello(netcom_session_t *s, uint32_t time) {
  uint8_t challenge[NETCOM_HELLO_CHALLENGE_LEN];
  // The device does not answer with the challenge, so any values 0..254 do.
  for (uint8_t &b : challenge) b = static_cast<uint8_t>(std::rand() % 255);
  // The response channel keeps record boundaries, so the reply arrives whole in one
  // read; a header that announces more than the buffer holds fails that read.
  if (netcom_cmd_transact_type(s, netcom_rec_build_hello(s->rec, kCapacity, time, challenge), NETCOM_REC_HELLO_REPLY) !=
      NETCOM_OK)
    return NETCOM_ERR_IO;
  const uint16_t length = netcom_cmd_reply_header(s).length;
  const uint8_t *payload = s->rec + NETCOM_REC_HEADER_SIZE;
  netcom_rec_hello_reply_t reply;
  int parsed = -1;
  if (length == HELLO_FORM_FULL)
    parsed = netcom_rec_parse_hello_reply26(&reply, payload, length);
  else if (length == HELLO_FORM_NO_PRODUCT)
    parsed = netcom_rec_parse_hello_reply25(&reply, payload, length);
  else if (length == HELLO_FORM_SHORT)
    parsed = netcom_rec_parse_hello_reply23(&reply, payload, length);
  if (parsed != 0) return NETCOM_ERR_IO;
  s->fw_version = static_cast<uint8_t>(reply.fw_version);
  s->product_id = length == HELLO_FORM_FULL ? reply.product_id : static_cast<uint8_t>(NETCOM_PRODUCT_ID_UNREPORTED);
  return NETCOM_OK;
}

int netcom_cmd_read_item(netcom_session_t *s, uint8_t item, uint8_t **buffer, uint16_t *length) {
  return netcom_cmd_read_item_entry(s, item, 0, buffer, length);
}

int netcom_cmd_read_item_entry(netcom_session_t *s, uint8_t item, uint8_t index, uint8_t **buffer, uint16_t *length) {
  if (buffer == nullptr) return NETCOM_ERR_IO;
  netcom_rec_item_data_t reply;
  if (read_entry(s, item, index, &reply) != NETCOM_OK) return NETCOM_ERR_IO;
  if (length) *length = reply.length;
  if (reply.length == 0) return NETCOM_OK;
  std::free(*buffer);
  *buffer = static_cast<uint8_t *>(std::malloc(reply.length));
  if (*buffer == nullptr) return NETCOM_ERR_IO;
  std::memcpy(*buffer, reply.data, reply.length);
  return NETCOM_OK;
}

namespace {

int read_item_list(netcom_session_t *s, uint8_t item, uint8_t **buffer, uint16_t entrySize, int *count) {
  netcom_rec_item_data_t reply;
  int n = 0;
  *count = 0;
  // The index travels as one byte: a device that still has an entry at 255 claims
  // more than a list can hold, and counting on would wrap around to entry 0.
  for (;; ++n) {
    *count = n;
    if (n > ITEM_INDEX_MAX) return NETCOM_ERR_IO;
    if (read_entry(s, item, static_cast<uint8_t>(n), &reply) != NETCOM_OK) return NETCOM_ERR_IO;
    if (reply.length == 0) break;
  }
  if (n == 0) return NETCOM_OK;

  std::free(*buffer);
  *buffer = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(n), entrySize));
  if (*buffer == nullptr) return NETCOM_ERR_IO;
  for (int i = 0; i < n; ++i) {
    if (read_entry(s, item, static_cast<uint8_t>(i), &reply) != NETCOM_OK) return NETCOM_ERR_IO;
    if (reply.length == 0) return NETCOM_OK;  // the list shrank meanwhile; the rest stays zero
    const uint16_t take = reply.length < entrySize ? reply.length : entrySize;
    std::memcpy(*buffer + static_cast<size_t>(i) * entrySize, reply.data, take);
  }
  return NETCOM_OK;
}

}  // namespace

netcom_cmd_list_timing_t netcom_cmd_list_timing = {NETCOM_ENTRY_WORK_MS, NETCOM_LINK_EXCHANGE_MS};

int netcom_cmd_read_item_list(netcom_session_t *s, uint8_t item, uint8_t **buffer, uint16_t entrySize, int *count) {
  if (s == nullptr || buffer == nullptr || count == nullptr || entrySize == 0) return NETCOM_ERR_IO;
  // A command that reads the list as one of its steps with a budget built with
  // the list's in it (the identity read) says so: its margin for its other replies
  // serves the list too, and a list budget of its own would cut the list first.
  // Inside any other budget the list keeps its own bound, and the sooner holds.
  if (s->budget_on && s->budget_holds_list) return read_item_list(s, item, buffer, entrySize, count);
  const netcom_cmd_budget_t outer = netcom_cmd_budget_begin(
      s, netcom_item_list_budget_ms(netcom_cmd_list_timing.entry_work_ms, netcom_cmd_list_timing.exchange_ms));
  const int r = read_item_list(s, item, buffer, entrySize, count);
  netcom_cmd_budget_end(s, outer);
  return r;
}

int netcom_cmd_write_item(netcom_session_t *s, uint8_t item, const uint8_t *data, uint16_t length) {
  const int built = netcom_rec_build_item_write(s->rec, kCapacity, 0, item, data, length);
  return netcom_cmd_transact_type(s, built, NETCOM_REC_ITEM_DATA);
}

int netcom_cmd_delete_item_entry(netcom_session_t *s, uint8_t item, uint8_t index) {
  const int built = netcom_rec_build_item_delete(s->rec, kCapacity, index, item);
  return netcom_cmd_transact_type(s, built, NETCOM_REC_ITEM_DATA);
}

int netcom_cmd_read_blob(netcom_session_t *s, uint8_t *buffer, size_t capacity, size_t *length) {
  if (buffer == nullptr && capacity > 0) return NETCOM_ERR_IO;
  size_t offset = 0;
  while (offset < capacity && offset <= BLOB_OFFSET_MAX) {
    const int built = netcom_rec_build_blob_read(s->rec, kCapacity, static_cast<uint16_t>(offset));
    if (netcom_cmd_transact_type(s, built, NETCOM_REC_ITEM_DATA) != NETCOM_OK) return NETCOM_ERR_IO;
    size_t n = netcom_cmd_reply_header(s).length;
    if (n > capacity - offset) n = capacity - offset;
    if (n == 0) break;
    std::memcpy(buffer + offset, s->rec + NETCOM_REC_HEADER_SIZE, n);
    offset += n;
  }
  if (length) *length = offset;
  return NETCOM_OK;
}

int netcom_cmd_change_mac(netcom_session_t *s, const char *oldMacText, const char *newMacText) {
  if (oldMacText == nullptr || newMacText == nullptr) return NETCOM_ERR_IO;
  char oldText[NETCOM_MAC_TEXT_LEN], newText[NETCOM_MAC_TEXT_LEN];
  mac_text(oldText, oldMacText);
  mac_text(newText, newMacText);
  const int built = netcom_rec_build_change_mac(s->rec, kCapacity, oldText, newText);
  return netcom_cmd_transact_type(s, built, NETCOM_REC_ITEM_DATA);
}

int netcom_cmd_reboot(netcom_session_t *s) {
  if (netcom_cmd_send(s, netcom_rec_build_reboot(s->rec, kCapacity, 0)) != NETCOM_OK) return NETCOM_ERR_IO;
  netcom_cmd_reply_read(s);  // not answered: the device restarts
  return NETCOM_OK;
}

int netcom_cmd_factory_reset(netcom_session_t *s) {
  return netcom_cmd_transact_type(s, netcom_rec_put_header(s->rec, NETCOM_REC_FACTORY_RESET, 0),
                                  NETCOM_REC_FACTORY_RESET_DONE);
}

int netcom_cmd_fw_update_start(netcom_session_t *s, uint32_t imageSize) {
  const int built = netcom_rec_build_fw_start(s->rec, kCapacity, FW_REQUEST_VALUE, imageSize);
  // The device erases room for the image before it answers (the table's bound).
  if (netcom_cmd_transact(s, built) != NETCOM_OK) return NETCOM_ERR_IO;
  return fw_status_result(s);
}

int netcom_cmd_fw_send_chunk(netcom_session_t *s, const uint8_t *data, uint16_t length) {
  const int built = netcom_rec_build_fw_chunk(s->rec, kCapacity, data, length);
  // The empty chunk closes the image and is not answered.
  if (length == 0) {
    if (netcom_cmd_send(s, built) != NETCOM_OK) return NETCOM_ERR_IO;
    netcom_cmd_reply_read(s);
    return NETCOM_OK;
  }
  if (netcom_cmd_transact(s, built) != NETCOM_OK) return NETCOM_ERR_IO;
  return fw_status_result(s);
}

int netcom_cmd_fw_send_url(netcom_session_t *s, const char *url) {
  const int built = netcom_rec_build_fw_url(s->rec, kCapacity, FW_REQUEST_VALUE, url);
  if (netcom_cmd_transact(s, built) != NETCOM_OK) return NETCOM_ERR_IO;
  return fw_status_result(s);
}
