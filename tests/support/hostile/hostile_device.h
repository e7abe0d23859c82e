// A Rozir that misbehaves on purpose, for tests of the host's link, transport
// and device control. Its side of the link (frames, commands, acknowledgements,
// the HID report format) is written from what the link is meant to be, not from
// the host's link code nor from the simulated Rozir, so that none of them shares
// its mistakes with another. The records it carries are built with the host's
// record codec (hostile_records.h): what it tests is the link and what the host
// makes of a device's timing and misbehaviour, not the records' layouts, which
// devicelink_records checks against bytes written out by hand.
//
// What it does by itself:
//   - announces itself (00 38 tid) every `announceMs` until the host
//     acknowledges the announcement, and again after the host closed the data
//     session or sent a state change (a new connection starts over);
//   - acknowledges the host's open-session, close-session and data transfers
//     with the device's 6-byte form 00 41 tid status command;
//   - hands the record of each new data transfer (not of a resend) to the
//     request handler, on the device thread, after acknowledging it. Without a
//     handler nothing is answered: a request acknowledged but never answered;
//   - with `resendMs` set, sends each of its data transfers again, unchanged,
//     every `resendMs` until the host acknowledges it (at most `maxResends`
//     times), as the host does with its own.
//
// Everything else a test scripts:
//
//   hostile::Device dev;                         // over a stream socket pair
//   hostile::Device hid(hostile::Transport::Hid); // behind 64-byte HID reports
//   dev.attach(session);                         // in place of the USB transport
//   dev.onRequest(hostile::answer(hostile::record(NETCOM_REC_PONG, {})));
//   dev.onRequest([](hostile::Device &d, const hostile::Bytes &req) {
//     d.sendRecord(stray);                      // strays before the reply
//     d.sendRecord(reply, 2);                   // the reply in session 2
//   });
//   dev.sendRaw({0x55, 0x00, 0xFF, 0xFF});       // a header whose length lies
//   dev.startRepeating([&] { return dev.nextPause(100000); }, 70);
//   dev.startRepeating([&] { return dev.nextFrame({0x00, 0x6A, 0, 0}); }, 0);
//   dev.setReading(false);                       // the host's writes stall
//
// The records a test usually sends (a Wi-Fi status, an access point) and the
// count of requests of a type are in hostile_records.h.
//
// With Transport::Hid, attach() opens the host's transport (netcom_hid_open_node)
// on the device's node; its settle wait is netcom_hid_timing.settle_ms, which
// tests usually set to 0. Every send of the device is one HID message then, or,
// when it is longer than the host gathers from one (4095 bytes in whole reports),
// full messages and then the rest.
// All member functions may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Bytes.h"
#include "netcom_hid.h"

struct netcom_session_t;

namespace hostile {

using ::Bytes;

enum class Transport { Stream, Hid };

// A whole frame around `payload`: 0x55, the short or long length, the payload,
// the checksum.
Bytes frame(const Bytes &payload);
using ::record;
// The device's HID report descriptor: report 1, 64 bytes each way.
const Bytes &reportDescriptor();

// One frame the host sent.
struct HostFrame {
  Bytes payload;
  uint8_t command() const { return payload.size() > 1 ? payload[1] : 0xFF; }
  uint16_t tid() const { return payload.size() > 3 ? (uint16_t)(payload[2] << 8 | payload[3]) : 0; }
};

// What the device does by itself; change it at any time with setBehaviour().
struct Behaviour {
  bool announce = true;
  int announceMs = 50;
  bool ackOpenSession = true;
  bool ackCloseSession = true;
  bool ackData = true;
  int ackCopies = 1;  // each acknowledgement goes out this many times
  // 0x38 sent again (same id) this often right after acknowledging the
  // open-session: a device that missed the host's answer to its announcement.
  int announcesAfterAck = 0;
  // Parameters the announcement carries (the host ignores them).
  Bytes announceParams;
  // The id of the host's last data transfer, by which a resend is told from a new
  // request, is kept across data sessions: a request of a new session that comes
  // with that id again is taken for a resend and never handled.
  bool resendIdOutlivesSession = false;
  // Period of the resends of an unacknowledged data transfer; 0: never resent.
  int resendMs = 0;
  int maxResends = 15;
};

class Device;
using RequestHandler = std::function<void(Device &, const Bytes &record)>;
// A handler that answers every request with `reply`.
RequestHandler answer(const Bytes &reply);

class Device {
 public:
  explicit Device(Transport transport = Transport::Stream);
  ~Device();
  Device(const Device &) = delete;
  Device &operator=(const Device &) = delete;

  // Runs `session` over this device instead of the USB transport; 0 or -1.
  // Attaching again (a reconnect) first closes the transport of the previous
  // attach.
  int attach(netcom_session_t *session);
  // Stream: the host's end of the socket pair. Hid: the host's end of the node.
  int hostFd() const { return hostFd_; }
  // Shrinks the socket buffers between host and device, so that a device that
  // stops reading stalls the host's writes after a few frames.
  void setBufferBytes(int bytes);

  void setBehaviour(const Behaviour &b);
  Behaviour behaviour() const;
  void onRequest(RequestHandler handler);

  // Device to host. Sends never block for ever: they give up once stop() ran.
  // With `pauseMs`, the device stops for that long before byte `pauseAt`, as one
  // busy with something else; behind HID reports, before the first message that
  // begins at or after it (a message goes on to the host only whole).
  void sendRaw(const Bytes &bytes, size_t pauseAt = 0, int pauseMs = 0);
  void sendFrame(const Bytes &payload) { sendRaw(frame(payload)); }
  // One data transfer 00 42 tid session record, with a new transaction id.
  void sendRecord(const Bytes &rec, uint16_t session = 1) { sendTransfer(nextData(rec, session)); }
  // Sends the data transfer `transfer` (a whole frame), or `firstCopy` in its
  // place when that is not empty (a copy garbled on the way); resends, when the
  // behaviour asks for them, are of `transfer`.
  void sendTransfer(const Bytes &transfer, const Bytes &firstCopy = {});
  // Framed commands with a new transaction id each, for startRepeating.
  Bytes nextFrame(Bytes payload);  // bytes 2..3 of `payload` replaced by the id
  Bytes nextData(const Bytes &rec, uint16_t session = 1);
  Bytes nextPause(uint32_t microseconds);  // 00 4A tid 02 us(4) 00 00

  // Sends what `make` returns every `everyMs` (0: back to back, as fast as the
  // host takes it) on a thread of its own, until stopRepeating or stop.
  void startRepeating(std::function<Bytes()> make, int everyMs);
  void stopRepeating();

  // Whether the device reads what the host sends; once it does not, the
  // host's writes stall when the buffers between them are full.
  void setReading(bool on);

  // What the host sent, in order.
  std::vector<HostFrame> framesFromHost() const;
  size_t countFromHost(uint8_t command) const;
  std::vector<Bytes> requests() const;
  // Waits until `done` holds (checked at every frame from the host and every
  // 10 ms); false after timeoutMs.
  bool waitFor(const std::function<bool()> &done, int timeoutMs) const;
  bool waitForRequests(size_t n, int timeoutMs) const {
    return waitFor([&] { return requests().size() >= n; }, timeoutMs);
  }
  bool identified() const { return identified_; }

  // Ends every thread and hangs up, as an unplugged device.
  void stop();

 private:
  void run();
  void takeBytes(const uint8_t *p, size_t n);
  void handleFrame(const Bytes &payload);
  void ack(const Bytes &payload, uint8_t status);
  void writeAll(const uint8_t *p, size_t n);
  void sendMessage(const Bytes &bytes);
  void announce();
  void poke();
  // Resends what is due; the milliseconds until the next one is, or -1.
  int resendDue();

  const Transport transport_;
  int devFd_ = -1;
  int hostFd_ = -1;
  int wake_[2] = {-1, -1};
  netcom_hid_t hid_{};
  bool hidOpen_ = false;

  mutable std::mutex mutex_;  // behaviour, handler, observations
  mutable std::condition_variable changed_;
  Behaviour behaviour_;
  RequestHandler handler_;
  std::vector<HostFrame> frames_;
  std::vector<Bytes> requests_;

  std::mutex writeMutex_;       // one send at a time on the wire
  std::atomic<int> others_{0};  // sends waiting besides the repeater's
  std::atomic<bool> stopping_{false};
  std::atomic<bool> reading_{true};
  std::atomic<bool> identified_{false};
  std::atomic<uint16_t> tid_{0x1000};

  // Receiver of the host's bytes (device thread only).
  int rxState_ = 0;
  size_t rxLength_ = 0;
  Bytes rxPayload_;
  uint8_t rxSum_ = 0;
  Bytes hidMessage_;
  int lastDataTid_ = -1;
  uint16_t announceTid_ = 0;

  // Data transfers sent and not yet acknowledged (mutex_).
  struct Unacked {
    uint16_t tid;
    Bytes frame;
    std::chrono::steady_clock::time_point due;
    int resends;
  };
  std::vector<Unacked> unacked_;

  std::thread thread_;
  std::thread repeater_;
  std::atomic<bool> repeating_{false};
};

}  // namespace hostile
