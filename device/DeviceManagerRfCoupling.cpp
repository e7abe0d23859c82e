// The RF coupling of a radio module.
#include <QMutexLocker>
#include <QVariantList>

#include <cstring>

#include "DeviceManager.h"
#include "LogManager.h"
#include "netcom_cmd.h"

namespace {

// Coupling events that the event reader does not decode but that end the coupling:
// the device's completion report, its success report and its end after a pause.
enum : uint32_t {
  RF_EVENT_COMPLETE = 0x009A,
  RF_EVENT_SUCCESS = 0x009B,
  RF_EVENT_DONE_LATER = 0x009C,
};

bool isBareEndEvent(uint32_t type) {
  return type == RF_EVENT_COMPLETE || type == RF_EVENT_SUCCESS || type == RF_EVENT_DONE_LATER;
}

}  // namespace

void DeviceManager::rfCouplingStart() {
  if (coupling.load()) return;
  coupling = new RfCouplingSemaphores();
  // Semaphores of a coupling that never runs would keep every later start out.
  if (!queueCommand(DEVICE_CMD_RF_COUPLING_START)) {
    QMutexLocker locker(&couplingMutex);
    delete coupling.exchange(nullptr);
  }
}

void DeviceManager::rfCouplingStop() {
  {
    // The command deletes the semaphores under the same lock when it ends.
    QMutexLocker locker(&couplingMutex);
    if (RfCouplingSemaphores *c = coupling.load()) {
      c->stop.release();
      return;
    }
  }
  queueCommand(DEVICE_CMD_RF_COUPLING_STOP);
}

void DeviceManager::rfCouplingAccept() {
  QMutexLocker locker(&couplingMutex);
  if (RfCouplingSemaphores *c = coupling.load()) c->accept.release();
}

void DeviceManager::rfCouplingDecline() {
  QMutexLocker locker(&couplingMutex);
  if (RfCouplingSemaphores *c = coupling.load()) c->decline.release();
}

void DeviceManager::runRfCoupling() {
  netcom_session_t *s = session.load();
  RfCouplingSemaphores *sem = coupling.load();
  bool success = false;
  if (netcom_cmd_rf_coupling_start(s) == NETCOM_OK) {
    emit rfCouplingStarted();
    bool first = true;
    bool running = true;
    netcom_rf_event_t event;
    while (running && !aborting.load()) {
      if (sem && sem->stop.tryAcquire(1)) break;
      const int p = netcom_session_poll(s, times.couplingPollMs);
      if (p == 1) continue;
      if (p < 0) break;
      std::memset(&event, 0, sizeof event);
      // The reader decodes only the events that carry data; the bare end events
      // arrive as a refusal with their type filled in.
      if (netcom_cmd_rf_coupling_event(s, &event) != NETCOM_OK && !isBareEndEvent(event.type)) break;
      if (log) {
        QVariantList entry{uint(event.type)};
        if (event.type == NETCOM_REC_RF_EVENT_INFO || event.type == NETCOM_REC_RF_EVENT_END) entry << uint(event.value);
        log->logList(LogKey::RfCouplingEvent, entry);
      }
      switch (event.type) {
        case NETCOM_REC_RF_EVENT_NEW_MODULE: {
          bool accepted = false;
          if (first) {
            emit rfCouplingNewModule(QByteArray(reinterpret_cast<const char *>(event.mac), sizeof event.mac));
            bool answered = false;
            while (!answered && !aborting.load()) {
              if (sem && sem->accept.tryAcquire(1, times.couplingAnswerMs)) {
                accepted = answered = true;
              } else if (sem && sem->decline.tryAcquire(1, times.couplingAnswerMs)) {
                answered = true;
              } else if (!sem) {
                answered = true;
              }
            }
            first = false;
            if (!answered) {
              running = false;
              break;
            }
          }
          const int r =
              accepted ? netcom_cmd_rf_coupling_accept(s, event.mac) : netcom_cmd_rf_coupling_decline(s, event.mac);
          if (r != 0) running = false;
          break;
        }
        case RF_EVENT_SUCCESS:
          success = true;
          break;
        case RF_EVENT_DONE_LATER:
          pause(times.couplingEndPauseMs);
          running = false;
          break;
        case RF_EVENT_COMPLETE:
        case NETCOM_REC_RF_EVENT_END:
          running = false;
          break;
        default:
          break;
      }
    }
  }
  const int stopped = netcom_cmd_rf_coupling_stop(s);
  {
    QMutexLocker locker(&couplingMutex);
    delete coupling.exchange(nullptr);
  }
  if (stopped == NETCOM_ERR_IO) {
    reportDeviceError();
    return;
  }
  if (!refreshModules()) return;
  emit rfCouplingComplete(success);
}

void DeviceManager::runRfCouplingStop() { netcom_cmd_rf_coupling_stop(session.load()); }
