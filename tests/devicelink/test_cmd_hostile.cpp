// The command layer against a device of the tests' own: what a wait that runs out
// leaves behind, and the bound of a command of many replies as a whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "hostile_device.h"
#include "hostile_records.h"
#include "netcom_cmd.h"
#include "netcom_records.h"
#include "netcom_session.h"

namespace {

using hostile::accessPointRecord;
using hostile::recordOf;
using hostile::requestsOf;
using hostile::typeOf;
using hostile::wifiStatusRecord;

// A session open on a hostile device.
struct Open {
  hostile::Device dev;
  netcom_session_t *s = netcom_session_create();
  Open() {
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(0, dev.attach(s));
    EXPECT_EQ(NETCOM_SESSION_OK, netcom_session_identify(s, 2000));
    EXPECT_EQ(NETCOM_SESSION_OK, netcom_session_open_data(s, 5000));
  }
  ~Open() {
    netcom_session_destroy_within(s, 0);
    dev.stop();
  }
};

}  // namespace

// A scan the host stops waiting for, whose closing status the device sends only
// after the next request, the join, has gone out: the status of the scan must not
// be taken as the join's answer (records carry no transaction id). The cut leaves
// the session as after a lost reply: the join fails at once, unsent.
TEST(CmdHostile, LateStatusOfACutScanIsNoReply) {
  Open o;
  auto joinSeen = std::make_shared<std::atomic<bool>>(false);
  o.dev.onRequest([joinSeen](hostile::Device &d, const hostile::Bytes &req) {
    if (typeOf(req) == NETCOM_REC_WIFI_SCAN_ALL) d.sendRecord(accessPointRecord("home"));
    if (typeOf(req) == NETCOM_REC_WIFI_JOIN) {
      *joinSeen = true;
      d.sendRecord(wifiStatusRecord(0));  // the scan's, late
      d.sendRecord(wifiStatusRecord(8));  // the join's own: the key is wrong
    }
  });
  ASSERT_EQ(NETCOM_OK, netcom_cmd_wifi_scan_start(o.s, nullptr, 0));
  ASSERT_EQ(1, netcom_cmd_wifi_scan_next_within(o.s, 0, 2000));
  EXPECT_EQ(NETCOM_ERR_IO, netcom_cmd_wifi_scan_next_within(o.s, 1, 300));
  EXPECT_EQ(1, o.s->reply_timed_out);

  int32_t status = -99;
  const int r = netcom_cmd_wifi_join(o.s, &status);
  EXPECT_NE(NETCOM_OK, r) << "the late status of the scan taken as the join's";
  EXPECT_EQ(NETCOM_ERR_IO, r);
  EXPECT_EQ(1, o.s->reply_timed_out);
  EXPECT_EQ(-99, status);
  EXPECT_FALSE(*joinSeen);
  // Every command after the cut, whatever its reply type.
  EXPECT_EQ(NETCOM_ERR_IO, netcom_cmd_ping(o.s));
  EXPECT_EQ(size_t(0), requestsOf(o.dev, NETCOM_REC_PING));
}

// A list read whose device answers every entry slowly, but each well inside its own
// bound, under a bound of the whole: inside it the list is read; past it the read
// fails as on a lost reply, and the session is cut. The list's own whole bound
// never lengthens a shorter one already running.
TEST(CmdHostile, ListReadKeepsToTheWholeBound) {
  enum { ENTRIES = 3, REPLY_MS = 60 };  // 2n + 1 = 7 replies, some 420 ms
  struct Case {
    const char *what;
    int budgetMs;
    bool done;
  } cases[] = {
      {"inside the bound", 2000, true},
      {"past the bound", 250, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Open o;
    o.dev.onRequest([](hostile::Device &d, const hostile::Bytes &req) {
      uint8_t rec[32];
      if (typeOf(req) == NETCOM_REC_PING) {
        d.sendRecord(recordOf(rec, netcom_rec_build_pong(rec, sizeof rec)));
        return;
      }
      netcom_rec_item_req_t ask;
      if (typeOf(req) != NETCOM_REC_ITEM_READ || netcom_rec_parse_item_read(&ask, req.data()) != 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(REPLY_MS));
      const uint8_t entry[10] = {1, 2, 3, 4, 5, ask.index, 4, 0, 0, 0};
      d.sendRecord(recordOf(rec, netcom_rec_build_item_data(rec, sizeof rec, entry, ask.index < ENTRIES ? 10 : 0)));
    });
    const netcom_cmd_budget_t outer = netcom_cmd_budget_begin(o.s, k.budgetMs);
    uint8_t *list = nullptr;
    int count = -1;
    const int r = netcom_cmd_read_item_list(o.s, NETCOM_ITEM_RF_MODULES, &list, 10, &count);
    netcom_cmd_budget_end(o.s, outer);
    std::free(list);
    if (k.done) {
      EXPECT_EQ(NETCOM_OK, r);
      EXPECT_EQ(ENTRIES, count);
      EXPECT_EQ(0, o.s->reply_cut);
      EXPECT_EQ(NETCOM_OK, netcom_cmd_ping(o.s)) << "the bound ended with the command";
    } else {
      EXPECT_EQ(NETCOM_ERR_IO, r);
      EXPECT_EQ(1, o.s->reply_timed_out);
      EXPECT_EQ(NETCOM_ERR_IO, netcom_cmd_ping(o.s));
      EXPECT_EQ(size_t(0), requestsOf(o.dev, NETCOM_REC_PING));
    }
  }
}

// What a session leaves owed when it ends: whatever the device may still send for
// a request whose reply (or stream) was not read, with what is left of the longest
// it may take, counted from the request; nothing once every reply is in (a reply
// of the awaited type cut short, a refusal at the link included), for a request
// that is never answered, or once the device has gone.
TEST(CmdHostile, OwedWaitIsWhatTheDeviceMayStillSend) {
  const int kNothing = NETCOM_OWED_NOTHING;
  struct Case {
    const char *what;
    std::function<void(Open &)> run;
    int owedMs;  // at most this, and not much less (the run's own time); or kNothing
  } cases[] = {
      {"every reply read", [](Open &o) { EXPECT_EQ(NETCOM_OK, netcom_cmd_ping(o.s)); }, kNothing},
      {"a refusal read", [](Open &o) { EXPECT_EQ(NETCOM_ERR_DEVICE, netcom_cmd_wifi_init(o.s)); }, kNothing},
      {"a refusal at the link",
       [](Open &o) {
         hostile::Behaviour b = o.dev.behaviour();
         b.ackData = false;
         o.dev.setBehaviour(b);
         EXPECT_EQ(NETCOM_ERR_IO, netcom_cmd_hello(o.s, 0));
       },
       kNothing},
      {"a reply of its type shorter than its header says",
       [](Open &o) {
         const uint8_t target[] = {'x'};
         EXPECT_EQ(NETCOM_ERR_IO, netcom_cmd_write_item(o.s, NETCOM_ITEM_TCP_TARGET, target, sizeof target));
         EXPECT_EQ(0, o.s->reply_timed_out);
       },
       kNothing},
      {"a reply cut 100 ms into its bound",
       [](Open &o) {
         const netcom_cmd_budget_t outer = netcom_cmd_budget_begin(o.s, 100);
         uint8_t *item = nullptr;
         uint16_t length = 0;
         EXPECT_EQ(NETCOM_ERR_IO, netcom_cmd_read_item(o.s, NETCOM_ITEM_MAC, &item, &length));
         netcom_cmd_budget_end(o.s, outer);
         std::free(item);
       },
       // The request goes out a moment after the budget began: most of the 100 ms,
       // not all of it, is spent after the send.
       netcom_cmd_reply_wait_ms(NETCOM_REC_ITEM_READ) - 50},
      {"a scan's stream left unread",
       [](Open &o) {
         ASSERT_EQ(NETCOM_OK, netcom_cmd_wifi_scan_start(o.s, nullptr, 0));
         EXPECT_EQ(1, netcom_cmd_wifi_scan_next(o.s, 0));
       },
       NETCOM_SCAN_BUDGET_MS},
      {"a scan read to its end",
       [](Open &o) {
         ASSERT_EQ(NETCOM_OK, netcom_cmd_wifi_scan_start(o.s, nullptr, 0));
         EXPECT_EQ(1, netcom_cmd_wifi_scan_next(o.s, 0));
         EXPECT_EQ(NETCOM_OK, netcom_cmd_wifi_scan_next(o.s, 1));
       },
       kNothing},
      {"a reboot", [](Open &o) { EXPECT_EQ(NETCOM_OK, netcom_cmd_reboot(o.s)); }, kNothing},
      {"the device gone",
       [](Open &o) {
         ASSERT_EQ(NETCOM_OK, netcom_cmd_wifi_scan_start(o.s, nullptr, 0));
         o.dev.stop();
       },
       kNothing},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Open o;
    o.dev.onRequest([](hostile::Device &d, const hostile::Bytes &req) {
      switch (typeOf(req)) {
        case NETCOM_REC_PING:
          d.sendRecord(hostile::pongRecord());
          break;
        case NETCOM_REC_WIFI_INIT:
          d.sendRecord(wifiStatusRecord(-1));
          break;
        case NETCOM_REC_WIFI_SCAN_ALL:
          d.sendRecord(accessPointRecord("home"));
          d.sendRecord(wifiStatusRecord(0));
          break;
        case NETCOM_REC_HELLO:
          if (!d.behaviour().ackData) {  // the transfer refused (status 4) in its acknowledgement
            const hostile::HostFrame f = d.framesFromHost().back();
            d.sendFrame({0, 0x41, f.payload[2], f.payload[3], 4, 0x43});
          }
          break;
        case NETCOM_REC_ITEM_WRITE:  // an entry's data whose header promises 10 bytes, with 2
          d.sendRecord({uint8_t(NETCOM_REC_ITEM_DATA), uint8_t(NETCOM_REC_ITEM_DATA >> 8), 10, 0, 1, 2});
          break;
      }
      // Item reads: taken and never answered.
    });
    k.run(o);
    const int owed = netcom_cmd_owed_wait_ms(o.s);
    if (k.owedMs == kNothing) {
      EXPECT_EQ(kNothing, owed);
    } else {
      EXPECT_LE(owed, k.owedMs);
      EXPECT_GE(owed, k.owedMs - 1000);
    }
  }
}

// The next session on the same device begins by settling what the last one was
// owed: the late reply and a stray that come ahead of the settling ping's pong
// are dropped, and the next command gets its own answer.
TEST(CmdHostile, SettlingDropsWhatTheEndedSessionWasOwed) {
  hostile::Device dev;
  signal(SIGPIPE, SIG_IGN);
  auto answering = std::make_shared<std::atomic<bool>>(false);
  dev.onRequest([answering](hostile::Device &d, const hostile::Bytes &req) {
    uint8_t rec[32];
    const uint8_t late[] = {'L', 'A', 'T', 'E'}, mac[] = {'0', '0', ':', '0', '4'};
    if (typeOf(req) == NETCOM_REC_PING) {
      // Done at last with the item read the ended session gave up on.
      d.sendRecord(recordOf(rec, netcom_rec_build_item_data(rec, sizeof rec, late, sizeof late)));
      d.sendRecord(wifiStatusRecord(0));
      d.sendRecord(hostile::pongRecord());
    } else if (typeOf(req) == NETCOM_REC_ITEM_READ && *answering) {
      d.sendRecord(recordOf(rec, netcom_rec_build_item_data(rec, sizeof rec, mac, sizeof mac)));
    }
  });
  auto open = [&dev] {
    netcom_session_t *s = netcom_session_create();
    EXPECT_EQ(0, dev.attach(s));
    EXPECT_EQ(NETCOM_SESSION_OK, netcom_session_identify(s, 2000));
    EXPECT_EQ(NETCOM_SESSION_OK, netcom_session_open_data(s, 5000));
    return s;
  };
  uint8_t *item = nullptr;
  uint16_t length = 0;

  netcom_session_t *first = open();
  const netcom_cmd_budget_t outer = netcom_cmd_budget_begin(first, 100);
  EXPECT_EQ(NETCOM_ERR_IO, netcom_cmd_read_item(first, NETCOM_ITEM_MAC, &item, &length));
  netcom_cmd_budget_end(first, outer);
  EXPECT_GT(netcom_cmd_owed_wait_ms(first), 0);
  const netcom_debt_t owed = netcom_cmd_debt(first);
  netcom_session_destroy(first);  // the device is told: it announces itself again

  *answering = true;
  netcom_session_t *next = open();
  EXPECT_EQ(NETCOM_OK, netcom_cmd_settle(next, &owed));
  EXPECT_EQ(2u, next->stat_strays);
  ASSERT_EQ(NETCOM_OK, netcom_cmd_read_item(next, NETCOM_ITEM_MAC, &item, &length));
  EXPECT_EQ(std::string("00:04"), std::string(reinterpret_cast<const char *>(item), length));
  EXPECT_EQ(NETCOM_OWED_NOTHING, netcom_cmd_owed_wait_ms(next));
  std::free(item);
  netcom_session_destroy_within(next, 0);
  dev.stop();
}

// A device that answers every entry at the figure the list's budget is built from
// is served, the longest list too: the budget counts the link's own time for each
// exchange on top of the device's work. Inside a command's budget built with the
// list's in it (the identity read), that budget holds instead, also past the
// list's own; inside any other the list keeps its own too, the sooner holding. The
// figures are scaled down, keeping the rule. The device at the budget's figures
// keeps to a schedule of its own, each reply 95 % of an exchange's share after the
// one before, so that the budget is all but used up however the link's own time
// per exchange varies: a budget 10 % short cuts it.
TEST(CmdHostile, ListBudgetServesADeviceAtItsOwnFigure) {
  enum Outer { NONE, HOLDING_LIST, PLAIN };
  enum { PACED = -1 };
  struct Case {
    const char *what;
    int entries;
    int replyMs;  // the device's delay before each reply; PACED: on its schedule
    netcom_cmd_list_timing_t timing;
    Outer outer;  // the command's own budget around the list, of outerMs
    int outerMs;
    bool served;
  } cases[] = {
      {"255 entries, each at the budget's figures", 255, PACED, {5, 5}, NONE, 0, true},
      // 2n + 1 = 7 replies of 200 ms, past the list's own 511 x 2 ms.
      {"past the list's own budget, inside a command's built with it", 3, 200, {1, 1}, HOLDING_LIST, 3000, true},
      {"past the list's own budget, inside a command's of its own", 3, 200, {1, 1}, PLAIN, 3000, false},
  };
  const netcom_cmd_list_timing_t real = netcom_cmd_list_timing;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    netcom_cmd_list_timing = k.timing;
    Open o;
    const int entries = k.entries, replyMs = k.replyMs;
    auto pace = std::make_shared<hostile::Schedule>(
        std::chrono::microseconds(950 * (k.timing.entry_work_ms + k.timing.exchange_ms)));
    o.dev.onRequest([entries, replyMs, pace](hostile::Device &d, const hostile::Bytes &req) {
      uint8_t rec[32];
      netcom_rec_item_req_t ask;
      if (typeOf(req) != NETCOM_REC_ITEM_READ || netcom_rec_parse_item_read(&ask, req.data()) != 0) return;
      if (replyMs == PACED)
        pace->wait();
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(replyMs));
      const uint8_t entry[10] = {1, 2, 3, 4, 5, ask.index, 4, 0, 0, 0};
      d.sendRecord(recordOf(rec, netcom_rec_build_item_data(rec, sizeof rec, entry, ask.index < entries ? 10 : 0)));
    });
    netcom_cmd_budget_t outer{};
    if (k.outer == HOLDING_LIST) outer = netcom_cmd_budget_begin_holding_list(o.s, k.outerMs);
    if (k.outer == PLAIN) outer = netcom_cmd_budget_begin(o.s, k.outerMs);
    uint8_t *list = nullptr;
    int count = -1;
    const int r = netcom_cmd_read_item_list(o.s, NETCOM_ITEM_RF_MODULES, &list, 10, &count);
    if (k.outer != NONE) netcom_cmd_budget_end(o.s, outer);
    if (!k.served) {
      EXPECT_EQ(NETCOM_ERR_IO, r);
      EXPECT_EQ(1, o.s->reply_timed_out);
      std::free(list);
      continue;
    }
    EXPECT_EQ(NETCOM_OK, r);
    EXPECT_EQ(0, o.s->reply_timed_out);
    EXPECT_EQ(k.entries, count);
    if (list != nullptr && count == k.entries) {
      EXPECT_EQ(k.entries - 1, list[(k.entries - 1) * 10 + 5]);
    }
    EXPECT_EQ(size_t(2 * k.entries + 1), requestsOf(o.dev, NETCOM_REC_ITEM_READ));
    std::free(list);
  }
  netcom_cmd_list_timing = real;
}

// A device that answers the settling ping ahead of the reply it still owes, and
// sends that reply right behind the pong: the settling starts again, and the next
// command gets its own answer, not the owed one.
TEST(CmdHostile, RecordRightBehindTheSettlingPongStartsItAgain) {
  Open o;
  auto pings = std::make_shared<std::atomic<int>>(0);
  o.dev.onRequest([pings](hostile::Device &d, const hostile::Bytes &req) {
    if (typeOf(req) == NETCOM_REC_PING) {
      d.sendRecord(hostile::pongRecord());
      if ((*pings)++ > 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      d.sendRecord(hostile::itemDataRecord("LATE"));
    } else if (typeOf(req) == NETCOM_REC_ITEM_READ) {
      d.sendRecord(hostile::itemDataRecord("00:04"));
    }
  });
  const netcom_debt_t owed = {1, NETCOM_REC_ITEM_READ, netcom_time_ms(nullptr),
                              netcom_cmd_answer_bound_ms(NETCOM_REC_ITEM_READ)};
  ASSERT_EQ(NETCOM_OK, netcom_cmd_settle(o.s, &owed));
  uint8_t *item = nullptr;
  uint16_t length = 0;
  ASSERT_EQ(NETCOM_OK, netcom_cmd_read_item(o.s, NETCOM_ITEM_MAC, &item, &length));
  EXPECT_EQ(std::string("00:04"), std::string(reinterpret_cast<const char *>(item), length));
  EXPECT_EQ(2, pings->load());
  std::free(item);
}
