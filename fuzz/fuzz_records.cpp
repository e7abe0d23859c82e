// Arbitrary bytes through every record parser, in the two ways records reach them:
// a received record of exactly the bytes that arrived (parsed only once the length
// check has accepted it), and the contents of a whole record buffer (parsed
// unchecked). Both buffers are heap blocks of exactly that size, so any read past
// them is caught. A few results are also checked against what the record says.
#include <cstdlib>
#include <cstring>

#include "netcom_records.h"
#include "netcom_records_extra.h"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

void parse_all(const uint8_t *r, size_t avail) {
  netcom_rec_header_t h;
  netcom_rec_get_header(&h, r);

  netcom_rec_status8_t s8;
  netcom_rec_parse_fw_status(&s8, r);
  netcom_rec_parse_bt_status(&s8, r);

  netcom_rec_status32_t s32;
  netcom_rec_parse_wifi_status(&s32, r);
  netcom_rec_parse_rf_status(&s32, r);
  netcom_rec_parse_eth_link_state(&s32, r);
  netcom_rec_parse_factory_reset_done(&s32, r);

  static netcom_rec_item_data_t item;
  if (netcom_rec_parse_item_data(&item, r) == 0) {
    require(item.length == h.length && item.length <= sizeof item.data);
    uint8_t again[NETCOM_REC_BUFFER_SIZE];
    require(netcom_rec_build_item_data(again, sizeof again, item.data, item.length) == 4 + item.length);
    require(memcmp(again, r, 4u + item.length) == 0);
  }

  netcom_rec_rf_packet_result_t pr;
  netcom_rec_parse_rf_packet_result(&pr, r);

  netcom_rf_event_t ev;
  if (netcom_rec_parse_rf_event(&ev, r) == 0)
    require(ev.type == 0x0098 || ev.type == 0x0099 || ev.type == 0x009D || ev.type == 0x009E);

  netcom_rec_ip_status_t ips;
  netcom_rec_parse_wifi_ip_status(&ips, r);

  // Payload parsers: given the payload and the length the header announces.
  const uint8_t *payload = r + NETCOM_REC_HEADER_SIZE;
  const size_t plen = h.length <= avail - NETCOM_REC_HEADER_SIZE ? h.length : avail - NETCOM_REC_HEADER_SIZE;
  netcom_rec_hello_reply_t hr;
  netcom_rec_parse_hello_reply23(&hr, payload, plen);
  netcom_rec_parse_hello_reply25(&hr, payload, plen);
  netcom_rec_parse_hello_reply26(&hr, payload, plen);
  netcom_rec_parse_hello_reply42(&hr, payload, plen);
  netcom_rec_parse_hello_reply43(&hr, payload, plen);
  netcom_rec_parse_hello_reply45(&hr, payload, plen);
  wifi_ap_t ap;
  if (netcom_rec_parse_wifi_ap(&ap, payload, plen) == 0) require(ap.ssid_len <= sizeof ap.ssid);
  if (plen >= 4) netcom_rec_get_i32(payload);
  netcom_rec_ip_info_t info;
  if (plen >= 24) netcom_rec_parse_ip_info(&info, payload);

  // Device side
  netcom_rec_hello_t hello;
  netcom_rec_parse_hello(&hello, r);
  netcom_rec_fw_start_t fs;
  netcom_rec_parse_fw_start(&fs, r);
  netcom_rec_data_t d;
  if (netcom_rec_parse_fw_chunk(&d, r) == 0) require(d.length <= netcom_rec_max_payload);
  if (netcom_rec_parse_fw_url(&d, r) == 0) require(d.length < h.length);
  netcom_rec_item_req_t ir;
  netcom_rec_parse_item_read(&ir, r);
  if (netcom_rec_parse_item_write(&ir, r) == 0) require(ir.length + 2u == h.length);
  netcom_rec_parse_item_delete(&ir, r);
  netcom_rec_u16_t u16;
  netcom_rec_parse_blob_read(&u16, r);
  netcom_rec_ssid_req_t ss;
  if (netcom_rec_parse_wifi_scan_ssid(&ss, r) == 0) require(ss.ssid_len + 2u == h.length);
  netcom_rec_parse_netw_down(&ss, r);
  netcom_rec_join_t join;
  if (netcom_rec_parse_wifi_join(&join, r) == 0) {
    require(join.join.params.ssid_len <= sizeof join.join.ssid && join.join.params.key_len <= sizeof join.join.key);
    uint8_t again[NETCOM_REC_BUFFER_SIZE];
    require(netcom_rec_build_wifi_join(again, sizeof again, join.power_save, &join.join) == 4 + h.length);
    require(memcmp(again, r, 4u + h.length) == 0);
  }
  netcom_rec_u32_t u32;
  netcom_rec_parse_dhcp(&u32, r);
  netcom_rec_parse_netw_check(&u32, r);
  netcom_rec_static_ip_t sip;
  netcom_rec_parse_static_ip(&sip, r);
  netcom_rec_mac_t mac;
  netcom_rec_parse_rf_coupling_accept(&mac, r);
  netcom_rec_parse_rf_coupling_decline(&mac, r);
  netcom_rec_rf_packet_test_t pt;
  netcom_rec_parse_rf_packet_test(&pt, r);
  netcom_rec_wifi_test_t wt;
  netcom_rec_parse_wifi_test(&wt, r);
  netcom_rec_bt_test_t bt;
  netcom_rec_parse_bt_tx_test(&bt, r);
  netcom_rec_parse_bt_rx_test(&bt, r);
  netcom_rec_bt_carrier_t car;
  netcom_rec_parse_bt_carrier_start(&car, r);
  netcom_rec_ble_dtm_t dtm;
  netcom_rec_parse_ble_dtm_start(&dtm, r);

  // Records without a caller
  netcom_rec_fields_t f;
  if (netcom_rec_parse_extra(&f, r) == 0) {
    require(f.count <= NETCOM_REC_FIELDS_MAX);
    for (unsigned i = 0; i < f.count; ++i)
      if (f.field[i].data)
        require(f.field[i].data >= payload && f.field[i].data + f.field[i].len <= payload + h.length);
  }
  static netcom_rec_device_data_t dd;
  netcom_rec_parse_device_data(&dd, r);
  netcom_rec_parse_test_pattern(&h, r, h.length);
  static netcom_rec_list_t list;
  if (netcom_rec_parse_x0232(&list, r) == 0) require(list.count <= NETCOM_REC_LIST_MAX);
  static netcom_rec_id_list_t ids;
  if (netcom_rec_parse_x02f1(&ids, r) == 0) require(14u * ids.count + 4 == h.length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // As received: exactly the bytes that arrived.
  uint8_t *received = static_cast<uint8_t *>(malloc(size ? size : 1));
  if (size) memcpy(received, data, size);
  if (netcom_rec_check_length(received, size) == 0) parse_all(received, size);
  free(received);

  // As the command layer holds it: whatever lies in a whole record buffer.
  uint8_t *buffer = static_cast<uint8_t *>(calloc(1, NETCOM_REC_BUFFER_SIZE));
  memcpy(buffer, data, size < NETCOM_REC_BUFFER_SIZE ? size : NETCOM_REC_BUFFER_SIZE);
  parse_all(buffer, NETCOM_REC_BUFFER_SIZE);
  free(buffer);
  return 0;
}
