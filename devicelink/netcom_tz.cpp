// POSIX TZ text to the device's time-zone rules. The parse never fails: it fills the
// record as far as the text can be read and leaves the rest as in the default.
#include "netcom_tz.h"

#include <cstdio>
#include <cstring>

const netcom_tz_rules_t netcom_tz_default = {
    1, 0, {{'J', {0, 0, 0}, 0, 0, 0, 0, 0, 0}, {'J', {0, 0, 0}, 0, 0, 0, 0, 0, 0}}};

static netcom_tz_rules_t tz_record = netcom_tz_default;

namespace {

enum { NAME_MIN = 3, NAME_MAX = 10, DEFAULT_CHANGE_HOURS = 2 };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_bracket_name_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '+' || c == '-';
}

// A zone name, "<...>" or plain; returns the bytes it takes, 0 when there is none.
int read_name(const char *p) {
  if (*p == '<') {
    int n = 1;
    while (is_bracket_name_char(p[n])) ++n;
    const int inner = n - 1;
    if (p[n] != '>' || inner < NAME_MIN || inner > NAME_MAX) return 0;
    return n + 1;
  }
  char name[NAME_MAX + 1];
  int used = 0;
  if (std::sscanf(p, "%10[^0-9,+-]%n", name, &used) < 1) return 0;
  return used;
}

// Decimal digits as an unsigned 16-bit number, wrapping as the device's field does.
int read_u16(const char *p, unsigned *value) {
  int n = 0;
  unsigned v = 0;
  while (is_digit(p[n])) {
    v = (v * 10 + static_cast<unsigned>(p[n] - '0')) & 0xFFFFu;
    ++n;
  }
  if (n > 0) *value = v;
  return n;
}

// "h[:m[:s]]" into the parts it reads; the others keep their values. Returns the bytes
// taken, 0 when no hour is there.
int read_hms(const char *p, unsigned parts[3]) {
  int taken = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p[taken] != ':' || !is_digit(p[taken + 1])) break;
      ++taken;
    }
    const int n = read_u16(p + taken, &parts[i]);
    if (n == 0) break;
    taken += n;
  }
  return taken;
}

int read_sign(const char **p) {
  if (**p == '+' || **p == '-') return *(*p)++ == '-' ? -1 : 1;
  return 1;
}

int32_t seconds_of(int sign, const unsigned parts[3]) {
  return sign * static_cast<int32_t>(parts[0] * 3600 + parts[1] * 60 + parts[2]);
}

// An offset "[+-]h[:m[:s]]"; false when no hour follows the sign.
bool read_offset(const char **p, int32_t *offset) {
  const int sign = read_sign(p);
  unsigned parts[3] = {0, 0, 0};
  const int n = read_hms(*p, parts);
  if (n == 0) return false;
  *p += n;
  *offset = seconds_of(sign, parts);
  return true;
}

// "Mm.w.d": three numbers in range, else false.
bool read_month_rule(const char **p, netcom_tz_rule_t *rule) {
  const char *q = *p + 1;
  unsigned v[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (*q != '.') return false;
      ++q;
    }
    const int n = read_u16(q, &v[i]);
    if (n == 0) return false;
    q += n;
  }
  if (v[0] < 1 || v[0] > 12 || v[1] < 1 || v[1] > 5 || v[2] > 6) return false;
  rule->kind = 'M';
  rule->month = static_cast<int32_t>(v[0]);
  rule->week = static_cast<int32_t>(v[1]);
  rule->day = static_cast<int32_t>(v[2]);
  *p = q;
  return true;
}

// One change rule with its time; false stops the parse.
bool read_rule(const char **p, netcom_tz_rule_t *rule, int index) {
  if (**p == ',') ++*p;
  unsigned day = 0;
  if (**p == 'M') {
    if (!read_month_rule(p, rule)) return false;
  } else if (**p == 'J' && is_digit((*p)[1])) {
    *p += 1 + read_u16(*p + 1, &day);
    rule->kind = 'J';
    rule->day = static_cast<int32_t>(day);
  } else if (is_digit(**p)) {
    *p += read_u16(*p, &day);
    rule->kind = 'D';
    rule->day = static_cast<int32_t>(day);
  } else {
    // No rule given: the usual North American dates.
    if (**p == 'J') ++*p;
    rule->kind = 'M';
    rule->month = index == 0 ? 3 : 11;
    rule->week = index == 0 ? 2 : 1;
    rule->day = 0;
  }
  unsigned parts[3] = {DEFAULT_CHANGE_HOURS, 0, 0};
  int sign = 1;
  if (**p == '/') {
    ++*p;
    sign = read_sign(p);
    *p += read_hms(*p, parts);
  }
  rule->time = seconds_of(sign, parts);
  return true;
}

}  // namespace

void netcom_tz_compute_changes(int year) {
  if (year < 1970) return;
  // Change times are never asked for: the device computes its own from the rules.
}

void netcom_tz_parse(const char *posixTz) {
  if (posixTz == nullptr) return;
  const char *p = posixTz;
  if (*p == ':') ++p;

  int n = read_name(p);
  if (n == 0) return;
  p += n;
  if (!read_offset(&p, &tz_record.rules[0].offset)) return;

  n = read_name(p);
  if (n == 0) {
    tz_record.rules[1] = tz_record.rules[0];
    return;
  }
  p += n;
  if (!read_offset(&p, &tz_record.rules[1].offset)) tz_record.rules[1].offset = tz_record.rules[0].offset - 3600;

  for (int i = 0; i < 2; ++i)
    if (!read_rule(&p, &tz_record.rules[i], i)) return;
  netcom_tz_compute_changes(tz_record.year);
}

const netcom_tz_rules_t *netcom_tz_rules_for(const char *posixTz) {
  if (posixTz == nullptr) return &netcom_tz_default;
  tz_record = netcom_tz_default;
  netcom_tz_parse(posixTz);
  return &tz_record;
}

int netcom_tz_is_default() { return std::memcmp(&tz_record, &netcom_tz_default, sizeof tz_record) == 0 ? 1 : 0; }
