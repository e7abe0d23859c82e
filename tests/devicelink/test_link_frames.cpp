// Link frames: what the sender puts on the wire and what the receiver accepts,
// however the bytes are cut into reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Bytes.h"
#include "netcom_link.h"
#include "sim_rozir.h"

namespace {

// A link whose input the test writes and whose output the test reads.
struct LinkOnPipes {
  int toLink[2];
  int fromLink[2];
  netcom_link_t *link;
  LinkOnPipes() {
    EXPECT_EQ(0, pipe(toLink));
    EXPECT_EQ(0, pipe(fromLink));
    // Room for the largest frame and more in one feed.
    EXPECT_GT(fcntl(toLink[1], F_SETPIPE_SZ, 1 << 18), 0);
    link = netcom_link_create(NETCOM_ROLE_HOST, toLink[0], fromLink[1]);
  }
  ~LinkOnPipes() {
    netcom_link_destroy(link);
    for (int fd : {toLink[0], toLink[1], fromLink[0], fromLink[1]})
      if (fd >= 0) close(fd);
  }
  void feed(const Bytes &b) { ASSERT_EQ((long)b.size(), write(toLink[1], b.data(), b.size())); }
  void closeInput() {
    close(toLink[1]);
    toLink[1] = -1;
  }
  Bytes sent() {
    uint8_t buf[70000];
    long n = read(fromLink[0], buf, sizeof buf);
    return n > 0 ? Bytes(buf, buf + n) : Bytes{};
  }
  Bytes payload() const { return Bytes(link->payload, link->payload + link->payload_length); }
};

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(LinkFrames, SenderUsesShortFormBelow256AndLongFormAbove) {
  struct Case {
    size_t length;
    Bytes head;
  } cases[] = {
      {2, {0x55, 0x02}},
      {255, {0x55, 0xFF}},
      {256, {0x55, 0x00, 0x01, 0x00}},
      {65535, {0x55, 0x00, 0xFF, 0xFF}},
  };
  for (const Case &c : cases) {
    LinkOnPipes p;
    for (size_t k = 0; k < c.length; k++) p.link->out[k] = (uint8_t)(k * 7 + 1);
    p.link->out_length = (int)c.length;
    int fds[2];
    // Large frames do not fit a pipe's buffer; read them through a socket pair.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    int sndbuf = 1 << 20;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    p.link->write_fd = fds[0];
    ASSERT_EQ(0, netcom_link_send_frame(p.link)) << c.length;
    Bytes wire;
    uint8_t buf[4096];
    while (wire.size() < c.length + c.head.size() + 1) {
      long n = read(fds[1], buf, sizeof buf);
      ASSERT_GT(n, 0);
      wire.insert(wire.end(), buf, buf + n);
    }
    close(fds[0]);
    close(fds[1]);
    ASSERT_EQ(c.length + c.head.size() + 1, wire.size());
    EXPECT_EQ(c.head, Bytes(wire.begin(), wire.begin() + (long)c.head.size())) << c.length;
    uint8_t sum = 0;
    for (size_t k = 1; k < wire.size(); k++) sum = (uint8_t)(sum + wire[k]);
    EXPECT_EQ(0, sum) << "length bytes + payload + checksum must add up to 0";
    EXPECT_EQ(rozir_sim::frame(Bytes(p.link->out, p.link->out + c.length)), wire);
  }
}

TEST(LinkFrames, KnownFrameBytes) {
  LinkOnPipes p;
  p.link->out[0] = 0x00;
  p.link->out[1] = 0x02;
  p.link->out_length = 2;
  ASSERT_EQ(0, netcom_link_send_frame(p.link));
  EXPECT_EQ((Bytes{0x55, 0x02, 0x00, 0x02, 0xFC}), p.sent());
}

TEST(LinkFrames, ReceiverResultsForEachWayTheBytesArrive) {
  const Bytes a = rozir_sim::frame({0x00, 0x42, 0x12, 0x34, 0x00, 0x01, 0xAA});
  const Bytes b = rozir_sim::frame({0x00, 0x41, 0x00, 0x07, 0x00, 0x43});
  Bytes badChecksum = a;
  badChecksum.back() = (uint8_t)(badChecksum.back() + 1);
  Bytes longForm = {0x55, 0x00, 0x00, 0x03, 0x00, 0x02, 0x09};
  longForm.push_back((uint8_t)(0x100 - (0x03 + 0x02 + 0x09)));
  const Bytes longZero = {0x55, 0x00, 0x00, 0x00, 0x00};
  const Bytes longOne = {0x55, 0x00, 0x00, 0x01, 0x07, (uint8_t)(0x100 - 0x08)};
  const Bytes shortOne = {0x55, 0x01, 0x07, (uint8_t)(0x100 - 0x08)};

  struct Case {
    const char *name;
    std::vector<Bytes> reads;  // one write per entry, received before the next is fed
    std::vector<int> results;  // receiver result after each step (-99: feed the next read)
    std::vector<Bytes> accepted;
  } cases[] = {
      {"padding around a frame", {concat({Bytes(7, 0), a, Bytes(30, 0)})}, {1}, {Bytes(a.begin() + 2, a.end() - 1)}},
      {"two frames in one read",
       {concat({a, b})},
       {1, 1},
       {Bytes(a.begin() + 2, a.end() - 1), Bytes(b.begin() + 2, b.end() - 1)}},
      {"split over three reads",
       {Bytes(a.begin(), a.begin() + 1), Bytes(a.begin() + 1, a.begin() + 5), Bytes(a.begin() + 5, a.end())},
       {0, -99, 0, -99, 1},
       {Bytes(a.begin() + 2, a.end() - 1)}},
      {"bad checksum, then a good frame", {concat({badChecksum, b})}, {0, 1}, {Bytes(b.begin() + 2, b.end() - 1)}},
      {"long form accepted for a short length", {longForm}, {1}, {{0x00, 0x02, 0x09}}},
      {"long form of length 0 dropped", {concat({longZero, b})}, {0, 1}, {Bytes(b.begin() + 2, b.end() - 1)}},
      {"long form of length 1 dropped", {concat({longOne, b})}, {0, 1}, {Bytes(b.begin() + 2, b.end() - 1)}},
      {"short form of length 1 dropped", {concat({shortOne, b})}, {0, 1}, {Bytes(b.begin() + 2, b.end() - 1)}},
      {"noise before sync skipped", {concat({{0x12, 0x00, 0xFE}, a})}, {1}, {Bytes(a.begin() + 2, a.end() - 1)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LinkOnPipes p;
    size_t nextRead = 0, nextAccepted = 0;
    p.feed(c.reads[nextRead++]);
    for (int expected : c.results) {
      if (expected == -99) {
        p.feed(c.reads[nextRead++]);
        continue;
      }
      ASSERT_EQ(expected, netcom_link_receive_frame(p.link));
      if (expected == 1) {
        EXPECT_EQ(c.accepted[nextAccepted++], p.payload());
      }
    }
    // Whatever is left (padding) holds no further frame.
    while (netcom_link_rx_pending(p.link)) EXPECT_EQ(0, netcom_link_receive_frame(p.link));
  }
}

// Receives until a frame is accepted, within the budget a wait would have; the
// payload, or nothing when the receiver failed.
Bytes nextFrame(LinkOnPipes &p, int budgetMs = 2000) {
  netcom_link_set_timeout(p.link, budgetMs);
  int r;
  while ((r = netcom_link_receive_frame(p.link)) == 0) {
  }
  return r == 1 ? p.payload() : Bytes{};
}

long msSince(std::chrono::steady_clock::time_point t0) {
  return (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

// A payload of `length` bytes that holds the whole frame `inner` after a few
// bytes of its own, and a sync byte every so often after it, as any payload may.
Bytes holding(const Bytes &inner, size_t length) {
  Bytes payload = {0x00, 0x6A, 0x00, 0x01, 0x55, 0x03};
  payload.insert(payload.end(), inner.begin(), inner.end());
  while (payload.size() < length) payload.push_back((uint8_t)(payload.size() * 7));
  payload.resize(length);
  return payload;
}

// Frames are taken by their length, up to the largest the link allows, and the
// bytes of a frame that was taken are never parsed again: a frame inside one,
// sync byte, length, checksum and all, is no frame.
TEST(LinkFrames, FramesOfAnyLengthAreTakenWhole) {
  const Bytes inner = rozir_sim::frame({0x00, 0x42, 0x00, 0x07, 0x00, 0x01, 0x01, 0x02, 0x00, 0x00});
  const Bytes after = rozir_sim::frame({0x00, 0x41, 0x00, 0x07, 0x00, 0x43});
  for (size_t length : {size_t(1019), size_t(1100), size_t(2000), size_t(NETCOM_LINK_MAX_PAYLOAD)}) {
    SCOPED_TRACE(length);
    const Bytes payload = holding(inner, length);
    LinkOnPipes p;
    p.feed(concat({rozir_sim::frame(payload), after}));
    EXPECT_EQ(payload, nextFrame(p));
    EXPECT_EQ(Bytes(after.begin() + 2, after.end() - 1), nextFrame(p));
  }
}

// A frame whose checksum fails is dropped up to and including its checksum,
// whether its header lies or one byte of it was garbled: no frame that lay
// inside it is taken, and the frame right behind it is.
TEST(LinkFrames, FrameWhoseChecksumFailsIsDroppedWhole) {
  const Bytes inner = rozir_sim::frame({0x00, 0x42, 0x00, 0x07, 0x00, 0x01, 0x01, 0x02, 0x00, 0x00});
  const Bytes after = rozir_sim::frame({0x00, 0x41, 0x00, 0x07, 0x00, 0x43});
  const auto garbled = [](Bytes f, size_t at) {
    f[at] = (uint8_t)(f[at] ^ 0x10);
    return f;
  };
  // A header whose length lies, the inner frame, zeros up to the claimed end
  // and a checksum byte that does not make the claimed bytes add up.
  const auto lie = [&inner](const Bytes &header) {
    const size_t claimed = header.size() + (header[1] ? header[1] : (size_t)(header[2] << 8 | header[3])) + 1;
    Bytes bytes = concat({header, inner});
    bytes.resize(claimed - 1, 0);
    uint8_t sum = 0;
    for (size_t i = 1; i < bytes.size(); ++i) sum = (uint8_t)(sum + bytes[i]);
    bytes.push_back(sum == 0 ? 0x01 : 0x00);
    return bytes;
  };
  const Bytes outer = rozir_sim::frame(holding(inner, 57));
  const struct {
    const char *name;
    Bytes bytes;
  } cases[] = {
      {"a byte garbled behind the inner frame", garbled(outer, outer.size() - 3)},
      {"a byte garbled in front of the inner frame", garbled(outer, 3)},
      {"its checksum garbled", garbled(outer, outer.size() - 1)},
      {"short header that lies", lie({0x55, 0x40})},
      {"long header that lies", lie({0x55, 0x00, 0x04, 0x4C})},
      {"longest header that lies", lie({0x55, 0x00, 0xFF, 0xFF})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LinkOnPipes p;
    p.feed(concat({c.bytes, after}));
    EXPECT_EQ(Bytes(after.begin() + 2, after.end() - 1), nextFrame(p));
  }
}

// A frame whose rest has stopped coming is given up once nothing more has come
// for NETCOM_LINK_STALE_FRAME_MS, whole: a frame that lay inside it is not
// taken, and the frame that comes after the cut is.
TEST(LinkFrames, FrameWhoseRestStopsComingIsDroppedWhole) {
  const Bytes inner = rozir_sim::frame({0x00, 0x42, 0x00, 0x07, 0x00, 0x01, 0x01, 0x02, 0x00, 0x00});
  const Bytes after = rozir_sim::frame({0x00, 0x41, 0x00, 0x07, 0x00, 0x43});
  LinkOnPipes p;
  p.feed(concat({{0x55, 0x00, 0xFF, 0xFF}, inner}));
  const auto t0 = std::chrono::steady_clock::now();
  netcom_link_set_timeout(p.link, 2 * NETCOM_LINK_STALE_FRAME_MS);
  int r;
  while ((r = netcom_link_receive_frame(p.link)) == 0 && p.link->rx_state != 0) {
  }
  ASSERT_EQ(0, r) << "nothing is taken from inside the frame given up";
  EXPECT_GE(msSince(t0), NETCOM_LINK_STALE_FRAME_MS - 5);
  p.feed(after);
  EXPECT_EQ(Bytes(after.begin() + 2, after.end() - 1), nextFrame(p));
}

// Whether a frame's rest has stopped coming is judged by what waits on the
// descriptor, not by when the host last read: a receiver that comes back late
// (its thread not run for a while), by as long as a frame may go without a
// byte, finds the rest of a long frame waiting and takes the frame whole, and
// the frame behind it.
TEST(LinkFrames, RestWaitingWhileTheHostReadsLateIsTaken) {
  const Bytes inner = rozir_sim::frame({0x00, 0x42, 0x00, 0x07, 0x00, 0x01, 0x01, 0x02, 0x00, 0x00});
  const Bytes after = rozir_sim::frame({0x00, 0x41, 0x00, 0x07, 0x00, 0x43});
  // The inner frame lies in the part the first read does not take.
  Bytes payload = holding({}, 1500);
  payload.insert(payload.end(), inner.begin(), inner.end());
  payload.resize(2000, 0x11);
  LinkOnPipes p;
  p.feed(concat({rozir_sim::frame(payload), after}));
  EXPECT_EQ(0, netcom_link_receive_frame(p.link)) << "one read takes part of the frame";
  // The last read as long ago as the figure: only the descriptor tells.
  p.link->rx_last_byte_ms -= NETCOM_LINK_STALE_FRAME_MS;
  EXPECT_EQ(0, netcom_link_rx_stale(p.link)) << "its rest waits";
  EXPECT_EQ(payload, nextFrame(p));
  EXPECT_EQ(Bytes(after.begin() + 2, after.end() - 1), nextFrame(p));
}

TEST(LinkFrames, SecondFrameOfOneReadIsReturnedWithoutReading) {
  LinkOnPipes p;
  const Bytes a = rozir_sim::frame({0x00, 0x6A});
  const Bytes b = rozir_sim::frame({0x00, 0x23, 0x00, 0x01, 0x02});
  p.feed(concat({a, b}));
  ASSERT_EQ(1, netcom_link_receive_frame(p.link));
  EXPECT_EQ(1, netcom_link_rx_pending(p.link));
  p.closeInput();  // a read now would see end of file
  ASSERT_EQ(1, netcom_link_receive_frame(p.link));
  EXPECT_EQ(5, p.link->payload_length);
  EXPECT_EQ(-1, netcom_link_receive_frame(p.link));
}

TEST(LinkFrames, BudgetBoundsTheWholeWait) {
  LinkOnPipes p;
  netcom_link_set_timeout(p.link, 300);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, netcom_link_receive_frame(p.link));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 280);
  EXPECT_LT(ms, 1000);
  // A used-up budget fails at once, without reading, even when input is there.
  p.feed(rozir_sim::frame({0x00, 0x6A}));
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, netcom_link_receive_frame(p.link));
  EXPECT_EQ(0, netcom_link_rx_pending(p.link));
  // A new budget (0 = no limit) lets the frame through.
  netcom_link_set_timeout(p.link, 0);
  EXPECT_EQ(1, netcom_link_receive_frame(p.link));
}

TEST(LinkFrames, NoBudgetWaitsUntilTheWriterCloses) {
  LinkOnPipes p;
  netcom_link_set_timeout(p.link, 0);
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    p.closeInput();
  });
  EXPECT_EQ(-1, netcom_link_receive_frame(p.link));
  closer.join();
}

TEST(LinkFrames, FlushInTheMiddleOfAFrameReturnsToSync) {
  LinkOnPipes p;
  const Bytes a = rozir_sim::frame({0x00, 0x42, 0x00, 0x01, 0x00, 0x01, 1, 2, 3});
  p.feed(Bytes(a.begin(), a.begin() + 4));
  EXPECT_EQ(0, netcom_link_receive_frame(p.link));
  netcom_link_flush_input(p.link);
  EXPECT_EQ(0, p.link->rx_state);
  // The rest of the abandoned frame is noise; the next frame is whole.
  const Bytes b = rozir_sim::frame({0x00, 0x6A, 0x00, 0x00});
  p.feed(concat({Bytes(a.begin() + 4, a.end() - 1), b}));
  int r;
  while ((r = netcom_link_receive_frame(p.link)) == 0) {
  }
  ASSERT_EQ(1, r);
  EXPECT_EQ(Bytes(b.begin() + 2, b.end() - 1), p.payload());
}

TEST(LinkFrames, TimeIsMillisecondsSinceFirstCall) {
  uint32_t out = 12345;
  uint32_t a = netcom_time_ms(&out);
  EXPECT_EQ(a, out);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint32_t b = netcom_time_ms(nullptr);
  EXPECT_GE(b - a, 19u);
  EXPECT_LT(b - a, 500u);
}
