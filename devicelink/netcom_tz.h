// Time-zone rules of the device (item 5), built from a POSIX TZ text.
#pragma once

#include <cstdint>

// One change between standard and daylight-saving time.
struct netcom_tz_rule_t {
  uint8_t kind;  // 'M' month.week.day, 'J' Julian day 1..365 without Feb 29, 'D' day 0..365
  uint8_t reserved[3];
  int32_t month;   // 1..12 for 'M', else 0
  int32_t week;    // 1..5 for 'M' (5 = last), else 0
  int32_t day;     // day of the week 0..6 (0 = Sunday) for 'M'; the day number otherwise
  int32_t time;    // seconds after local midnight
  int32_t change;  // computed change time; 0 = not computed
  int32_t offset;  // seconds to add to local time to get UTC (POSIX sign: CET-1 gives -3600)
};
static_assert(sizeof(netcom_tz_rule_t) == 28, "wire layout");

struct netcom_tz_rules_t {
  int32_t north;              // 1 in every record built here
  int32_t year;               // year the change times were computed for; 0 = not computed
  netcom_tz_rule_t rules[2];  // 0: start of daylight-saving time, 1: its end
};
static_assert(sizeof(netcom_tz_rules_t) == 64, "wire layout");

// North 1, year 0, both kinds 'J', everything else 0.
extern const netcom_tz_rules_t netcom_tz_default;

// The record for a POSIX TZ text: the default record itself for NULL, else a record
// in static storage that the next call reuses (copy it before calling again).
// Every text gives a record; what could not be parsed stays as in the default.
const netcom_tz_rules_t *netcom_tz_rules_for(const char *posixTz);

// Fills the static record from a TZ text, on top of what it holds.
void netcom_tz_parse(const char *posixTz);

// Computes the change times of the static record for a year. Only years below 1970
// are ever asked for, and they leave the record as it is.
void netcom_tz_compute_changes(int year);

// 1 when the static record equals the default record, else 0.
int netcom_tz_is_default();
