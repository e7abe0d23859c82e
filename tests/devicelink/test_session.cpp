// The device session and its pump against the simulated Rozir.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Bytes.h"
#include "netcom_cmd.h"
#include "netcom_session.h"
#include "session_stall.h"
#include "sim_rozir.h"

using rozir_sim::SimRozir;

namespace {

// Fast link timing for the tests that wait for resends.
struct FastTiming {
  netcom_link_timing_t saved = netcom_link_timing;
  FastTiming(int pollMs, int resendMs) { netcom_link_timing = {pollMs, resendMs}; }
  ~FastTiming() { netcom_link_timing = saved; }
};

struct Connected {
  SimRozir sim;
  int hostFd = -1;
  netcom_session_t *s = nullptr;
  Connected() {
    hostFd = sim.startOnSocketPair();
    s = netcom_session_create();
  }
  ~Connected() {
    netcom_session_destroy(s);
    sim.stop();
    if (hostFd >= 0) close(hostFd);
  }
  int connect() {
    if (netcom_session_attach_fds(s, hostFd, hostFd) != 0) return -100;
    int r = netcom_session_identify(s, 2000);
    return r != 0 ? r : netcom_session_open_data(s, 5000);
  }
  long transact(uint16_t type, const Bytes &payload = {}) {
    s->rec[0] = (uint8_t)type;
    s->rec[1] = (uint8_t)(type >> 8);
    s->rec[2] = (uint8_t)payload.size();
    s->rec[3] = (uint8_t)(payload.size() >> 8);
    if (!payload.empty()) memcpy(s->rec + 4, payload.data(), payload.size());
    if (netcom_session_write(s, 4 + payload.size()) != (long)(4 + payload.size())) return -100;
    return netcom_session_read(s, NETCOM_REC_BUFFER_SIZE);
  }
  uint16_t replyType() const { return (uint16_t)(s->rec[0] | s->rec[1] << 8); }
};

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST(Session, ConnectsAndRunsAPing) {
  Connected c;
  ASSERT_EQ(0, c.connect());
  EXPECT_TRUE(c.sim.sessionOpen());
  EXPECT_EQ(4, c.transact(0x0000));
  EXPECT_EQ(0x0001, c.replyType());
  // One request record is one data transfer carrying exactly those bytes.
  std::vector<rozir_sim::Record> req = c.sim.requests();
  ASSERT_EQ(1u, req.size());
  EXPECT_EQ(0x0000, req[0].type);
}

TEST(Session, ItemStoreRoundTrip) {
  Connected c;
  ASSERT_EQ(0, c.connect());
  Bytes data = {'a', 'b', 'c'};
  Bytes write = {0, 7};
  write.insert(write.end(), data.begin(), data.end());
  write.push_back(0);  // padded to an even length
  EXPECT_EQ(4, c.transact(0x0022, write));
  EXPECT_EQ(0x0021, c.replyType());
  EXPECT_EQ(8, c.transact(0x0020, {0, 7}));
  EXPECT_EQ((Bytes{'a', 'b', 'c', 0}), Bytes(c.s->rec + 4, c.s->rec + 8));
  EXPECT_EQ(4, c.transact(0x0025, {255, 7}));
  EXPECT_EQ(4, c.transact(0x0020, {0, 7})) << "deleted entries read back empty";
}

TEST(Session, HelloFormsAsTheDeviceSendsThem) {
  for (int len : {23, 25, 26}) {
    Connected c;
    rozir_sim::Identity id;
    id.helloLength = len;
    id.fwVersion = 77;
    c.sim.setIdentity(id);
    ASSERT_EQ(0, c.connect());
    Bytes hello(20, 0);
    EXPECT_EQ(4 + len, c.transact(0x0003, hello));
    EXPECT_EQ(0x0004, c.replyType());
    EXPECT_EQ(77, c.s->rec[4 + 17]);
  }
}

TEST(Session, EachReadYieldsExactlyOneRecord) {
  Connected c;
  ASSERT_EQ(0, c.connect());
  // Three records arrive before the command thread reads any of them.
  c.sim.on(0x0031, [](SimRozir &sim, const rozir_sim::Record &) {
    sim.send(0x003E, Bytes(44, 1));
    sim.send(0x003E, Bytes(44, 2));
    sim.send(0x003F, {0, 0, 0, 0});
  });
  ASSERT_EQ(48, c.transact(0x0031));
  EXPECT_EQ(0x003E, c.replyType());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(1, c.s->rec[4]);
  EXPECT_EQ(48, netcom_session_read(c.s, NETCOM_REC_BUFFER_SIZE));
  EXPECT_EQ(2, c.s->rec[4]);
  EXPECT_EQ(8, netcom_session_read(c.s, NETCOM_REC_BUFFER_SIZE));
  EXPECT_EQ(0x003F, c.replyType());
  EXPECT_EQ(1, netcom_session_poll(c.s, 20)) << "nothing left";
}

TEST(Session, RecordPromisingMoreThanArrivedIsRefused) {
  Connected c;
  ASSERT_EQ(0, c.connect());
  c.sim.on(0x0000, [](SimRozir &sim, const rozir_sim::Record &) {
    sim.sendRaw({0x01, 0x00, 0x10, 0x00, 1, 2});  // says 16 payload bytes, brings 2
    sim.sendRaw({0x01, 0x00});                    // not even a header
    sim.send(0x0001);
  });
  EXPECT_EQ(-1, c.transact(0x0000));
  EXPECT_EQ(EPROTO, errno);
  // Two bytes are no record: the pump does not pass them on.
  EXPECT_EQ(4, netcom_session_read(c.s, NETCOM_REC_BUFFER_SIZE)) << "the channel stays in step";
}

TEST(Session, SecondRequestWaitsForTheFirstAcknowledgement) {
  FastTiming t(10, 100);
  Connected c;
  ASSERT_EQ(0, c.connect());
  rozir_sim::Faults f;
  f.withholdAcks = true;
  c.sim.setFaults(f);
  c.s->rec[0] = 0;
  c.s->rec[1] = c.s->rec[2] = c.s->rec[3] = 0;
  ASSERT_EQ(4, netcom_session_write(c.s, 4));
  ASSERT_EQ(4, netcom_session_write(c.s, 4));
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  // Only the first transfer and its resends have been on the wire.
  uint32_t frames = c.sim.counters.framesFromHost;
  EXPECT_GE(frames, 3u);
  f.withholdAcks = false;
  c.sim.setFaults(f);
  EXPECT_EQ(4, netcom_session_read(c.s, NETCOM_REC_BUFFER_SIZE));
  EXPECT_EQ(4, netcom_session_read(c.s, NETCOM_REC_BUFFER_SIZE));
  EXPECT_EQ(2u, c.sim.requests().size());
}

TEST(Session, UnacknowledgedTransferEndsThePumpAfterFifteenResends) {
  FastTiming t(5, 20);
  Connected c;
  ASSERT_EQ(0, c.connect());
  rozir_sim::Faults f;
  f.withholdAcks = true;
  c.sim.setFaults(f);
  uint32_t before = c.sim.counters.framesFromHost;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(0, c.transact(0x0000)) << "the waiting command sees the end of the pump";
  EXPECT_EQ(16u, c.sim.counters.framesFromHost - before) << "the first send and 15 resends";
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(15 * 20));
  EXPECT_EQ(0, netcom_session_poll(c.s, 0)) << "end of file reads as readable";
}

TEST(Session, DeviceHangingUpEndsTheWaitingCommand) {
  Connected c;
  ASSERT_EQ(0, c.connect());
  c.sim.on(0x0000, [](SimRozir &, const rozir_sim::Record &) {});  // never answers
  std::thread unplug([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.sim.hangUp();
  });
  EXPECT_EQ(0, c.transact(0x0000));
  unplug.join();
  EXPECT_EQ(0, netcom_session_is_attached(c.s));
}

TEST(Session, SetUpResults) {
  {  // nothing to identify on
    netcom_session_t *s = netcom_session_create();
    EXPECT_EQ(NETCOM_SESSION_ERR_NOT_OPEN, netcom_session_identify(s, 100));
    EXPECT_EQ(-1, netcom_session_open_transport(s)) << "no device on the bus";
    netcom_session_destroy(s);
  }
  {  // a device that never announces itself, still attached: state 4, transport kept
    Connected c;
    c.sim.setAnnounce(false);
    ASSERT_EQ(0, netcom_session_attach_fds(c.s, c.hostFd, c.hostFd));
    EXPECT_EQ(NETCOM_SESSION_ERR_IDENTIFY, netcom_session_identify(c.s, 200));
    EXPECT_EQ(1, c.s->transport_open);
    EXPECT_EQ(nullptr, c.s->link);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(4, c.sim.counters.lastStateFromHost.load());
    c.sim.setAnnounce(true);
    EXPECT_EQ(0, netcom_session_identify(c.s, 2000)) << "another attempt on the same transport";
  }
  {  // a device that is gone: the transport is closed
    Connected c;
    c.sim.hangUp();
    ASSERT_EQ(0, netcom_session_attach_fds(c.s, c.hostFd, c.hostFd));
    EXPECT_EQ(NETCOM_SESSION_GONE, netcom_session_identify(c.s, 200));
    EXPECT_EQ(0, c.s->transport_open);
  }
  {  // the open is refused while attached: transport kept
    Connected c;
    rozir_sim::Faults f;
    f.openSessionStatus = 0xFF;
    c.sim.setFaults(f);
    ASSERT_EQ(0, netcom_session_attach_fds(c.s, c.hostFd, c.hostFd));
    ASSERT_EQ(0, netcom_session_identify(c.s, 2000));
    EXPECT_EQ(NETCOM_SESSION_ERR_OPEN_DATA, netcom_session_open_data(c.s, 300));
    EXPECT_EQ(1, c.s->transport_open);
  }
  {  // the link cannot be created
    Connected c;
    auto saved = netcom_platform_init_fn;
    netcom_platform_init_fn = [](netcom_link_t *) { return -1; };
    ASSERT_EQ(0, netcom_session_attach_fds(c.s, c.hostFd, c.hostFd));
    EXPECT_EQ(NETCOM_SESSION_ERR_LINK, netcom_session_identify(c.s, 200));
    netcom_platform_init_fn = saved;
    EXPECT_EQ(0, c.s->transport_open);
  }
  {  // the request channel cannot be bound
    Connected c;
    ASSERT_EQ(0, netcom_session_attach_fds(c.s, c.hostFd, c.hostFd));
    ASSERT_EQ(0, netcom_session_identify(c.s, 2000));
    close(c.s->req_rd);
    c.s->req_rd = open("/dev/null", O_RDONLY | O_PATH);  // fcntl F_SETFL on O_PATH fails
    EXPECT_EQ(NETCOM_SESSION_ERR_FDS, netcom_session_open_data(c.s, 2000));
    EXPECT_EQ(0, c.s->transport_open);
  }
  {  // the pump cannot be started: no descriptor left for its wake-up
    Connected c;
    ASSERT_EQ(0, netcom_session_attach_fds(c.s, c.hostFd, c.hostFd));
    ASSERT_EQ(0, netcom_session_identify(c.s, 2000));
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    int lowestFree = dup(0);
    close(lowestFree);
    struct rlimit tight = saved;
    tight.rlim_cur = (rlim_t)lowestFree;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
    int r = netcom_session_open_data(c.s, 2000);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(NETCOM_SESSION_ERR_PUMP, r);
    EXPECT_EQ(0, c.s->transport_open);
    EXPECT_EQ(nullptr, c.s->link);
  }
}

TEST(Session, DestroyClosesEachDescriptorOnce) {
  Connected c;
  ASSERT_EQ(0, c.connect());
  int fds[] = {c.s->rsp_rd, c.s->rsp_wr, c.s->req_rd, c.s->req_wr};
  c.sim.hangUp();
  EXPECT_EQ(0, c.transact(0x0000));
  // The pump has closed its end; a new descriptor may now take that number.
  int reuse = open("/dev/null", O_RDONLY);
  netcom_session_destroy(c.s);
  c.s = nullptr;
  EXPECT_TRUE(isOpen(reuse)) << "destroy closed a descriptor it no longer owned";
  close(reuse);
  for (int fd : fds)
    if (fd != reuse) {
      EXPECT_FALSE(isOpen(fd));
    }
  EXPECT_TRUE(isOpen(c.hostFd)) << "attached descriptors stay with the caller";
}

TEST(Session, SecondSetUpOfAReadySessionLeavesItAlone) {
  Connected c;
  ASSERT_EQ(0, c.connect());
  netcom_link_t *link = c.s->link;
  EXPECT_EQ(NETCOM_SESSION_ERR_PUMP, netcom_session_open_data(c.s, 500));
  EXPECT_EQ(NETCOM_SESSION_ERR_NOT_OPEN, netcom_session_identify(c.s, 500));
  EXPECT_EQ(link, c.s->link);
  EXPECT_EQ(4, c.transact(0x0000)) << "the session still works";
}

TEST(Session, DataArrivingAfterThePumpEndedGoesNowhere) {
  FastTiming t(5, 10);
  Connected c;
  ASSERT_EQ(0, c.connect());
  const int responseWriteEnd = c.s->rsp_wr;
  rozir_sim::Faults f;
  f.withholdAcks = true;
  c.sim.setFaults(f);
  EXPECT_EQ(0, c.transact(0x0000)) << "the pump gave up";
  // The closed channel's number goes to a file; device data sent during the final
  // close must not end up in it.
  char path[] = "/tmp/rozir-session-XXXXXX";
  int file = mkstemp(path);
  ASSERT_EQ(responseWriteEnd, file) << "the test needs the freed number";
  unlink(path);
  c.sim.send(0x0201, {'L', 'E', 'A', 'K'});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // on the wire before the close
  netcom_session_destroy(c.s);
  c.s = nullptr;
  EXPECT_EQ(0, lseek(file, 0, SEEK_END));
  close(file);
}

TEST(Session, PeerThatStoppedSendingCountsAsGone) {
  Connected c;
  ASSERT_EQ(0, netcom_session_attach_fds(c.s, c.hostFd, c.hostFd));
  EXPECT_EQ(1, netcom_session_is_attached(c.s));
  c.sim.stop();
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  netcom_session_t *s = netcom_session_create();
  ASSERT_EQ(0, netcom_session_attach_fds(s, sv[0], sv[0]));
  shutdown(sv[1], SHUT_WR);
  EXPECT_EQ(0, netcom_session_is_attached(s));
  netcom_session_destroy(s);
  close(sv[0]);
  close(sv[1]);
}

TEST(Session, DestroyClosesTheDataSessionOfAnAttachedDevice) {
  Connected c;
  ASSERT_EQ(0, c.connect());
  netcom_session_destroy(c.s);
  c.s = nullptr;
  EXPECT_EQ(1u, c.sim.counters.sessionsClosed.load());
}

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t0) {
  return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Writes one ping request record.
long sendPing(netcom_session_t *s) {
  memset(s->rec, 0, 4);
  return netcom_session_write(s, 4);
}

}  // namespace

// A device that keeps asking for pauses must not hold up the pump's stop nor the
// destroy, which the device control runs on the GUI thread.
TEST(Session, PauseFloodHoldsNeitherStopNorDestroy) {
  {  // one buffer full of pauses, then the stop
    Connected c;
    ASSERT_EQ(0, c.connect());
    c.sim.sendPauses(70, 100000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the pump is in them
    auto t0 = Clock::now();
    netcom_link_stop_pump(c.s->link);
    EXPECT_LT(msSince(t0), 1500) << "stop waited out the pauses";
  }
  {  // pauses without end, then the destroy with its close (2000 ms budget)
    Connected c;
    ASSERT_EQ(0, c.connect());
    rozir_sim::Faults f;
    f.pauseFlood = 8;
    c.sim.setFaults(f);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto t0 = Clock::now();
    netcom_session_destroy(c.s);
    c.s = nullptr;
    EXPECT_LT(msSince(t0), 4500) << "destroy went past the close budget";
  }
}

// The device closing the data session ends the pump: the waiting command sees the
// end of the channel, as after a removal, whether or not its request was taken.
TEST(Session, DeviceClosingTheDataSessionEndsTheWaitingCommand) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode == 1 ? "closed instead of acknowledging" : "closed after acknowledging");
    Connected c;
    ASSERT_EQ(0, c.connect());
    rozir_sim::Faults f;
    f.closeSessionOnData = mode;
    c.sim.setFaults(f);
    ASSERT_EQ(4, sendPing(c.s));
    ASSERT_EQ(0, netcom_session_poll(c.s, 10000)) << "the command would wait for ever";
    EXPECT_EQ(0, netcom_session_read(c.s, NETCOM_REC_BUFFER_SIZE));
    auto t0 = Clock::now();
    netcom_session_destroy(c.s);
    c.s = nullptr;
    EXPECT_EQ(0u, c.sim.counters.sessionsClosed.load()) << "no close for a session the device closed";
    EXPECT_LT(msSince(t0), 1500);
  }
}

// The device's acknowledgement of a request: a refusal (4) tells the waiting command
// at once and leaves the session usable; a pending one (6) waits for the reply.
TEST(Session, AcknowledgementStatusOfARequest) {
  struct Case {
    int status;
    long read;  // result of the read that follows the request
  } cases[] = {{4, -1}, {6, 4}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.status);
    Connected c;
    ASSERT_EQ(0, c.connect());
    rozir_sim::Faults f;
    f.hostDataAckStatus = k.status;
    c.sim.setFaults(f);
    ASSERT_EQ(4, sendPing(c.s));
    ASSERT_EQ(0, netcom_session_poll(c.s, 10000)) << "the command would wait for ever";
    EXPECT_EQ(k.read, netcom_session_read(c.s, NETCOM_REC_BUFFER_SIZE));
    if (k.read < 0) {
      EXPECT_EQ(ECONNREFUSED, errno);
    }
    c.sim.setFaults({});
    EXPECT_EQ(NETCOM_OK, netcom_cmd_ping(c.s)) << "the link goes on";
  }
}

// A device whose first data transfer carries id 0xFFFF: that reply is new, not a repeat.
TEST(Session, FirstDeviceTransferWithIdFFFFIsDelivered) {
  Connected c;
  rozir_sim::Faults f;
  f.firstDataTid = 0xFFFF;
  c.sim.setFaults(f);
  ASSERT_EQ(0, c.connect());
  ASSERT_EQ(4, sendPing(c.s));
  ASSERT_EQ(0, netcom_session_poll(c.s, 5000)) << "the pong was dropped as a repeat";
  EXPECT_EQ(4, netcom_session_read(c.s, NETCOM_REC_BUFFER_SIZE));
  EXPECT_EQ(NETCOM_OK, netcom_cmd_ping(c.s)) << "and the next one, id 0x0000, too";
}

// Records the device sends beyond its replies never pass for a later command's
// reply: each ping gets the pong to its own request.
TEST(Session, StrayRecordsNeverPassForReplies) {
  struct Case {
    const char *what;
    std::vector<uint16_t> before;  // extra records sent before the pings
    uint16_t during;               // extra record sent with each reply, in front of it (0 = none)
  } cases[] = {
      {"three extra pongs", {0x0001, 0x0001, 0x0001}, 0},
      {"extra records of other types", {0x0021, 0x003F, 0x0099}, 0},
      {"a record of another type in front of each reply", {}, 0x0021},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Connected c;
    ASSERT_EQ(0, c.connect());
    // Each pong carries the number of the ping it answers.
    auto served = std::make_shared<uint8_t>(0);
    const uint16_t during = k.during;
    c.sim.on(0x0000, [served, during](SimRozir &sim, const rozir_sim::Record &) {
      if (during) sim.send(during, {0xEE, 0xEE});
      sim.send(0x0001, {(*served)++});
    });
    for (uint16_t t : k.before) c.sim.send(t, {0xEE});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // waiting in the channel
    for (uint8_t i = 0; i < 5; i++) {
      ASSERT_EQ(NETCOM_OK, netcom_cmd_ping(c.s)) << "ping " << (int)i;
      ASSERT_EQ(1, c.s->rec[2]) << "ping " << (int)i;
      EXPECT_EQ(i, c.s->rec[4]) << "ping " << (int)i << " took another ping's pong";
    }
  }
}

// A record that answers nothing ahead of a reply that takes its time (a DHCP lease)
// is passed over, however long the reply takes: at the program's own timings.
TEST(Session, SlowReplyBehindAStrayIsStillTheReply) {
  Connected c;
  ASSERT_EQ(0, c.connect());
  c.sim.on(NETCOM_REC_DHCP_START, [](SimRozir &sim, const rozir_sim::Record &) { sim.send(NETCOM_REC_PONG); });
  int result = -100;
  std::thread command([&] { result = netcom_cmd_dhcp(c.s, 30000); });
  ASSERT_TRUE(c.sim.waitRequests(1, 5000));
  // The device's lease comes 2.5 s after the stray.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  uint8_t rec[16];
  c.sim.sendRecord(rec, netcom_rec_build_wifi_status(rec, sizeof rec, 0));
  command.join();
  EXPECT_EQ(NETCOM_OK, result);
  EXPECT_EQ(1u, c.s->stat_strays);
}

// The device may close an idle data session and open it again itself: the host
// stays, and a request made while the session is closed goes out once it is open.
TEST(Session, DeviceMayReopenAnIdleDataSession) {
  Connected c;
  ASSERT_EQ(0, c.connect());
  ASSERT_EQ(NETCOM_OK, netcom_cmd_ping(c.s));
  auto waitForHostFrames = [&c](uint32_t n) {
    for (int i = 0; i < 5000 && c.sim.counters.framesFromHost.load() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return c.sim.counters.framesFromHost.load() >= n;
  };
  uint32_t frames = c.sim.counters.framesFromHost.load();
  c.sim.sendLinkCommand({0, NETCOM_LINK_CLOSE_SESSION, 0x70, 0x00, 0x00, NETCOM_DATA_SESSION});
  ASSERT_TRUE(waitForHostFrames(frames + 1)) << "the host acknowledges the close";
  int result = -100;
  std::atomic<bool> done{false};
  std::thread command([&] {
    result = netcom_cmd_ping(c.s);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done) << "nothing ends the waiting command while the session is closed";
  frames = c.sim.counters.framesFromHost.load();
  c.sim.sendLinkCommand({0, NETCOM_LINK_OPEN_SESSION, 0x70, 0x01, 0x00, NETCOM_DATA_SESSION, 1});
  EXPECT_TRUE(waitForHostFrames(frames + 1)) << "the host acknowledges the open";
  command.join();
  EXPECT_EQ(NETCOM_OK, result) << "the request made while closed went out on the reopened session";
  EXPECT_EQ(NETCOM_OK, netcom_cmd_ping(c.s));
}

// A device that closes its idle session and never opens it again: a request made
// meanwhile waits as long as an unacknowledged one would, then its command sees
// the end.
TEST(Session, RequestForASessionThatStaysClosedEnds) {
  FastTiming fast(20, 50);
  Connected c;
  ASSERT_EQ(0, c.connect());
  const uint32_t frames = c.sim.counters.framesFromHost.load();
  c.sim.sendLinkCommand({0, NETCOM_LINK_CLOSE_SESSION, 0x70, 0x00, 0x00, NETCOM_DATA_SESSION});
  for (int i = 0; i < 5000 && c.sim.counters.framesFromHost.load() < frames + 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto t0 = Clock::now();
  EXPECT_EQ(NETCOM_ERR_IO, netcom_cmd_ping(c.s));
  EXPECT_GE(msSince(t0), (long)netcom_link_give_up_ms() - 50);
  EXPECT_LT(msSince(t0), 5000);
}

namespace {

// A device of its own for faults the simulated one cannot show: it identifies and
// opens the data session, then sends data transfers without end and never reads
// again, so the host's output fills up.
class DeafDevice {
 public:
  explicit DeafDevice(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~DeafDevice() {
    quit_ = true;
    thread_.join();
  }
  // Whether the host has stopped taking the device's bytes as well.
  bool waitUntilHostStalls(int timeoutMs) {
    for (int i = 0; i < timeoutMs && !stalled_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return stalled_;
  }

 private:
  void sendFrame(const Bytes &payload) {
    const Bytes f = rozir_sim::frame(payload);
    (void)!send(fd_, f.data(), f.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  void run() {
    netcom_link_t *parser = netcom_link_create(NETCOM_ROLE_HOST, fd_, fd_);
    uint16_t tid = 0x100;
    for (bool open = false; !open && !quit_;) {
      sendFrame({0, NETCOM_LINK_START_ID, (uint8_t)(tid >> 8), (uint8_t)tid});
      ++tid;
      netcom_link_set_timeout(parser, 100);
      for (int r; !open && (r = netcom_link_receive_frame(parser)) >= 0;) {
        const uint8_t *p = parser->payload;
        if (r == 1 && p[1] == NETCOM_LINK_OPEN_SESSION) {
          sendFrame({0, NETCOM_LINK_DEVICE_ACK, p[2], p[3], 0, NETCOM_LINK_OPEN_SESSION});
          open = true;
        }
      }
    }
    netcom_link_destroy(parser);
    auto lastTaken = rozir_sim::nowMs();
    while (!quit_) {
      const Bytes f = rozir_sim::frame(
          {0, NETCOM_LINK_DEVICE_DATA, (uint8_t)(tid >> 8), (uint8_t)tid, 0, NETCOM_DATA_SESSION, 0x99, 0, 0, 0});
      if (send(fd_, f.data(), f.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
        ++tid;
        lastTaken = rozir_sim::nowMs();
        continue;
      }
      if (rozir_sim::nowMs() - lastTaken > 300) stalled_ = true;
      pollfd p = {fd_, POLLOUT, 0};
      poll(&p, 1, 10);
    }
  }
  int fd_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> stalled_{false};
  std::thread thread_;
};

}  // namespace

// A device that keeps sending but takes nothing any more leaves the pump with an
// acknowledgement it cannot write; destroy still ends within its close budget.
TEST(Session, DestroyKeepsItsBudgetWhenTheDeviceStopsReading) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
  netcom_session_t *s = netcom_session_create();
  ASSERT_EQ(0, netcom_session_attach_fds(s, sv[0], sv[0]));
  {
    DeafDevice device(sv[1]);
    ASSERT_EQ(NETCOM_SESSION_OK, netcom_session_identify(s, 2000));
    ASSERT_EQ(NETCOM_SESSION_OK, netcom_session_open_data(s, 5000));
    rozir_sim::ResponseDrain drain(s);
    EXPECT_TRUE(device.waitUntilHostStalls(10000));
    drain.stop();
    EXPECT_LT(rozir_sim::destroyTimed(s, 8000), 4000) << "destroy went past the close budget";
  }
  close(sv[0]);
  close(sv[1]);
}

namespace {

// Runs a ping on its own thread and waits for it a while past its bound. A ping
// that has not ended by then is freed by hanging the device up, so that a wait
// without end fails the test instead of hanging it.
struct TimedPing {
  int result = -100;
  long ms = -1;
  bool ended = false;
  TimedPing(Connected &c, int limitMs) {
    std::atomic<bool> done{false};
    const auto t0 = std::chrono::steady_clock::now();
    std::thread command([&] {
      result = netcom_cmd_ping(c.s);
      ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
      done = true;
    });
    for (int i = 0; i < limitMs && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ended = done;
    if (!ended) c.sim.hangUp();
    command.join();
  }
};

}  // namespace

// A device that takes a request on the link and never answers it, whatever else
// it sends meanwhile: the command fails at its bound, at the program's own
// timing. A reply that came after that could not be told from the next
// command's, so the session serves no command after it: the next fails at once,
// unsent, as after a lost link.
TEST(Session, UnansweredRequestFailsAtItsBound) {
  const int bound = netcom_cmd_reply_wait_ms(NETCOM_REC_PING);
  ASSERT_GE(bound, 1000);
  ASSERT_LE(bound, 10000);
  enum Noise { NONE, STRAYS, OTHER_SESSION };
  struct Case {
    const char *what;
    Noise noise;
  } cases[] = {
      {"the device stays silent", NONE},
      {"records that answer nothing keep coming", STRAYS},
      {"the reply goes out in another data session", OTHER_SESSION},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Connected c;
    ASSERT_EQ(0, c.connect());
    auto answer = std::make_shared<std::atomic<bool>>(false);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::thread noise;
    const Noise kind = k.noise;
    c.sim.on(NETCOM_REC_PING, [answer, stop, kind, &noise](SimRozir &sim, const rozir_sim::Record &) {
      if (*answer) {
        sim.send(NETCOM_REC_PONG);
        return;
      }
      if (kind == OTHER_SESSION) {
        uint8_t pong[8];
        const int n = netcom_rec_build_pong(pong, sizeof pong);
        Bytes transfer(6 + (size_t)n);
        const uint8_t head[6] = {0, NETCOM_LINK_DEVICE_DATA, 0x70, 0x01, 0x00, NETCOM_DATA_SESSION + 1};
        memcpy(transfer.data(), head, sizeof head);
        memcpy(transfer.data() + sizeof head, pong, (size_t)n);
        sim.sendLinkCommand(transfer);
      } else if (kind == STRAYS) {
        noise = std::thread([&sim, stop] {
          while (!*stop) {
            sim.send(0x0099, {0xEE});
            sim.send(NETCOM_REC_WIFI_STATUS, {0, 0, 0, 0});
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        });
      }
    });
    TimedPing ping(c, bound + 3000);
    *stop = true;
    if (noise.joinable()) noise.join();
    ASSERT_TRUE(ping.ended) << "the ping was still waiting " << bound + 3000 << " ms on";
    EXPECT_EQ(NETCOM_ERR_IO, ping.result);
    EXPECT_EQ(1, c.s->reply_timed_out);
    EXPECT_GE(ping.ms, bound - 20);
    EXPECT_LT(ping.ms, bound + 1500);
    if (kind == STRAYS) {
      EXPECT_GT(c.s->stat_strays, 100u);
    }
    *answer = true;
    const size_t sent = c.sim.requests().size();
    EXPECT_EQ(NETCOM_ERR_IO, netcom_cmd_ping(c.s));
    EXPECT_EQ(1, c.s->reply_timed_out);
    EXPECT_EQ(sent, c.sim.requests().size());
  }
}

// A slow device that answers within the bound, even just before it, succeeds.
TEST(Session, ReplyJustInsideItsBoundSucceeds) {
  const int bound = netcom_cmd_reply_wait_ms(NETCOM_REC_PING);
  Connected c;
  ASSERT_EQ(0, c.connect());
  c.sim.on(NETCOM_REC_PING, [](SimRozir &, const rozir_sim::Record &) {});
  SimRozir &sim = c.sim;
  std::thread late([&sim, bound] {
    ASSERT_TRUE(sim.waitRequests(1, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(bound - 700));
    sim.send(NETCOM_REC_PONG);
  });
  TimedPing ping(c, bound + 3000);
  late.join();
  ASSERT_TRUE(ping.ended);
  EXPECT_EQ(NETCOM_OK, ping.result);
  EXPECT_EQ(0, c.s->reply_timed_out);
  EXPECT_GE(ping.ms, bound - 800);
}

namespace {

// A device played by the test on a socket pair that keeps message boundaries, so
// that every write of the host arrives as one packet.
struct PacketDevice {
  int sv[2] = {-1, -1};
  netcom_session_t *s = nullptr;

  PacketDevice() {
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv));
    s = netcom_session_create();
  }
  ~PacketDevice() {
    // Gone before the destroy, which then has no close to wait for.
    if (sv[1] >= 0) close(sv[1]);
    netcom_session_destroy(s);
    close(sv[0]);
  }
  // Announces itself until the host opens the data session, then acknowledges that.
  bool connect() {
    std::atomic<bool> open{false};
    std::thread device([&] {
      netcom_link_t *parser = netcom_link_create(NETCOM_ROLE_HOST, sv[1], sv[1]);
      for (uint16_t tid = 0x100; !open; ++tid) {
        send({rozir_sim::frame({0, NETCOM_LINK_START_ID, (uint8_t)(tid >> 8), (uint8_t)tid})});
        netcom_link_set_timeout(parser, 20);
        for (int r; !open && (r = netcom_link_receive_frame(parser)) >= 0;) {
          const uint8_t *p = parser->payload;
          if (r == 1 && p[1] == NETCOM_LINK_OPEN_SESSION) {
            send({rozir_sim::frame({0, NETCOM_LINK_DEVICE_ACK, p[2], p[3], 0, NETCOM_LINK_OPEN_SESSION})});
            open = true;
          }
        }
      }
      netcom_link_destroy(parser);
    });
    bool ok = netcom_session_attach_fds(s, sv[0], sv[0]) == 0 && netcom_session_identify(s, 2000) == 0 &&
              netcom_session_open_data(s, 5000) == 0;
    open = true;
    device.join();
    return ok;
  }
  // Frames in one write of the device.
  void send(const std::vector<Bytes> &frames) {
    Bytes packet;
    for (const Bytes &f : frames) packet.insert(packet.end(), f.begin(), f.end());
    EXPECT_EQ((long)packet.size(), ::send(sv[1], packet.data(), packet.size(), MSG_NOSIGNAL));
  }
  // The link payloads of the host's next write that carries any, in order;
  // announcements' answers left over from the set-up are skipped.
  std::vector<Bytes> nextWrite() {
    for (;;) {
      struct pollfd p = {sv[1], POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return {};
      uint8_t buf[4096];
      long n = recv(sv[1], buf, sizeof buf, 0);
      if (n <= 0) return {};
      std::vector<Bytes> frames;
      for (long i = 0; i + 2 < n;) {
        EXPECT_EQ(NETCOM_LINK_SYNC, buf[i]);
        long len = buf[i + 1], head = 2;
        if (len == 0) {
          len = buf[i + 2] << 8 | buf[i + 3];
          head = 4;
        }
        frames.emplace_back(buf + i + head, buf + i + head + len);
        i += head + len + 1;
      }
      bool setUp = frames.size() == 1 && frames[0].size() == 6 && frames[0][5] == NETCOM_LINK_START_ID;
      if (!setUp) return frames;
    }
  }
  void writeRequest(uint16_t type) {
    s->rec[0] = (uint8_t)type;
    s->rec[1] = (uint8_t)(type >> 8);
    s->rec[2] = s->rec[3] = 0;
    ASSERT_EQ(4, netcom_session_write(s, 4));
  }
};

Bytes hostAck(uint16_t tid) {
  return {0, NETCOM_LINK_HOST_ACK, (uint8_t)(tid >> 8), (uint8_t)tid, 0, NETCOM_LINK_DEVICE_DATA};
}

Bytes hostData(uint16_t tid, uint16_t type) {
  return {0,
          NETCOM_LINK_HOST_DATA,
          (uint8_t)(tid >> 8),
          (uint8_t)tid,
          0,
          NETCOM_DATA_SESSION,
          (uint8_t)type,
          (uint8_t)(type >> 8),
          0,
          0};
}

// The device's acknowledgement of host transfer `tid` and its reply `type` as
// device transfer `replyTid`, in one write.
std::vector<Bytes> ackAndReply(uint16_t tid, uint16_t replyTid, uint16_t type) {
  return {rozir_sim::frame({0, NETCOM_LINK_DEVICE_ACK, (uint8_t)(tid >> 8), (uint8_t)tid, 0, NETCOM_LINK_HOST_DATA}),
          rozir_sim::frame({0, NETCOM_LINK_DEVICE_DATA, (uint8_t)(replyTid >> 8), (uint8_t)replyTid, 0,
                            NETCOM_DATA_SESSION, (uint8_t)type, (uint8_t)(type >> 8), 0, 0})};
}

}  // namespace

// Over HID every write of the link is one message, and a lone acknowledgement
// takes a report to itself: the acknowledgement of a reply leaves in the same
// write as the request that follows it, and on its own when none follows.
TEST(Session, AcknowledgementOfAReplyLeavesWithTheNextRequest) {
  PacketDevice d;
  ASSERT_TRUE(d.connect());
  // The second request waits while the first is answered.
  d.writeRequest(0x0000);
  d.writeRequest(0x0003);
  std::vector<Bytes> first = d.nextWrite();
  ASSERT_EQ(1u, first.size());
  ASSERT_EQ(10u, first[0].size());
  const uint16_t tid = (uint16_t)(first[0][2] << 8 | first[0][3]);
  EXPECT_EQ(hostData(tid, 0x0000), first[0]);

  d.send(ackAndReply(tid, 0x0007, 0x0001));
  EXPECT_EQ((std::vector<Bytes>{hostAck(0x0007), hostData((uint16_t)(tid + 1), 0x0003)}), d.nextWrite());

  d.send(ackAndReply((uint16_t)(tid + 1), 0x0008, 0x0004));
  EXPECT_EQ((std::vector<Bytes>{hostAck(0x0008)}), d.nextWrite()) << "nothing follows the last reply";

  ASSERT_EQ(4, netcom_session_read(d.s, NETCOM_REC_BUFFER_SIZE));
  EXPECT_EQ(0x01, d.s->rec[0]);
  ASSERT_EQ(4, netcom_session_read(d.s, NETCOM_REC_BUFFER_SIZE));
  EXPECT_EQ(0x04, d.s->rec[0]);
}
