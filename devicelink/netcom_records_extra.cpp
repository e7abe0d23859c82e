// Records this program never exchanges: one layout table with a generic builder and
// parser, and the handful of records whose shape a layout cannot say.
#include "netcom_records_extra.h"
#include "netcom_records_impl.h"

#include <cstring>

// ---- Half-degree temperature code and the parameter width table ----

uint8_t netcom_temp_encode(float t) {
  // Far outside any temperature (or NaN): no code, and no overflowing conversion.
  if (!(t > -1.0e6f && t < 1.0e6f)) return 255;
  // Scaling to tenths and truncating turns a whole or half degree into a multiple of 5. For
  // example, 20.5 becomes 205 and 20.55 also becomes 205.
  const float tenths = t * 10.0f;
  const int b = static_cast<int>(tenths);  // truncates toward zero
  // C++ integer division truncates toward zero, so q is the whole-degree part and r is the tenths
  // digit, carrying the sign of b.
  const int q = b / 10;
  const int r = b - 10 * q;  // sign of b
  // Only a tenths digit of 0 or 5 is accepted. For example, 20.7 gives r = 7 and so code 255.
  if (r != 0 && r != 5) return 255;
  // The code is doubled degrees plus one for a half. For example, 20.5 gives q = 20, r = 5, r & 1
  // = 1, so the code is 41.
  return static_cast<uint8_t>(2 * q + (r & 1));
}

float netcom_temp_decode(uint8_t c) {
  // The code is read as a signed byte, so codes 128..254 decode to values below zero.
  const int s = static_cast<int8_t>(c);
  // s - (s & 1) is even, so the division is exact. For example, c = 41 gives (41 - 1) / 2 = 20,
  // and the low bit adds 0.5, so the result is 20.5.
  const int half = (s - (s & 1)) / 2;  // arithmetic shift right by one
  return static_cast<float>(half) + ((c & 1) ? 0.5f : 0.0f);
}

namespace {

// Widths are indexed by parameter number, 0..71. The trailing 0xFFFF is the end mark and is never
// returned for a valid index.
const uint16_t kParamWidth[] = {
    2,      1, 8, 2, 2, 2, 2, 1, 1, 1, 1, 1, 2, 4, 4, 2, 2, 0, 2, 8, 4, 1, 2, 256, 1, 1, 4, 4, 4, 4, 8, 2,
    2,      2, 2, 1, 2, 2, 2, 2, 2, 2, 2, 4, 1, 1, 1, 1, 4, 1, 1, 8, 4, 4, 4, 4,   4, 4, 4, 4, 4, 4, 4, 4,  // 52..63
    5,      5, 5, 5, 5, 5, 5, 5,                                                                            // 64..71
    0xFFFF,
};
// The assertion stops the build if an entry is added or dropped, so the index range checked below
// stays tied to the table.
static_assert(sizeof kParamWidth / sizeof kParamWidth[0] == 73, "72 widths and the end mark");

}  // namespace

uint16_t netcom_param_width(int n) {
  // An out-of-range index returns the same 0xFFFF as the end mark. An in-range entry can be 0, as
  // at index 17, so 0 and 0xFFFF mean different things.
  if (n < 0 || n >= 72) return 0xFFFF;
  return kParamWidth[n];
}

// ---- Layout table ----

namespace {

// The values are bits tested with &, and BOTH is CAN_BUILD | CAN_PARSE.
enum { CAN_BUILD = 1, CAN_PARSE = 2, BOTH = 3 };

struct extra_rec_t {
  uint16_t type;
  uint8_t ops;
  const char *layout;
};

// There is one entry per record type, searched linearly. An empty layout means an empty payload:
// it builds from zero values and parses only a zero-length payload. An "any" entry can only be
// parsed, because put_layout refuses it.
const extra_rec_t kExtra[] = {
    {0x0006, CAN_BUILD, ""},
    {0x0008, CAN_BUILD, ""},
    {0x0009, CAN_BUILD, ""},
    {0x0010, CAN_BUILD, "u8"},
    {0x0011, CAN_BUILD, ""},
    {0x0012, CAN_PARSE, "any"},
    {0x0028, CAN_BUILD, "u8 even"},
    {0x0029, CAN_BUILD, "u8 even"},
    {0x003D, CAN_BUILD, "b130"},
    {0x0060, CAN_BUILD, ""},
    {0x0061, BOTH, "u32 b17 data"},
    {0x0062, CAN_BUILD, ""},
    {0x0064, CAN_BUILD, ""},
    {0x0065, BOTH, "b27"},
    {0x0067, CAN_BUILD, "b22"},
    {0x0068, CAN_BUILD, "u32 data"},
    {0x0082, CAN_PARSE, "u8 u16 u16"},
    {0x0095, CAN_BUILD, "b6"},
    {0x0096, BOTH, "z8 nz8"},
    {0x00A0, CAN_BUILD, ""},
    {0x00A1, CAN_BUILD, ""},
    {0x00A3, CAN_BUILD, "b6"},
    {0x00A4, CAN_BUILD, "b6"},
    {0x00A9, CAN_PARSE, ""},
    {0x00C1, CAN_PARSE, "u32"},
    {0x00E2, CAN_BUILD, "u32"},
    {0x00E3, CAN_PARSE, "data12"},
    {0x00F0, CAN_BUILD, "u32 u32 data"},
    {0x00F1, CAN_BUILD, "u32 ?b4"},
    {0x00F2, CAN_BUILD, "u32 ?b4"},
    {0x00F3, CAN_PARSE, "u32 u32 data"},
    {0x00F4, CAN_PARSE, "u32"},
    {0x0101, CAN_BUILD, ""},
    {0x0102, CAN_BUILD, ""},
    {0x0103, CAN_BUILD, ""},
    {0x0104, CAN_PARSE, "u8"},
    {0x0107, CAN_BUILD, "r6"},
    {0x0120, CAN_BUILD, "u16 u16 u8"},
    {0x0121, CAN_PARSE, "u16 u16"},
    {0x0123, CAN_PARSE, "u32 u32s"},
    {0x0124, CAN_BUILD, "u8"},
    {0x0125, CAN_PARSE, "u32 u32 u32"},
    {0x0128, CAN_BUILD, "b6 u16 u16 u32 u16 u8"},
    {0x0150, CAN_BUILD, ""},
    {0x0151, BOTH, "text16"},
    {0x0160, CAN_BUILD, "u32"},
    {0x0170, CAN_BUILD, ""},
    {0x0171, CAN_BUILD, "u32 u16"},
    {0x0172, CAN_BUILD, ""},
    {0x0174, CAN_BUILD, ""},
    {0x0177, CAN_BUILD, "u16"},
    {0x0178, BOTH, "u32"},
    {0x01A2, CAN_BUILD, "data"},
    {0x01A3, CAN_BUILD, "u16 u16"},
    {0x01E2, CAN_BUILD, ""},
    {0x01E3, CAN_PARSE, "u32"},
    {0x0200, CAN_BUILD, "data"},
    {0x0201, CAN_BUILD, "u8 data"},
    {0x0202, CAN_BUILD, "data"},
    {0x020A, CAN_BUILD, "z8"},
    {0x020B, CAN_PARSE, "b16"},
    {0x020C, CAN_BUILD, "b16 b64"},
    {0x020D, CAN_PARSE, "u8"},
    {0x020E, CAN_BUILD, "z8 b16"},
    {0x020F, CAN_PARSE, "u8 ?b32"},
    {0x0210, CAN_PARSE, "b15 data"},
    {0x0224, CAN_BUILD, ""},
    {0x0230, CAN_BUILD, ""},
    {0x0231, BOTH, "u32s"},
    {0x0233, CAN_BUILD, ""},
    {0x0240, CAN_BUILD, "z8 u32 u8 u32 u32 u8"},
    {0x0242, CAN_BUILD, "z8 u8 u32 u32"},
    {0x0295, CAN_BUILD, ""},
    {0x0296, CAN_BUILD, "u8 u32 u32 z8 count8:34"},
    {0x0297, CAN_BUILD, "u8"},
    {0x02F0, CAN_BUILD, "?r8"},
    {0x0400, CAN_BUILD, ""},
    {0x0401, CAN_BUILD, "data"},
    {0x0402, CAN_BUILD, "data"},
    {0x0404, CAN_BUILD, "u32"},
};

// Returns the first entry whose type matches, or nullptr when none does.
const extra_rec_t *find_extra(uint16_t type) {
  for (const extra_rec_t &e : kExtra)
    if (e.type == type) return &e;
  return nullptr;
}

enum field_kind_t { F_U8, F_U16, F_U32, F_Z8, F_NZ8, F_BYTES, F_REV, F_DATA, F_EVEN, F_U32S, F_TEXT, F_COUNT8, F_ANY };

struct field_t {
  field_kind_t kind;
  // For bN and rN, n is the exact byte count. For textN and count8:N it is the upper limit, and
  // for data it is the limit, with 0 meaning none.
  size_t n;  // size, or limit (0 = none) of the variable fields
  bool optional;
};

// Reads the next field of a layout: 1, or 0 at its end, or -1 for a field that
// does not exist.
int next_field(const char *&s, field_t &f) {
  while (*s == ' ') ++s;
  // At the end of the layout, f is left unchanged and 0 is returned.
  if (!*s) return 0;
  f.optional = (*s == '?');
  if (f.optional) ++s;
  // Names are matched as prefixes in this order, so "u32s" must come before "u32". Otherwise
  // "u32s" would match "u32", stop at the 's' and be refused.
  static const struct {
    const char *name;
    field_kind_t kind;
  } kNames[] = {{"u32s", F_U32S}, {"u32", F_U32},        {"u16", F_U16},   {"u8", F_U8},     {"nz8", F_NZ8},
                {"z8", F_Z8},     {"count8:", F_COUNT8}, {"data", F_DATA}, {"even", F_EVEN}, {"text", F_TEXT},
                {"any", F_ANY},   {"b", F_BYTES},        {"r", F_REV}};
  for (const auto &k : kNames) {
    const size_t len = strlen(k.name);
    if (strncmp(s, k.name, len) != 0) continue;
    s += len;
    f.kind = k.kind;
    f.n = 0;
    while (*s >= '0' && *s <= '9') f.n = f.n * 10 + static_cast<size_t>(*s++ - '0');
    // A field must end at a space or at the end of the layout, so "u32x" is malformed.
    return (*s == ' ' || *s == 0) ? 1 : -1;
  }
  return -1;
}

// Only fields with a fixed size report a width. The variable kinds report 0, and their callers
// advance pos themselves.
size_t fixed_width(const field_t &f) {
  switch (f.kind) {
    case F_U8:
    case F_Z8:
    case F_NZ8:
      return 1;
    case F_U16:
      return 2;
    case F_U32:
      return 4;
    case F_BYTES:
    case F_REV:
      return f.n;
    default:
      return 0;
  }
}

// Measures (out absent) or writes the payload of a layout from its values.
// Returns the payload length, or -1 when a value does not fit its field.
long put_layout(const char *layout, const netcom_rec_value_t *values, size_t count, uint8_t *out) {
  // pos is the payload offset so far, and i is the index of the next unused value.
  size_t pos = 0, i = 0;
  field_t f;
  int more;
  while ((more = next_field(layout, f)) > 0) {
    // "any" has no defined shape to write, so a layout containing it can never be built.
    if (f.kind == F_ANY) return -1;
    // z8 writes a zero byte without taking a value, which is why the value count excludes z8.
    if (f.kind == F_Z8) {
      if (out) out[pos] = 0;
      pos += 1;
      continue;
    }
    // Running out of values before the fields end fails the build.
    if (i >= count) return -1;
    const netcom_rec_value_t &v = values[i++];
    if (f.optional && !v.data) continue;  // always the last field
    // A nonzero length with no bytes behind it is refused before any copy.
    if (v.len && !v.data) return -1;
    uint8_t *p = out ? out + pos : nullptr;
    switch (f.kind) {
      case F_U8:
      case F_NZ8:
        // The value must fit a byte, and nz8 also refuses 0.
        if (v.num > 0xFF || (f.kind == F_NZ8 && v.num == 0)) return -1;
        if (p) p[0] = static_cast<uint8_t>(v.num);
        break;
      case F_U16:
        if (v.num > 0xFFFF) return -1;
        if (p) netcom_rec_store_u16(p, static_cast<uint16_t>(v.num));
        break;
      case F_U32:
        // num is 32 bits, so a u32 always fits and needs no range check.
        if (p) netcom_rec_store_u32(p, v.num);
        break;
      case F_BYTES:
      case F_REV:
        // The length must match exactly. For example, b6 needs len == 6.
        if (!v.data || v.len != f.n) return -1;
        if (p) {
          // rN writes the bytes backwards. For example, {1,2,3} in r3 is written as 3,2,1.
          for (size_t k = 0; k < f.n; ++k) p[k] = f.kind == F_REV ? v.data[f.n - 1 - k] : v.data[k];
        }
        break;
      case F_DATA:
      case F_EVEN:
      case F_U32S:
        // The per-field limit is checked when present, and every payload is capped by
        // netcom_rec_max_payload.
        if ((f.n && v.len > f.n) || v.len > netcom_rec_max_payload) return -1;
        if (f.kind == F_U32S && v.len % 4) return -1;
        if (p && v.len) memcpy(p, v.data, v.len);
        // An odd length gets one zero pad byte. For example, 5 bytes occupy 6.
        if (f.kind == F_EVEN && (v.len & 1)) {
          if (p) p[v.len] = 0;
          pos += 1;
        }
        pos += v.len;
        // continue skips the fixed-width advance below, because pos has already moved by the real
        // length.
        continue;
      case F_TEXT:
        // An inner NUL would end the text early for whoever reads it.
        if (v.len > f.n || (v.len && memchr(v.data, 0, v.len))) return -1;
        if (p) {
          if (v.len) memcpy(p, v.data, v.len);
          p[v.len] = 0;
        }
        // The terminator counts in the size. For example, "abc" in text16 takes 4 bytes.
        pos += v.len + 1;
        continue;
      case F_COUNT8:
        // count8:N writes one length byte and then the bytes. The length must not exceed N, and it
        // must fit in that byte.
        if (v.len > f.n || v.len > 0xFF) return -1;
        if (p) {
          p[0] = static_cast<uint8_t>(v.len);
          if (v.len) memcpy(p + 1, v.data, v.len);
        }
        pos += 1 + v.len;
        continue;
      default:
        return -1;
    }
    // Fixed-width kinds advance by their width.
    pos += fixed_width(f);
  }
  // The build fails on a malformed layout, on values left over, or on a total above the payload
  // maximum.
  if (more < 0 || i != count || pos > netcom_rec_max_payload) return -1;
  return static_cast<long>(pos);
}

// The build makes two passes. The first measures and validates with no output, rec_begin then
// reserves the header and the payload, and the second pass writes the same bytes.
int build_layout(uint8_t *buffer, size_t capacity, uint16_t type, const char *layout, const netcom_rec_value_t *values,
                 size_t count) {
  // count values with no array are refused before put_layout indexes them.
  if (count && !values) return -1;
  const long len = put_layout(layout, values, count, nullptr);
  if (len < 0) return -1;
  uint8_t *p = rec_begin(buffer, capacity, type, static_cast<size_t>(len));
  if (!p) return -1;
  // The result is ignored because the first pass already accepted these exact inputs and this
  // length.
  put_layout(layout, values, count, p);
  return rec_size(static_cast<size_t>(len));
}

// Splits a payload along a layout; the payload must fill it exactly.
int get_layout(const char *layout, const uint8_t *p, size_t len, netcom_rec_fields_t *out) {
  // Values are appended at out->count, so the caller resets count first.
  size_t pos = 0;
  field_t f;
  int more;
  while ((more = next_field(layout, f)) > 0) {
    // z8 yields no value, so only the other fields need a free slot.
    if (f.kind != F_Z8 && out->count >= NETCOM_REC_FIELDS_MAX) return -1;
    netcom_rec_value_t v = {0, nullptr, 0};
    const size_t rest = len - pos;
    // An optional field with no bytes left yields an all-zero value, so the value count stays the
    // same as when it is present.
    if (f.optional && rest == 0) {
      out->field[out->count++] = v;
      continue;
    }
    const size_t width = fixed_width(f);
    // For variable kinds the width is 0, so this check passes, and each case checks its own
    // bounds.
    if (rest < width) return -1;
    switch (f.kind) {
      case F_U8:
        v.num = p[pos];
        break;
      case F_U16:
        v.num = netcom_rec_load_u16(p + pos);
        break;
      case F_U32:
        v.num = netcom_rec_load_u32(p + pos);
        break;
      case F_Z8:
        // The zero byte is checked and skipped, and it produces no value.
        if (p[pos] != 0) return -1;
        pos += 1;
        continue;
      case F_NZ8:
        if (p[pos] == 0) return -1;
        v.num = p[pos];
        break;
      case F_BYTES:
      case F_REV:  // handed on in wire order
        v.data = p + pos;
        v.len = width;
        break;
      case F_DATA:
      case F_EVEN:
      case F_U32S:
      case F_ANY:
        // These kinds take everything that is left. data respects its limit, and u32s needs a
        // multiple of 4 bytes.
        if ((f.kind == F_DATA && f.n && rest > f.n) || (f.kind == F_U32S && rest % 4)) return -1;
        v.data = p + pos;
        v.len = rest;
        break;
      case F_TEXT: {
        // textN allows at most N characters, so a NUL must appear within N + 1 bytes. For example,
        // "abc\0" gives len 3 and advances pos by 4.
        const size_t scan = rest < f.n + 1 ? rest : f.n + 1;
        const void *nul = memchr(p + pos, 0, scan);
        if (!nul) return -1;
        v.data = p + pos;
        v.len = static_cast<size_t>(static_cast<const uint8_t *>(nul) - (p + pos));
        pos += v.len + 1;
        out->field[out->count++] = v;
        continue;
      }
      case F_COUNT8: {
        // The length byte must be present, must be at most N, and must be followed by that many
        // bytes.
        if (rest < 1 || p[pos] > f.n || rest - 1 < p[pos]) return -1;
        v.len = p[pos];
        v.data = p + pos + 1;
        pos += 1 + v.len;
        out->field[out->count++] = v;
        continue;
      }
    }
    // Rest-of-payload kinds advance by the bytes they took, and fixed kinds advance by their
    // width.
    pos += (f.kind == F_DATA || f.kind == F_EVEN || f.kind == F_U32S || f.kind == F_ANY) ? v.len : width;
    out->field[out->count++] = v;
  }
  // Unused trailing bytes also fail. For example, layout "u32" with a 6-byte payload returns -1.
  return (more == 0 && pos == len) ? 0 : -1;
}

// 648 is the largest length here and equals NETCOM_DEVICE_DATA_MAX, so a payload accepted here
// fits out->data.
bool device_data_length_ok(uint16_t length) {
  static const uint16_t kLengths[] = {44, 95, 119, 135, 136, 217, 228, 232, 236, 648};
  for (uint16_t l : kLengths)
    if (l == length) return true;
  return false;
}

// 0x0223 from an 18-byte block copied whole.
int build_x0223_block(uint8_t *buffer, size_t capacity, const uint8_t block[18]) {
  // "b18" makes build_layout insist on exactly 18 bytes.
  const netcom_rec_value_t v = {0, block, 18};
  return build_layout(buffer, capacity, NETCOM_REC_X0223, "b18", &v, 1);
}

}  // namespace

// Counts the values a layout takes. For example, "z8 u8 u32 u32" gives 3, because z8 is not
// counted.
int netcom_rec_layout_fields(const char *layout) {
  if (!layout) return -1;
  field_t f;
  int more, n = 0;
  bool optionalSeen = false;
  while ((more = next_field(layout, f)) > 0) {
    // A field after an optional one makes the layout malformed.
    if (optionalSeen) return -1;  // an optional field must end the layout
    optionalSeen = f.optional;
    if (f.kind != F_Z8) ++n;
  }
  return more == 0 ? n : -1;
}

const char *netcom_rec_extra_layout(uint16_t type) {
  const extra_rec_t *e = find_extra(type);
  return e ? e->layout : nullptr;
}

int netcom_rec_build_extra(uint8_t *buffer, size_t capacity, uint16_t type, const netcom_rec_value_t *values,
                           size_t count) {
  const extra_rec_t *e = find_extra(type);
  // Types missing from the table and parse-only types are refused.
  if (!e || !(e->ops & CAN_BUILD)) return -1;
  return build_layout(buffer, capacity, type, e->layout, values, count);
}

int netcom_rec_parse_extra(netcom_rec_fields_t *out, const uint8_t *record) {
  if (!out || !record) return -1;
  // out->count is cleared first so that get_layout appends from slot 0.
  out->count = 0;
  netcom_rec_get_header(&out->header, record);
  const extra_rec_t *e = find_extra(out->header.type);
  // The declared length is bounded before get_layout reads that many payload bytes.
  if (!e || !(e->ops & CAN_PARSE) || out->header.length > netcom_rec_max_payload) return -1;
  if (get_layout(e->layout, payload_of(record), out->header.length, out) != 0) {
    // On failure the partly filled fields are hidden by resetting the count.
    out->count = 0;
    return -1;
  }
  return 0;
}

// ---- Records with a shape of their own ----

int netcom_rec_build_device_data(uint8_t *buffer, size_t capacity, const uint8_t *block, uint16_t length) {
  // Only the listed block lengths can be built, so the block must hold length bytes.
  if (!block || !device_data_length_ok(length)) return -1;
  const netcom_rec_value_t v = {0, block, length};
  return build_layout(buffer, capacity, NETCOM_REC_DEVICE_DATA, "data", &v, 1);
}

int netcom_rec_parse_device_data(netcom_rec_device_data_t *out, const uint8_t *record) {
  if (!out) return -1;
  out->length = 0;
  // rec_open must accept the record as this type, and its length must be a listed one, which
  // bounds the copy below.
  if (!rec_open(&out->header, record, NETCOM_REC_DEVICE_DATA) || !device_data_length_ok(out->header.length)) return -1;
  out->length = out->header.length;
  memcpy(out->data, payload_of(record), out->length);
  return 0;
}

int netcom_rec_build_thermo_setpoint(uint8_t *buffer, size_t capacity, const netcom_rec_thermo_setpoint_t *s) {
  // A mode above 9 is refused. form chooses the layout.
  if (!s || s->mode > 9) return -1;
  const netcom_rec_value_t id = {0, s->module_id, sizeof s->module_id};
  const netcom_rec_value_t mode = {s->mode, nullptr, 0};
  const netcom_rec_value_t value = {s->value, nullptr, 0};
  const netcom_rec_value_t a = {s->word_a, nullptr, 0};
  const netcom_rec_value_t b = {s->word_b, nullptr, 0};
  // A temperature that is not a whole or half degree encodes as 255, which still fits u8, so the
  // record is built carrying 255.
  const netcom_rec_value_t temp = {netcom_temp_encode(s->temperature), nullptr, 0};
  switch (s->form) {
    // Each form equals its payload length. Form 23 is 17 + 1 + 4 + 1 = 23, form 24 adds one byte
    // for value, and form 28 then adds four for word_b.
    case 23: {
      const netcom_rec_value_t v[] = {id, mode, a, temp};
      return build_layout(buffer, capacity, NETCOM_REC_THERMO_SETPOINT, "b17 u8 u32 u8", v, 4);
    }
    case 24: {
      const netcom_rec_value_t v[] = {id, mode, value, a, temp};
      return build_layout(buffer, capacity, NETCOM_REC_THERMO_SETPOINT, "b17 u8 u8 u32 u8", v, 5);
    }
    case 28: {
      const netcom_rec_value_t v[] = {id, mode, value, a, b, temp};
      return build_layout(buffer, capacity, NETCOM_REC_THERMO_SETPOINT, "b17 u8 u8 u32 u32 u8", v, 6);
    }
    default:
      return -1;
  }
}

int netcom_rec_build_thermo_x0240(uint8_t *buffer, size_t capacity, uint32_t a, uint8_t b, uint32_t c, uint32_t d,
                                  float temperature) {
  const netcom_rec_value_t v[] = {{a, nullptr, 0},
                                  {b, nullptr, 0},
                                  {c, nullptr, 0},
                                  {d, nullptr, 0},
                                  {netcom_temp_encode(temperature), nullptr, 0}};
  // This goes through the table layout for this type, whose leading z8 takes no value. The five
  // values fill the other fields, for a 15-byte payload.
  return netcom_rec_build_extra(buffer, capacity, NETCOM_REC_THERMO_X0240, v, 5);
}

int netcom_rec_build_test_pattern(uint8_t *buffer, size_t capacity, uint16_t n) {
  uint8_t *p = rec_begin(buffer, capacity, NETCOM_REC_DIAG_PATTERN, n);
  if (!p) return -1;
  // k + 4 wraps through the cast. For example, k = 252 gives byte 0.
  for (size_t k = 0; k < n; ++k) p[k] = static_cast<uint8_t>(k + 4);
  return rec_size(n);
}

int netcom_rec_parse_test_pattern(netcom_rec_header_t *out, const uint8_t *record, uint16_t requested) {
  // The echo must have exactly the requested length, and then every byte must match the pattern.
  if (!rec_open(out, record, NETCOM_REC_DIAG_PATTERN_ECHO) || out->length != requested) return -1;
  for (size_t k = 0; k < requested; ++k)
    if (record[NETCOM_REC_HEADER_SIZE + k] != static_cast<uint8_t>(k + 4)) return -1;
  return 0;
}

int netcom_rec_build_x0223(uint8_t *buffer, size_t capacity, uint16_t selector, const uint8_t mac[6],
                           const uint8_t tail[2]) {
  // The block starts zeroed, so selector 1 leaves bytes 2..17 zero and selector 2 leaves bytes
  // 10..17 zero.
  uint8_t block[18] = {};
  netcom_rec_store_u16(block, selector);
  if (selector == 2) {
    if (!mac || !tail) return -1;
    memcpy(block + 2, mac, 6);
    memcpy(block + 8, tail, 2);
  } else if (selector != 1) {
    return -1;
  }
  return build_x0223_block(buffer, capacity, block);
}

int netcom_rec_build_x0231(uint8_t *buffer, size_t capacity, const uint32_t *words, size_t count) {
  // Bounded first, so 4 * count cannot wrap.
  if ((count && !words) || count > netcom_rec_max_payload / 4u) return -1;
  // The words are written one by one rather than through the table's u32s field, which takes raw
  // bytes.
  uint8_t *p = rec_begin(buffer, capacity, NETCOM_REC_X0231, 4 * count);
  if (!p) return -1;
  for (size_t i = 0; i < count; ++i) netcom_rec_store_u32(p + 4 * i, words[i]);
  return rec_size(4 * count);
}

int netcom_rec_build_x0232(uint8_t *buffer, size_t capacity, const netcom_rec_list_entry_t *entries, size_t count) {
  if (count && !entries) return -1;
  size_t len = 0;
  for (size_t i = 0; i < count; ++i) {
    if (entries[i].text_len && !entries[i].text) return -1;
    // Each entry is 6 header bytes plus its text. The running sum is checked at every step, so it
    // cannot grow unbounded. For example, texts of 3 and 0 bytes give 9 + 6 = 15.
    len += 6 + size_t{entries[i].text_len};
    if (len > netcom_rec_max_payload) return -1;
  }
  uint8_t *p = rec_begin(buffer, capacity, NETCOM_REC_X0232, len);
  if (!p) return -1;
  for (size_t i = 0; i < count; ++i) {
    netcom_rec_store_u16(p, entries[i].a);
    netcom_rec_store_u16(p + 2, entries[i].b);
    netcom_rec_store_u16(p + 4, entries[i].text_len);
    if (entries[i].text_len) memcpy(p + 6, entries[i].text, entries[i].text_len);
    // The write pointer advances by exactly the size counted above, so it ends at the reserved
    // length.
    p += 6 + entries[i].text_len;
  }
  return rec_size(len);
}

int netcom_rec_parse_x0232(netcom_rec_list_t *out, const uint8_t *record) {
  if (!out) return -1;
  out->count = 0;
  if (!rec_open(&out->header, record, NETCOM_REC_X0232)) return -1;
  const uint8_t *p = payload_of(record);
  size_t pos = 0;
  const size_t len = out->header.length;
  while (pos < len) {
    // The loop stops on a truncated entry header or a full list. The final check then rejects the
    // leftover bytes.
    if (len - pos < 6 || out->count >= NETCOM_REC_LIST_MAX) break;
    netcom_rec_list_entry_t &e = out->entry[out->count];
    e.a = netcom_rec_load_u16(p + pos);
    e.b = netcom_rec_load_u16(p + pos + 2);
    e.text_len = netcom_rec_load_u16(p + pos + 4);
    // The text must fit inside the payload. It is pointed to within the record, not copied.
    if (len - pos - 6 < e.text_len) break;
    e.text = p + pos + 6;
    pos += 6 + size_t{e.text_len};
    ++out->count;
  }
  // Any unconsumed bytes discard every entry, including ones already read.
  if (pos != len) {
    out->count = 0;
    return -1;
  }
  return 0;
}

int netcom_rec_parse_x02f1(netcom_rec_id_list_t *out, const uint8_t *record) {
  if (!out) return -1;
  out->count = 0;
  // The 4-byte count must be present before it is read.
  if (!rec_open(&out->header, record, NETCOM_REC_X02F1) || out->header.length < 4) return -1;
  const uint8_t *p = payload_of(record);
  const uint32_t count = netcom_rec_load_u32(p);
  // Checked against the length before multiplying, so a huge count cannot wrap.
  if (count > NETCOM_REC_ID_LIST_MAX || out->header.length != 14 * count + 4) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *q = p + 4 + 14 * i;
    netcom_rec_id_entry_t &e = out->entry[i];
    // The id arrives reversed, so its bytes are flipped into natural order.
    for (int k = 0; k < 8; ++k) e.id[k] = q[7 - k];
    for (int k = 0; k < 3; ++k) e.v[k] = netcom_rec_load_u16(q + 8 + 2 * k);
  }
  // count is set only after every entry is filled.
  out->count = count;
  return 0;
}
