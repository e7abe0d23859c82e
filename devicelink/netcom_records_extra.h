// Records of the device protocol that this program never exchanges, kept so that the
// codec covers the whole protocol. Most are described by a layout in one table and
// built and parsed by one generic pair; the few with a special shape have their own
// functions below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netcom_records.h"

// ---- Half-degree temperature code and the parameter width table ----

// 2 x degrees, or 255 when t is not a whole or half degree (tenths are truncated
// first, so 20.55 counts as 20.5).
uint8_t netcom_temp_encode(float t);
float netcom_temp_decode(uint8_t c);
// Byte width of device parameter n (0..71); 0xFFFF for any other index.
uint16_t netcom_param_width(int n);

// ---- Table-driven records ----
//
// A layout is a list of space-separated fields, in payload order:
//   u8 u16 u32   little-endian integer (value.num, refused when it does not fit)
//   z8           a zero byte (takes no value; the parser insists on 0)
//   nz8          a non-zero uint8
//   bN           N bytes copied (value.data, value.len == N)
//   rN           N bytes in reverse order
//   data[N]      the rest of the payload, at most N bytes when N is given
//   even         the rest, zero-padded to an even length
//   u32s         the rest as little-endian uint32 words, given as bytes (len % 4 == 0)
//   textN        NUL-terminated text of at most N characters (value.len = characters)
//   count8:N     uint8 n (at most N), then n bytes
//   any          the parser takes any payload; nothing is built
// A field prefixed with '?' is optional and may only stand at the end: the builder
// leaves it out when value.data is absent, the parser when the payload ends before it.
// Every field but z8 takes one value and yields one.

struct netcom_rec_value_t {
  uint32_t num;
  const uint8_t *data;  // parser: inside the record
  size_t len;
};

enum { NETCOM_REC_FIELDS_MAX = 8 };

struct netcom_rec_fields_t {
  netcom_rec_header_t header;
  unsigned count;
  netcom_rec_value_t field[NETCOM_REC_FIELDS_MAX];
};

// The layout of a table-driven record, or nullptr for a type outside the table.
const char *netcom_rec_extra_layout(uint16_t type);
// Number of values a layout takes (and a parse yields), or -1 when it is malformed.
int netcom_rec_layout_fields(const char *layout);
// -1 also for a type that the table gives no builder, or a wrong number of values.
int netcom_rec_build_extra(uint8_t *buffer, size_t capacity, uint16_t type, const netcom_rec_value_t *values,
                           size_t count);
// -1 also for a type that the table gives no parser, or a payload that does not
// fill the layout exactly.
int netcom_rec_parse_extra(netcom_rec_fields_t *out, const uint8_t *record);

// ---- Records with a shape of their own ----

// 0x0007: a device-data block whose length selects its layout; copied whole.
enum { NETCOM_DEVICE_DATA_MAX = 648 };
struct netcom_rec_device_data_t {
  netcom_rec_header_t header;
  uint16_t length;
  uint8_t data[NETCOM_DEVICE_DATA_MAX];
};
int netcom_rec_build_device_data(uint8_t *buffer, size_t capacity, const uint8_t *block, uint16_t length);
int netcom_rec_parse_device_data(netcom_rec_device_data_t *out, const uint8_t *record);

// 0x0173 in its three lengths. form 23: module id, mode, word_a, temperature;
// form 24 adds value after the mode; form 28 adds word_b after word_a. -1 for a
// mode above 9 or another form.
struct netcom_rec_thermo_setpoint_t {
  uint8_t form;
  uint8_t module_id[17];  // text, not terminated
  uint8_t mode;
  uint8_t value;
  uint32_t word_a;
  uint32_t word_b;
  float temperature;
};
int netcom_rec_build_thermo_setpoint(uint8_t *buffer, size_t capacity, const netcom_rec_thermo_setpoint_t *s);
// 0x0240: z8, u32, u8, u32, u32, temperature code.
int netcom_rec_build_thermo_x0240(uint8_t *buffer, size_t capacity, uint32_t a, uint8_t b, uint32_t c, uint32_t d,
                                  float temperature);

// 0x00E0 with n pattern bytes; byte k is (k + 4) mod 256.
int netcom_rec_build_test_pattern(uint8_t *buffer, size_t capacity, uint16_t n);
// 0x00E1 whose length is `requested` and whose payload is that pattern.
int netcom_rec_parse_test_pattern(netcom_rec_header_t *out, const uint8_t *record, uint16_t requested);

// 0x0223, 18 bytes: selector 1 (rest zero), or selector 2 with a MAC and two bytes.
int netcom_rec_build_x0223(uint8_t *buffer, size_t capacity, uint16_t selector, const uint8_t mac[6],
                           const uint8_t tail[2]);

// 0x0231 from host-order words.
int netcom_rec_build_x0231(uint8_t *buffer, size_t capacity, const uint32_t *words, size_t count);

// 0x0232: a list of {u16 a, u16 b, u16 text length, text}.
enum { NETCOM_REC_LIST_MAX = 168 };  // 1008 / 6, the most entries of empty text
struct netcom_rec_list_entry_t {
  uint16_t a;
  uint16_t b;
  const uint8_t *text;  // parser: inside the record
  uint16_t text_len;
};
struct netcom_rec_list_t {
  netcom_rec_header_t header;
  size_t count;
  netcom_rec_list_entry_t entry[NETCOM_REC_LIST_MAX];
};
int netcom_rec_build_x0232(uint8_t *buffer, size_t capacity, const netcom_rec_list_entry_t *entries, size_t count);
int netcom_rec_parse_x0232(netcom_rec_list_t *out, const uint8_t *record);

// 0x02F1: uint32 count, then count entries of an 8-byte id (sent in reverse byte
// order, given here in natural order) and three uint16; length 14 x count + 4.
enum { NETCOM_REC_ID_LIST_MAX = (1008 - 4) / 14 };
struct netcom_rec_id_entry_t {
  uint8_t id[8];
  uint16_t v[3];
};
struct netcom_rec_id_list_t {
  netcom_rec_header_t header;
  uint32_t count;
  netcom_rec_id_entry_t entry[NETCOM_REC_ID_LIST_MAX];
};
int netcom_rec_parse_x02f1(netcom_rec_id_list_t *out, const uint8_t *record);
