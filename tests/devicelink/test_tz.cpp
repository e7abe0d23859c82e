// POSIX TZ texts to the device's 64-byte time-zone rule record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "netcom_tz.h"

namespace {

struct Rule {
  char kind;
  int32_t month, week, day, time, offset;
};

struct TzCase {
  const char *text;
  Rule start;
  Rule end;
};

// Besides the fields compared against `want`, every case also requires `change` and all three
// reserved bytes to be zero.
void expect_rule(const netcom_tz_rule_t &got, const Rule &want, const std::string &where) {
  EXPECT_EQ(got.kind, static_cast<uint8_t>(want.kind)) << where;
  EXPECT_EQ(got.month, want.month) << where;
  EXPECT_EQ(got.week, want.week) << where;
  EXPECT_EQ(got.day, want.day) << where;
  EXPECT_EQ(got.time, want.time) << where;
  EXPECT_EQ(got.offset, want.offset) << where;
  EXPECT_EQ(got.change, 0) << where;
  EXPECT_EQ(got.reserved[0] | got.reserved[1] | got.reserved[2], 0) << where;
}

// The rule of a zero offset without daylight saving. Texts whose standard name or offset cannot be
// read give it for both rules.
const Rule kJ0 = {'J', 0, 0, 0, 0, 0};

// Offsets are in seconds with the POSIX sign: "CET-1" gives -3600, and a daylight name without its
// own offset is one hour less, so -7200. The start rule carries the standard offset and the end
// rule the daylight one. A missing "/time" means 7200. "1:30:15" gives 3600+1800+15 = 5415, and
// "/26" gives 93600, since hours past 24 and negative times such as "/-2" are kept as they are. A
// day rule without 'J' has kind 'D'.
const TzCase kCases[] = {
    // Zones with daylight-saving rules.
    {"CET-1CEST,M3.5.0,M10.5.0/3", {'M', 3, 5, 0, 7200, -3600}, {'M', 10, 5, 0, 10800, -7200}},
    {"EST5EDT", {'M', 3, 2, 0, 7200, 18000}, {'M', 11, 1, 0, 7200, 14400}},
    {"EST5EDT,M3.2.0,M11.1.0", {'M', 3, 2, 0, 7200, 18000}, {'M', 11, 1, 0, 7200, 14400}},
    {"PST8PDT,M3.2.0,M11.1.0", {'M', 3, 2, 0, 7200, 28800}, {'M', 11, 1, 0, 7200, 25200}},
    {"GMT0BST,M3.5.0/1,M10.5.0", {'M', 3, 5, 0, 3600, 0}, {'M', 10, 5, 0, 7200, -3600}},
    {"EET-2EEST,M3.5.0/3,M10.5.0/4", {'M', 3, 5, 0, 10800, -7200}, {'M', 10, 5, 0, 14400, -10800}},
    {"AEST-10AEDT,M10.1.0,M4.1.0/3", {'M', 10, 1, 0, 7200, -36000}, {'M', 4, 1, 0, 10800, -39600}},
    {"NZST-12NZDT,M9.5.0,M4.1.0/3", {'M', 9, 5, 0, 7200, -43200}, {'M', 4, 1, 0, 10800, -46800}},
    {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", {'M', 3, 5, 0, -7200, 10800}, {'M', 10, 5, 0, -3600, 7200}},
    {"IST-2IDT,M3.4.4/26,M10.5.0", {'M', 3, 4, 4, 93600, -7200}, {'M', 10, 5, 0, 7200, -10800}},
    {"NST3:30NDT,M3.2.0,M11.1.0", {'M', 3, 2, 0, 7200, 12600}, {'M', 11, 1, 0, 7200, 9000}},
    {"XXX3YYY,J60/2,J300/2", {'J', 0, 0, 60, 7200, 10800}, {'J', 0, 0, 300, 7200, 7200}},
    {"XXX3YYY2,59/1:30:15,300", {'D', 0, 0, 59, 5415, 10800}, {'D', 0, 0, 300, 7200, 7200}},
    {"ABC-1DEF-3,M3.5.0,M10.5.0", {'M', 3, 5, 0, 7200, -3600}, {'M', 10, 5, 0, 7200, -10800}},
    // A 'J' without digits takes the default date.
    {"EST5EDT,J,J", {'M', 3, 2, 0, 7200, 18000}, {'M', 11, 1, 0, 7200, 14400}},
    // Without daylight-saving time both rules are the standard rule, kinds 'J'.
    {"JST-9", {'J', 0, 0, 0, 0, -32400}, {'J', 0, 0, 0, 0, -32400}},
    {"<+0330>-3:30", {'J', 0, 0, 0, 0, -12600}, {'J', 0, 0, 0, 0, -12600}},
    {"<+0545>-5:45", {'J', 0, 0, 0, 0, -20700}, {'J', 0, 0, 0, 0, -20700}},
    {"<-03>3", {'J', 0, 0, 0, 0, 10800}, {'J', 0, 0, 0, 0, 10800}},
    {"HST10", {'J', 0, 0, 0, 0, 36000}, {'J', 0, 0, 0, 0, 36000}},
    {"XXX+1:02:03", {'J', 0, 0, 0, 0, 3723}, {'J', 0, 0, 0, 0, 3723}},
    {"UTC0", kJ0, kJ0},
    {":UTC0", kJ0, kJ0},
    // A malformed daylight-saving name counts as none.
    {"CET-1<AB>", {'J', 0, 0, 0, 0, -3600}, {'J', 0, 0, 0, 0, -3600}},
    // A bad rule stops the parse: offsets kept, rules as far as they were read.
    {"CET-1CEST,M13.1.0,M10.5.0", {'J', 0, 0, 0, 0, -3600}, {'J', 0, 0, 0, 0, -7200}},
    {"CET-1CEST,M3.6.0,M10.5.0", {'J', 0, 0, 0, 0, -3600}, {'J', 0, 0, 0, 0, -7200}},
    {"CET-1CEST,M3.5.7,M10.5.0", {'J', 0, 0, 0, 0, -3600}, {'J', 0, 0, 0, 0, -7200}},
    {"CET-1CEST,M3.5,M10.5.0", {'J', 0, 0, 0, 0, -3600}, {'J', 0, 0, 0, 0, -7200}},
    {"CET-1CEST,M3.5.0,M0.5.0", {'M', 3, 5, 0, 7200, -3600}, {'J', 0, 0, 0, 0, -7200}},
    // A bad standard name or offset gives the default record.
    {"<AB>1", kJ0, kJ0},
    {"<ABCDEFGHIJK>1", kJ0, kJ0},
    {"<A_B>1", kJ0, kJ0},
    {"<ABC", kJ0, kJ0},
    {"AB", kJ0, kJ0},
    {"", kJ0, kJ0},
    {":", kJ0, kJ0},
    {"-1", kJ0, kJ0},
    {"CET-", kJ0, kJ0},
};

// Runs GivesRecord once per entry of kCases.
class TzText : public ::testing::TestWithParam<TzCase> {};

TEST_P(TzText, GivesRecord) {
  const TzCase &c = GetParam();
  const netcom_tz_rules_t *r = netcom_tz_rules_for(c.text);
  ASSERT_NE(r, nullptr);
  // Every text gives north 1 and year 0, whatever its rules.
  EXPECT_EQ(r->north, 1);
  EXPECT_EQ(r->year, 0);
  expect_rule(r->rules[0], c.start, std::string(c.text) + " rule 0");
  expect_rule(r->rules[1], c.end, std::string(c.text) + " rule 1");
}

INSTANTIATE_TEST_SUITE_P(Texts, TzText, ::testing::ValuesIn(kCases));

// The default record is 64 bytes: 1 at offset 0, 'J' at offsets 8 and 36 (the two rule kinds), and
// zero everywhere else.
TEST(TzRules, DefaultRecordBytes) {
  const auto *b = reinterpret_cast<const uint8_t *>(&netcom_tz_default);
  uint8_t want[64] = {};
  want[0] = 1;
  want[8] = 'J';
  want[36] = 'J';
  EXPECT_EQ(std::memcmp(b, want, sizeof want), 0);
}

// Null returns the address of netcom_tz_default itself, not the shared record filled from it.
TEST(TzRules, NullGivesTheDefaultRecordItself) { EXPECT_EQ(netcom_tz_rules_for(nullptr), &netcom_tz_default); }

// Zero or unreadable offsets leave a record byte-equal to the default. netcom_tz_is_default
// reports on the record of the latest call, so "JST-9" turns it back to 0.
TEST(TzRules, TextsWithoutOffsetEqualTheDefault) {
  for (const char *text : {"UTC0", ":UTC0", "AB", "", "<AB>1"}) {
    const netcom_tz_rules_t *r = netcom_tz_rules_for(text);
    EXPECT_EQ(std::memcmp(r, &netcom_tz_default, sizeof *r), 0) << text;
    EXPECT_EQ(netcom_tz_is_default(), 1) << text;
  }
  netcom_tz_rules_for("JST-9");
  EXPECT_EQ(netcom_tz_is_default(), 0);
}

// The record is reused by the next call and must start from the default each time,
// or a zone without daylight saving would inherit the previous zone's rules.
TEST(TzRules, EachCallStartsFromTheDefault) {
  // The first call fills both rules with 'M' data. The second stops at month 13, so every rule
  // field it leaves must read as the default 'J' with zeros, not the first call's values.
  netcom_tz_rules_for("CET-1CEST,M3.5.0,M10.5.0/3");
  const netcom_tz_rules_t *r = netcom_tz_rules_for("CET-1CEST,M13.1.0");
  EXPECT_EQ(r->rules[0].kind, 'J');
  EXPECT_EQ(r->rules[0].month, 0);
  EXPECT_EQ(r->rules[0].time, 0);
  EXPECT_EQ(r->rules[1].kind, 'J');
  EXPECT_EQ(r->rules[1].time, 0);
}

TEST(TzRules, WireLayout) {
  // The offsets checked below are the record's byte layout. Rule 0 starts at 8 and rule 1 at 36,
  // 28 bytes apart: kind byte, then month, week, time and offset as little-endian 32-bit values at
  // +4, +8, +16 and +24.
  const netcom_tz_rules_t *r = netcom_tz_rules_for("CET-1CEST,M3.5.0,M10.5.0/3");
  const auto *b = reinterpret_cast<const uint8_t *>(r);
  auto i32 = [b](int at) {
    return static_cast<int32_t>(static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
                                static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
  };
  EXPECT_EQ(i32(0), 1);
  EXPECT_EQ(b[8], 'M');
  EXPECT_EQ(i32(12), 3);
  EXPECT_EQ(i32(16), 5);
  EXPECT_EQ(i32(24), 7200);
  EXPECT_EQ(i32(32), -3600);
  EXPECT_EQ(b[36], 'M');
  EXPECT_EQ(i32(40), 10);
  EXPECT_EQ(i32(52), 10800);
  EXPECT_EQ(i32(60), -7200);
}

// Day numbers wrap at 16 bits as the device's field does; long digit runs must not
// overflow anything on the way.
TEST(TzRules, LongNumbersWrap) {
  // 65596 wraps to 65596 - 65536 = 60. The 23-digit run after it has no exact expectation, only
  // that the parse yields a 'D' rule with a day inside 16 bits.
  const netcom_tz_rules_t *r = netcom_tz_rules_for("XXX3YYY,J65596,99999999999999999999999");
  EXPECT_EQ(r->rules[0].kind, 'J');
  EXPECT_EQ(r->rules[0].day, 60);
  EXPECT_EQ(r->rules[1].kind, 'D');
  EXPECT_GE(r->rules[1].day, 0);
  EXPECT_LE(r->rules[1].day, 0xFFFF);
}

}  // namespace
