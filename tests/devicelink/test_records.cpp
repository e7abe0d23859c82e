// Record codec: exact bytes of the builders, their refusals (which must leave the
// buffer untouched), the parsers' type and length checks, both sides of every
// exchange, and the records without a caller.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "netcom_records.h"
#include "netcom_records_extra.h"

namespace {

using Builder = std::function<int(uint8_t *, size_t)>;

// Six-byte address shared by the builders that take a mac; the expected bytes for bt tx and rf
// coupling show it copied in this order, while the 0x0107 table record later writes a six-byte
// block reversed.
const uint8_t kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// Runs a builder into a whole record buffer and keeps exactly the n bytes it reports; a negative
// result becomes an empty Bytes, which can never equal an expected record because every record has
// at least its four header bytes.
Bytes build(const Builder &b) {
  uint8_t buf[NETCOM_REC_BUFFER_SIZE];
  const int n = b(buf, sizeof buf);
  if (n < 0) return {};
  return Bytes(buf, buf + n);
}

Bytes rec(uint16_t type, const Bytes &payload) { return record(type, payload); }

// A record placed in a whole record buffer, as the command layer reads it.
struct RecBuf {
  // Zero-filled and a whole record buffer long, so a parser may read anywhere inside the record
  // buffer and find zeros past the record; the given record must not be longer than
  // NETCOM_REC_BUFFER_SIZE, or the memcpy overruns b.
  uint8_t b[NETCOM_REC_BUFFER_SIZE] = {};
  explicit RecBuf(const Bytes &r) { memcpy(b, r.data(), r.size()); }
};

// The block is zeroed first so unused ssid and key bytes read as zero, which the exact join bytes
// depend on; the lengths come from the strings, so callers keep ssid and key within the block's
// arrays and push a length out of range afterwards, as RefuseFieldsOutOfRange does.
netcom_join_block_t join_block(const std::string &ssid, const std::string &key, uint32_t security, uint32_t apInfo) {
  netcom_join_block_t j;
  memset(&j, 0, sizeof j);
  j.params.security = security;
  j.params.ssid_len = uint32_t(ssid.size());
  j.params.key_len = uint32_t(key.size());
  j.params.ap_info = apInfo;
  memcpy(j.ssid, ssid.data(), ssid.size());
  memcpy(j.key, key.data(), key.size());
  return j;
}

// One row of a builder table: a label for SCOPED_TRACE, a builder closed over its arguments, and
// the whole record, header included, that it must write.
struct BuildCase {
  const char *name;
  Builder builder;
  Bytes expected;
};

// Every host request builder with its exact record; the arrays are static because the capture-less
// lambdas can only reach locals that have static storage, and the same table feeds both the
// exact-bytes test and the refusal test.
std::vector<BuildCase> host_builders() {
  static const uint8_t challenge[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  static const uint8_t seventeen[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  static const uint8_t two[2] = {0xAB, 0xCD};
  static const netcom_join_block_t join = join_block("net", "key12", 0x84, 7);
  static const netcom_ip_config_t ip = {
      {192, 168, 0, 10}, {255, 255, 255, 0}, {192, 168, 0, 1}, {8, 8, 8, 8}, {0, 0, 0, 0}};
  // Odd item write: 0 and 9, then 17 data bytes, then one zero pad byte, making a 20-byte even
  // payload.
  Bytes item17 = {0, 9};
  item17.insert(item17.end(), seventeen, seventeen + 17);
  item17.push_back(0);
  // Hello payload: 0x12345678 as little-endian bytes 78 56 34 12, followed by the 16 challenge
  // bytes unchanged.
  Bytes hello = {0x78, 0x56, 0x34, 0x12};
  hello.insert(hello.end(), challenge, challenge + 16);
  // Join payload traced: a zero word, security 0x84, key length 5, ssid length 3, ap_info 7 and
  // another zero word, each as little-endian 32-bit words (24 bytes); then "net" and "key12" back
  // to back with no padding; then the builder's first argument 1 as the last byte, 33 bytes in
  // all.
  Bytes joinPayload = {0, 0, 0, 0, 0x84, 0, 0, 0,   5,   0,   0,   0,   3,   0,   0,   0, 7,
                       0, 0, 0, 0, 0,    0, 0, 'n', 'e', 't', 'k', 'e', 'y', '1', '2', 1};
  // The ip payload is the struct's own 20 bytes, five 4-byte arrays in declaration order, so the
  // wire form equals the memory form.
  Bytes ipPayload(reinterpret_cast<const uint8_t *>(&ip), reinterpret_cast<const uint8_t *>(&ip) + 20);
  // The change-mac payload is the two 17-character texts back to back, with no terminator and no
  // length byte between them.
  const std::string macA = "00:11:22:33:44:55", macB = "66:77:88:99:aa:bb";
  Bytes macs(macA.begin(), macA.end());
  macs.insert(macs.end(), macB.begin(), macB.end());
  Bytes mac(kMac, kMac + 6);

  // Traces from the rows below: fw start appends the current largest payload 1008 as F0 03; the
  // scan whose length is 0x101 keeps only the low byte, 1, and copies one byte; dhcp 30000 is
  // 0x7530, written 30 75 00 00; bt carrier 2441 is 0x0989, written 89 09; blob read 0x1234 is
  // written 34 12.
  return {
      {"ping", [](uint8_t *b, size_t c) { return netcom_rec_build_ping(b, c); }, rec(0x0000, {})},
      {"hello", [](uint8_t *b, size_t c) { return netcom_rec_build_hello(b, c, 0x12345678, challenge); },
       rec(0x0003, hello)},
      {"reboot", [](uint8_t *b, size_t c) { return netcom_rec_build_reboot(b, c, 0); }, rec(0x0017, {0})},
      {"fw start", [](uint8_t *b, size_t c) { return netcom_rec_build_fw_start(b, c, 1, 0x00030201); },
       rec(0x0013, {1, 0x01, 0x02, 0x03, 0x00, 0xF0, 0x03})},
      {"fw chunk", [](uint8_t *b, size_t c) { return netcom_rec_build_fw_chunk(b, c, two, 2); },
       rec(0x0015, {0xAB, 0xCD})},
      {"fw chunk empty", [](uint8_t *b, size_t c) { return netcom_rec_build_fw_chunk(b, c, nullptr, 0); },
       rec(0x0015, {})},
      {"fw url", [](uint8_t *b, size_t c) { return netcom_rec_build_fw_url(b, c, 1, "h://x"); },
       rec(0x0018, {1, 'h', ':', '/', '/', 'x'})},
      {"item read", [](uint8_t *b, size_t c) { return netcom_rec_build_item_read(b, c, 3, 12); }, rec(0x0020, {3, 12})},
      {"item write without data",
       [](uint8_t *b, size_t c) { return netcom_rec_build_item_write(b, c, 0, 30, nullptr, 0); },
       rec(0x0022, {0, 30, 0, 0})},
      {"item write odd data",
       [](uint8_t *b, size_t c) { return netcom_rec_build_item_write(b, c, 0, 9, seventeen, 17); },
       rec(0x0022, item17)},
      {"item write even data", [](uint8_t *b, size_t c) { return netcom_rec_build_item_write(b, c, 0, 8, two, 2); },
       rec(0x0022, {0, 8, 0xAB, 0xCD})},
      {"item delete", [](uint8_t *b, size_t c) { return netcom_rec_build_item_delete(b, c, 255, 12); },
       rec(0x0025, {255, 12})},
      {"blob read", [](uint8_t *b, size_t c) { return netcom_rec_build_blob_read(b, c, 0x1234); },
       rec(0x0024, {0x34, 0x12})},
      {"change mac",
       [macA, macB](uint8_t *b, size_t c) { return netcom_rec_build_change_mac(b, c, macA.c_str(), macB.c_str()); },
       rec(0x0027, macs)},
      {"wifi init", [](uint8_t *b, size_t c) { return netcom_rec_build_wifi_init(b, c); }, rec(0x0030, {})},
      {"scan all", [](uint8_t *b, size_t c) { return netcom_rec_build_wifi_scan_all(b, c); }, rec(0x0031, {})},
      {"scan ssid",
       [](uint8_t *b, size_t c) { return netcom_rec_build_wifi_scan_ssid(b, c, (const uint8_t *)"ab", 2); },
       rec(0x0032, {2, 0, 'a', 'b'})},
      {"scan ssid takes the low byte of the length",
       [](uint8_t *b, size_t c) { return netcom_rec_build_wifi_scan_ssid(b, c, (const uint8_t *)"abc", 0x101); },
       rec(0x0032, {1, 0, 'a'})},
      {"join, ssid before key", [](uint8_t *b, size_t c) { return netcom_rec_build_wifi_join(b, c, 1, &join); },
       rec(0x0033, joinPayload)},
      {"dhcp", [](uint8_t *b, size_t c) { return netcom_rec_build_dhcp(b, c, 30000); },
       rec(0x0034, {0x30, 0x75, 0, 0})},
      {"static ip", [](uint8_t *b, size_t c) { return netcom_rec_build_static_ip(b, c, &ip); }, rec(0x0035, ipPayload)},
      {"netw check", [](uint8_t *b, size_t c) { return netcom_rec_build_netw_check(b, c, 0); },
       rec(0x003A, {0, 0, 0, 0})},
      {"netw down", [](uint8_t *b, size_t c) { return netcom_rec_build_netw_down(b, c, (const uint8_t *)"n", 1); },
       rec(0x0037, {1, 0, 'n'})},
      {"wifi release", [](uint8_t *b, size_t c) { return netcom_rec_build_wifi_release(b, c); }, rec(0x0038, {})},
      {"factory reset", [](uint8_t *b, size_t c) { return netcom_rec_build_factory_reset(b, c); }, rec(0x01E0, {})},
      {"eth link", [](uint8_t *b, size_t c) { return netcom_rec_build_eth_link(b, c); }, rec(0x01B0, {})},
      {"rf coupling start", [](uint8_t *b, size_t c) { return netcom_rec_build_rf_coupling_start(b, c); },
       rec(0x0090, {})},
      {"rf coupling stop", [](uint8_t *b, size_t c) { return netcom_rec_build_rf_coupling_stop(b, c); },
       rec(0x0092, {})},
      {"rf coupling accept", [](uint8_t *b, size_t c) { return netcom_rec_build_rf_coupling_accept(b, c, kMac); },
       rec(0x0091, mac)},
      {"rf coupling decline", [](uint8_t *b, size_t c) { return netcom_rec_build_rf_coupling_decline(b, c, kMac); },
       rec(0x0094, mac)},
      {"rf packet test", [](uint8_t *b, size_t c) { return netcom_rec_build_rf_packet_test(b, c, 1, 9); },
       rec(0x0138, {1, 9})},
      {"wifi test",
       [](uint8_t *b, size_t c) {
         // Type 0x0111 becomes the record type; 2, 5, 11, 15 and 1 are single bytes, 0x0400 is a
         // 32-bit word 00 04 00 00 and 0x01020304 is 04 03 02 01: 13 payload bytes, 17 with the
         // header.
         return netcom_rec_build_wifi_test(b, c, 0x0111, 2, 5, 11, 15, 1, 0x0400, 0x01020304);
       },
       rec(0x0111, {2, 5, 11, 15, 1, 0x00, 0x04, 0, 0, 0x04, 0x03, 0x02, 0x01})},
      {"bt mfg on", [](uint8_t *b, size_t c) { return netcom_rec_build_bt_mfg_on(b, c); }, rec(0x0100, {})},
      {"bt mfg off", [](uint8_t *b, size_t c) { return netcom_rec_build_bt_mfg_off(b, c); }, rec(0x0105, {})},
      {"bt tx test",
       [](uint8_t *b, size_t c) { return netcom_rec_build_bt_tx_test(b, c, kMac, 1, 2, 3, 4, 5, 0x0153, 6); },
       rec(0x0140, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 1, 2, 3, 4, 5, 0x53, 0x01, 6})},
      {"bt rx test",
       [](uint8_t *b, size_t c) { return netcom_rec_build_bt_rx_test(b, c, kMac, 0x0201, 3, 4, 5, 6, 0x0807); },
       rec(0x0141, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01, 0x02, 3, 4, 5, 6, 0x07, 0x08})},
      {"bt carrier", [](uint8_t *b, size_t c) { return netcom_rec_build_bt_carrier_start(b, c, 2441, 1, 2, 3); },
       rec(0x0143, {0x89, 0x09, 1, 2, 3})},
      {"ble dtm", [](uint8_t *b, size_t c) { return netcom_rec_build_ble_dtm_start(b, c, 1, 19, 2, 37); },
       rec(0x0145, {1, 19, 2, 37})},
      {"mac under any type", [](uint8_t *b, size_t c) { return netcom_rec_build_mac_record(b, c, 0x00A3, kMac); },
       rec(0x00A3, mac)},
  };
}

// Compares each builder's whole output, header and padding included, with its expected record.
TEST(RecordBuilders, WriteExactBytes) {
  for (const BuildCase &c : host_builders()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build(c.builder), c.expected);
  }
}

// A refusal writes nothing: not even the header.
TEST(RecordBuilders, RefuseTooSmallOrAbsentBufferAndWriteNothing) {
  // Three calls per builder: a capacity one byte short must fail and leave all 0xEE bytes in
  // place, a null buffer must fail, and the exact capacity must succeed, so the size check is
  // exact, neither one byte loose nor one byte strict.
  for (const BuildCase &c : host_builders()) {
    SCOPED_TRACE(c.name);
    uint8_t buf[NETCOM_REC_BUFFER_SIZE];
    memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(c.builder(buf, c.expected.size() - 1), -1);
    // ASSERT stops this case at the first overwritten byte instead of reporting up to the whole
    // buffer.
    for (uint8_t byte : buf) ASSERT_EQ(byte, 0xEE);
    EXPECT_EQ(c.builder(nullptr, sizeof buf), -1);
    EXPECT_EQ(c.builder(buf, c.expected.size()), int(c.expected.size()));
  }
}

// The capacity is twice a record buffer, so every refusal here comes from a field limit, not from
// lack of room; the payload limit is 1008, so 4 + 1008 = 1012 is the largest record, and one more
// data byte is refused.
TEST(RecordBuilders, RefuseFieldsOutOfRange) {
  static uint8_t data[1010];
  uint8_t buf[2 * NETCOM_REC_BUFFER_SIZE];
  const size_t cap = sizeof buf;
  // 1007 characters plus the one flag byte fill the 1008-byte payload exactly; 1008 characters
  // need 1009.
  const std::string longUrl(1007, 'u'), tooLongUrl(1008, 'u');
  // Both blocks start valid; only one length each is then pushed past its array, so each refusal
  // has a single cause.
  netcom_join_block_t longSsid = join_block("s", "k", 0, 0), longKey = join_block("s", "k", 0, 0);
  longSsid.params.ssid_len = 33;
  longKey.params.key_len = 66;
  // The builders run while the array is initialised, one after another into the same buf; only
  // their return values are checked afterwards.
  const struct {
    const char *name;
    int result;
    int expected;
  } cases[] = {
      {"chunk of 1008 bytes", netcom_rec_build_fw_chunk(buf, cap, data, 1008), 1012},
      {"chunk of 1009 bytes", netcom_rec_build_fw_chunk(buf, cap, data, 1009), -1},
      {"chunk without data", netcom_rec_build_fw_chunk(buf, cap, nullptr, 4), -1},
      {"url filling one record", netcom_rec_build_fw_url(buf, cap, 1, longUrl.c_str()), 1012},
      {"url beyond one record", netcom_rec_build_fw_url(buf, cap, 1, tooLongUrl.c_str()), -1},
      {"url absent", netcom_rec_build_fw_url(buf, cap, 1, nullptr), -1},
      {"item write of 1006 bytes", netcom_rec_build_item_write(buf, cap, 0, 1, data, 1006), 1012},
      {"item write of 1007 bytes (padded past the limit)", netcom_rec_build_item_write(buf, cap, 0, 1, data, 1007), -1},
      {"item write, length without data", netcom_rec_build_item_write(buf, cap, 0, 1, nullptr, 3), -1},
      {"scan of a 32-byte ssid", netcom_rec_build_wifi_scan_ssid(buf, cap, data, 32), 38},
      {"scan, length without ssid", netcom_rec_build_wifi_scan_ssid(buf, cap, nullptr, 3), -1},
      {"join, ssid longer than its buffer", netcom_rec_build_wifi_join(buf, cap, 0, &longSsid), -1},
      {"join, key longer than its buffer", netcom_rec_build_wifi_join(buf, cap, 0, &longKey), -1},
      {"join absent", netcom_rec_build_wifi_join(buf, cap, 0, nullptr), -1},
      {"hello without challenge", netcom_rec_build_hello(buf, cap, 0, nullptr), -1},
      {"accept without mac", netcom_rec_build_rf_coupling_accept(buf, cap, nullptr), -1},
      {"static ip absent", netcom_rec_build_static_ip(buf, cap, nullptr), -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, c.expected);
  }
}

// 2 bytes of index and item plus 17 data bytes make 19, padded to 20: the length field reads 20,
// the record is 24 bytes, and its last payload byte is the zero pad.
TEST(RecordBuilders, ItemWriteOf17BytesPadsToLength20) {
  uint8_t data[17];
  memset(data, 0x5A, sizeof data);
  const Bytes r = build([&](uint8_t *b, size_t c) { return netcom_rec_build_item_write(b, c, 0, 7, data, 17); });
  ASSERT_EQ(r.size(), 24u);
  EXPECT_EQ(r[2] | r[3] << 8, 20);
  EXPECT_EQ(r[4 + 19], 0);
}

// Only types 0x0110, 0x0111, 0x0114, 0x0115 and 0x0116 are built, each as 17 bytes; their
// neighbours on both sides, 0x010F through 0x0118, are refused.
TEST(RecordBuilders, WifiTestOnlyForStartTypes) {
  uint8_t buf[NETCOM_REC_BUFFER_SIZE];
  for (uint16_t type = 0x010F; type <= 0x0118; ++type) {
    const bool start = type == 0x0110 || type == 0x0111 || type == 0x0114 || type == 0x0115 || type == 0x0116;
    SCOPED_TRACE(type);
    EXPECT_EQ(netcom_rec_build_wifi_test(buf, sizeof buf, type, 2, 0, 0, 0, 0, 0, 0), start ? 17 : -1);
  }
}

// The largest payload is read at every use, not fixed when the library starts.
TEST(RecordBuilders, FollowTheLargestPayloadWhenItChanges) {
  uint8_t buf[NETCOM_REC_BUFFER_SIZE], data[200] = {};
  const uint16_t saved = netcom_rec_max_payload;
  netcom_rec_max_payload = 100;
  // Header 4, one flag byte and a 4-byte size put the largest payload at bytes 9-10, for 11 bytes
  // in all.
  EXPECT_EQ(netcom_rec_build_fw_start(buf, sizeof buf, 1, 5), 11);
  EXPECT_EQ(buf[9] | buf[10] << 8, 100);
  EXPECT_EQ(netcom_rec_build_fw_chunk(buf, sizeof buf, data, 100), 104);
  EXPECT_EQ(netcom_rec_build_fw_chunk(buf, sizeof buf, data, 101), -1);
  netcom_rec_max_payload = saved;
}

// The header is type then length, each 16-bit little-endian: raw 3F 00 18 00 reads as type 0x003F,
// length 24.
TEST(RecordHeader, PutGetAndCheckLength) {
  uint8_t buf[8];
  memset(buf, 0xEE, sizeof buf);
  // Returns the four bytes written and touches nothing after them: byte 4 is still 0xEE.
  EXPECT_EQ(netcom_rec_put_header(buf, 0x0005, 0), 4);
  EXPECT_EQ(Bytes(buf, buf + 5), (Bytes{0x05, 0x00, 0x00, 0x00, 0xEE}));
  EXPECT_EQ(netcom_rec_put_header(nullptr, 1, 2), -1);
  netcom_rec_header_t h;
  const uint8_t raw[4] = {0x3F, 0x00, 0x18, 0x00};
  ASSERT_EQ(netcom_rec_get_header(&h, raw), 0);
  EXPECT_EQ(h.type, 0x003F);
  EXPECT_EQ(h.length, 24);
  EXPECT_EQ(netcom_rec_get_header(nullptr, raw), -1);
  EXPECT_EQ(netcom_rec_get_header(&h, nullptr), -1);

  // A record passes when at least four bytes are present and its length field fits both the bytes
  // given and the largest payload; bytes after the record are allowed. 0x03F1 is 1009, one over
  // 1008.
  const struct {
    const char *name;
    Bytes bytes;
    int expected;
  } cases[] = {
      {"header only", rec(0x0001, {}), 0},
      {"whole record", rec(0x0021, {1, 2, 3}), 0},
      {"record with bytes after it", Bytes{0x21, 0, 1, 0, 9, 9, 9}, 0},
      {"fewer than four bytes", Bytes{0x21, 0, 0}, -1},
      {"nothing", Bytes{}, -1},
      {"length beyond the bytes received", Bytes{0x21, 0, 4, 0, 1, 2, 3}, -1},
      {"length beyond the largest payload", Bytes{0x21, 0, 0xF1, 0x03}, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes exact = c.bytes;  // nothing behind the given bytes
    uint8_t dummy = 0;
    EXPECT_EQ(netcom_rec_check_length(exact.empty() ? &dummy : exact.data(), exact.size()), c.expected);
  }
  // Upper edge: a length field of 1008 with exactly 1012 bytes behind the start is accepted.
  Bytes big(NETCOM_REC_BUFFER_SIZE, 0);
  netcom_rec_put_header(big.data(), 0x0021, 1008);
  EXPECT_EQ(netcom_rec_check_length(big.data(), big.size()), 0);
  EXPECT_EQ(netcom_rec_check_length(nullptr, 4), -1);
}

// Reply parsers: result, and the header copied out even when the check fails.
TEST(RecordParsers, CheckTypeAndLength) {
  using Parse = std::function<int(const uint8_t *, netcom_rec_header_t *, long *)>;
  // Wraps a status parser so that every kind fits one table.
  const auto status32 = [](int (*fn)(netcom_rec_status32_t *, const uint8_t *)) -> Parse {
    // Copies the header and status out whatever the parser returned, so the table can check that
    // the header is filled in even on refusal; o starts zeroed.
    return [fn](const uint8_t *r, netcom_rec_header_t *h, long *v) {
      netcom_rec_status32_t o{};
      const int rc = fn(&o, r);
      *h = o.header;
      *v = o.status;
      return rc;
    };
  };
  const auto status8 = [](int (*fn)(netcom_rec_status8_t *, const uint8_t *)) -> Parse {
    return [fn](const uint8_t *r, netcom_rec_header_t *h, long *v) {
      netcom_rec_status8_t o{};
      const int rc = fn(&o, r);
      *h = o.header;
      *v = o.status;
      return rc;
    };
  };
  // Four 32-bit and two 8-bit status parsers, each wrapped into the one Parse signature.
  const Parse wifi = status32(netcom_rec_parse_wifi_status), rf = status32(netcom_rec_parse_rf_status),
              eth = status32(netcom_rec_parse_eth_link_state), reset = status32(netcom_rec_parse_factory_reset_done),
              fw = status8(netcom_rec_parse_fw_status), bt = status8(netcom_rec_parse_bt_status);
  // Folds the three words into one number, first*10000 + last*100 + nb, so 1, 2, 3 reads 10203.
  const Parse packet = [](const uint8_t *r, netcom_rec_header_t *h, long *v) {
    netcom_rec_rf_packet_result_t o{};
    const int rc = netcom_rec_parse_rf_packet_result(&o, r);
    *h = o.header;
    *v = long(o.first) * 10000 + long(o.last) * 100 + o.nb;
    return rc;
  };
  // Traced limits: the 32-bit statuses need exactly 4 payload bytes (3, 8 and 24 are refused), F8
  // FF FF FF reads as -8, the fw status takes a longer record but not an empty one, the bt status
  // refuses 2 bytes, and each parser refuses the other types.
  const struct {
    const char *name;
    Parse parse;
    Bytes record;
    int expected;
    long value;
  } cases[] = {
      {"wifi status", wifi, rec(0x003F, {0xF8, 0xFF, 0xFF, 0xFF}), 0, -8},
      {"wifi status of 24 bytes", wifi, rec(0x003F, Bytes(24, 0)), -1, 0},
      {"wifi status of another type", wifi, rec(0x009F, {0, 0, 0, 0}), -1, 0},
      {"wifi status, 3 bytes", wifi, rec(0x003F, {0, 0, 0}), -1, 0},
      {"rf status", rf, rec(0x009F, {1, 0, 0, 0}), 0, 1},
      {"rf status from the wifi type", rf, rec(0x003F, {0, 0, 0, 0}), -1, 0},
      {"eth link up", eth, rec(0x01B1, {1, 0, 0, 0}), 0, 1},
      {"eth link of 8 bytes", eth, rec(0x01B1, Bytes(8, 0)), -1, 0},
      {"factory reset done", reset, rec(0x01E1, {7, 0, 0, 0}), 0, 7},
      {"fw status refused", fw, rec(0x0014, {1}), 0, 1},
      {"fw status, longer record", fw, rec(0x0014, {0, 9, 9}), 0, 0},
      {"fw status without its byte", fw, rec(0x0014, {}), -1, 0},
      {"fw status of another type", fw, rec(0x0021, {0}), -1, 0},
      {"bt status", bt, rec(0x0106, {3}), 0, 3},
      {"bt status of 2 bytes", bt, rec(0x0106, {0, 0}), -1, 0},
      {"packet result", packet, rec(0x013A, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}), 0, 10203},
      {"packet result of 8 bytes", packet, rec(0x013A, Bytes(8, 0)), -1, 0},
  };
  // The header is compared with the record's own first four bytes in every case, failures
  // included; the value is checked only on success.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RecBuf rb(c.record);
    netcom_rec_header_t h{};
    long v = 0;
    EXPECT_EQ(c.parse(rb.b, &h, &v), c.expected);
    EXPECT_EQ(h.type, c.record[0] | c.record[1] << 8);
    EXPECT_EQ(h.length, c.record[2] | c.record[3] << 8);
    if (c.expected == 0) {
      EXPECT_EQ(v, c.value);
    }
    // A null record is refused before the header or the value is touched.
    EXPECT_EQ(c.parse(nullptr, &h, &v), -1);
  }
}

// A full 1008-byte payload is copied whole, and an empty payload gives length 0.
TEST(RecordParsers, ItemDataCopiesAtMostItsRoom) {
  netcom_rec_item_data_t out;
  Bytes full(1008);
  // i*7 taken mod 256 gives varied bytes, so a shifted or partial copy shows up.
  for (size_t i = 0; i < full.size(); ++i) full[i] = uint8_t(i * 7);
  RecBuf whole(rec(0x0021, full));
  ASSERT_EQ(netcom_rec_parse_item_data(&out, whole.b), 0);
  EXPECT_EQ(out.length, 1008);
  EXPECT_EQ(Bytes(out.data, out.data + 1008), full);

  RecBuf empty(rec(0x0021, {}));
  ASSERT_EQ(netcom_rec_parse_item_data(&out, empty.b), 0);
  EXPECT_EQ(out.length, 0);

  // A length field past the room is refused, not cut: no byte is copied.
  uint8_t huge[NETCOM_REC_BUFFER_SIZE] = {0x21, 0x00, 0xFF, 0xFF};
  // Filled with 0xEE to show that a refused length copies nothing: the header still reads 0xFFFF,
  // but length is 0 and data is unchanged.
  memset(out.data, 0xEE, sizeof out.data);
  EXPECT_EQ(netcom_rec_parse_item_data(&out, huge), -1);
  EXPECT_EQ(out.header.length, 0xFFFF);
  EXPECT_EQ(out.length, 0);
  EXPECT_EQ(out.data[0], 0xEE);

  // A record of another type is refused, yet its header is still copied out.
  RecBuf other(rec(0x0022, {1, 2}));
  EXPECT_EQ(netcom_rec_parse_item_data(&out, other.b), -1);
  EXPECT_EQ(out.header.type, 0x0022);
}

// Module kinds 0x0098 and 0x0099 need six address bytes and one extra byte, extra bytes being
// ignored; 0x009D and 0x009E need a 32-bit value, so 01 00 00 00 00 reads as 1; 0x009B and 0x009F
// are refused.
TEST(RecordParsers, RfEventKindsAndLengths) {
  const struct {
    const char *name;
    Bytes record;
    int expected;
    uint8_t mac0, extra;
    uint32_t value;
  } cases[] = {
      {"module", rec(0x0098, {0xA1, 2, 3, 4, 5, 6, 0x77}), 0, 0xA1, 0x77, 0},
      {"new module, longer record decodes the first seven bytes", rec(0x0099, {0xB1, 2, 3, 4, 5, 6, 0x66, 9, 9}), 0,
       0xB1, 0x66, 0},
      {"info", rec(0x009D, {4, 3, 2, 1}), 0, 0, 0, 0x01020304},
      {"end", rec(0x009E, {1, 0, 0, 0, 0}), 0, 0, 0, 1},
      {"0x009B lies between the kinds and is none of them", rec(0x009B, {1, 2, 3, 4, 5, 6, 7}), -1, 0, 0, 0},
      {"rf status is no event", rec(0x009F, {0, 0, 0, 0}), -1, 0, 0, 0},
      {"module without its address", rec(0x0098, {1, 2, 3}), -1, 0, 0, 0},
      {"info without its value", rec(0x009D, {1, 2}), -1, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RecBuf rb(c.record);
    netcom_rf_event_t ev;
    EXPECT_EQ(netcom_rec_parse_rf_event(&ev, rb.b), c.expected);
    // ev.type is set from the record even when the kind is refused.
    EXPECT_EQ(ev.type, uint32_t(c.record[0] | c.record[1] << 8));
    if (c.expected != 0) continue;
    EXPECT_EQ(ev.mac[0], c.mac0);
    EXPECT_EQ(ev.extra, c.extra);
    EXPECT_EQ(ev.value, c.value);
    // The device side writes the same record back.
    uint8_t again[NETCOM_REC_BUFFER_SIZE];
    // The device-side builder writes the event back and the parser must return an equal struct,
    // checked by memcmp.
    const int n = netcom_rec_build_rf_event(again, sizeof again, &ev);
    ASSERT_GT(n, 0);
    netcom_rf_event_t ev2;
    ASSERT_EQ(netcom_rec_parse_rf_event(&ev2, again), 0);
    EXPECT_EQ(memcmp(&ev, &ev2, sizeof ev), 0);
  }
}

// Each of the six reply forms is a payload length, 23 through 45 bytes; a form carries more fields
// the longer it is, as the checks inside the loop trace.
TEST(RecordParsers, HelloReplyForms) {
  netcom_rec_hello_reply_t in;
  // in is zeroed so that any field a form does not carry is zero on both sides.
  memset(&in, 0, sizeof in);
  memcpy(in.mac_text, "00:11:22:33:44:55", 17);
  in.fw_version = 0x0142;
  in.field_u32 = 0xA1B2C3D4;
  in.field_u8 = 0x11;
  in.field_u8b = 0x22;
  in.product_id = 6;
  for (int i = 0; i < 16; ++i) in.tail[i] = uint8_t(0xC0 + i);
  in.tail_u8 = 0x33;
  in.tail_u16 = 0x4455;

  using HelloParse = int (*)(netcom_rec_hello_reply_t *, const uint8_t *, size_t);
  const struct {
    uint16_t form;
    HelloParse parse;
  } forms[] = {{23, netcom_rec_parse_hello_reply23}, {25, netcom_rec_parse_hello_reply25},
               {26, netcom_rec_parse_hello_reply26}, {42, netcom_rec_parse_hello_reply42},
               {43, netcom_rec_parse_hello_reply43}, {45, netcom_rec_parse_hello_reply45}};
  for (const auto &f : forms) {
    SCOPED_TRACE(f.form);
    uint8_t buf[NETCOM_REC_BUFFER_SIZE];
    // The builder returns 4 plus the form, and the form is the payload length; byte 0 is the
    // type's low byte 0x04.
    ASSERT_EQ(netcom_rec_build_hello_reply(buf, sizeof buf, f.form, &in), 4 + f.form);
    const uint8_t *payload = buf + 4;
    EXPECT_EQ(buf[0], 0x04);
    EXPECT_EQ(memcmp(payload, "00:11:22:33:44:55", 17), 0);
    EXPECT_EQ(payload[17], 0x42) << "the firmware version's low byte is byte 17 in every form";
    netcom_rec_hello_reply_t out;
    ASSERT_EQ(f.parse(&out, payload, f.form), 0);
    EXPECT_EQ(out.length, f.form);
    EXPECT_EQ(out.field_u32, in.field_u32);
    // The 23-byte form keeps only the version's low byte, 0x42; product_id appears from form 26
    // on, the 16-byte tail from 42, and tail_u16 only in form 45.
    EXPECT_EQ(out.fw_version, f.form == 23 ? 0x42 : 0x0142);
    EXPECT_EQ(out.product_id, f.form >= 26 ? 6 : 0);
    EXPECT_EQ(out.tail_u16, f.form == 45 ? 0x4455 : 0);
    if (f.form >= 42) {
      EXPECT_EQ(memcmp(out.tail, in.tail, 16), 0);
    }
    // A length one byte short of the form is refused; the form is at least 23, so the unsigned
    // subtraction cannot wrap.
    EXPECT_EQ(f.parse(&out, payload, f.form - 1u), -1);
    EXPECT_EQ(f.parse(nullptr, payload, f.form), -1);
  }
  uint8_t buf[NETCOM_REC_BUFFER_SIZE];
  // 24 lies between forms 23 and 25: the builder refuses it, and the 25 and 26 parsers refuse a
  // 24-byte payload.
  EXPECT_EQ(netcom_rec_build_hello_reply(buf, sizeof buf, 24, &in), -1) << "no 24-byte form exists";
  netcom_rec_hello_reply_t out;
  const uint8_t payload24[24] = {};
  EXPECT_EQ(netcom_rec_parse_hello_reply25(&out, payload24, 24), -1);
  EXPECT_EQ(netcom_rec_parse_hello_reply26(&out, payload24, 24), -1);
}

// Access point record: the builder writes 48 bytes, type 0x3E and a 44-byte payload, and the
// parser takes the payload and its length; 40 bytes are refused.
TEST(RecordParsers, AccessPointAndIpInfo) {
  wifi_ap_t ap;
  memset(&ap, 0, sizeof ap);
  ap.ssid_len = 4;
  ap.ap_info = 9;
  ap.security = 0x84;
  ap.signal = 70;
  memcpy(ap.ssid, "home", 4);
  // A non-zero byte deep in extra shows that the round trip carries the whole struct, which memcmp
  // then compares.
  ap.extra[7] = 0xEE;
  uint8_t buf[NETCOM_REC_BUFFER_SIZE];
  ASSERT_EQ(netcom_rec_build_wifi_ap(buf, sizeof buf, &ap), 48);
  EXPECT_EQ(buf[0], 0x3E);
  EXPECT_EQ(buf[2], 44);
  wifi_ap_t out;
  ASSERT_EQ(netcom_rec_parse_wifi_ap(&out, buf + 4, 44), 0);
  EXPECT_EQ(memcmp(&out, &ap, sizeof ap), 0);
  EXPECT_EQ(netcom_rec_parse_wifi_ap(&out, buf + 4, 40), -1);
  // Payload byte 0 is ssid_len: 32 is accepted and 33 refused.
  buf[4] = 32;
  EXPECT_EQ(netcom_rec_parse_wifi_ap(&out, buf + 4, 44), 0);
  buf[4] = 33;
  EXPECT_EQ(netcom_rec_parse_wifi_ap(&out, buf + 4, 44), -1) << "ssid_len beyond the 32-byte SSID";

  const netcom_ip_config_t ip = {{10, 0, 0, 2}, {255, 0, 0, 0}, {10, 0, 0, 1}, {1, 1, 1, 1}, {9, 9, 9, 9}};
  // 28 bytes: the header, a 4-byte status and the 20-byte config; parse_ip_info reads from the
  // payload, parse_wifi_ip_status from the whole record.
  ASSERT_EQ(netcom_rec_build_wifi_ip_status(buf, sizeof buf, 3, &ip), 28);
  netcom_rec_ip_info_t info;
  ASSERT_EQ(netcom_rec_parse_ip_info(&info, buf + 4), 0);
  EXPECT_EQ(info.status, 3);
  EXPECT_EQ(memcmp(&info.config, &ip, sizeof ip), 0);
  netcom_rec_ip_status_t whole;
  ASSERT_EQ(netcom_rec_parse_wifi_ip_status(&whole, buf), 0);
  EXPECT_EQ(memcmp(&whole.info.config, &ip, sizeof ip), 0);
  ASSERT_EQ(netcom_rec_build_wifi_status(buf, sizeof buf, -8), 8);
  // The plain wifi status shares type 0x003F, so only the length tells them apart: its 8-byte
  // record is refused here, and its payload reads as -8 with get_i32.
  EXPECT_EQ(netcom_rec_parse_wifi_ip_status(&whole, buf), -1);
  EXPECT_EQ(netcom_rec_get_i32(buf + 4), -8);
}

// What the host builds, the device side reads back field by field.
TEST(DeviceSide, ReadsTheHostsRequests) {
  // Each block below builds a request with the host builder, reads it back with the device-side
  // parser, and where the parser has a rule, breaks it.
  uint8_t b[NETCOM_REC_BUFFER_SIZE];
  const size_t cap = sizeof b;

  // The lambda returns a pointer to a static block, so the pointer stays valid after the call
  // returns.
  ASSERT_GT(netcom_rec_build_wifi_join(b, cap, 1,
                                       [] {
                                         static netcom_join_block_t j = join_block("office", "secret-key", 0x88, 5);
                                         return &j;
                                       }()),
            0);
  netcom_rec_join_t join;
  ASSERT_EQ(netcom_rec_parse_wifi_join(&join, b), 0);
  EXPECT_EQ(join.join.params.security, 0x88u);
  EXPECT_EQ(join.join.params.ap_info, 5u);
  EXPECT_EQ(std::string((const char *)join.join.ssid, join.join.params.ssid_len), "office");
  EXPECT_EQ(std::string((const char *)join.join.key, join.join.params.key_len), "secret-key");
  EXPECT_EQ(join.power_save, 1);
  // Raises the low byte of the length field by one; the join parser wants the length to be exactly
  // the fixed part, the ssid and the key.
  b[2] += 1;  // length no longer matches ssid + key
  EXPECT_EQ(netcom_rec_parse_wifi_join(&join, b), -1);

  netcom_rec_ssid_req_t ssid;
  ASSERT_GT(netcom_rec_build_wifi_scan_ssid(b, cap, (const uint8_t *)"cafe", 4), 0);
  ASSERT_EQ(netcom_rec_parse_wifi_scan_ssid(&ssid, b), 0);
  EXPECT_EQ(std::string((const char *)ssid.ssid, ssid.ssid_len), "cafe");
  // parse_netw_down fills the same struct but checks for its own type, 0x0037, not the scan's
  // 0x0032.
  EXPECT_EQ(netcom_rec_parse_netw_down(&ssid, b), -1) << "type decides";
  // b[4] is the low byte of the ssid count; 5 exceeds the 4 bytes the record carries.
  b[4] = 5;  // count beyond the bytes
  EXPECT_EQ(netcom_rec_parse_wifi_scan_ssid(&ssid, b), -1);

  netcom_rec_item_req_t item;
  // "abc" is odd, so the device sees length 4 with a trailing zero pad.
  ASSERT_GT(netcom_rec_build_item_write(b, cap, 0, 40, (const uint8_t *)"abc", 3), 0);
  ASSERT_EQ(netcom_rec_parse_item_write(&item, b), 0);
  EXPECT_EQ(item.item, 40);
  EXPECT_EQ(Bytes(item.data, item.data + item.length), (Bytes{'a', 'b', 'c', 0}));
  ASSERT_GT(netcom_rec_build_item_delete(b, cap, 255, 12), 0);
  ASSERT_EQ(netcom_rec_parse_item_delete(&item, b), 0);
  EXPECT_EQ(item.index, 255);
  // A delete record is refused by the read parser: only the type differs.
  EXPECT_EQ(netcom_rec_parse_item_read(&item, b), -1);

  netcom_rec_fw_start_t start;
  ASSERT_GT(netcom_rec_build_fw_start(b, cap, 1, 123456), 0);
  ASSERT_EQ(netcom_rec_parse_fw_start(&start, b), 0);
  EXPECT_EQ(start.image_size, 123456u);
  // max_chunk is the shared largest payload, 1008 here because
  // FollowTheLargestPayloadWhenItChanges restored it.
  EXPECT_EQ(start.max_chunk, 1008);

  netcom_rec_data_t data;
  static const uint8_t image[1008] = {1, 2, 3};
  ASSERT_EQ(netcom_rec_build_fw_chunk(b, cap, image, 1008), 1012);
  ASSERT_EQ(netcom_rec_parse_fw_chunk(&data, b), 0);
  EXPECT_EQ(data.length, 1008);
  // The chunk is not copied: data points into b itself, so it is valid only while b holds this
  // record.
  EXPECT_EQ(data.data, b + 4);
  // A refused chunk sets data to null as well as returning -1.
  netcom_rec_put_header(b, 0x0015, 1009);  // more than any record buffer holds
  EXPECT_EQ(netcom_rec_parse_fw_chunk(&data, b), -1);
  EXPECT_EQ(data.data, nullptr);
  ASSERT_GT(netcom_rec_build_fw_url(b, cap, 1, "http://h/fw.bin"), 0);
  ASSERT_EQ(netcom_rec_parse_fw_url(&data, b), 0);
  EXPECT_EQ(std::string((const char *)data.data, data.length), "http://h/fw.bin");

  netcom_rec_wifi_test_t wt;
  // 0x0115 is one of the five start types; the type comes back in the header and each field in its
  // own member.
  ASSERT_GT(netcom_rec_build_wifi_test(b, cap, 0x0115, 2, 7, 6, 12, 1, 1500, 100), 0);
  ASSERT_EQ(netcom_rec_parse_wifi_test(&wt, b), 0);
  EXPECT_EQ(wt.header.type, 0x0115);
  EXPECT_EQ(wt.wifi_rate, 7);
  EXPECT_EQ(wt.channel, 6);
  EXPECT_EQ(wt.power, 12);
  EXPECT_EQ(wt.length, 1500u);
  EXPECT_EQ(wt.nb_frames, 100u);

  netcom_rec_bt_test_t bt;
  // 339 is 0x0153; a tx test record is then refused by the rx parser, which checks for type
  // 0x0141.
  ASSERT_GT(netcom_rec_build_bt_tx_test(b, cap, kMac, 1, 2, 3, 4, 5, 339, 6), 0);
  ASSERT_EQ(netcom_rec_parse_bt_tx_test(&bt, b), 0);
  EXPECT_EQ(bt.packet_length, 339);
  EXPECT_EQ(bt.tx_power, 6);
  EXPECT_EQ(netcom_rec_parse_bt_rx_test(&bt, b), -1);
  ASSERT_GT(netcom_rec_build_bt_rx_test(b, cap, kMac, 1000, 3, 4, 5, 6, 27), 0);
  ASSERT_EQ(netcom_rec_parse_bt_rx_test(&bt, b), 0);
  EXPECT_EQ(bt.report_period, 1000);
  EXPECT_EQ(bt.packet_type, 6);
  EXPECT_EQ(bt.packet_length, 27);

  netcom_rec_bt_carrier_t car;
  ASSERT_GT(netcom_rec_build_bt_carrier_start(b, cap, 2402, 1, 2, 3), 0);
  ASSERT_EQ(netcom_rec_parse_bt_carrier_start(&car, b), 0);
  EXPECT_EQ(car.frequency, 2402);
  EXPECT_EQ(car.tx_power, 3);

  netcom_rec_ble_dtm_t dtm;
  ASSERT_GT(netcom_rec_build_ble_dtm_start(b, cap, 1, 39, 2, 37), 0);
  ASSERT_EQ(netcom_rec_parse_ble_dtm_start(&dtm, b), 0);
  EXPECT_EQ(dtm.frequency, 39);
  EXPECT_EQ(dtm.packet_length, 37);

  netcom_rec_mac_t mac;
  // Decline (0x0094) and accept (0x0091) share the payload, so the accept parser refuses this
  // record by type.
  ASSERT_GT(netcom_rec_build_rf_coupling_decline(b, cap, kMac), 0);
  ASSERT_EQ(netcom_rec_parse_rf_coupling_decline(&mac, b), 0);
  EXPECT_EQ(memcmp(mac.mac, kMac, 6), 0);
  EXPECT_EQ(netcom_rec_parse_rf_coupling_accept(&mac, b), -1);

  netcom_rec_rf_packet_test_t pt;
  ASSERT_GT(netcom_rec_build_rf_packet_test(b, cap, 1, 11), 0);
  ASSERT_EQ(netcom_rec_parse_rf_packet_test(&pt, b), 0);
  EXPECT_EQ(pt.channel, 11);

  netcom_rec_u32_t u32;
  // dhcp and netw check both carry one 32-bit word, so only the type makes the netw check parser
  // refuse this record.
  ASSERT_GT(netcom_rec_build_dhcp(b, cap, 15000), 0);
  ASSERT_EQ(netcom_rec_parse_dhcp(&u32, b), 0);
  EXPECT_EQ(u32.value, 15000u);
  EXPECT_EQ(netcom_rec_parse_netw_check(&u32, b), -1);

  netcom_rec_u16_t u16;
  ASSERT_GT(netcom_rec_build_blob_read(b, cap, 2016), 0);
  ASSERT_EQ(netcom_rec_parse_blob_read(&u16, b), 0);
  EXPECT_EQ(u16.value, 2016);

  netcom_rec_hello_t hello;
  const uint8_t ch[16] = {9, 8, 7};
  ASSERT_GT(netcom_rec_build_hello(b, cap, 1700000000u, ch), 0);
  ASSERT_EQ(netcom_rec_parse_hello(&hello, b), 0);
  EXPECT_EQ(hello.time, 1700000000u);
  EXPECT_EQ(memcmp(hello.challenge, ch, 16), 0);
}

// Device replies: exact bytes, and a capacity one short refused with the first byte untouched; the
// largest record here is 28 bytes, well within the 64-byte buffer.
TEST(DeviceSide, RepliesHaveTheirTypesAndLengths) {
  const ::netcom_ip_config_t ip = {};
  const BuildCase cases[] = {
      {"pong", [](uint8_t *b, size_t c) { return netcom_rec_build_pong(b, c); }, rec(0x0001, {})},
      {"fw status", [](uint8_t *b, size_t c) { return netcom_rec_build_fw_status(b, c, 1); }, rec(0x0014, {1})},
      {"item data", [](uint8_t *b, size_t c) { return netcom_rec_build_item_data(b, c, (const uint8_t *)"xy", 2); },
       rec(0x0021, {'x', 'y'})},
      {"wifi status", [](uint8_t *b, size_t c) { return netcom_rec_build_wifi_status(b, c, -8); },
       rec(0x003F, {0xF8, 0xFF, 0xFF, 0xFF})},
      {"wifi ip status", [&ip](uint8_t *b, size_t c) { return netcom_rec_build_wifi_ip_status(b, c, 0, &ip); },
       rec(0x003F, Bytes(24, 0))},
      {"eth link state", [](uint8_t *b, size_t c) { return netcom_rec_build_eth_link_state(b, c, 1); },
       rec(0x01B1, {1, 0, 0, 0})},
      {"rf status", [](uint8_t *b, size_t c) { return netcom_rec_build_rf_status(b, c, 0); },
       rec(0x009F, {0, 0, 0, 0})},
      {"rf packet result", [](uint8_t *b, size_t c) { return netcom_rec_build_rf_packet_result(b, c, 1, 2, 3); },
       rec(0x013A, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0})},
      {"bt status", [](uint8_t *b, size_t c) { return netcom_rec_build_bt_status(b, c, 0); }, rec(0x0106, {0})},
      {"factory reset done", [](uint8_t *b, size_t c) { return netcom_rec_build_factory_reset_done(b, c, 0); },
       rec(0x01E1, {0, 0, 0, 0})},
  };
  for (const BuildCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build(c.builder), c.expected);
    uint8_t buf[64];
    memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(c.builder(buf, c.expected.size() - 1), -1);
    EXPECT_EQ(buf[0], 0xEE);
  }
  // 0x009B, refused by the event parser, is refused by the event builder too.
  netcom_rf_event_t bad = {0x009B, {}, 0, 0};
  uint8_t buf[16];
  EXPECT_EQ(netcom_rec_build_rf_event(buf, sizeof buf, &bad), -1);
}

TEST(HalfDegreeCode, EncodeAndDecode) {
  const struct {
    float t;
    int code;
  } enc[] = {{20.0f, 40}, {20.5f, 41}, {20.55f, 41},  {20.3f, 255},  {-1.0f, 254},  {-0.5f, 255},
             {0.0f, 0},   {0.5f, 1},   {127.5f, 255}, {-64.0f, 128}, {1.0e30f, 255}};
  for (const auto &c : enc) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(netcom_temp_encode(c.t), c.code);
  }
  // Decoding halves the signed byte: 254 is -2, so -1.0; halves are exact in float, so EXPECT_EQ
  // can compare exactly.
  const struct {
    int code;
    float t;
  } dec[] = {{41, 20.5f}, {40, 20.0f}, {0, 0.0f}, {1, 0.5f}, {254, -1.0f}, {255, -0.5f}, {128, -64.0f}};
  for (const auto &c : dec) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(netcom_temp_decode(uint8_t(c.code)), c.t);
  }
}

// Widths come from a table indexed 0 to 71; 72 and above, and negative numbers, give 0xFFFF.
TEST(ParamWidth, TableAndItsEnd) {
  const struct {
    int n;
    int width;
  } cases[] = {{0, 2},  {1, 1},  {2, 8},  {13, 4}, {17, 0}, {19, 8},      {23, 256},    {35, 1},       {43, 4},
               {51, 8}, {52, 4}, {63, 4}, {64, 5}, {71, 5}, {72, 0xFFFF}, {-1, 0xFFFF}, {5000, 0xFFFF}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(netcom_param_width(c.n), c.width);
  }
}

// Pattern payload byte i is (i + 4) mod 256: 5 bytes are 4 to 8, and in 300 bytes byte 251 is 255
// and byte 252 wraps to 0; 1009 bytes pass the 1008 limit and are refused.
TEST(TestPattern, BuildAndCheck) {
  uint8_t b[NETCOM_REC_BUFFER_SIZE];
  ASSERT_EQ(netcom_rec_build_test_pattern(b, sizeof b, 5), 9);
  EXPECT_EQ(Bytes(b, b + 9), rec(0x00E0, {4, 5, 6, 7, 8}));
  ASSERT_EQ(netcom_rec_build_test_pattern(b, sizeof b, 300), 304);
  EXPECT_EQ(b[4 + 251], 255);
  EXPECT_EQ(b[4 + 252], 0) << "wraps at 256";
  EXPECT_EQ(netcom_rec_build_test_pattern(b, sizeof b, 1009), -1);

  netcom_rec_header_t h;
  // Only the header changes, to type 0x00E1 and length 300, so the payload still holds the
  // pattern.
  netcom_rec_put_header(b, 0x00E1, 300);  // the echo carries the same bytes
  EXPECT_EQ(netcom_rec_parse_test_pattern(&h, b, 300), 0);
  EXPECT_EQ(netcom_rec_parse_test_pattern(&h, b, 299), -1) << "length must be the one requested";
  // One flipped bit in payload byte 100 is enough to refuse, so every byte is checked.
  b[4 + 100] ^= 1;
  EXPECT_EQ(netcom_rec_parse_test_pattern(&h, b, 300), -1);
  netcom_rec_build_test_pattern(b, sizeof b, 4);
  EXPECT_EQ(netcom_rec_parse_test_pattern(&h, b, 4), -1) << "0x00E0 is not the echo";
}

// ---- Table-driven records ----

netcom_rec_value_t num(uint32_t v) { return {v, nullptr, 0}; }
// A byte-field value: num stays 0, and data with its length carries the bytes.
netcom_rec_value_t bytes(const char *s, size_t n) { return {0, reinterpret_cast<const uint8_t *>(s), n}; }
// A value with no data and no number; the table cases pass it for an optional field they leave
// out.
netcom_rec_value_t none() { return {0, nullptr, 0}; }

// Every type with a layout string must parse to a field count of zero or more; the table is not
// empty.
TEST(ExtraRecords, EveryLayoutIsWellFormed) {
  int seen = 0;
  // A 32-bit counter, because a uint16_t could never pass 0xFFFF and the loop would never end.
  for (uint32_t type = 0; type <= 0xFFFF; ++type) {
    const char *layout = netcom_rec_extra_layout(uint16_t(type));
    if (!layout) continue;
    ++seen;
    SCOPED_TRACE(type);
    EXPECT_GE(netcom_rec_layout_fields(layout), 0) << layout;
  }
  EXPECT_GT(seen, 0);
  // Refused: an unknown token, a trailing character after a width, and an optional field followed
  // by a required one; in "z8 u32 ?r8" the z8 token adds no field, so the count is 2.
  EXPECT_EQ(netcom_rec_layout_fields("u8 bogus"), -1);
  EXPECT_EQ(netcom_rec_layout_fields("b6x"), -1);
  EXPECT_EQ(netcom_rec_layout_fields("u8 ?b4 u8"), -1);
  EXPECT_EQ(netcom_rec_layout_fields("z8 u32 ?r8"), 2);
}

// Traced: an odd data field gets one zero pad byte, a six-byte block is written reversed, a
// left-out optional tail adds nothing, text gets a closing NUL and may hold at most 16 characters
// with no inner NUL, and a wrong value count, a parser-only type or an unknown type is refused.
TEST(ExtraRecords, GenericBuilder) {
  const struct {
    const char *name;
    uint16_t type;
    std::vector<netcom_rec_value_t> values;
    Bytes expected;  // empty = refused
  } cases[] = {
      {"empty", 0x0006, {}, rec(0x0006, {})},
      {"u8", 0x0010, {num(7)}, rec(0x0010, {7})},
      {"u8 out of range", 0x0010, {num(256)}, {}},
      {"data padded to even", 0x0028, {num(1), bytes("abc", 3)}, rec(0x0028, {1, 'a', 'b', 'c', 0})},
      {"even data stays", 0x0029, {num(1), bytes("ab", 2)}, rec(0x0029, {1, 'a', 'b'})},
      {"address in reverse order", 0x0107, {bytes("\x01\x02\x03\x04\x05\x06", 6)}, rec(0x0107, {6, 5, 4, 3, 2, 1})},
      {"block of the wrong size", 0x0107, {bytes("\x01\x02", 2)}, {}},
      {"optional tail left out", 0x00F1, {num(0x01020304), none()}, rec(0x00F1, {4, 3, 2, 1})},
      {"optional tail given", 0x00F1, {num(1), bytes("wxyz", 4)}, rec(0x00F1, {1, 0, 0, 0, 'w', 'x', 'y', 'z'})},
      {"optional id absent", 0x02F0, {none()}, rec(0x02F0, {})},
      {"optional id reversed", 0x02F0, {bytes("12345678", 8)}, rec(0x02F0, {'8', '7', '6', '5', '4', '3', '2', '1'})},
      {"zero byte and non-zero byte", 0x0096, {num(5)}, rec(0x0096, {0, 5})},
      {"non-zero byte given 0", 0x0096, {num(0)}, {}},
      {"text", 0x0151, {bytes("abc", 3)}, rec(0x0151, {'a', 'b', 'c', 0})},
      {"text of 17 characters", 0x0151, {bytes("abcdefghijklmnopq", 17)}, {}},
      {"text with an inner NUL", 0x0151, {bytes("a\0c", 3)}, {}},
      {"counted bytes",
       0x0296,
       {num(1), num(2), num(3), bytes("xy", 2)},
       rec(0x0296, {1, 2, 0, 0, 0, 3, 0, 0, 0, 0, 2, 'x', 'y'})},
      {"counted bytes past 34", 0x0296, {num(1), num(2), num(3), bytes(std::string(35, 'z').c_str(), 35)}, {}},
      {"mixed layout",
       0x0128,
       {bytes("MACMAC", 6), num(1), num(2), num(3), num(4), num(5)},
       rec(0x0128, {'M', 'A', 'C', 'M', 'A', 'C', 1, 0, 2, 0, 3, 0, 0, 0, 4, 0, 5})},
      {"too few values", 0x0120, {num(1), num(2)}, {}},
      {"too many values", 0x0010, {num(1), num(2)}, {}},
      {"type with a parser only", 0x00F3, {num(1), num(2), none()}, {}},
      {"type outside the table", 0x0777, {}, {}},
      {"data limit of the whole record", 0x0200, {bytes(std::string(1009, 'd').c_str(), 1009)}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Eight bytes more than a record buffer, so only the builder's own limits refuse; a refusal
    // must leave byte 0 at 0xEE.
    uint8_t buf[NETCOM_REC_BUFFER_SIZE + 8];
    memset(buf, 0xEE, sizeof buf);
    const int n = netcom_rec_build_extra(buf, sizeof buf, c.type, c.values.data(), c.values.size());
    if (c.expected.empty()) {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(buf[0], 0xEE);
      continue;
    }
    ASSERT_EQ(n, int(c.expected.size()));
    EXPECT_EQ(Bytes(buf, buf + n), c.expected);
    // The table builder keeps the exact-capacity rule too: one byte short is refused.
    EXPECT_EQ(netcom_rec_build_extra(buf, c.expected.size() - 1, c.type, c.values.data(), c.values.size()), -1);
  }
}

// The count is 0 on refusal; first is the first field's number, or its length when it holds bytes.
// 0x020F takes a 1-byte or a 33-byte payload and refuses 17, and text must end with its NUL, with
// nothing after it.
TEST(ExtraRecords, GenericParser) {
  const struct {
    const char *name;
    Bytes record;
    int expected;
    unsigned count;
    uint32_t first;  // num of the first field, or len when it holds bytes
  } cases[] = {
      {"zero then non-zero", rec(0x0096, {0, 5}), 0, 1, 5},
      {"first byte must be zero", rec(0x0096, {1, 5}), -1, 0, 0},
      {"second byte must not be zero", rec(0x0096, {0, 0}), -1, 0, 0},
      {"short form", rec(0x020F, {7}), 0, 2, 7},
      {"long form", rec(0x020F, Bytes(33, 1)), 0, 2, 1},
      {"neither form", rec(0x020F, Bytes(17, 1)), -1, 0, 0},
      {"text", rec(0x0151, {'h', 'i', 0}), 0, 1, 2},
      {"text of 16 characters",
       rec(0x0151, Bytes{'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 0}), 0, 1, 16},
      {"text of 17 characters", rec(0x0151, Bytes(17, 'a')), -1, 0, 0},
      {"text with bytes after the NUL", rec(0x0151, {'h', 0, 'x'}), -1, 0, 0},
      {"up to 12 bytes", rec(0x00E3, Bytes(12, 0)), 0, 1, 12},
      {"13 bytes", rec(0x00E3, Bytes(13, 0)), -1, 0, 0},
      {"word then words", rec(0x0123, Bytes(12, 0)), 0, 2, 0},
      {"words cut short", rec(0x0123, Bytes(10, 0)), -1, 0, 0},
      {"three words", rec(0x0125, Bytes(12, 1)), 0, 3, 0x01010101},
      {"three words, one byte more", rec(0x0125, Bytes(13, 1)), -1, 0, 0},
      {"head and data", rec(0x0210, Bytes(15, 2)), 0, 2, 15},
      {"head cut short", rec(0x0210, Bytes(14, 2)), -1, 0, 0},
      {"type check only", rec(0x0012, {1, 2, 3}), 0, 1, 3},
      {"empty", rec(0x00A9, {}), 0, 0, 0},
      {"empty with a byte", rec(0x00A9, {1}), -1, 0, 0},
      {"u8 u16 u16", rec(0x0082, {9, 1, 0, 2, 0}), 0, 3, 9},
      {"type with a builder only", rec(0x0010, {1}), -1, 0, 0},
      {"type outside the table", rec(0x0777, {}), -1, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RecBuf rb(c.record);
    netcom_rec_fields_t out;
    // The header's type is filled in even for refused records.
    EXPECT_EQ(netcom_rec_parse_extra(&out, rb.b), c.expected);
    EXPECT_EQ(out.header.type, c.record[0] | c.record[1] << 8);
    EXPECT_EQ(out.count, c.count);
    if (c.expected == 0 && c.count) {
      EXPECT_EQ(out.field[0].data ? uint32_t(out.field[0].len) : out.field[0].num, c.first);
    }
  }
  // Field pointers refer to the record's own bytes.
  RecBuf rb(rec(0x0061, {1,   0,   0,   0,   'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a',
                         'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'x', 'y'}));
  // In the 0x0061 record a 4-byte word comes first, then 17 bytes at rb.b + 8, then the last 2 at
  // rb.b + 25 = 8 + 17: fields point into the record, so they are valid only while it is.
  netcom_rec_fields_t out;
  ASSERT_EQ(netcom_rec_parse_extra(&out, rb.b), 0);
  ASSERT_EQ(out.count, 3u);
  EXPECT_EQ(out.field[1].data, rb.b + 8);
  EXPECT_EQ(out.field[2].len, 2u);
  EXPECT_EQ(out.field[2].data, rb.b + 25);
}

// Forms 23, 24 and 28 are payload lengths, giving records of 27, 28 and 32 bytes; 25 is refused.
// The 17-byte id comes first, mode is at payload 17, and the temperature code is the last byte:
// 21.5 * 2 = 43.
TEST(ExtraRecords, ThermostatRecordsCarryTheTemperatureCode) {
  netcom_rec_thermo_setpoint_t s;
  memset(&s, 0, sizeof s);
  memcpy(s.module_id, "AA:BB:CC:DD:EE:FF", 17);
  s.mode = 3;
  s.value = 0x44;
  s.word_a = 0x01020304;
  s.word_b = 0x05060708;
  s.temperature = 21.5f;
  uint8_t b[NETCOM_REC_BUFFER_SIZE];
  const struct {
    uint8_t form;
    int size;
  } forms[] = {{23, 27}, {24, 28}, {28, 32}, {25, -1}};
  for (const auto &f : forms) {
    SCOPED_TRACE(f.form);
    s.form = f.form;
    ASSERT_EQ(netcom_rec_build_thermo_setpoint(b, sizeof b, &s), f.size);
    if (f.size < 0) continue;
    EXPECT_EQ(b[0] | b[1] << 8, 0x0173);
    EXPECT_EQ(b[4 + 17], 3);
    EXPECT_EQ(b[f.size - 1], 43) << "21.5 degrees is code 43, the last byte";
  }
  // In the 28-byte form value is at payload 18 and word_b begins at payload 23, low byte first.
  EXPECT_EQ(b[4 + 18], 0x44);  // still the 28-byte form: the refused one wrote nothing
  EXPECT_EQ(b[4 + 23], 0x08);
  // Mode 10 is refused while the form stays valid.
  s.mode = 10;
  EXPECT_EQ(netcom_rec_build_thermo_setpoint(b, sizeof b, &s), -1);

  // Payload traced: a zero byte, 1 as a word, 2 as a byte, 3 and 4 as words, then -1.0 as code
  // 254.
  ASSERT_EQ(netcom_rec_build_thermo_x0240(b, sizeof b, 1, 2, 3, 4, -1.0f), 19);
  EXPECT_EQ(Bytes(b, b + 19), rec(0x0240, {0, 1, 0, 0, 0, 2, 3, 0, 0, 0, 4, 0, 0, 0, 254}));
}

// Each block exercises a record whose shape a single layout string does not cover.
TEST(ExtraRecords, SpecialShapes) {
  uint8_t b[NETCOM_REC_BUFFER_SIZE];

  // Device data: the length selects the layout, any other length is refused.
  uint8_t block[648];
  for (size_t i = 0; i < sizeof block; ++i) block[i] = uint8_t(i);
  netcom_rec_device_data_t dd;
  // Only these ten lengths are accepted, each round-tripping byte for byte; 45 is refused by the
  // builder and, set by hand in a header of type 0x0007, by the parser.
  for (uint16_t len : {44, 95, 119, 135, 136, 217, 228, 232, 236, 648}) {
    SCOPED_TRACE(len);
    ASSERT_EQ(netcom_rec_build_device_data(b, sizeof b, block, len), 4 + len);
    ASSERT_EQ(netcom_rec_parse_device_data(&dd, b), 0);
    EXPECT_EQ(memcmp(dd.data, block, len), 0);
  }
  EXPECT_EQ(netcom_rec_build_device_data(b, sizeof b, block, 45), -1);
  netcom_rec_put_header(b, 0x0007, 45);
  EXPECT_EQ(netcom_rec_parse_device_data(&dd, b), -1);

  // 0x0223: selector forms, the rest zero.
  const uint8_t tail[2] = {0xEE, 0xFF};
  // Selector 2 fills two bytes of selector, the six address bytes and the two tail bytes; the
  // other 8 of the 18 payload bytes stay zero.
  ASSERT_EQ(netcom_rec_build_x0223(b, sizeof b, 2, kMac, tail), 22);
  EXPECT_EQ(Bytes(b + 4, b + 22),
            (Bytes{2, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xEE, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Selector 1 takes no address and no tail: everything after the selector is zero.
  ASSERT_EQ(netcom_rec_build_x0223(b, sizeof b, 1, nullptr, nullptr), 22);
  EXPECT_EQ(Bytes(b + 4, b + 22), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(netcom_rec_build_x0223(b, sizeof b, 3, kMac, tail), -1);

  // 0x0231 from host words, read back by the generic parser.
  const uint32_t words[3] = {1, 0x01020304, 0xFFFFFFFF};
  // Three words give a 12-byte payload, each word little-endian, so 0x01020304 lands at b+8 as 04
  // 03 02 01; the generic parser sees one 12-byte field.
  ASSERT_EQ(netcom_rec_build_x0231(b, sizeof b, words, 3), 16);
  EXPECT_EQ(Bytes(b + 8, b + 12), (Bytes{4, 3, 2, 1}));
  netcom_rec_fields_t f;
  ASSERT_EQ(netcom_rec_parse_extra(&f, b), 0);
  EXPECT_EQ(f.field[0].len, 12u);
  // 253 words need 1012 payload bytes, more than the 1008 limit.
  EXPECT_EQ(netcom_rec_build_x0231(b, sizeof b, words, 253), -1);

  // 0x0232 list round trip, then a list whose last text runs past the payload.
  const netcom_rec_list_entry_t entries[] = {
      {1, 2, (const uint8_t *)"one", 3}, {3, 4, nullptr, 0}, {5, 6, (const uint8_t *)"three", 5}};
  // Six fixed bytes per entry plus the texts' lengths, 3 + 0 + 5: 4 + 18 + 8 = 30.
  const int n = netcom_rec_build_x0232(b, sizeof b, entries, 3);
  ASSERT_EQ(n, 4 + 6 * 3 + 8);
  static netcom_rec_list_t list;
  ASSERT_EQ(netcom_rec_parse_x0232(&list, b), 0);
  ASSERT_EQ(list.count, 3u);
  EXPECT_EQ(list.entry[2].b, 6);
  EXPECT_EQ(std::string((const char *)list.entry[2].text, list.entry[2].text_len), "three");
  // With the length cut by one the last text runs past the payload: the list is refused and its
  // count reset to 0.
  netcom_rec_put_header(b, 0x0232, uint16_t(n - 4 - 1));
  EXPECT_EQ(netcom_rec_parse_x0232(&list, b), -1);
  EXPECT_EQ(list.count, 0u);

  // 0x02F1: count and 14-byte entries with reversed ids; the length must match.
  const Bytes one = {1, 2, 3, 4, 5, 6, 7, 8, 0x10, 0, 0x20, 0, 0x30, 0};
  // Count 2 as a little-endian word, then two 14-byte entries: an 8-byte id, read back reversed,
  // and three 16-bit values 0x10, 0x20, 0x30.
  Bytes payload = {2, 0, 0, 0};
  payload.insert(payload.end(), one.begin(), one.end());
  payload.insert(payload.end(), one.begin(), one.end());
  RecBuf ids(rec(0x02F1, payload));
  static netcom_rec_id_list_t idl;
  ASSERT_EQ(netcom_rec_parse_x02f1(&idl, ids.b), 0);
  ASSERT_EQ(idl.count, 2u);
  EXPECT_EQ(Bytes(idl.entry[1].id, idl.entry[1].id + 8), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(idl.entry[1].v[2], 0x30);
  const struct {
    const char *name;
    uint32_t count;
  } bad[] = {
      {"count too small", 1}, {"count too large", 3}, {"count whose 14 x count + 4 wraps to the length", 0x80000002}};
  for (const auto &c : bad) {
    SCOPED_TRACE(c.name);
    // Each count must make 4 + 14 * count equal the 32-byte payload; 0x80000002 * 14 is 7 * 2^32 +
    // 28, so in 32 bits it gives 28 + 4 = 32, yet it is still refused.
    netcom_rec_store_u32(ids.b + 4, c.count);
    EXPECT_EQ(netcom_rec_parse_x02f1(&idl, ids.b), -1);
  }
}

}  // namespace
