// Identity, item, firmware, reboot and reset commands, at the level of the records
// they write and read.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "test_cmd_fake.h"

namespace {

using Cmd = std::function<int(netcom_session_t *)>;

struct TypeCheckCase {
  const char *name;
  Cmd run;
  Bytes request;       // the exact record the command must write
  uint16_t replyType;  // the only reply type it accepts
};

const TypeCheckCase kTypeCheck[] = {
    {"ping", netcom_cmd_ping, {0x00, 0x00, 0x00, 0x00}, NETCOM_REC_PONG},
    {"factory reset", netcom_cmd_factory_reset, {0xE0, 0x01, 0x00, 0x00}, NETCOM_REC_FACTORY_RESET_DONE},
    {"delete all modules",
     [](netcom_session_t *s) { return netcom_cmd_delete_item_entry(s, NETCOM_ITEM_RF_MODULES, 255); },
     {0x25, 0x00, 0x02, 0x00, 0xFF, 0x0C},
     NETCOM_REC_ITEM_DATA},
    {"delete one entry",
     [](netcom_session_t *s) { return netcom_cmd_delete_item_entry(s, NETCOM_ITEM_RF_MODULES_ALT, 3); },
     {0x25, 0x00, 0x02, 0x00, 0x03, 0x2D},
     NETCOM_REC_ITEM_DATA},
    {"write empty marker",
     [](netcom_session_t *s) { return netcom_cmd_write_item(s, NETCOM_ITEM_NETW_CHECK_MARK, nullptr, 0); },
     {0x22, 0x00, 0x04, 0x00, 0x00, 0x1E, 0x00, 0x00},
     NETCOM_REC_ITEM_DATA},
    {"write odd data",
     [](netcom_session_t *s) {
       const uint8_t d[3] = {0xA1, 0xA2, 0xA3};
       return netcom_cmd_write_item(s, NETCOM_ITEM_DEFERRED_MFG_TEST, d, 3);
     },
     {0x22, 0x00, 0x06, 0x00, 0x00, 0x28, 0xA1, 0xA2, 0xA3, 0x00},
     NETCOM_REC_ITEM_DATA},
    {"change MAC",
     [](netcom_session_t *s) { return netcom_cmd_change_mac(s, "70:ee:50:00:00:01", "70:ee:50:00:00:02"); },
     cat(cat({0x27, 0x00, 34, 0x00}, text("70:ee:50:00:00:01")), text("70:ee:50:00:00:02")), NETCOM_REC_ITEM_DATA},
};

class TypeCheck : public CmdFake, public ::testing::WithParamInterface<TypeCheckCase> {};

TEST_P(TypeCheck, SendsItsRecordAndAcceptsOnlyItsReplyType) {
  const TypeCheckCase &c = GetParam();
  reply(c.replyType, {0x01, 0x02});  // payloads of these replies are not looked at
  EXPECT_EQ(c.run(s), NETCOM_OK);
  EXPECT_EQ(sentOne(), c.request);

  // A record of another type (a Wi-Fi status, a stray pong) cannot answer: it is
  // passed over and the reply behind it taken.
  reply(c.replyType == NETCOM_REC_PONG ? NETCOM_REC_WIFI_STATUS : NETCOM_REC_PONG, le32(0));
  also(c.replyType);
  const uint32_t strays = s->stat_strays;
  EXPECT_EQ(c.run(s), NETCOM_OK);
  EXPECT_EQ(s->stat_strays, strays + 1);
  EXPECT_FALSE(repliesLeft());
  sent();

  // A record that promises more than it carries is never taken as a reply.
  replyRaw({static_cast<uint8_t>(c.replyType), static_cast<uint8_t>(c.replyType >> 8), 0x10, 0x00, 0x01});
  EXPECT_EQ(c.run(s), NETCOM_ERR_IO);
  sent();

  endPump();
  EXPECT_EQ(c.run(s), NETCOM_ERR_IO);
}

INSTANTIATE_TEST_SUITE_P(Commands, TypeCheck, ::testing::ValuesIn(kTypeCheck),
                         [](const ::testing::TestParamInfo<TypeCheckCase> &p) {
                           std::string n = p.param.name;
                           for (char &ch : n)
                             if (ch == ' ') ch = '_';
                           return n;
                         });

// A short MAC text is sent zero-filled, never read past its end.
TEST_F(CmdFake, ChangeMacWithShortTextIsZeroFilled) {
  reply(NETCOM_REC_ITEM_DATA);
  EXPECT_EQ(netcom_cmd_change_mac(s, "70:ee", "70:ee:50:00:00:02"), NETCOM_OK);
  const Bytes req = sentOne();
  ASSERT_EQ(req.size(), 38u);
  EXPECT_EQ(std::string(req.begin() + 4, req.begin() + 9), "70:ee");
  for (int i = 9; i < 21; ++i) EXPECT_EQ(req[i], 0) << i;
}

TEST_F(CmdFake, WriteItemTooLargeForOneRecordSendsNothing) {
  const Bytes big(1007, 0x11);
  EXPECT_EQ(netcom_cmd_write_item(s, NETCOM_ITEM_NETW_CONFIG, big.data(), 1007), NETCOM_ERR_IO);
  EXPECT_TRUE(sent().empty());
}

struct HelloCase {
  int length;  // payload length of the reply
  int result;
  int fwVersion;  // expected session fields afterwards
  int productId;
};

const HelloCase kHello[] = {
    {26, NETCOM_OK, 0x2A, 0xF6},  {25, NETCOM_OK, 0x2A, 250},   {23, NETCOM_OK, 0x2A, 250},
    {24, NETCOM_ERR_IO, 7, 0xFF}, {22, NETCOM_ERR_IO, 7, 0xFF}, {42, NETCOM_ERR_IO, 7, 0xFF},
    {45, NETCOM_ERR_IO, 7, 0xFF}, {0, NETCOM_ERR_IO, 7, 0xFF},
};

class Hello : public CmdFake, public ::testing::WithParamInterface<HelloCase> {};

TEST_P(Hello, ReplyFormSetsIdentity) {
  const HelloCase &c = GetParam();
  s->fw_version = 7;
  Bytes payload(static_cast<size_t>(c.length), 0x30);
  if (c.length > 17) payload[17] = 0x2A;
  if (c.length > 18) payload[18] = 0x01;  // high byte of the 16-bit version forms
  if (c.length > 25) payload[25] = 0xF6;
  reply(NETCOM_REC_HELLO_REPLY, payload);
  EXPECT_EQ(netcom_cmd_hello(s, 0x5F000001u), c.result);
  EXPECT_EQ(s->fw_version, c.fwVersion);
  EXPECT_EQ(s->product_id, c.productId);

  const Bytes req = sentOne();
  ASSERT_EQ(req.size(), 24u);
  EXPECT_EQ(Bytes(req.begin(), req.begin() + 8), cat({0x03, 0x00, 20, 0x00}, le32(0x5F000001u)));
  for (size_t i = 8; i < 24; ++i) EXPECT_LT(req[i], 255) << i;
}

INSTANTIATE_TEST_SUITE_P(Forms, Hello, ::testing::ValuesIn(kHello));

TEST_F(CmdFake, HelloRefusesOtherReplyType) {
  // A record of another type is never parsed as the hello's reply, even one of a
  // valid hello length; the hello reply behind it is, and its length fails it.
  reply(NETCOM_REC_ITEM_DATA, Bytes(26, 0));
  also(NETCOM_REC_HELLO_REPLY, Bytes(24, 0));
  EXPECT_EQ(netcom_cmd_hello(s, 0), NETCOM_ERR_IO);
  EXPECT_EQ(s->product_id, NETCOM_PRODUCT_ID_NONE);
}

TEST_F(CmdFake, ReadEntryReplacesBufferOrLeavesItForEmptyEntry) {
  uint8_t *buf = static_cast<uint8_t *>(std::malloc(4));
  uint8_t *const before = buf;
  uint16_t len = 99;

  reply(NETCOM_REC_ITEM_DATA);
  EXPECT_EQ(netcom_cmd_read_item_entry(s, NETCOM_ITEM_RF_MODULES_ALT, 2, &buf, &len), NETCOM_OK);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(buf, before);
  EXPECT_EQ(sentOne(), Bytes({0x20, 0x00, 0x02, 0x00, 0x02, 0x2D}));

  const Bytes mac = {'7', '0', ':', 'e', 'e', 0, 0};
  reply(NETCOM_REC_ITEM_DATA, mac);
  EXPECT_EQ(netcom_cmd_read_item(s, NETCOM_ITEM_MAC, &buf, &len), NETCOM_OK);
  EXPECT_EQ(len, mac.size());
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(Bytes(buf, buf + len), mac);
  EXPECT_EQ(sentOne(), Bytes({0x20, 0x00, 0x02, 0x00, 0x00, 0x01}));

  // The length is optional.
  reply(NETCOM_REC_ITEM_DATA, {0x09});
  EXPECT_EQ(netcom_cmd_read_item(s, NETCOM_ITEM_TCP_TARGET, &buf, nullptr), NETCOM_OK);
  EXPECT_EQ(buf[0], 0x09);

  // A record of another type is no answer: the read fails only when the pump ends.
  reply(NETCOM_REC_FW_STATUS, {0});
  alsoEndPump();
  EXPECT_EQ(netcom_cmd_read_item(s, NETCOM_ITEM_MAC, &buf, &len), NETCOM_ERR_IO);
  std::free(buf);
}

// A device whose list entries live in a map; counts the transactions.
struct ItemDevice {
  std::map<int, Bytes> entries;
  bool shrinkAfterCount = false;
  int failAt = -1;  // request number answered with a wrong record type, then the pump ends
  int served = 0;
  std::vector<Bytes> operator()(const Bytes &req) {
    const int n = served++;
    if (n == failAt) return {record(NETCOM_REC_PONG), Bytes()};
    if (req.size() != 6 || req[0] != 0x20) return {record(NETCOM_REC_PONG)};
    const int index = req[4];
    if (shrinkAfterCount && n > static_cast<int>(entries.size()) + 1) return {record(NETCOM_REC_ITEM_DATA)};
    auto it = entries.find(index);
    return {record(NETCOM_REC_ITEM_DATA, it == entries.end() ? Bytes() : it->second)};
  }
};

TEST_F(CmdFake, ListReadTakesTwoTransactionsPerEntryPlusOne) {
  ItemDevice dev;
  dev.entries = {{0, Bytes(10, 0xA0)}, {1, Bytes(12, 0xA1)}, {2, Bytes(4, 0xA2)}};
  uint8_t *buf = nullptr;
  int count = -1;
  size_t transactions = 0;
  {
    Responder r(s, std::ref(dev));
    EXPECT_EQ(netcom_cmd_read_item_list(s, NETCOM_ITEM_RF_MODULES, &buf, 10, &count), NETCOM_OK);
    transactions = r.requests();
  }
  EXPECT_EQ(transactions, 7u);
  EXPECT_EQ(count, 3);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(Bytes(buf, buf + 10), Bytes(10, 0xA0));
  EXPECT_EQ(Bytes(buf + 10, buf + 20), Bytes(10, 0xA1));  // 12 bytes cut to the slot
  EXPECT_EQ(Bytes(buf + 20, buf + 30), cat(Bytes(4, 0xA2), Bytes(6, 0)));
  std::free(buf);
}

TEST_F(CmdFake, EmptyListCostsOneTransactionAndKeepsBuffer) {
  ItemDevice dev;
  uint8_t *buf = static_cast<uint8_t *>(std::malloc(1));
  uint8_t *const before = buf;
  int count = -1;
  {
    Responder r(s, std::ref(dev));
    EXPECT_EQ(netcom_cmd_read_item_list(s, NETCOM_ITEM_RF_MODULES, &buf, 10, &count), NETCOM_OK);
  }
  EXPECT_EQ(dev.served, 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(buf, before);
  std::free(buf);
}

TEST_F(CmdFake, ListThatShrinksBetweenPassesEndsEarlyWithZeroSlots) {
  ItemDevice dev;
  dev.entries = {{0, Bytes(10, 1)}, {1, Bytes(10, 2)}, {2, Bytes(10, 3)}};
  dev.shrinkAfterCount = true;  // the second pass finds the list empty from entry 1 on
  uint8_t *buf = nullptr;
  int count = 0;
  {
    Responder r(s, std::ref(dev));
    EXPECT_EQ(netcom_cmd_read_item_list(s, NETCOM_ITEM_RF_MODULES, &buf, 10, &count), NETCOM_OK);
  }
  EXPECT_EQ(count, 3);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(Bytes(buf, buf + 10), Bytes(10, 1));
  EXPECT_EQ(Bytes(buf + 10, buf + 30), Bytes(20, 0));
  std::free(buf);
}

TEST_F(CmdFake, ListFailureLeavesCountAtIndexReached) {
  ItemDevice dev;
  dev.entries = {{0, Bytes(10, 1)}, {1, Bytes(10, 2)}, {2, Bytes(10, 3)}};
  dev.failAt = 2;
  uint8_t *buf = nullptr;
  int count = 0;
  {
    Responder r(s, std::ref(dev));
    EXPECT_EQ(netcom_cmd_read_item_list(s, NETCOM_ITEM_RF_MODULES, &buf, 10, &count), NETCOM_ERR_IO);
  }
  EXPECT_EQ(count, 2);
  EXPECT_EQ(buf, nullptr);
}

// The index is one byte: a device that never ends its list must not make the host
// count around to entry 0 for ever.
TEST_F(CmdFake, ListThatNeverEndsFails) {
  ItemDevice dev;
  for (int i = 0; i < 256; ++i) dev.entries[i] = Bytes(2, static_cast<uint8_t>(i));
  uint8_t *buf = nullptr;
  int count = 0;
  {
    Responder r(s, std::ref(dev));
    EXPECT_EQ(netcom_cmd_read_item_list(s, NETCOM_ITEM_RF_MODULES_ALT, &buf, 6, &count), NETCOM_ERR_IO);
  }
  EXPECT_EQ(dev.served, 256);
  EXPECT_EQ(buf, nullptr);
}

TEST_F(CmdFake, BlobReadStopsAtEmptyReplyOrCapacity) {
  reply(NETCOM_REC_ITEM_DATA, Bytes(5, 0x01));
  reply(NETCOM_REC_ITEM_DATA, Bytes(3, 0x02));
  reply(NETCOM_REC_ITEM_DATA);
  uint8_t buf[16] = {};
  size_t len = 0;
  EXPECT_EQ(netcom_cmd_read_blob(s, buf, sizeof buf, &len), NETCOM_OK);
  EXPECT_EQ(len, 8u);
  const std::vector<Bytes> reqs = sent();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0], Bytes({0x24, 0x00, 0x02, 0x00, 0x00, 0x00}));
  EXPECT_EQ(reqs[1], Bytes({0x24, 0x00, 0x02, 0x00, 0x05, 0x00}));
  EXPECT_EQ(reqs[2], Bytes({0x24, 0x00, 0x02, 0x00, 0x08, 0x00}));

  // More than fits: cut to the capacity, and no further request.
  reply(NETCOM_REC_ITEM_DATA, Bytes(6, 0x03));
  reply(NETCOM_REC_ITEM_DATA, Bytes(6, 0x04));
  uint8_t small[10] = {};
  EXPECT_EQ(netcom_cmd_read_blob(s, small, sizeof small, &len), NETCOM_OK);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(Bytes(small, small + 10), cat(Bytes(6, 0x03), Bytes(4, 0x04)));
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(CmdFake, RebootReadsNoReply) {
  reply(NETCOM_REC_PONG);  // must still be there afterwards
  EXPECT_EQ(netcom_cmd_reboot(s), NETCOM_OK);
  EXPECT_EQ(sentOne(), Bytes({0x17, 0x00, 0x01, 0x00, 0x00}));
  EXPECT_TRUE(repliesLeft());
}

struct FwStatusCase {
  uint8_t status;
  int result;
};
const FwStatusCase kFwStatus[] = {{0, NETCOM_OK}, {1, NETCOM_ERR_IO}, {2, NETCOM_OK}, {0xFF, NETCOM_OK}};

class FwStatus : public CmdFake, public ::testing::WithParamInterface<FwStatusCase> {};

TEST_P(FwStatus, StartChunkAndUrlFoldRefusalIntoIo) {
  const FwStatusCase &c = GetParam();
  reply(NETCOM_REC_FW_STATUS, {c.status});
  EXPECT_EQ(netcom_cmd_fw_update_start(s, 0x00012345), c.result);
  EXPECT_EQ(sentOne(), Bytes({0x13, 0x00, 0x07, 0x00, 0x01, 0x45, 0x23, 0x01, 0x00, 0xF0, 0x03}));

  const Bytes chunk(300, 0x5A);
  reply(NETCOM_REC_FW_STATUS, {c.status});
  EXPECT_EQ(netcom_cmd_fw_send_chunk(s, chunk.data(), 300), c.result);
  EXPECT_EQ(sentOne(), cat({0x15, 0x00, 0x2C, 0x01}, chunk));

  reply(NETCOM_REC_FW_STATUS, {c.status});
  EXPECT_EQ(netcom_cmd_fw_send_url(s, "http://h/f.bin"), c.result);
  EXPECT_EQ(sentOne(), cat({0x18, 0x00, 15, 0x00, 0x01}, text("http://h/f.bin")));
}

INSTANTIATE_TEST_SUITE_P(Statuses, FwStatus, ::testing::ValuesIn(kFwStatus));

TEST_F(CmdFake, FirmwareChunkLimitsAndClosingChunk) {
  const Bytes full(1008, 0x77);
  reply(NETCOM_REC_FW_STATUS, {0});
  EXPECT_EQ(netcom_cmd_fw_send_chunk(s, full.data(), 1008), NETCOM_OK);
  EXPECT_EQ(sentOne().size(), 1012u);

  const Bytes over(1009, 0x77);
  EXPECT_EQ(netcom_cmd_fw_send_chunk(s, over.data(), 1009), NETCOM_ERR_IO);
  EXPECT_TRUE(sent().empty());

  reply(NETCOM_REC_FW_STATUS, {0});  // not the empty chunk's: it reads nothing
  EXPECT_EQ(netcom_cmd_fw_send_chunk(s, nullptr, 0), NETCOM_OK);
  EXPECT_EQ(sentOne(), Bytes({0x15, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(repliesLeft());
  // The status left waiting answers nothing the next command asks: it is dropped
  // before the start goes out, and the start gets its own (a refusal).
  reply(NETCOM_REC_FW_STATUS, {1});
  EXPECT_EQ(netcom_cmd_fw_update_start(s, 1), NETCOM_ERR_IO);
  EXPECT_FALSE(repliesLeft());
  sent();

  reply(NETCOM_REC_WIFI_STATUS, le32(0));
  alsoEndPump();
  EXPECT_EQ(netcom_cmd_fw_update_start(s, 1), NETCOM_ERR_IO);
}

}  // namespace
