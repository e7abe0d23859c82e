#include "sim_rozir.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "netcom_link.h"
#include "netcom_records.h"

namespace rozir_sim {

namespace {

constexpr int kAnnounceMs = 50;    // start-identification repeat while unidentified
constexpr int kOpenWaitMs = 1000;  // how long an identified device waits for the data session

uint16_t be16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }

}  // namespace

uint64_t nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

Bytes frame(const Bytes &linkPayload) {
  Bytes f;
  size_t n = linkPayload.size();
  f.push_back(NETCOM_LINK_SYNC);
  uint8_t sum;
  if (n < 256) {
    f.push_back((uint8_t)n);
    sum = (uint8_t)n;
  } else {
    f.push_back(0);
    f.push_back((uint8_t)(n >> 8));
    f.push_back((uint8_t)n);
    sum = (uint8_t)((n >> 8) + (n & 0xFF));
  }
  for (uint8_t b : linkPayload) sum = (uint8_t)(sum + b);
  f.insert(f.end(), linkPayload.begin(), linkPayload.end());
  f.push_back((uint8_t)(0x100 - sum));
  return f;
}

SimRozir::SimRozir() : rng_(1) { defaultHandlers(); }

SimRozir::~SimRozir() { stop(); }

void SimRozir::defaultHandlers() {
  on(NETCOM_REC_PING, [](SimRozir &sim, const Record &) {
    uint8_t rec[8];
    sim.sendRecord(rec, netcom_rec_build_pong(rec, sizeof rec));
  });
  on(NETCOM_REC_HELLO, [](SimRozir &sim, const Record &r) {
    netcom_rec_hello_t hello;
    if (netcom_rec_parse_hello(&hello, r.raw.data()) != 0) return;
    Identity id = sim.identity();
    netcom_rec_hello_reply_t reply = {};
    memcpy(reply.mac_text, id.mac.data(), std::min<size_t>(17, id.mac.size()));
    reply.fw_version = id.fwVersion;
    reply.product_id = id.productId;
    uint8_t rec[64];
    int n = netcom_rec_build_hello_reply(rec, sizeof rec, (uint16_t)id.helloLength, &reply);
    if (n > 0) return sim.sendRecord(rec, n);
    // A form the codec does not know: the MAC text and the version, zero-padded.
    Bytes p(id.mac.begin(), id.mac.end());
    p.resize((size_t)std::max(id.helloLength, 0), 0);
    if (p.size() > 17) p[17] = id.fwVersion;
    sim.send(NETCOM_REC_HELLO_REPLY, p);
  });
  // Item read: index, item id; an absent entry answers with no data.
  on(NETCOM_REC_ITEM_READ, [](SimRozir &sim, const Record &r) {
    netcom_rec_item_req_t req;
    Bytes data;
    if (netcom_rec_parse_item_read(&req, r.raw.data()) == 0) {
      std::vector<Bytes> entries = sim.item(req.item);
      if (req.index < entries.size()) data = entries[req.index];
    }
    sim.sendItemData(data);
  });
  // Item write: index, item id, data (padded by the host to an even length).
  on(NETCOM_REC_ITEM_WRITE, [](SimRozir &sim, const Record &r) {
    netcom_rec_item_req_t req;
    if (netcom_rec_parse_item_write(&req, r.raw.data()) == 0) {
      std::vector<Bytes> entries = sim.item(req.item);
      if (entries.size() <= req.index) entries.resize(req.index + 1u);
      entries[req.index] = Bytes(req.data, req.data + req.length);
      sim.setItem(req.item, entries);
    }
    sim.sendItemData({});
  });
  // Item delete: index (255 = every entry), item id.
  on(NETCOM_REC_ITEM_DELETE, [](SimRozir &sim, const Record &r) {
    netcom_rec_item_req_t req;
    if (netcom_rec_parse_item_delete(&req, r.raw.data()) == 0) {
      std::vector<Bytes> entries = sim.item(req.item);
      if (req.index == 255)
        entries.clear();
      else if (req.index < entries.size())
        entries.erase(entries.begin() + req.index);
      sim.setItem(req.item, entries);
    }
    sim.sendItemData({});
  });
}

void SimRozir::sendItemData(const Bytes &data) {
  uint8_t rec[NETCOM_REC_BUFFER_SIZE];
  sendRecord(rec, netcom_rec_build_item_data(rec, sizeof rec, data.data(), (uint16_t)data.size()));
}

void SimRozir::sendRecord(const uint8_t *record, int size) {
  if (size >= NETCOM_REC_HEADER_SIZE) sendRaw(Bytes(record, record + size));
}

void SimRozir::on(uint16_t type, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_[type] = std::move(handler);
}

void SimRozir::send(uint16_t type, const Bytes &payload) { sendRaw(record(type, payload)); }

void SimRozir::sendRaw(const Bytes &data) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    dataQueue_.push_back(data);
  }
  wake();
}

namespace {

Bytes pauseFrames(int count, uint32_t us, uint16_t tid) {
  Bytes out;
  for (int i = 0; i < count; i++) {
    const uint16_t t = (uint16_t)(tid + i);
    Bytes f = frame({0, NETCOM_LINK_NOTIFY, (uint8_t)(t >> 8), (uint8_t)t, 2, (uint8_t)(us >> 24), (uint8_t)(us >> 16),
                     (uint8_t)(us >> 8), (uint8_t)us, 0, 0});
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

}  // namespace

void SimRozir::writeNow(const Bytes &bytes) {
  // Never blocks: a host that does not read must not hold up the device's stop.
  if (toHost_ >= 0) (void)!::send(toHost_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void SimRozir::sendPauses(int count, uint32_t us) { writeNow(pauseFrames(count, us, 0x4A00)); }

void SimRozir::sendLinkCommand(const Bytes &linkPayload) { writeNow(frame(linkPayload)); }

void SimRozir::closeSessionFromDevice() {
  const int sid = sessionId_;
  const uint16_t tid = nextTid_++;
  sessionId_ = -1;
  pending_ = false;
  announce_ = false;  // the device stays quiet after closing: the host must see the end by itself
  queueFrame({0, NETCOM_LINK_CLOSE_SESSION, (uint8_t)(tid >> 8), (uint8_t)tid, (uint8_t)(sid >> 8), (uint8_t)sid});
}

void SimRozir::setFaults(const Faults &faults) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_ = faults;
  rng_.seed(faults.seed);
}

void SimRozir::setIdentity(const Identity &identity) {
  std::lock_guard<std::mutex> lock(mu_);
  identity_ = identity;
}

Identity SimRozir::identity() const {
  std::lock_guard<std::mutex> lock(mu_);
  return identity_;
}

void SimRozir::setAnnounce(bool announce) {
  announce_ = announce;
  wake();
}

void SimRozir::setItem(uint8_t item, const std::vector<Bytes> &entries) {
  std::lock_guard<std::mutex> lock(mu_);
  items_[item] = entries;
}

std::vector<Bytes> SimRozir::item(uint8_t item) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = items_.find(item);
  return it == items_.end() ? std::vector<Bytes>{} : it->second;
}

std::vector<Record> SimRozir::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void SimRozir::clearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
}

bool SimRozir::waitRequests(size_t n, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= n; });
}

bool SimRozir::sessionOpen() const { return sessionId_ >= 0; }

void SimRozir::resetLink() {
  identified_ = false;
  sessionId_ = -1;
  lastHostTid_ = -1;
  pending_ = false;
  dataTidSeeded_ = false;
  rxState_ = 0;
  rxPayload_.clear();
  lastAnnounceMs_ = 0;
}

void SimRozir::start(int fromHostFd, int toHostFd, bool ownFds) {
  if (running_) return;
  // A restarted device (plugged in again) starts over with its identification.
  resetLink();
  fromHost_ = fromHostFd;
  toHost_ = toHostFd;
  ownFds_ = ownFds;
  quit_ = false;
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  running_ = pthread_create(&thread_, nullptr, threadMain, this) == 0;
}

int SimRozir::startOnSocketPair() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  start(sv[1], sv[1], true);
  return sv[0];
}

void SimRozir::runForeground(int fromHostFd, int toHostFd) {
  resetLink();
  fromHost_ = fromHostFd;
  toHost_ = toHostFd;
  quit_ = false;
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  run();
  close(wake_[0]);
  close(wake_[1]);
  wake_[0] = wake_[1] = -1;
}

void SimRozir::stop() {
  // A reboot's own thread and the test's unplug may stop the same link at once.
  std::lock_guard<std::mutex> stopping(stopMu_);
  if (!running_) return;
  quit_ = true;
  wake();
  pthread_join(thread_, nullptr);
  running_ = false;
  close(wake_[0]);
  close(wake_[1]);
  wake_[0] = wake_[1] = -1;
  if (ownFds_) {
    if (fromHost_ >= 0) close(fromHost_);
    if (toHost_ >= 0 && toHost_ != fromHost_) close(toHost_);
  }
  fromHost_ = toHost_ = -1;
}

void SimRozir::hangUp() {
  // The thread owns the descriptors while it runs; ask it to close them.
  ownFds_ = true;
  stop();
}

void SimRozir::closeDataSession() {
  const int sid = sessionId_;
  if (sid < 0) return;
  const uint16_t tid = nextTid_++;
  queueFrame({0, NETCOM_LINK_CLOSE_SESSION, (uint8_t)(tid >> 8), (uint8_t)tid, (uint8_t)(sid >> 8), (uint8_t)sid});
  sessionId_ = -1;
  pending_ = false;
  counters.sessionsClosed++;
}

void SimRozir::wake() {
  if (wake_[1] >= 0) {
    char b = 1;
    (void)!write(wake_[1], &b, 1);
  }
}

void *SimRozir::threadMain(void *self) {
  static_cast<SimRozir *>(self)->run();
  return nullptr;
}

bool SimRozir::chance(double p) {
  if (p <= 0) return false;
  return std::uniform_real_distribution<double>(0, 1)(rng_) < p;
}

void SimRozir::queueFrame(const Bytes &linkPayload) {
  std::lock_guard<std::mutex> lock(mu_);
  if (chance(faults_.dropToHost)) {
    counters.framesDropped++;
    return;
  }
  Bytes f = frame(linkPayload);
  if (chance(faults_.corruptToHost)) {
    counters.framesCorrupted++;
    f[f.size() / 2 + 1] ^= 0x5A;
  }
  if (chance(faults_.corruptLengthToHost)) {
    counters.framesCorrupted++;
    // Any other value: short lengths grow or shrink, or turn into a long form.
    const size_t at = f[1] != 0 ? 1 : 2;
    f[at] ^= (uint8_t)std::uniform_int_distribution<int>(1, 255)(rng_);
  }
  uint64_t due = nowMs() + (uint64_t)faults_.delayToHostMs;
  wire_.push_back({f, due});
  if (chance(faults_.duplicateToHost)) {
    counters.framesDuplicated++;
    wire_.push_back({f, due});
  }
}

void SimRozir::sendAck(const Bytes &received, uint8_t status) {
  queueFrame({0, NETCOM_LINK_DEVICE_ACK, received[2], received[3], status, received[1]});
}

void SimRozir::flushDue(uint64_t now) {
  // The frames due together leave in one write, as the device's USB side sends
  // what it has queued: behind the report format they are one message and share
  // reports (an acknowledgement and the reply it precedes, say).
  Bytes out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    while (!wire_.empty() && wire_.front().dueMs <= now) {
      out.insert(out.end(), wire_.front().frame.begin(), wire_.front().frame.end());
      wire_.pop_front();
    }
  }
  size_t off = 0;
  while (off < out.size()) {
    ssize_t w = ::send(toHost_, out.data() + off, out.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && errno == ENOTSOCK) {
      // A pipe: written once it has room, no more than it then takes at once.
      if (!waitWritable()) return;
      w = write(toHost_, out.data() + off, std::min<size_t>(out.size() - off, PIPE_BUF));
    }
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A host that reads nothing fills the link: the wait for room is one
      // that the stop ends.
      if (!waitWritable()) return;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    off += (size_t)w;
  }
}

bool SimRozir::waitWritable() {
  // A first look without waiting tells a full link from one with room.
  for (bool first = true; !quit_; first = false) {
    struct pollfd fds[2] = {{toHost_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, first ? 0 : -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[0].revents & (POLLERR | POLLNVAL)) return false;
    if (fds[0].revents & (POLLOUT | POLLHUP)) return true;  // a hung-up host fails the write
    if (first) counters.fullLinkWaits++;
    // Woken for new data (taken on the next round) or for the stop.
    char b[64];
    if (fds[1].revents)
      while (read(wake_[0], b, sizeof b) > 0) {
      }
  }
  return false;
}

void SimRozir::pumpDeviceData(uint64_t now) {
  if (sessionId_ < 0) return;
  if (pending_) {
    int resendMs;
    {
      std::lock_guard<std::mutex> lock(mu_);
      resendMs = faults_.resendMs;
    }
    if (now - pendingSentMs_ >= (uint64_t)resendMs) {
      counters.resendsToHost++;
      pendingSentMs_ = now;
      queueFrame(pendingFrame_);
    }
    return;
  }
  Bytes data;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (dataQueue_.empty()) return;
    data = std::move(dataQueue_.front());
    dataQueue_.pop_front();
    if (!dataTidSeeded_ && faults_.firstDataTid >= 0) nextTid_ = (uint16_t)faults_.firstDataTid;
    dataTidSeeded_ = true;
  }
  pendingTid_ = nextTid_++;
  int sid = sessionId_;
  pendingFrame_ = {
      0, NETCOM_LINK_DEVICE_DATA, (uint8_t)(pendingTid_ >> 8), (uint8_t)pendingTid_, (uint8_t)(sid >> 8), (uint8_t)sid};
  pendingFrame_.insert(pendingFrame_.end(), data.begin(), data.end());
  pending_ = true;
  pendingSentMs_ = now;
  queueFrame(pendingFrame_);
}

void SimRozir::dispatch(const Record &request) {
  Handler h;
  {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(request);
    auto it = handlers_.find(request.type);
    if (it != handlers_.end()) h = it->second;
  }
  cv_.notify_all();
  if (h) h(*this, request);
}

void SimRozir::handleData(const Bytes &p) {
  Faults f;
  {
    std::lock_guard<std::mutex> lock(mu_);
    f = faults_;
  }
  if (f.withholdAcks) return;
  if (p.size() < 6 || (int)be16(&p[4]) != sessionId_) {
    sendAck(p, 4);
    return;
  }
  if (f.closeSessionOnData == 1) return closeSessionFromDevice();
  sendAck(p, (uint8_t)f.hostDataAckStatus);
  if (f.closeSessionOnData == 2) return closeSessionFromDevice();
  if (f.hostDataAckStatus == 4) return;  // refused: the request goes no further
  int tid = be16(&p[2]);
  if (tid == lastHostTid_) {
    counters.duplicatesFromHost++;
    return;
  }
  lastHostTid_ = tid;
  Record r;
  if (p.size() >= 10) {
    netcom_rec_header_t h;
    netcom_rec_get_header(&h, &p[6]);
    r.type = h.type;
    const size_t len = std::min<size_t>(h.length, p.size() - 10);
    r.payload.assign(p.begin() + 10, p.begin() + 10 + (long)len);
    r.raw.assign(p.begin() + 6, p.begin() + 10 + (long)len);
  } else {
    r.type = 0xFFFF;  // not a record
  }
  dispatch(r);
}

void SimRozir::onFrame(const Bytes &p) {
  counters.framesFromHost++;
  if (p.size() < 2 || p[0] != 0) return;
  int repeats = 1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (chance(faults_.dropFromHost)) {
      counters.framesDropped++;
      return;
    }
    if (chance(faults_.corruptFromHost)) {
      // A corrupted frame fails its checksum at the device and is lost.
      counters.framesCorrupted++;
      return;
    }
    if (chance(faults_.duplicateFromHost)) {
      counters.framesDuplicated++;
      repeats = 2;
    }
  }
  for (int k = 0; k < repeats; k++) {
    switch (p[1]) {
      case NETCOM_LINK_HOST_ACK:
        if (p.size() == 6 && p[5] == NETCOM_LINK_START_ID && p[4] == NETCOM_LINK_ACK_SKIP_ID) {
          identified_ = true;
          identifiedMs_ = nowMs();
        }
        if (p.size() == 6 && p[5] == NETCOM_LINK_DEVICE_DATA && pending_ && be16(&p[2]) == pendingTid_)
          pending_ = false;
        break;
      case NETCOM_LINK_STATE_CHANGE:
        counters.stateChangesFromHost++;
        if (p.size() >= 5) counters.lastStateFromHost = p[4];
        if (p.size() >= 5 && p[4] == 4) identified_ = false;
        break;
      case NETCOM_LINK_OPEN_SESSION: {
        Faults f;
        {
          std::lock_guard<std::mutex> lock(mu_);
          f = faults_;
        }
        if (f.ignoreOpenSession || p.size() < 6) break;
        if (f.openSessionStatus == 0) {
          sessionId_ = be16(&p[4]);
          counters.sessionsOpened++;
          lastHostTid_ = -1;
          dataTidSeeded_ = false;
        } else {
          identified_ = false;  // a refused open sends the device back to announcing itself
        }
        sendAck(p, (uint8_t)f.openSessionStatus);
        break;
      }
      case NETCOM_LINK_CLOSE_SESSION:
        if (p.size() >= 6) {
          sendAck(p, 0);
          sessionId_ = -1;
          pending_ = false;
          identified_ = false;  // a new connection starts with identification again
          counters.sessionsClosed++;
        }
        break;
      case NETCOM_LINK_HOST_DATA:
        handleData(p);
        break;
      default:
        break;
    }
  }
}

void SimRozir::feed(const uint8_t *data, size_t n) {
  for (size_t i = 0; i < n; i++) {
    uint8_t b = data[i];
    switch (rxState_) {
      case 0:
        if (b == NETCOM_LINK_SYNC) rxState_ = 1;
        break;
      case 1:
        rxSum_ = b;
        rxPayload_.clear();
        if (b) {
          rxLen_ = b;
          rxState_ = 4;
        } else {
          rxState_ = 2;
        }
        break;
      case 2:
        rxLen_ = (size_t)b << 8;
        rxSum_ = b;
        rxState_ = 3;
        break;
      case 3:
        rxLen_ += b;
        rxSum_ = (uint8_t)(rxSum_ + b);
        rxState_ = rxLen_ ? 4 : 5;
        break;
      case 4:
        rxPayload_.push_back(b);
        rxSum_ = (uint8_t)(rxSum_ + b);
        if (rxPayload_.size() == rxLen_) rxState_ = 5;
        break;
      case 5:
        rxState_ = 0;
        if ((uint8_t)(rxSum_ + b) == 0 && rxLen_ >= 2) onFrame(rxPayload_);
        break;
    }
  }
}

void SimRozir::run() {
  uint8_t buf[4096];
  while (!quit_) {
    uint64_t now = nowMs();
    int timeout = 20;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!wire_.empty())
        timeout = (int)std::min<uint64_t>(timeout, wire_.front().dueMs > now ? wire_.front().dueMs - now : 0);
    }
    struct pollfd fds[2] = {{fromHost_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = poll(fds, 2, timeout);
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && fds[1].revents) {
      while (read(wake_[0], buf, sizeof buf) > 0) {
      }
    }
    if (quit_) break;
    if (r > 0 && fds[0].revents) {
      ssize_t n = read(fromHost_, buf, sizeof buf);
      if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN))) break;  // the host went away
      if (n > 0) feed(buf, (size_t)n);
    }
    now = nowMs();
    // A host that identified the device but never opened the data session has
    // given up on it: announce again, as after a fresh start.
    if (identified_ && sessionId_ < 0 && now - identifiedMs_ >= (uint64_t)kOpenWaitMs) identified_ = false;
    if (announce_ && !identified_ && now - lastAnnounceMs_ >= (uint64_t)kAnnounceMs) {
      lastAnnounceMs_ = now;
      uint16_t tid = nextTid_++;
      queueFrame({0, NETCOM_LINK_START_ID, (uint8_t)(tid >> 8), (uint8_t)tid, 0, 0});
    }
    int flood;
    uint32_t floodUs;
    {
      std::lock_guard<std::mutex> lock(mu_);
      flood = faults_.pauseFlood;
      floodUs = faults_.pauseUs;
    }
    if (flood > 0) writeNow(pauseFrames(flood, floodUs, nextTid_));
    pumpDeviceData(now);
    // Due by the clock now, not at the top of the round: what this round queued
    // leaves with the rest, even when the millisecond turned meanwhile.
    flushDue(nowMs());
  }
}

}  // namespace rozir_sim
