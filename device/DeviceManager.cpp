// The command thread: queuing, dispatch, device errors, network-interface changes,
// keep-alive, disconnection and the holding back of error signals.
#include "DeviceManager.h"

#include <sys/socket.h>

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <utility>

#include "AddressUtils.h"
#include "AnnouncedWait.h"
#include "LogManager.h"
#include "ModulesManager.h"
#include "QueuedCall.h"
#include "netcom_cmd.h"

DeviceManager::DeviceManager(LogManager *log_, ModulesManager *modules_, QObject *parent)
    : QThread(parent), log(log_), modules(modules_) {
  // Scan records cross to the GUI thread in queued calls, as copies.
  qRegisterMetaType<wifi_ap_t>();

  netcom_country_params_t saved = {};
  saved.channel_mask = 0x3FFF;
  saved.pwr_max_dbm = 20;
  const QByteArray country = systemCountryCode().toUtf8();
  if (country.isEmpty())
    std::memcpy(saved.country, "ALL", 3);
  else
    std::memcpy(saved.country, country.constData(), std::min<size_t>(sizeof saved.country, size_t(country.size())));
  savedCountryParams.store(saved);

  connectInternalSignals();
}

DeviceManager::~DeviceManager() {
  // The owner disconnects the device first; a thread that still runs here would
  // outlive its object, so it is ended the way a disconnection ends it.
  if (isRunning()) stopCommand(0, times.disconnectWaitMs);
  delete coupling.load();
}

void DeviceManager::setTransportForTesting(TransportOpener opener) { transportOpener = std::move(opener); }

void DeviceManager::setTimingsForTesting(const DeviceTimings &timings) {
  times = timings;
  static_assert(sizeof(DeviceTimings) == 21 * sizeof(int), "a new field is clamped below");
  // A negative wait is no time at all, clamped here once so that no use has to.
  for (int DeviceTimings::*field :
       {&DeviceTimings::transportRetryMs, &DeviceTimings::identifyMs,          &DeviceTimings::openDataMs,
        &DeviceTimings::retryPauseMs,     &DeviceTimings::connectBudgetMs,     &DeviceTimings::rebootPauseMs,
        &DeviceTimings::pingIntervalMs,   &DeviceTimings::fwDonePauseMs,       &DeviceTimings::couplingEndPauseMs,
        &DeviceTimings::couplingPollMs,   &DeviceTimings::couplingAnswerMs,    &DeviceTimings::queueLockMs,
        &DeviceTimings::queueWaitMs,      &DeviceTimings::disconnectWaitMs,    &DeviceTimings::unblockGraceMs,
        &DeviceTimings::unblockedEndMs,   &DeviceTimings::closeReserveMs,      &DeviceTimings::scanBudgetMs,
        &DeviceTimings::identityBudgetMs, &DeviceTimings::moduleDeleteBudgetMs})
    times.*field = std::max(0, times.*field);
  if (times.fwTransferBudgetMs < 0) times.fwTransferBudgetMs = -1;
}

void DeviceManager::connectInternalSignals() {
  suspendCount = 0;
  deviceErrorPending = false;
  netwChangePending = false;
  keepAlive = true;
  // The wizard cuts and remakes these links while a command may run and report
  // through them, so they are cross-thread slots (QueuedCall.h). Being functors,
  // they cannot be unique connections: a link still in place is kept as it is,
  // so that a second call without the wizard's disconnect does not double every
  // error and keep-alive chain.
  if (!pingLink) pingLink = connectAcross(this, &DeviceManager::deviceConnected, this, &DeviceManager::ping);
  // Direct: the handlers note, on the emitting thread, which session the
  // report belongs to before they hand it to the GUI thread.
  if (!errorLink)
    errorLink =
        connect(this, qOverload<bool, int>(&DeviceManager::privateDeviceError), this,
                crossThreadSlot([this](bool isCritical, int my_errno) { setDeviceError(isCritical, my_errno); }),
                Qt::DirectConnection);
  if (!changeLink)
    changeLink = connect(this, &DeviceManager::privateNetwInterfaceChange, this,
                         crossThreadSlot([this] { setNetwInterfaceChanged(); }), Qt::DirectConnection);
}

void DeviceManager::reconnectInternalSignals() { connectInternalSignals(); }

// ---- Queuing ----

void DeviceManager::launch(QThread::Priority priority) {
  aborting = false;
  runningCommand = command;
  QThread::start(priority);
}

bool DeviceManager::queueCommand(device_cmd_t cmd, ParamStore store, bool startEvenIfDisconnected) {
  if (!commandMutex.tryLock(times.queueLockMs)) return false;
  // One command already waits for its turn: the manager is busy.
  if (deferred.cmd != DEVICE_CMD_NONE) {
    commandMutex.unlock();
    return false;
  }
  if (isRunning() && !wait(QDeadlineTimer(times.queueWaitMs))) {
    if (runningCommand == DEVICE_CMD_PING) {
      // The keep-alive must not cost a page its command, however slowly the
      // device answers the ping: the command waits and starts when the ping
      // ends.
      deferred = DeferredCommand{cmd, std::move(store), startEvenIfDisconnected};
      commandMutex.unlock();
      return true;
    }
    commandMutex.unlock();
    return false;
  }
  // The thread is idle: nothing reads the parameters now.
  if (store) store();
  command = cmd;
  const bool starts = disconnected.load() == 0 || startEvenIfDisconnected;
  if (starts) launch();
  commandMutex.unlock();
  return starts;
}

void DeviceManager::start(QThread::Priority priority) {
  if (disconnected.load() != 0 && command != DEVICE_CMD_CONNECT) return;
  launch(priority);
}

void DeviceManager::startDeferredLocked() {
  DeferredCommand next = std::exchange(deferred, DeferredCommand{});
  if (next.store) next.store();
  command = next.cmd;
  if (disconnected.load() == 0 || next.startEvenIfDisconnected) launch();
}

void DeviceManager::startDeferred() {
  QMutexLocker locker(&commandMutex);
  if (deferred.cmd == DEVICE_CMD_NONE) return;
  // Posted at the very end of the ping's run(): the thread is ending.
  if (isRunning() && !wait(QDeadlineTimer(times.queueWaitMs))) {
    QTimer::singleShot(0, this, [this] { startDeferred(); });
    return;
  }
  startDeferredLocked();
}

void DeviceManager::start(device_cmd_t _cmd) { queueCommand(_cmd, {}, _cmd == DEVICE_CMD_CONNECT); }

// ---- Keep-alive ----

void DeviceManager::ping() {
  // Every new session (a connection, the reconnection after a reboot) starts the
  // keep-alive here: one chain per session, so the chain of the session before
  // ends instead of running beside this one, however quickly the device came
  // back.
  keepAliveTick(++keepAliveChain);
}

void DeviceManager::keepAliveTick(quint64 chain) {
  // After stopPing() the next tick neither pings nor re-arms; a newer chain
  // took over from this one.
  if (!keepAlive || chain != keepAliveChain) return;
  if (commandMutex.tryLock()) {
    if (!isRunning()) {
      if (deferred.cmd != DEVICE_CMD_NONE) {
        // A page's command waits: it takes this tick.
        startDeferredLocked();
      } else {
        command = DEVICE_CMD_PING;
        if (disconnected.load() == 0) launch();
      }
    }
    commandMutex.unlock();
  }
  if (keepAlive && disconnected.load() == 0)
    QTimer::singleShot(times.pingIntervalMs, this, [this, chain] { keepAliveTick(chain); });
}

void DeviceManager::stopPing() {
  QMutexLocker locker(&commandMutex);
  keepAlive = false;
}

// ---- Ending a running command ----

bool DeviceManager::pause(int ms) {
  QMutexLocker locker(&pauseMutex);
  QDeadlineTimer deadline(std::max(0, ms));
  while (!aborting.load()) {
    if (!waitAnnounced(pauseWake, pauseMutex, deadline)) break;
  }
  return !aborting.load();
}

void DeviceManager::unblockCommand() {
  {
    QMutexLocker locker(&pauseMutex);
    aborting = true;
    pauseWake.wakeAll();
  }
  QMutexLocker locker(&sessionSwapMutex);
  // Shutting the reading side of the response channel makes a command blocked in
  // its read see end of file, as when the pump ends; unlike close() it leaves the
  // descriptor number in place, so the blocked read cannot land on a reused one.
  netcom_session_t *s = session.load();
  if (s && s->rsp_rd >= 0) ::shutdown(s->rsp_rd, SHUT_RD);
}

netcom_session_t *DeviceManager::swapSession(netcom_session_t *next) {
  QMutexLocker locker(&sessionSwapMutex);
  netcom_session_t *old = session.exchange(next);
  ++sessionGeneration;
  // The session's scan results and identity end with it.
  publishFacts(next, true);
  return old;
}

void DeviceManager::stopCommand(int graceMs, int budgetMs) {
  if (!isRunning()) return;
  const QDeadlineTimer deadline(std::max(0, budgetMs));
  // A command answered at once (the Wi-Fi release on quitting) still ends by
  // itself; one that keeps waiting on the device is cut short, and the time it
  // then needs to see its channel end comes out of its grace, not after it.
  const int grace = std::min(std::max(0, graceMs), std::max(0, budgetMs - times.unblockedEndMs));
  if (grace > 0 && wait(QDeadlineTimer(grace))) return;
  unblockCommand();
  if (wait(deadline)) return;
  // Still inside a bounded link wait (identification, data-session set-up), which
  // the closed channel does not end: the last resort.
  ++terminations;
  terminate();
  wait();
}

namespace {

int msLeft(const QDeadlineTimer &budget) { return int(std::max<qint64>(0, budget.remainingTime())); }

}  // namespace

void DeviceManager::retireSession(netcom_session_t *s, int closeMs) {
  if (!s) return;
  const netcom_debt_t owed = netcom_cmd_debt(s);
  const bool answered = netcom_cmd_answered(s);
  uint16_t tid = 0;
  netcom_session_destroy_within(s, closeMs, &tid);
  QMutexLocker locker(&debtMutex);
  nextTid = tid;
  netcom_debt_add(&debt, &owed);
  if (answered)
    lateRun = owed.owed ? 1 : 0;
  else if (owed.owed)
    ++lateRun;
  else if (!debt.owed)
    lateRun = 0;
  // A session that never got as far as the settling leaves the run as it was.
}

void DeviceManager::endSession(const QDeadlineTimer &budget, int graceMs) {
  stopCommand(graceMs, std::max(0, msLeft(budget) - times.closeReserveMs));
  retireSession(swapSession(nullptr), msLeft(budget));
}

void DeviceManager::disconnectDevice() {
  DeferredCommand next;
  {
    QMutexLocker locker(&commandMutex);
    next = std::exchange(deferred, DeferredCommand{});
  }
  // During a reboot the session is briefly absent while the thread still runs.
  if (session.load() || isRunning()) {
    // One budget for all of it: the wait for a ping that holds a command back,
    // that command's grace, what an unblocked command needs to end, and the
    // close of the data session.
    const QDeadlineTimer budget(times.disconnectWaitMs);
    int graceMs = times.unblockGraceMs;
    if (next.cmd != DEVICE_CMD_NONE) {
      // A command queued behind a keep-alive ping (the Wi-Fi release of the quit)
      // was meant for this device: it goes out once the ping has ended.
      const int pingWaitMs = std::max(0, msLeft(budget) - graceMs - times.unblockedEndMs - times.closeReserveMs);
      if (wait(QDeadlineTimer(pingWaitMs))) {
        QMutexLocker locker(&commandMutex);
        if (session.load() && disconnected.load() == 0) {
          if (next.store) next.store();
          command = next.cmd;
          launch();
        }
      } else {
        // The ping has had its time: it is unblocked at once, and what is left
        // lets it end by itself.
        graceMs = 0;
      }
    }
    endSession(budget, graceMs);
  }
  disconnected = 1;
}

// ---- Results of run() ----

void DeviceManager::reportDeviceError(bool isCritical, int my_errno) {
  // A command cut short on purpose (disconnection, a device error being handled)
  // has nothing to report.
  if (aborting.load()) return;
  // No further command may start on this session before the handler destroys it:
  // a keep-alive tick queued in between would otherwise run on a session that is
  // about to go, and report the same loss a second time.
  disconnected = 1;
  emit privateDeviceError(isCritical, my_errno);
}

void DeviceManager::notifyNetwInterfaceChange() {
  wifiInitialised = 0;
  ethLinkMemory = 0;
  if (!aborting.load()) emit privateNetwInterfaceChange();
}

void DeviceManager::reportMfgError() {
  if (!aborting.load()) emit mfgError(true);
}

bool DeviceManager::endsCommand(int r) {
  if (r == NETCOM_ERR_NETW_CHANGED) {
    notifyNetwInterfaceChange();
    return true;
  }
  if (r == NETCOM_ERR_IO) {
    reportDeviceError();
    return true;
  }
  return false;
}

void DeviceManager::setDeviceError(bool isCritical, int my_errno) {
  const quint64 gen = sessionGeneration.load();
  if (QThread::currentThread() != thread()) {
    // From the command thread: handled on the GUI thread, but only if the
    // session it came from is still the current one by then. An error still
    // queued after disconnectDevice() and connectDevice() must not destroy the
    // new session.
    postQueuedCall(this, [this, gen, isCritical, my_errno] { handleDeviceError(gen, isCritical, my_errno); });
    return;
  }
  handleDeviceError(gen, isCritical, my_errno);
}

void DeviceManager::handleDeviceError(quint64 gen, bool isCritical, int my_errno) {
  if (gen != sessionGeneration.load()) return;
  emit mfgError(false);

  commandMutex.lock();
  disconnected = 1;
  wifiInitialised = 0;
  deferred = DeferredCommand{};  // it would run on no session
  // The command that reported the error is ending; any other one that started
  // meanwhile must be out of the session before it goes. This runs on the GUI
  // thread, so the stop and the close share the budget of a disconnection: a
  // device that no longer acknowledges the close does not hold the window longer.
  endSession(QDeadlineTimer(times.disconnectWaitMs), 0);
  commandMutex.unlock();

  if (log) log->logValue(isCritical ? LogKey::FatalError : LogKey::Error, my_errno);

  if (isCritical) {
    emit fatalError(my_errno);
  } else if (errorsSuspended()) {
    deviceErrorPending = true;
  } else {
    emit deviceError();
  }
}

void DeviceManager::reportDeviceLost() {
  // On the GUI thread: the handler runs at once, for the current session.
  if (QThread::currentThread() != thread()) return;
  handleDeviceError(sessionGeneration.load(), false, DEVICE_ERR_TRANSPORT);
}

void DeviceManager::setNetwInterfaceChanged() {
  const quint64 gen = sessionGeneration.load();
  if (QThread::currentThread() != thread()) {
    postQueuedCall(this, [this, gen] { handleNetwInterfaceChange(gen); });
    return;
  }
  handleNetwInterfaceChange(gen);
}

void DeviceManager::handleNetwInterfaceChange(quint64 gen) {
  if (gen != sessionGeneration.load()) return;
  if (log) log->logEvent(LogKey::NetwInterfaceChange);
  if (errorsSuspended())
    netwChangePending = true;
  else
    emit netwInterfaceChange();
}

bool DeviceManager::suspendErrorSignals(bool suspend) {
  // Boxes nest (a box opened while another is open): what is held is
  // delivered once, when the last one closes. An inner box's release delivers
  // nothing but still says whether something is held, so its answer is void.
  if (suspend) {
    if (suspendCount++ == 0) {
      deviceErrorPending = false;
      netwChangePending = false;
    }
    return false;
  }
  if (suspendCount == 0) return false;
  if (suspendCount > 1) {
    --suspendCount;
    return deviceErrorPending || netwChangePending;
  }
  // Still suspended while the held signals go out, device error first: a box
  // that their receivers open holds and releases on its own, and what comes
  // meanwhile is delivered here too.
  bool emitted = false;
  while (deviceErrorPending || netwChangePending) {
    if (deviceErrorPending) {
      deviceErrorPending = false;
      emitted = true;
      emit deviceError();
      continue;
    }
    netwChangePending = false;
    emitted = true;
    emit netwInterfaceChange();
  }
  suspendCount = 0;
  return emitted;
}

// ---- Dispatch ----

int DeviceManager::wholeCommandBudgetMs(device_cmd_t cmd) const {
  // Commands of many replies. Each reply has its own bound; the command as a whole
  // has this one, past which it fails as on a lost reply. (A list read has its own
  // whole bound inside the command layer, and inside one of these the sooner
  // holds, except in the identity read, whose budget is built with the list's and
  // so holds for the list alone: run begins it so.)
  switch (cmd) {
    case DEVICE_CMD_WIFI_PROBE:
      return times.scanBudgetMs;
    case DEVICE_CMD_GET_IDS:
      return times.identityBudgetMs;
    case DEVICE_CMD_RF_DELETE_MODULE:
    case DEVICE_CMD_RF_DELETE_MODULE_BY_HEX:
      return times.moduleDeleteBudgetMs;
    default:
      return -1;
  }
}

int DeviceManager::commandWaitMs(device_cmd_t cmd, int rebootBudgetMs) const {
  // As answerWaitMs, on this manager's timings: the slot's waits for its turn, a
  // keep-alive ping it may wait behind, and the answer's way back.
  int ms =
      times.queueLockMs + times.queueWaitMs + netcom_cmd_reply_wait_ms(NETCOM_REC_PING) + NETCOM_ANSWER_DELIVERY_MS;
  const int whole = wholeCommandBudgetMs(cmd);
  if (whole >= 0) return ms + whole;
  switch (cmd) {
    case DEVICE_CMD_SET_GEO_INFO:
      for (uint16_t request : {NETCOM_REC_ITEM_WRITE, NETCOM_REC_ITEM_WRITE, NETCOM_REC_HELLO})
        ms += netcom_cmd_reply_wait_ms(request);
      return ms;
    case DEVICE_CMD_WIFI_INIT:
      return ms + netcom_cmd_reply_wait_ms(NETCOM_REC_WIFI_INIT);
    case DEVICE_CMD_REBOOT: {
      {
        QMutexLocker locker(&debtMutex);
        ms += netcom_debt_settle_ms(&debt);
      }
      // No reply: the old session's close and the pause before the new one, the
      // reconnection's budget and the attempt begun inside it (the transport's
      // retry, the identification, the data session's open, the pause after a
      // failure), and the settling above.
      return ms + NETCOM_WAIT_SESSION_CLOSE_MS + times.rebootPauseMs + std::max(0, rebootBudgetMs) +
             times.transportRetryMs + times.identifyMs + times.openDataMs + times.retryPauseMs;
    }
    default:
      return -1;
  }
}

void DeviceManager::run() {
  const device_cmd_t cmd = command;
  if (cmd != DEVICE_CMD_CONNECT && cmd != DEVICE_CMD_NONE && session.load() == nullptr) return;
  // None of these commands replaces the session, which outlives the run.
  netcom_session_t *const s = session.load();
  const int wholeMs = wholeCommandBudgetMs(cmd);
  netcom_cmd_budget_t outer{};
  if (wholeMs >= 0)
    outer = cmd == DEVICE_CMD_GET_IDS ? netcom_cmd_budget_begin_holding_list(s, wholeMs)
                                      : netcom_cmd_budget_begin(s, wholeMs);
  runCommand(cmd);
  if (wholeMs >= 0) netcom_cmd_budget_end(s, outer);
}

void DeviceManager::runCommand(device_cmd_t cmd) {
  switch (cmd) {
    case DEVICE_CMD_PING:
      if (netcom_cmd_ping(session.load()) == NETCOM_ERR_IO) reportDeviceError();
      // A page's command may be waiting behind this ping. Not a signal
      // connection: the wizard's cutting of every connection leaves it alone.
      postQueuedCall(this, [this] { startDeferred(); });
      break;
    case DEVICE_CMD_CONNECT:
      runConnect();
      break;
    case DEVICE_CMD_GET_IDS:
      runGetIds();
      break;
    case DEVICE_CMD_SET_GEO_INFO:
      runSetGeoInfo();
      break;
    case DEVICE_CMD_SAVE_COUNTRY_PARAMS:
    case DEVICE_CMD_RESTORE_COUNTRY_PARAMS:
      runCountryParams(cmd);
      break;
    case DEVICE_CMD_FW_UPDATE:
      runFwUpdate();
      break;
    case DEVICE_CMD_SEND_FW_URL:
      runSendFwUrl();
      break;
    case DEVICE_CMD_GET_NETW_CONFIG:
      runGetNetwConfig();
      break;
    case DEVICE_CMD_WIFI_INIT:
      runWifiInit();
      break;
    case DEVICE_CMD_WIFI_PROBE:
      runWifiProbe();
      break;
    case DEVICE_CMD_NETW_START:
      runNetwStart();
      break;
    case DEVICE_CMD_NETW_SAVE_CONFIG:
      runNetwSaveConfig();
      break;
    case DEVICE_CMD_WIFI_RELEASE:
      runWifiRelease();
      break;
    case DEVICE_CMD_ETH_LINK_CHECK:
      runEthLinkCheck();
      break;
    case DEVICE_CMD_WIFI_MFG_START:
    case DEVICE_CMD_WIFI_MFG_STOP:
    case DEVICE_CMD_RF_MFG_TEST:
    case DEVICE_CMD_RF_MFG_PACKET_START:
    case DEVICE_CMD_RF_MFG_PACKET_STOP:
    case DEVICE_CMD_BT_MFG_TX_TEST:
    case DEVICE_CMD_BT_MFG_RX_TEST:
    case DEVICE_CMD_BT_MFG_STOP:
    case DEVICE_CMD_BT_MFG_TX_CARRIER_START:
    case DEVICE_CMD_BT_MFG_TX_CARRIER_STOP:
    case DEVICE_CMD_BT_MFG_DUT_START:
    case DEVICE_CMD_BT_MFG_DUT_STOP:
    case DEVICE_CMD_BLE_DTM_START:
    case DEVICE_CMD_BLE_DTM_STOP:
      runMfgTest(cmd);
      break;
    case DEVICE_CMD_RF_COUPLING_START:
      runRfCoupling();
      break;
    case DEVICE_CMD_RF_COUPLING_STOP:
      runRfCouplingStop();
      break;
    case DEVICE_CMD_RF_DELETE_ALL_MODULES:
      runDeleteAllModules();
      break;
    case DEVICE_CMD_RF_DELETE_MODULE:
      runDeleteModule(false);
      break;
    case DEVICE_CMD_RF_DELETE_MODULE_BY_HEX:
      runDeleteModule(true);
      break;
    case DEVICE_CMD_RF_GET_MODULES:
      runGetModules();
      break;
    case DEVICE_CMD_SEND_DEFERRED_MFG_TEST:
      runSendDeferred();
      break;
    case DEVICE_CMD_REBOOT:
      runReboot();
      break;
    case DEVICE_CMD_FACTORY_RESET:
      runFactoryReset();
      break;
    case DEVICE_CMD_CHANGE_MAC:
      runChangeMac();
      break;
    case DEVICE_CMD_NONE:
      break;
  }
}

// ---- Module list forwarders ----

QByteArray DeviceManager::nextModuleMac(bool advance) {
  if (!modules) return QByteArray();
  const QByteArray mac = modules->nextModuleMac(advance);
  if (mac.isEmpty()) return mac;
  return macBytesToText(mac);
}

int DeviceManager::currentModuleKind() { return modules ? modules->currentModuleKind() : 9; }

void DeviceManager::rewindModules() {
  if (modules) modules->rewind();
}

int DeviceManager::getModules(QList<ModuleInfo> &out) { return modules ? modules->getModules(out) : int(out.size()); }
