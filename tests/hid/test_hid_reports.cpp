// Report cutting and reassembly on their own, over a socket pair that keeps
// report boundaries the way a hidraw node does.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <vector>

#include "Bytes.h"
#include "netcom_hid_reports.h"

namespace {

// Both ends are non-blocking sequenced-packet sockets, so each recv returns exactly one sent
// packet, the way one read of a hidraw node returns one report. A failed socketpair is only an
// EXPECT failure and leaves both ends at -1.
struct SeqPair {
  int fd[2] = {-1, -1};
  SeqPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, fd), 0); }
  // Closes only the ends still open. Tests that close an end themselves set it to -1 first, so it
  // is not closed a second time here.
  ~SeqPair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  // Collects every packet queued on the given end, in order, until recv returns 0 or fails, which
  // it does with the queue empty since MSG_DONTWAIT keeps it from blocking.
  std::vector<Bytes> drain(int end) {
    std::vector<Bytes> packets;
    // Larger than any report or message these tests produce, so no sequenced packet is cut short
    // by the read.
    uint8_t buf[70000];
    ssize_t n;
    while ((n = recv(fd[end], buf, sizeof buf, MSG_DONTWAIT)) > 0) packets.emplace_back(buf, buf + n);
    return packets;
  }
};

// Byte i is the low eight bits of i * 7 + 1, so bytes 0, 1, 2 are 1, 8, 15. Since 7 is odd, any
// 256 consecutive bytes all differ, so a byte placed at the wrong offset fails the comparisons.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(i * 7 + 1);  // never zero, so padding shows
  return b;
}

// Builds a report table with only the given output reports, as (id, count) pairs in list order;
// value-initialisation leaves the input side empty.
netcom_hid_reports_t outputs(std::vector<std::pair<int, uint32_t>> list) {
  netcom_hid_reports_t r{};
  for (auto &e : list) {
    r.output_ids[r.output_count] = e.first;
    r.output_counts[r.output_count] = e.second;
    ++r.output_count;
  }
  // Set even for layouts whose id is 0; the cutting tests still expect a leading id byte then,
  // e.g. 9-byte reports for a count of 8.
  r.numbered = 1;
  return r;
}

// A descriptor in the shape of a vendor-defined device: one collection whose
// items are given by the test.
Bytes vendor_descriptor(const Bytes &items) {
  return cat(cat({0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01}, items), {0xC0});
}

// Each case gives the output and input reports as (id, count) in descriptor order, the largest
// input report in bytes, and whether reports carry ids.
TEST(HidDescriptor, ListsReportsAsTheDeviceDeclaresThem) {
  struct Case {
    const char *name;
    Bytes items;
    std::vector<std::pair<int, uint32_t>> out, in;
    uint32_t maxInput;
    int numbered;
  };
  // The expected largest input size is the largest input count plus one id byte when ids are used:
  // 64 + 1 = 65, or 64 alone without ids. In the padding case, 66 is two more than the 63 listed
  // plus the id byte.
  const Case cases[] = {
      {"one report each way",
       {0x85, 0x01, 0x75, 0x08, 0x95, 0x40, 0x09, 0x01, 0x81, 0x02,  //
        0x85, 0x02, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02},
       {{2, 64}},
       {{1, 64}},
       65,
       1},
      {"two outputs in descriptor order",
       {0x75, 0x08, 0x85, 0x03, 0x95, 0x40, 0x91, 0x02, 0x85, 0x04, 0x95, 0x10, 0x91, 0x02,  //
        0x85, 0x01, 0x95, 0x20, 0x81, 0x02},
       {{3, 64}, {4, 16}},
       {{1, 32}},
       33,
       1},
      {"a single-value element leaves no entry",
       {0x75, 0x08, 0x85, 0x05, 0x95, 0x01, 0x91, 0x02, 0x85, 0x06, 0x95, 0x20, 0x91, 0x02,  //
        0x85, 0x01, 0x95, 0x08, 0x81, 0x02},
       {{6, 32}},
       {{1, 8}},
       9,
       1},
      {"padding counts toward size but is no element",
       {0x85, 0x01, 0x75, 0x08, 0x95, 0x3F, 0x81, 0x02, 0x95, 0x02, 0x81, 0x01,  //
        0x95, 0x40, 0x91, 0x03, 0x95, 0x40, 0x91, 0x02},
       {{1, 64}},
       {{1, 63}},
       66,
       1},
      {"no report ids", {0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x95, 0x40, 0x91, 0x02}, {{0, 64}}, {{0, 64}}, 64, 0},
      {"pop restores the pushed count",
       {0x75, 0x08, 0x85, 0x01, 0x95, 0x40, 0xA4, 0x95, 0x04, 0x81, 0x02, 0xB4, 0x91, 0x02},
       {{1, 64}},
       {{1, 4}},
       5,
       1},
      {"long items are skipped",
       {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x75, 0x08, 0x85, 0x01, 0x95, 0x10, 0x81, 0x02, 0x91, 0x02},
       {{1, 16}},
       {{1, 16}},
       17,
       1},
      {"four-byte values",
       {0x77, 0x08, 0x00, 0x00, 0x00, 0x87, 0x09, 0x00, 0x00, 0x00, 0x97, 0x30, 0x00, 0x00, 0x00,  //
        0x81, 0x02, 0x91, 0x02},
       {{9, 48}},
       {{9, 48}},
       49,
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes d = vendor_descriptor(c.items);
    netcom_hid_reports_t r;
    // The parser returns 0 on success; each case must parse before its fields are compared.
    ASSERT_EQ(netcom_hid_parse_report_descriptor(d.data(), d.size(), &r), 0);
    // Asserted rather than expected, so the loop below never indexes past the reports actually
    // listed.
    ASSERT_EQ(r.output_count, (int)c.out.size());
    for (size_t i = 0; i < c.out.size(); ++i) {
      EXPECT_EQ(r.output_ids[i], c.out[i].first);
      EXPECT_EQ(r.output_counts[i], c.out[i].second);
    }
    ASSERT_EQ(r.input_count, (int)c.in.size());
    for (size_t i = 0; i < c.in.size(); ++i) {
      EXPECT_EQ(r.input_ids[i], c.in[i].first);
      EXPECT_EQ(r.input_counts[i], c.in[i].second);
    }
    EXPECT_EQ(r.max_input_size, c.maxInput);
    EXPECT_EQ(r.numbered, c.numbered);
  }
}

// A message is full once no further input report could make it longer: the
// link lets only frames in full messages go on into the next one.
TEST(HidDescriptor, FullMessageIsOneNoReportCouldLengthen) {
  const struct {
    const char *name;
    Bytes items;
    int full;
  } cases[] = {
      {"report ids, 63 message bytes a report", {0x85, 0x01, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x91, 0x02}, 4034},
      {"no report ids, 63 message bytes a report", {0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x91, 0x02}, 4034},
      {"7 message bytes a report", {0x85, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0x91, 0x02}, 4090},
      {"the largest of two input reports counts",
       {0x75, 0x08, 0x85, 0x01, 0x95, 0x10, 0x81, 0x02, 0x85, 0x02, 0x95, 0x40, 0x81, 0x02, 0x91, 0x02},
       4034},
  };
  // A report carries its count less one flag byte, e.g. 63 for 64. With a 4096-byte message
  // buffer, full is 4096 - 63 + 1 = 4034: a 4033-byte message plus one more report reaches exactly
  // 4096, while 4034 plus 63 passes it. For 7 bytes a report this gives 4090.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes d = vendor_descriptor(c.items);
    netcom_hid_reports_t r;
    ASSERT_EQ(netcom_hid_parse_report_descriptor(d.data(), d.size(), &r), 0);
    EXPECT_EQ(netcom_hid_full_message(&r), c.full);
  }
}

// Declares 25 output reports with ids 1 to 25 and counts id + 1. Parsing still succeeds, but only
// the first 20 are kept, so the last entry is id 20 with count 21.
TEST(HidDescriptor, KeepsAtMostTwentyOutputs) {
  Bytes items = {0x75, 0x08};
  for (int id = 1; id <= 25; ++id) {
    Bytes one = {0x85, (uint8_t)id, 0x95, (uint8_t)(id + 1), 0x91, 0x02};
    items.insert(items.end(), one.begin(), one.end());
  }
  Bytes d = vendor_descriptor(items);
  netcom_hid_reports_t r;
  ASSERT_EQ(netcom_hid_parse_report_descriptor(d.data(), d.size(), &r), 0);
  ASSERT_EQ(r.output_count, NETCOM_HID_MAX_REPORTS);
  EXPECT_EQ(r.output_ids[19], 20);
  EXPECT_EQ(r.output_counts[19], 21u);
}

// Every case must be refused with -1; none of them is wrapped in the vendor collection.
TEST(HidDescriptor, RefusesBrokenDescriptors) {
  const struct {
    const char *name;
    Bytes d;
  } cases[] = {
      {"item cut short", {0x06, 0x00}},
      {"four-byte item cut short", {0x75, 0x08, 0x97, 0x40, 0x00}},
      {"long item cut short", {0xFE, 0x10, 0x00, 0x01}},
      {"pop without push", {0xB4}},
      {"report id 0", {0x85, 0x00}},
      {"report beyond what hidraw carries", {0x75, 0x08, 0x96, 0x00, 0x50, 0x91, 0x02}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    netcom_hid_reports_t r;
    EXPECT_EQ(netcom_hid_parse_report_descriptor(c.d.data(), c.d.size(), &r), -1);
  }
}

// Sizes a hostile device declares to make the input size wrap around: every one
// of them adds up to more than hidraw carries, and none may pass as a small report.
TEST(HidDescriptor, RefusesInputSizesThatOverflow) {
  const struct {
    const char *name;
    Bytes items;
  } cases[] = {
      // (2^32 - 1)^2 + 2^31 * 4 + 111 bits = 2^64 + 112: 14 bytes once wrapped.
      {"sum wraps to a 14-byte report", {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02,  //
                                         0x77, 0x00, 0x00, 0x00, 0x80, 0x95, 0x04, 0x81, 0x02,                    //
                                         0x75, 0x01, 0x95, 0x6F, 0x81, 0x02,                                      //
                                         0x75, 0x08, 0x95, 0x40, 0x91, 0x02}},
      // (2^32 - 1)^2 + (2^32 - 1) * 2 = 2^64 - 1 bits: rounding up to bytes wraps to 0.
      {"rounding up to bytes wraps to nothing",
       {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02,  //
        0x95, 0x02, 0x81, 0x01,                                                  //
        0x75, 0x08, 0x95, 0x40, 0x91, 0x02}},
      {"one numbered report, wrapping through padding",
       {0x85, 0x01, 0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x01,  //
        0x77, 0x00, 0x00, 0x00, 0x80, 0x95, 0x04, 0x81, 0x01,                                //
        0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x91, 0x02}},
      {"one input report beyond what hidraw carries",
       {0x75, 0x08, 0x96, 0x00, 0x50, 0x81, 0x02, 0x95, 0x40, 0x91, 0x02}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes d = vendor_descriptor(c.items);
    netcom_hid_reports_t r;
    // The reported size is printed on failure, so a wrapped sum that passed as a small report
    // shows its value.
    EXPECT_EQ(netcom_hid_parse_report_descriptor(d.data(), d.size(), &r), -1) << "input size " << r.max_input_size;
  }
}

// One expected report: id, flags, and how many message bytes it carries.
struct Expect {
  uint8_t id;
  uint8_t flags;
  size_t carried;
  // Whole report length: the id byte, the flag byte, the carried bytes and zero padding up to the
  // declared count.
  size_t size;
};

TEST(HidCutting, CutsMessagesIntoTheChosenReports) {
  struct Case {
    const char *name;
    std::vector<std::pair<int, uint32_t>> out;
    size_t length;
    std::vector<Expect> reports;
  };
  // A message goes into the first listed report whose count less one covers what is left;
  // otherwise 63-byte pieces go out first. With 70 bytes over {3, 16} and {1, 64}, report 1 takes
  // 63 and report 3 takes the last 7. Flags mark a lone report 0x00, the first 0x02, middle ones
  // 0x03 and the last 0x01, e.g. 150 = 63 + 63 + 24.
  const Case cases[] = {
      {"short message takes the first large enough report", {{1, 64}, {2, 16}}, 10, {{1, 0x00, 10, 65}}},
      {"smaller first report is passed over", {{2, 16}, {1, 64}}, 20, {{1, 0x00, 20, 65}}},
      {"smaller first report serves a short message", {{2, 16}, {1, 64}}, 10, {{2, 0x00, 10, 17}}},
      {"three reports", {{1, 64}}, 150, {{1, 0x02, 63, 65}, {1, 0x03, 63, 65}, {1, 0x01, 24, 65}}},
      {"exactly one report full", {{1, 64}}, 63, {{1, 0x00, 63, 65}}},
      {"one byte more", {{1, 64}}, 64, {{1, 0x02, 63, 65}, {1, 0x01, 1, 65}}},
      {"report choice follows the bytes left", {{3, 16}, {1, 64}}, 70, {{1, 0x02, 63, 65}, {3, 0x01, 7, 17}}},
      {"no report id", {{0, 8}}, 9, {{0, 0x02, 7, 9}, {0, 0x01, 2, 9}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SeqPair dev;
    netcom_hid_reports_t r = outputs(c.out);
    Bytes msg = pattern(c.length);
    // The non-blocking socket takes all reports here, so the send returns 0 after writing them
    // all.
    ASSERT_EQ(netcom_hid_send_message(dev.fd[0], &r, msg.data(), msg.size(), -1), 0);
    std::vector<Bytes> got = dev.drain(1);
    ASSERT_EQ(got.size(), c.reports.size());
    size_t offset = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      const Expect &e = c.reports[i];
      const Bytes &rep = got[i];
      ASSERT_EQ(rep.size(), e.size) << "report " << i;
      EXPECT_EQ(rep[0], e.id);
      EXPECT_EQ(rep[1], e.flags);
      EXPECT_EQ(Bytes(rep.begin() + 2, rep.begin() + 2 + e.carried),
                Bytes(msg.begin() + offset, msg.begin() + offset + e.carried));
      // Everything after the carried bytes up to the report's end must be zero.
      EXPECT_EQ(Bytes(rep.begin() + 2 + e.carried, rep.end()), Bytes(rep.size() - 2 - e.carried, 0));
      offset += e.carried;
    }
    // The carried pieces must add up to the whole message, so no byte was lost or repeated.
    EXPECT_EQ(offset, c.length);
  }
}

// With no output report the send fails with -1 and writes nothing.
TEST(HidCutting, FailsWithoutOutputReportOrReceiver) {
  SeqPair dev;
  netcom_hid_reports_t none = outputs({});
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_EQ(netcom_hid_send_message(dev.fd[0], &none, b, sizeof b, -1), -1);
  EXPECT_TRUE(dev.drain(1).empty());

  netcom_hid_reports_t one = outputs({{1, 64}});
  close(dev.fd[1]);
  dev.fd[1] = -1;
  // Ignored so that writing to the closed peer returns an error instead of ending the process; the
  // send must then report -1.
  signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(netcom_hid_send_message(dev.fd[0], &one, b, sizeof b, -1), -1);
}

// An input report with id 1 in byte 0 and the flags in byte 1; the remaining size - 2 bytes are
// the message bytes, all equal to fill.
Bytes report(uint8_t flags, size_t size, uint8_t fill) {
  Bytes r(size, fill);
  r[0] = 1;
  r[1] = flags;
  return r;
}

TEST(HidReassembly, DeliversEachMessageWithOneWrite) {
  struct Case {
    const char *name;
    std::vector<Bytes> reports;
    std::vector<Bytes> messages;
  };
  auto part = [](size_t n, uint8_t fill) { return Bytes(n, fill); };
  auto cat = [](std::vector<Bytes> parts) {
    Bytes all;
    for (auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // A report of n bytes carries n - 2 message bytes, e.g. 15 for 17. A second start flag (0x02)
  // throws away the bytes gathered so far, and a one-byte report is too short to hold flags and is
  // skipped.
  const Case cases[] = {
      {"single report", {report(0x00, 65, 0xA1)}, {part(63, 0xA1)}},
      {"three reports, padding kept",
       {report(0x02, 65, 0xA1), report(0x03, 65, 0xA2), report(0x01, 65, 0xA3)},
       {cat({part(63, 0xA1), part(63, 0xA2), part(63, 0xA3)})}},
      {"a new start discards the gathered bytes",
       {report(0x02, 65, 0xA1), report(0x02, 65, 0xB1), report(0x01, 65, 0xB2)},
       {cat({part(63, 0xB1), part(63, 0xB2)})}},
      {"two messages in a row",
       {report(0x00, 17, 0xC1), report(0x02, 17, 0xC2), report(0x01, 17, 0xC3)},
       {part(15, 0xC1), cat({part(15, 0xC2), part(15, 0xC3)})}},
      {"runt reports are ignored", {Bytes{1}, report(0x00, 5, 0xD1)}, {part(3, 0xD1)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SeqPair lib;
    netcom_hid_reassembly_t state{};
    // Each call must not fail; every completed message must then appear on the other end as
    // exactly one packet.
    for (const Bytes &r : c.reports) EXPECT_GE(netcom_hid_reassemble(&state, r.data(), r.size(), lib.fd[0], -1), 0);
    EXPECT_EQ(lib.drain(1), c.messages);
  }
}

TEST(HidReassembly, NeverGathersMoreThanOneMessageBuffer) {
  SeqPair lib;
  netcom_hid_reassembly_t state{};
  // 65 reports of 63 bytes fill 4095 bytes; the next full report would pass
  // the buffer's end and is dropped, as is one with two bytes; a final one-byte
  // report still fits.
  for (int i = 0; i < 65; ++i) {
    // Only the first report starts a message (0x02); the other 64 continue it (0x03). The fill i +
    // 1 marks which report each byte came from.
    Bytes r = report(i ? 0x03 : 0x02, 65, (uint8_t)(i + 1));
    ASSERT_EQ(netcom_hid_reassemble(&state, r.data(), r.size(), lib.fd[0], -1), 0);
  }
  Bytes dropped = report(0x03, 65, 0xEE);
  EXPECT_EQ(netcom_hid_reassemble(&state, dropped.data(), dropped.size(), lib.fd[0], -1), 0);
  Bytes oneTooMany = report(0x03, 4, 0xEF);
  EXPECT_EQ(netcom_hid_reassemble(&state, oneTooMany.data(), oneTooMany.size(), lib.fd[0], -1), 0);
  Bytes last = report(0x01, 3, 0x77);
  // The end flag completes the message, so this call writes it and returns 1, where the gathering
  // calls returned 0.
  EXPECT_EQ(netcom_hid_reassemble(&state, last.data(), last.size(), lib.fd[0], -1), 1);
  std::vector<Bytes> got = lib.drain(1);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), (size_t)NETCOM_HID_MSG_MAX);
  EXPECT_EQ(got[0][0], 1);
  // 65 × 63 - 1 = 4094 is the last byte of the 65th report, whose fill is 65; byte 4095 comes from
  // the final one-byte report.
  EXPECT_EQ(got[0][4094], 65);
  EXPECT_EQ(got[0][4095], 0x77);
}

TEST(HidReassembly, ReportsAWriteThatFailed) {
  SeqPair lib;
  close(lib.fd[1]);
  lib.fd[1] = -1;
  signal(SIGPIPE, SIG_IGN);
  netcom_hid_reassembly_t state{};
  Bytes r = report(0x00, 65, 0x11);
  // The write to the closed peer fails, so the call returns -1 and the gathered bytes are dropped,
  // leaving fill at 0 for the next message.
  EXPECT_EQ(netcom_hid_reassemble(&state, r.data(), r.size(), lib.fd[0], -1), -1);
  EXPECT_EQ(state.fill, 0);
}

// Whatever the report layout, a message cut by the writer comes back from the
// reader as the same bytes followed only by report padding.
TEST(HidRoundTrip, MessagesSurviveCuttingAndReassembly) {
  const std::vector<std::vector<std::pair<int, uint32_t>>> layouts = {
      {{1, 64}}, {{1, 64}, {2, 16}}, {{3, 8}, {2, 32}, {1, 64}}, {{7, 2}}};
  const size_t lengths[] = {1, 2, 62, 63, 64, 126, 127, 500, 4000};
  for (const auto &layout : layouts) {
    for (size_t length : lengths) {
      // At most 64 reports per message stay within the socket's queue.
      if (length > 64 * (layout.back().second - 1)) continue;
      SCOPED_TRACE(testing::Message() << "first count " << layout[0].second << ", length " << length);
      SeqPair dev, lib;
      netcom_hid_reports_t r = outputs(layout);
      Bytes msg = pattern(length);
      ASSERT_EQ(netcom_hid_send_message(dev.fd[0], &r, msg.data(), msg.size(), -1), 0);
      netcom_hid_reassembly_t state{};
      // Return values are ignored here; the checks below are on what reaches the library end.
      for (const Bytes &rep : dev.drain(1)) netcom_hid_reassemble(&state, rep.data(), rep.size(), lib.fd[0], -1);
      std::vector<Bytes> got = lib.drain(1);
      ASSERT_EQ(got.size(), 1u);
      // The message can come back longer than it was sent, since the reassembler keeps the last
      // report's padding; those extra bytes must all be zero.
      ASSERT_GE(got[0].size(), length);
      EXPECT_EQ(Bytes(got[0].begin(), got[0].begin() + length), msg);
      EXPECT_EQ(Bytes(got[0].begin() + length, got[0].end()), Bytes(got[0].size() - length, 0));
    }
  }
}

}  // namespace
