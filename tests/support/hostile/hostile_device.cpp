/*
 * Simulates a device at the far end of a Unix socket pair that a netcom session attaches to,
 * either as a byte stream or as a HID node, and that tests can script to misbehave. A background
 * thread (run) polls the device end and a wake pipe, decodes incoming frames byte by byte, records
 * them and answers as the current Behaviour says: acknowledgements, announcements and resends of
 * unacknowledged data. Sends from the device thread, the test's thread or an optional repeater
 * thread all go through sendRaw, which serialises writes and cuts them into HID reports when
 * needed. Tests read what the host sent with framesFromHost, countFromHost and requests, and block
 * in waitFor until a condition holds. Shared state sits under mutex_, and setBehaviour and
 * setReading poke the wake pipe so the thread sees a change at once.
 */
#include "hostile_device.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "netcom_session.h"

namespace hostile {

namespace {

using Clock = std::chrono::steady_clock;

// The sync byte that starts every frame, the command bytes found at a payload's second byte, and
// the HID report layout: a report whose flags lack kFlagContinuation starts a message, and one
// whose flags lack kFlagMore ends it.
enum : uint8_t {
  kSync = 0x55,
  kHostAck = 0x02,
  kStateChange = 0x23,
  kStartId = 0x38,
  kOpenSession = 0x3F,
  kCloseSession = 0x40,
  kDeviceAck = 0x41,
  kDeviceData = 0x42,
  kHostData = 0x43,
  kNotify = 0x4A,
  kReportId = 1,
  kReportCount = 64,  // flags byte + 63 message bytes
  kFlagContinuation = 0x01,
  kFlagMore = 0x02,
};

// The host gathers at most 4096 bytes from the reports of one message, the
// padding of the last report included: a longer send goes as several messages
// of whole reports.
constexpr size_t kMessageMax = 4096 / (kReportCount - 1) * (kReportCount - 1);

// Set on the repeater's thread.
thread_local bool onRepeater = false;

// States of takeBytes' decoder: hunt for sync, then a one-byte length, or a zero followed by a
// 16-bit big-endian length, then the payload, then the checksum.
enum RxState { kRxSync, kRxLength, kRxLongHigh, kRxLongLow, kRxPayload, kRxChecksum };

// High byte first: 0x1234 becomes 0x12, 0x34.
void putBe16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}

}  // namespace

// Frames a payload as sync, length, payload and checksum, in the layout takeBytes decodes.
Bytes frame(const Bytes &payload) {
  Bytes out{kSync};
  const size_t n = payload.size();
  // One length byte below 256; otherwise a zero and a 16-bit big-endian length, so 300 bytes give
  // 00 01 2C.
  if (n < 256) {
    out.push_back((uint8_t)n);
  } else {
    out.push_back(0);
    out.push_back((uint8_t)(n >> 8));
    out.push_back((uint8_t)n);
  }
  out.insert(out.end(), payload.begin(), payload.end());
  uint8_t sum = 0;
  // The sum skips the sync byte and covers the length bytes and the payload.
  for (size_t i = 1; i < out.size(); ++i) sum = (uint8_t)(sum + out[i]);
  // The checksum makes everything after the sync sum to zero modulo 256. For the payload 00 43,
  // the bytes 02 00 43 sum to 0x45, so the checksum is 0xBB.
  out.push_back((uint8_t)(0x100 - sum));
  return out;
}

// A vendor-defined HID descriptor with report id kReportId and 64 eight-bit fields in each
// direction, which matches the 1 + 64 byte reports that sendRaw writes.
const Bytes &reportDescriptor() {
  static const Bytes desc = {
      0x06, 0x00,         0xFF,                    // usage page: vendor
      0x09, 0x01,                                  // usage
      0xA1, 0x01,                                  // collection: application
      0x85, kReportId,                             // report id
      0x75, 0x08,                                  // report size: 8 bits
      0x95, kReportCount, 0x09, 0x01, 0x81, 0x02,  // input: data, variable, absolute
      0x09, 0x01,         0x91, 0x02,              // output: data, variable, absolute
      0xC0,
  };
  return desc;
}

// Replies with the same record to every request, whatever the request holds.
RequestHandler answer(const Bytes &reply) {
  return [reply](Device &d, const Bytes &) { d.sendRecord(reply); };
}

Device::Device(Transport transport) : transport_(transport) {
  int sv[2];
  // Under HID each report must stay one packet, so a sequenced-packet socket keeps its boundaries.
  // A stream uses a plain byte stream.
  const int type = transport == Transport::Hid ? SOCK_SEQPACKET : SOCK_STREAM;
  // If the pair or the pipe cannot be made, the constructor returns without starting the device
  // thread.
  if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, sv) != 0) return;
  hostFd_ = sv[0];
  devFd_ = sv[1];
  // Only the device end is non-blocking. writeAll waits on EAGAIN with poll, and run reads with
  // MSG_DONTWAIT.
  fcntl(devFd_, F_SETFL, fcntl(devFd_, F_GETFL) | O_NONBLOCK);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // The thread starts last, once every descriptor it polls exists.
  thread_ = std::thread([this] { run(); });
}

Device::~Device() {
  // The threads stop before the node and the descriptors close, so neither thread is still using
  // them.
  stop();
  if (hidOpen_) netcom_hid_close(&hid_);
  for (int fd : {devFd_, hostFd_, wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
}

// For a stream the session reads and writes the host end directly. For HID, a duplicate of the
// host end is opened as a node with the descriptor. Any node from an earlier attach is closed
// first, so attach can be called again. Returns -1 if the duplicate or the open fails.
int Device::attach(netcom_session_t *session) {
  if (transport_ == Transport::Stream) return netcom_session_attach_fds(session, hostFd_, hostFd_);
  if (hidOpen_) netcom_hid_close(&hid_);
  hidOpen_ = false;
  int node = fcntl(hostFd_, F_DUPFD_CLOEXEC, 0);
  if (node < 0) return -1;
  const Bytes &desc = reportDescriptor();
  if (netcom_hid_open_node(&hid_, node, desc.data(), desc.size()) != 0) return -1;
  hidOpen_ = true;
  return netcom_session_attach_hid(session, &hid_);
}

// Sizes only the host-to-device direction: the host end's send buffer and the device end's receive
// buffer.
void Device::setBufferBytes(int bytes) {
  setsockopt(hostFd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  setsockopt(devFd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void Device::setBehaviour(const Behaviour &b) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    behaviour_ = b;
  }
  // The poke makes run read the new behaviour and recompute its poll timeout at once.
  poke();
}

Behaviour Device::behaviour() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return behaviour_;
}

void Device::onRequest(RequestHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

void Device::poke() {
  char b = 1;
  // The result is ignored. The pipe is non-blocking, and one pending byte is enough to wake the
  // thread.
  if (wake_[1] >= 0) (void)!write(wake_[1], &b, 1);
}

// Sends until every byte is out, or until the device stops, or, on the repeater, until repeating_
// is cleared. On EAGAIN it waits up to 20 ms for room, so a stop is seen within that time. Any
// other error leaves the rest unsent.
void Device::writeAll(const uint8_t *p, size_t n) {
  size_t done = 0;
  // A repeater being stopped gives up too: the host may read nothing more.
  while (done < n && !stopping_ && !(onRepeater && !repeating_)) {
    ssize_t w = send(devFd_, p + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      done += (size_t)w;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd pf = {devFd_, POLLOUT, 0};
      poll(&pf, 1, 20);
      continue;
    }
    return;  // the host hung up
  }
}

void Device::sendRaw(const Bytes &bytes, size_t pauseAt, int pauseMs) {
  // A repeater sending back to back would take the wire again and again before
  // an acknowledgement of the device thread got its turn.
  const bool repeater = onRepeater;
  // others_ counts non-repeater senders that are waiting or writing. The repeater yields while any
  // exist, so the device thread's acknowledgements take the write lock first.
  if (repeater) {
    while (others_ > 0 && !stopping_) std::this_thread::yield();
  } else {
    ++others_;
  }
  std::lock_guard<std::mutex> lock(writeMutex_);
  // Decrements others_ on every return path, the early stream return included.
  struct Done {
    std::atomic<int> *count;
    ~Done() {
      if (count) --*count;
    }
  } done{repeater ? nullptr : &others_};
  // With no pause asked for, paused starts true and neither branch pauses.
  bool paused = pauseMs <= 0;
  const auto pause = [&] {
    paused = true;
    const auto until = Clock::now() + std::chrono::milliseconds(pauseMs);
    while (!stopping_ && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  if (transport_ == Transport::Stream) {
    // With pauseAt 10 on a 30-byte frame: 10 bytes, the pause, then 20 bytes. With pauseAt past
    // the end: the whole frame, then the pause.
    const size_t at = paused ? 0 : std::min(pauseAt, bytes.size());
    writeAll(bytes.data(), at);
    if (!paused) pause();
    writeAll(bytes.data() + at, bytes.size() - at);
    return;
  }
  // Messages of at most kMessageMax bytes, each cut into input reports as the
  // report format says.
  const size_t per = kReportCount - 1;
  // 5000 bytes go as messages of 4095 and 905 bytes. The first becomes 65 full reports. The second
  // becomes 14 full reports and one carrying 23 bytes. A message of 63 bytes or fewer is a single
  // report with flags 0.
  for (size_t message = 0; message < bytes.size(); message += kMessageMax) {
    if (!paused && message >= pauseAt) pause();
    const size_t end = std::min(bytes.size(), message + kMessageMax);
    size_t at = message;
    bool first = true;
    do {
      const size_t left = end - at;
      const bool last = left <= per;
      const size_t take = last ? left : per;
      // The report id, then the 64-byte report; bytes past the data stay zero.
      uint8_t report[kReportCount + 1] = {kReportId, 0};
      report[1] = (uint8_t)((first ? 0 : kFlagContinuation) | (last ? 0 : kFlagMore));
      for (size_t i = 0; i < take; ++i) report[2 + i] = bytes[at + i];
      writeAll(report, sizeof report);
      at += take;
      first = false;
    } while (at < end);
  }
}

// When resends are on, the transfer is queued under its transfer id until the host acknowledges
// it. firstCopy, if given, goes out the first time, and resends carry transfer itself.
void Device::sendTransfer(const Bytes &transfer, const Bytes &firstCopy) {
  const int resendMs = behaviour().resendMs;
  if (resendMs > 0 && transfer.size() >= 8) {
    // A non-zero byte 1 is a one-byte length, so the payload starts at 2. A zero byte 1 means two
    // length bytes follow, so the payload starts at 4. The id is the payload's bytes 2 and 3.
    const size_t head = transfer[1] != 0 ? 2 : 4;
    const uint16_t tid = (uint16_t)(transfer[head + 2] << 8 | transfer[head + 3]);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      unacked_.push_back({tid, transfer, Clock::now() + std::chrono::milliseconds(resendMs), 0});
    }
    poke();  // the device thread learns of the next resend's time
  }
  sendRaw(firstCopy.empty() ? transfer : firstCopy);
}

// Sends each queued frame that is due and schedules its next resend. An entry is dropped after
// maxResends resends, or at once when resends are off. With resendMs 200 and maxResends 3, resends
// go at about 200, 400 and 600 ms. Returns the milliseconds until the earliest entry still queued
// (plus one, so run does not wake early), or -1 if none remains. The sends happen after the lock
// is released.
int Device::resendDue() {
  const int resendMs = behaviour().resendMs;
  std::vector<Bytes> due;
  int next = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    for (auto it = unacked_.begin(); it != unacked_.end();) {
      if (it->due <= now) {
        due.push_back(it->frame);
        it->due = now + std::chrono::milliseconds(resendMs > 0 ? resendMs : 1);
        if (++it->resends >= behaviour_.maxResends || resendMs <= 0) {
          it = unacked_.erase(it);
          continue;
        }
      }
      const int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(it->due - now).count() + 1;
      if (next < 0 || left < next) next = left;
      ++it;
    }
  }
  for (const Bytes &f : due) sendRaw(f);
  return next;
}

// Stamps the next transfer id, counting in 16 bits, into payload bytes 2 and 3. A payload shorter
// than 4 bytes goes unstamped.
Bytes Device::nextFrame(Bytes payload) {
  if (payload.size() >= 4) putBe16(payload.data() + 2, tid_++);
  return frame(payload);
}

// Payload: 0, the command, two id bytes, the session in big-endian, then the record.
Bytes Device::nextData(const Bytes &rec, uint16_t session) {
  Bytes p{0, kDeviceData, 0, 0, 0, 0};
  putBe16(p.data() + 4, session);
  p.insert(p.end(), rec.begin(), rec.end());
  return nextFrame(std::move(p));
}

// A notify payload that carries us as a 32-bit big-endian count after its fifth byte.
Bytes Device::nextPause(uint32_t us) {
  return nextFrame(
      {0, kNotify, 0, 0, 2, (uint8_t)(us >> 24), (uint8_t)(us >> 16), (uint8_t)(us >> 8), (uint8_t)us, 0, 0});
}

// Replaces any running repeater. make builds each send. The schedule advances from its start in
// steps of everyMs, so a slow send shortens the next wait instead of shifting the times that
// follow. An everyMs of zero or less sends back to back.
void Device::startRepeating(std::function<Bytes()> make, int everyMs) {
  stopRepeating();
  repeating_ = true;
  repeater_ = std::thread([this, make, everyMs] {
    onRepeater = true;
    auto next = Clock::now();
    while (repeating_ && !stopping_) {
      sendRaw(make());
      if (everyMs <= 0) continue;
      next += std::chrono::milliseconds(everyMs);
      while (repeating_ && !stopping_ && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

void Device::stopRepeating() {
  // Clearing the flag also cuts short a writeAll in progress on the repeater, so the join does not
  // wait on a host that stopped reading.
  repeating_ = false;
  if (repeater_.joinable()) repeater_.join();
}

// When off, run stops polling the device end, and the host's writes pile up in the socket buffers.
void Device::setReading(bool on) {
  reading_ = on;
  poke();
}

std::vector<HostFrame> Device::framesFromHost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

size_t Device::countFromHost(uint8_t command) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const HostFrame &f : frames_) n += f.command() == command;
  return n;
}

std::vector<Bytes> Device::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Checks done at least every 10 ms, and sooner when handleFrame signals changed_. done runs
// without the lock, so it may call framesFromHost and the other locked readers. done is checked
// once more before a timeout is reported.
bool Device::waitFor(const std::function<bool()> &done, int timeoutMs) const {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= until) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(10));
  }
}

void Device::stop() {
  // Runs once. The repeater and the device thread are joined before the device end closes.
  if (stopping_.exchange(true)) return;
  poke();
  repeating_ = false;
  if (repeater_.joinable()) repeater_.join();
  if (thread_.joinable()) thread_.join();
  // Hung up: the host sees end of file (stream) or the node's hang-up (HID).
  if (devFd_ >= 0) {
    close(devFd_);
    devFd_ = -1;
  }
}

// Repeats of an announcement keep announceTid_. Only run picks a new one.
void Device::announce() {
  Bytes p{0, kStartId, 0, 0};
  putBe16(p.data() + 2, announceTid_);
  const Bytes params = behaviour().announceParams;
  p.insert(p.end(), params.begin(), params.end());
  sendRaw(frame(p));
}

void Device::run() {
  uint8_t buf[4096];
  // An hour in the past, so an announcing device announces on its first turn.
  auto lastAnnounce = Clock::now() - std::chrono::hours(1);
  while (!stopping_) {
    const Behaviour b = behaviour();
    const bool announcing = b.announce && !identified_;
    struct pollfd p[2] = {{wake_[0], POLLIN, 0}, {devFd_, (short)(reading_ ? POLLIN : 0), 0}};
    int timeout = 100;
    const int resend = resendDue();
    if (resend >= 0 && resend < timeout) timeout = resend;
    if (announcing) {
      const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastAnnounce).count();
      if (since >= b.announceMs) {
        // With announceMs 500, a 1200 ms gap (announcing was off, or the device was identified)
        // starts a new announcement with a new id. On-time repeats reuse the old one.
        if (since > 2L * b.announceMs) announceTid_ = tid_++;  // a new announcement, not a repeat
        announce();
        lastAnnounce = Clock::now();
        // The turn starts again, recomputing resends and the timeout.
        continue;
      }
      timeout = std::min(timeout, (int)(b.announceMs - since));
    }
    if (poll(p, 2, timeout) < 0 && errno != EINTR) break;
    // Drains every pending wake byte, then starts a new turn so a new behaviour or reading flag
    // takes effect.
    if (p[0].revents) {
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
      continue;
    }
    // POLLHUP counts too, so a host hang-up reaches recv as 0 and reading stops.
    if (!reading_ || !(p[1].revents & (POLLIN | POLLHUP))) continue;
    ssize_t n = recv(devFd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      reading_ = false;  // the host hung up; nothing more to read
      continue;
    }
    if (transport_ == Transport::Stream) {
      takeBytes(buf, (size_t)n);
      continue;
    }
    // Each packet is one report: the id, the flags, then data. A report without the continuation
    // flag starts a new message, and one without the more flag ends it. A zero padding byte after
    // a frame's checksum is not the sync byte, so the decoder skips it.
    if (n < 2) continue;
    if (!(buf[1] & kFlagContinuation)) hidMessage_.clear();
    hidMessage_.insert(hidMessage_.end(), buf + 2, buf + n);
    if (buf[1] & kFlagMore) continue;
    Bytes message;
    message.swap(hidMessage_);
    takeBytes(message.data(), message.size());
  }
}

// The decoder state persists between calls, so a frame split across reads or messages still
// decodes. 55 02 00 43 BB is accepted: 02+00+43+BB is 0x100. A frame with a bad checksum, or with
// a payload under 2 bytes, is dropped, and the hunt for sync resumes.
void Device::takeBytes(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = p[i];
    switch (rxState_) {
      case kRxSync:
        if (c == kSync) rxState_ = kRxLength;
        break;
      case kRxLength:
        rxSum_ = c;
        rxPayload_.clear();
        if (c != 0) {
          rxLength_ = c;
          rxState_ = kRxPayload;
        } else {
          rxState_ = kRxLongHigh;
        }
        break;
      case kRxLongHigh:
        rxLength_ = (size_t)c << 8;
        rxSum_ = (uint8_t)(rxSum_ + c);
        rxState_ = kRxLongLow;
        break;
      case kRxLongLow:
        rxLength_ |= c;
        rxSum_ = (uint8_t)(rxSum_ + c);
        // A long length of zero goes straight to the checksum, and the empty payload is then
        // dropped.
        rxState_ = rxLength_ == 0 ? kRxChecksum : kRxPayload;
        break;
      case kRxPayload:
        rxPayload_.push_back(c);
        rxSum_ = (uint8_t)(rxSum_ + c);
        if (rxPayload_.size() == rxLength_) rxState_ = kRxChecksum;
        break;
      case kRxChecksum:
        rxState_ = kRxSync;
        if ((uint8_t)(rxSum_ + c) == 0 && rxPayload_.size() >= 2) handleFrame(rxPayload_);
        break;
    }
  }
}

// Echoes the host's id (bytes 2 and 3), a status and the command being acknowledged. It is sent
// ackCopies times, so a count of zero or less sends none.
void Device::ack(const Bytes &payload, uint8_t status) {
  const Bytes a = frame({0, kDeviceAck, payload[2], payload[3], status, payload[1]});
  const int copies = behaviour().ackCopies;
  for (int i = 0; i < copies; ++i) sendRaw(a);
}

// Records every checksummed frame before looking at it and wakes waiters. Only payloads that start
// with 0 and have at least 4 bytes get a reaction. The behaviour and the handler are copied under
// the lock and used outside it, so the handler may call sendRecord and the locked readers.
void Device::handleFrame(const Bytes &payload) {
  RequestHandler handler;
  Behaviour b;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back({payload});
    b = behaviour_;
    handler = handler_;
  }
  changed_.notify_all();
  if (payload[0] != 0 || payload.size() < 4) return;
  switch (payload[1]) {
    case kHostAck:
      // The host's acknowledgement of an announcement stops announcing. Its acknowledgement of
      // device data drops every queued resend with that id.
      if (payload.size() >= 6 && payload[5] == kStartId) identified_ = true;
      if (payload.size() >= 6 && payload[5] == kDeviceData) {
        const uint16_t tid = (uint16_t)(payload[2] << 8 | payload[3]);
        std::lock_guard<std::mutex> lock(mutex_);
        unacked_.erase(
            std::remove_if(unacked_.begin(), unacked_.end(), [tid](const Unacked &u) { return u.tid == tid; }),
            unacked_.end());
      }
      break;
    case kStateChange:
      // Cleared, so run announces again.
      identified_ = false;
      break;
    case kOpenSession:
      if (!b.ackOpenSession) break;
      ack(payload, 0);
      // A device that missed the host's answer to its announcement announces
      // again, with the same id, while the host already went on.
      for (int i = 0; i < b.announcesAfterAck; ++i) announce();
      break;
    case kCloseSession:
      if (b.ackCloseSession) ack(payload, 0);
      identified_ = false;
      // Forgets the last data id, so the next session's first data is taken even if it reuses that
      // id. Kept, a repeat of that id is dropped even across sessions.
      if (!b.resendIdOutlivesSession) lastDataTid_ = -1;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        unacked_.clear();  // nothing of a closed session is resent
      }
      break;
    case kHostData: {
      // The acknowledgement comes before the duplicate check, so a resend is acknowledged again
      // but delivered once.
      if (b.ackData) ack(payload, 0);
      const int tid = payload[2] << 8 | payload[3];
      if (tid == lastDataTid_ || payload.size() < 6) break;  // a resend: taken already
      lastDataTid_ = tid;
      // The record is everything after the six header bytes.
      Bytes rec(payload.begin() + 6, payload.end());
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(rec);
      }
      changed_.notify_all();
      if (handler) handler(*this, rec);
      break;
    }
    default:
      break;
  }
}

}  // namespace hostile
