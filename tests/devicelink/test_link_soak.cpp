// A long run of request/reply transactions while the simulated Rozir drops,
// corrupts and duplicates frames in both directions: every reply must reach the
// command layer exactly once and in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "netcom_session.h"
#include "sim_rozir.h"

using rozir_sim::Bytes;
using rozir_sim::Record;
using rozir_sim::SimRozir;

TEST(LinkSoak, ThousandTransactionsUnderFaults) {
  const netcom_link_timing_t saved = netcom_link_timing;
  netcom_link_timing = {10, 40};  // resends come sooner, so the run is short

  SimRozir sim;
  // Echo: the reply carries the request's sequence number back.
  sim.on(0x0200, [](SimRozir &d, const Record &r) { d.send(0x0201, r.payload); });
  int fd = sim.startOnSocketPair();
  netcom_session_t *s = netcom_session_create();
  ASSERT_EQ(0, netcom_session_attach_fds(s, fd, fd));
  ASSERT_EQ(0, netcom_session_identify(s, 2000));
  ASSERT_EQ(0, netcom_session_open_data(s, 5000));

  rozir_sim::Faults f;
  f.dropToHost = f.dropFromHost = 0.05;
  f.corruptToHost = f.corruptFromHost = 0.01;
  f.duplicateToHost = f.duplicateFromHost = 0.01;
  f.resendMs = 30;
  f.seed = 20261216;
  sim.setFaults(f);

  const uint32_t kTransactions = 1000;
  for (uint32_t seq = 0; seq < kTransactions; seq++) {
    uint8_t *rec = s->rec;
    rec[0] = 0x00;
    rec[1] = 0x02;
    rec[2] = 4;
    rec[3] = 0;
    memcpy(rec + 4, &seq, 4);
    ASSERT_EQ(8, netcom_session_write(s, 8));
    ASSERT_EQ(8, netcom_session_read(s, NETCOM_REC_BUFFER_SIZE)) << "transaction " << seq;
    uint32_t echoed;
    memcpy(&echoed, s->rec + 4, 4);
    ASSERT_EQ(0x0201, s->rec[0] | s->rec[1] << 8);
    ASSERT_EQ(seq, echoed) << "a reply was lost, repeated or reordered";
  }
  EXPECT_EQ(1, netcom_session_poll(s, 100)) << "no stray reply left behind";

  netcom_link_stop_pump(s->link);
  const netcom_link_t *link = s->link;
  printf(
      "SOAK transactions=%u host_resends=%u host_duplicates_dropped=%u device_resends=%u "
      "device_duplicates_dropped=%u frames_dropped=%u corrupted=%u duplicated=%u\n",
      kTransactions, link->stat_resends, link->stat_duplicates, sim.counters.resendsToHost.load(),
      sim.counters.duplicatesFromHost.load(), sim.counters.framesDropped.load(), sim.counters.framesCorrupted.load(),
      sim.counters.framesDuplicated.load());
  EXPECT_EQ(kTransactions, sim.requests().size()) << "each request handled once by the device";
  EXPECT_GT(link->stat_resends, 0u);
  EXPECT_GT(link->stat_duplicates, 0u);

  sim.setFaults({});
  netcom_session_destroy(s);
  sim.stop();
  close(fd);
  netcom_link_timing = saved;
}

// Faults from the device's very first frame on, through identification and the
// opening of the session: repeated frames (a second acknowledgement of the
// open-session, a late announcement) and length bytes that lie. Every
// connection that opens must carry its first ping.
TEST(LinkSoak, ConnectsUnderFaultsFromTheFirstFrame) {
  const struct {
    const char *name;
    double duplicate;
    double corruptLength;
    int connects;
  } cases[] = {
      {"5 % duplicates", 0.05, 0, 100},
      {"2 % lying lengths", 0, 0.02, 40},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SimRozir sim;
    rozir_sim::Faults f;
    f.duplicateToHost = c.duplicate;
    f.corruptLengthToHost = c.corruptLength;
    f.seed = 20261217;
    sim.setFaults(f);
    int fd = sim.startOnSocketPair();
    ASSERT_GE(fd, 0);
    int opened = 0, failedPings = 0;
    for (int i = 0; i < c.connects; i++) {
      netcom_session_t *s = netcom_session_create();
      ASSERT_EQ(0, netcom_session_attach_fds(s, fd, fd));
      // A lying length may cost the identification or the opening its frame;
      // that connection is simply not made, as the device control would retry.
      if (netcom_session_identify(s, 2000) == 0 && netcom_session_open_data(s, 5000) == 0) {
        opened++;
        int n = netcom_rec_build_ping(s->rec, NETCOM_REC_BUFFER_SIZE);
        bool ok = netcom_session_write(s, n) == n && netcom_session_poll(s, NETCOM_WAIT_LOOKUP_MS) == 0 &&
                  netcom_session_read(s, NETCOM_REC_BUFFER_SIZE) == NETCOM_REC_HEADER_SIZE &&
                  (s->rec[0] | s->rec[1] << 8) == NETCOM_REC_PONG;
        failedPings += !ok;
      }
      netcom_session_destroy(s);
    }
    EXPECT_EQ(failedPings, 0) << "of " << opened << " sessions opened";
    EXPECT_GT(opened, c.connects / 2);
    sim.stop();
    close(fd);
  }
}
