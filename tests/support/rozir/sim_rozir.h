// Simulated Rozir: the device side of the link (identification, data session,
// acknowledged data transfers in both directions) and a record dispatcher with an
// item store, over any pair of descriptors. Tests script its answers per record
// type and inject faults on the frames of either direction.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "Bytes.h"

namespace rozir_sim {

using ::Bytes;

struct Record {
  uint16_t type = 0;
  Bytes payload;
  Bytes raw;  // the whole record as it arrived, header included
};

// Fault rates are probabilities per frame, in [0, 1].
struct Faults {
  double dropToHost = 0, corruptToHost = 0, duplicateToHost = 0;
  double dropFromHost = 0, corruptFromHost = 0, duplicateFromHost = 0;
  // A frame to the host whose (first) length byte is wrong: it announces a
  // frame longer or shorter than the one that follows.
  double corruptLengthToHost = 0;
  int delayToHostMs = 0;           // every frame to the host leaves this much later
  bool withholdAcks = false;       // the device never acknowledges the host's data transfers
  bool ignoreOpenSession = false;  // the device never acknowledges the open-session command
  int openSessionStatus = 0;       // status of the open-session acknowledgement
  int resendMs = 300;              // the device resends its unacknowledged transfer this often
  // Status of the device's acknowledgement of the host's data transfers. 4 refuses
  // the transfer (its request is dropped); 6, pending, takes it all the same.
  int hostDataAckStatus = 0;
  // The device closes the data session when a host data transfer arrives: 1 instead
  // of acknowledging it, 2 after acknowledging it (the request is never answered).
  int closeSessionOnData = 0;
  int firstDataTid = -1;  // transaction id of the device's first data transfer of a session
  // Pause notifications (0x4A sub-type 2) written each round while set, asking for
  // pauseUs each; written without blocking, so a host that lags behind loses some.
  int pauseFlood = 0;
  uint32_t pauseUs = 100000;
  uint32_t seed = 1;
};

struct Counters {
  std::atomic<uint32_t> framesFromHost{0};
  std::atomic<uint32_t> duplicatesFromHost{0};  // repeated host transfers dropped by the device
  std::atomic<uint32_t> resendsToHost{0};
  std::atomic<uint32_t> stateChangesFromHost{0};
  std::atomic<int> lastStateFromHost{-1};
  std::atomic<uint32_t> sessionsOpened{0};
  std::atomic<uint32_t> sessionsClosed{0};
  std::atomic<uint32_t> framesDropped{0};
  std::atomic<uint32_t> framesCorrupted{0};
  std::atomic<uint32_t> framesDuplicated{0};
  // Times the device found its link full (the host reads nothing) and waited for room.
  std::atomic<uint32_t> fullLinkWaits{0};
};

struct Identity {
  std::string mac = "70:ee:50:00:00:01";  // 17 characters
  uint8_t fwVersion = 40;
  uint8_t productId = 0x02;
  int helloLength = 26;  // 23, 25 or 26 (or any other length, to test refusals)
};

class SimRozir;
// Answers one request; call sim.send() for each record of the answer. Runs on the
// simulator's thread.
using Handler = std::function<void(SimRozir &sim, const Record &request)>;

class SimRozir {
 public:
  SimRozir();
  ~SimRozir();
  SimRozir(const SimRozir &) = delete;
  SimRozir &operator=(const SimRozir &) = delete;

  // Runs the device over the descriptors; the simulator does not own them unless
  // ownFds is set, in which case stop() closes them.
  void start(int fromHostFd, int toHostFd, bool ownFds = false);
  // Makes a socket pair, runs the device on one end and hands out the other.
  int startOnSocketPair();
  void stop();
  // Runs the device on the calling thread until the host hangs up.
  void runForeground(int fromHostFd, int toHostFd);
  // Closes the device's end of the descriptors: the host sees end of file.
  void hangUp();
  // Ends the data session from the device's side, as a device that restarts its
  // link does: a request being answered gets no reply. Call from a handler.
  void closeDataSession();

  // Replaces the answer to one record type.
  void on(uint16_t type, Handler handler);
  // Queues one record to the host as its own data transfer (from a handler or
  // from any thread).
  void send(uint16_t type, const Bytes &payload = {});
  // Queues a record built by the codec (size as its builder returned it).
  void sendRecord(const uint8_t *record, int size);
  // Answers with an item-data record (0x0021).
  void sendItemData(const Bytes &data);
  void sendRaw(const Bytes &data);
  // Writes pause notifications straight onto the link, ahead of anything queued.
  void sendPauses(int count, uint32_t us);
  // Writes one link command of the device (a close or an open of the data
  // session, say) straight onto the link; the device's own state stays as it is.
  void sendLinkCommand(const Bytes &linkPayload);

  void setFaults(const Faults &faults);
  void setIdentity(const Identity &identity);
  Identity identity() const;
  // Whether the device keeps announcing itself with start-identification.
  void setAnnounce(bool announce);

  // Item store: entries of each item id.
  void setItem(uint8_t item, const std::vector<Bytes> &entries);
  std::vector<Bytes> item(uint8_t item) const;

  // Every request the device received, in order.
  std::vector<Record> requests() const;
  void clearRequests();
  // Blocks until n requests have arrived or the time is up.
  bool waitRequests(size_t n, int timeoutMs);
  // Whether the host's data session is open.
  bool sessionOpen() const;

  Counters counters;

 private:
  struct Outgoing {
    Bytes frame;
    uint64_t dueMs;
  };
  static void *threadMain(void *self);
  void run();
  void onFrame(const Bytes &payload);
  void handleData(const Bytes &payload);
  void dispatch(const Record &request);
  void defaultHandlers();
  void queueFrame(const Bytes &linkPayload);
  void flushDue(uint64_t now);
  // Until the link takes bytes (true), or the stop is asked for or the link failed.
  bool waitWritable();
  void pumpDeviceData(uint64_t now);
  void sendAck(const Bytes &frame, uint8_t status);
  bool chance(double p);
  void feed(const uint8_t *data, size_t n);
  void wake();
  void resetLink();
  void writeNow(const Bytes &bytes);
  void closeSessionFromDevice();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint16_t, Handler> handlers_;
  std::map<uint8_t, std::vector<Bytes>> items_;
  std::vector<Record> requests_;
  Faults faults_;
  Identity identity_;
  std::mt19937 rng_;
  std::deque<Bytes> dataQueue_;  // device records waiting for their data transfer
  std::deque<Outgoing> wire_;    // framed bytes due to leave, in time order

  // Owned by the simulator thread.
  int fromHost_ = -1, toHost_ = -1;
  std::atomic<bool> ownFds_{false};  // set by hangUp() from any thread
  int wake_[2] = {-1, -1};
  pthread_t thread_{};
  bool running_ = false;  // under stopMu_ once the thread runs
  std::mutex stopMu_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> announce_{true};
  std::atomic<bool> identified_{false};
  std::atomic<int> sessionId_{-1};
  uint16_t nextTid_ = 0x100;
  bool dataTidSeeded_ = false;
  int lastHostTid_ = -1;
  Bytes pendingFrame_;  // the device's unacknowledged data transfer
  uint16_t pendingTid_ = 0;
  bool pending_ = false;
  uint64_t pendingSentMs_ = 0;
  uint64_t lastAnnounceMs_ = 0;
  uint64_t identifiedMs_ = 0;
  // Receiver state.
  int rxState_ = 0;
  size_t rxLen_ = 0;
  uint8_t rxSum_ = 0;
  Bytes rxPayload_;
};

// Frames a link payload: 0x55, short or long length, payload, checksum.
Bytes frame(const Bytes &linkPayload);
uint64_t nowMs();

}  // namespace rozir_sim
