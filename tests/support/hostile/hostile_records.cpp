/*
 * Builds the records the hostile device sends by filling a fixed stack buffer through the host's
 * netcom_rec_build_* codec and keeping only the length the call returns, so a failed build gives
 * an empty record. identityReply answers the hello and item reads by type, and requestsOf counts
 * the device's logged requests by type. Schedule paces one thread against absolute deadlines
 * rather than fixed sleeps.
 */
#include "hostile_records.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "AccessPoint.h"
#include "netcom_cmd_types.h"
#include "netcom_records.h"

namespace hostile {

// The type is read little-endian: leading bytes 0x01 0x02 give 0x0201.
uint16_t typeOf(const Bytes &rec) { return rec.size() >= 2 ? uint16_t(rec[0] | rec[1] << 8) : 0; }

size_t requestsOf(const Device &dev, uint16_t type) {
  size_t n = 0;
  // The comparison adds 0 or 1, and the count is of the snapshot requests() returns at that
  // moment.
  for (const Bytes &r : dev.requests()) n += typeOf(r) == type;
  return n;
}

Bytes recordOf(const uint8_t *rec, int n) { return n > 0 ? Bytes(rec, rec + n) : Bytes(); }

Bytes wifiStatusRecord(int32_t status) {
  uint8_t rec[16];
  return recordOf(rec, netcom_rec_build_wifi_status(rec, sizeof rec, status));
}

Bytes accessPointRecord(const char *ssid) {
  const wifi_ap_t ap = ::accessPoint(ssid, 3, 0, 0);
  uint8_t rec[64];
  return recordOf(rec, netcom_rec_build_wifi_ap(rec, sizeof rec, &ap));
}

Bytes pongRecord() { return record(NETCOM_REC_PONG, {}); }

Bytes itemDataRecord(const std::string &data) {
  uint8_t rec[NETCOM_REC_HEADER_SIZE + 64];
  // Data past 64 bytes is cut, 64 being the room left in rec after the header.
  const size_t n = std::min<size_t>(data.size(), 64);
  return recordOf(
      rec, netcom_rec_build_item_data(rec, sizeof rec, reinterpret_cast<const uint8_t *>(data.data()), uint16_t(n)));
}

Bytes identityReply(const Bytes &request) {
  if (typeOf(request) == NETCOM_REC_HELLO) {
    uint8_t rec[64];
    netcom_rec_hello_reply_t hello = {};
    hello.fw_version = 70;
    hello.product_id = 241;
    return recordOf(rec, netcom_rec_build_hello_reply(rec, sizeof rec, 26, &hello));
  }
  netcom_rec_item_req_t ask;
  // Thanks to short-circuiting, the parse runs only on a record already typed as an item read;
  // anything else, or an item read that fails to parse, gets an empty reply.
  if (typeOf(request) != NETCOM_REC_ITEM_READ || netcom_rec_parse_item_read(&ask, request.data()) != 0) return {};
  if (ask.item == NETCOM_ITEM_MAC) return itemDataRecord(kIdentityMac);
  if (ask.item == NETCOM_ITEM_DEVICE_SECRET) return itemDataRecord("secret");
  if (ask.item == NETCOM_ITEM_TCP_TARGET) return itemDataRecord("127.0.0.1:1");
  return itemDataRecord("");
}

void Schedule::wait() {
  // A default time_point marks the first call, so the schedule starts at now. Later calls add
  // every_ to the last deadline, not to now: with 10 ms periods and a caller that spent 15 ms,
  // next_ is already past and wait returns at once, catching up.
  if (next_ == std::chrono::steady_clock::time_point()) next_ = std::chrono::steady_clock::now();
  next_ += every_;
  std::this_thread::sleep_until(next_);
}

}  // namespace hostile
