// Arbitrary POSIX TZ texts into the device's time-zone record. The text sits in a
// heap block of exactly its length plus the terminating NUL, so a read past it is
// caught. Every field the parse writes must hold a value the device accepts.
#include <cstdlib>
#include <cstring>

#include "netcom_tz.h"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

void check_rule(const netcom_tz_rule_t &r) {
  require(r.reserved[0] == 0 && r.reserved[1] == 0 && r.reserved[2] == 0);
  require(r.change == 0);
  switch (r.kind) {
    case 'M':
      require(r.month >= 1 && r.month <= 12 && r.week >= 1 && r.week <= 5 && r.day >= 0 && r.day <= 6);
      break;
    case 'J':
    case 'D':
      require(r.month == 0 && r.week == 0 && r.day >= 0 && r.day <= 0xFFFF);
      break;
    default:
      require(false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char *text = static_cast<char *>(malloc(size + 1));
  memcpy(text, data, size);
  text[size] = 0;
  const netcom_tz_rules_t *rules = netcom_tz_rules_for(text);
  require(rules != nullptr && rules->north == 1 && rules->year == 0);
  check_rule(rules->rules[0]);
  check_rule(rules->rules[1]);
  // The same text again gives the same record: nothing is left over from before.
  netcom_tz_rules_t first;
  memcpy(&first, rules, sizeof first);
  require(memcmp(netcom_tz_rules_for(text), &first, sizeof first) == 0);
  free(text);
  return 0;
}
