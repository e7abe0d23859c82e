// Connection, identity, regulatory and time-zone data, reboot, factory reset and
// MAC change.
#include <QDateTime>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QVariantList>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "DeviceManager.h"
#include "LogManager.h"
#include "ModulesManager.h"
#include "netcom_cmd.h"
#include "netcom_products.h"
#include "netcom_tz.h"

namespace {

// Returns the item's bytes without their trailing zero bytes, so a null pointer or an all-zero
// item gives an empty array; for example the 4 bytes "AB", 0, 0 give "AB".
QByteArray trimmedItem(const uint8_t *data, uint16_t length) {
  if (!data) return QByteArray();
  const int n = DeviceManager::trimmedLength(reinterpret_cast<const char *>(data), length);
  if (n == 0) return QByteArray();
  return QByteArray(reinterpret_cast<const char *>(data), n);
}

// Up to the first zero byte (or the whole field when it has none).
QString fieldText(const char *data, size_t capacity) { return QString::fromUtf8(data, int(strnlen(data, capacity))); }

}  // namespace

// Counts back from len past trailing zero bytes only, so zero bytes inside the data stay; a null
// pointer gives 0, and so does a negative len, because the loop never runs and std::max lifts the
// result to 0.
int DeviceManager::trimmedLength(const char *data, int len) {
  if (!data) return 0;
  while (len > 0 && data[len - 1] == 0) --len;
  return std::max(0, len);
}

// ---- Slots ----

void DeviceManager::connectDevice() {
  // While a reboot runs, the command thread replaces the session itself.
  if (!session.load() && !isRunning()) swapSession(netcom_session_create());
  // The session is created before this check, so a call made while already connected still leaves
  // a session in place, but it queues nothing.
  if (disconnected.load() != 1) return;
  queueCommand(DEVICE_CMD_CONNECT, {}, true);
}

void DeviceManager::getDeviceIDs() { queueCommand(DEVICE_CMD_GET_IDS); }

// The field is zeroed first, so the copy needs no terminator of its own when the code is shorter
// than the field. For example "de" gives n = 3 and copies "DE" plus its zero. A code as long as
// the field or longer fills it with no zero, which fieldText bounds with strnlen.
void DeviceManager::setCountryField(netcom_country_params_t &p, const QString &cntry) {
  std::memset(p.country, 0, sizeof p.country);
  // A code of up to three letters keeps its terminating zero.
  const QByteArray upper = cntry.toUpper().toUtf8();
  const int n = std::min<int>(int(cntry.size()) + 1, int(sizeof p.country));
  // The copy is bounded both by the field (n) and by the converted bytes plus their terminator, so
  // it never reads past the UTF-8 buffer.
  std::memcpy(p.country, upper.constData(), std::min<int>(n, int(upper.size()) + 1));
  p.reserved = 0;
}

// Copies the parameters and rules now, so the time-zone pointer need not outlive this call. The
// closure writes them into whatever session exists when the command runs, and does nothing without
// one. Without rules (tz null), the session's time-zone rules stay as they were.
DeviceManager::ParamStore DeviceManager::countryParamsStore(const netcom_country_params_t &p,
                                                            const netcom_tz_rules_t *tz) {
  const bool withTz = tz != nullptr;
  const netcom_tz_rules_t rules = tz ? *tz : netcom_tz_rules_t{};
  return [this, p, withTz, rules] {
    netcom_session_t *s = session.load();
    if (!s) return;
    s->country_params = p;
    if (withTz) s->tz_rules = rules;
  };
}

void DeviceManager::setDeviceGeoInfo(QString cntry, const char *tz_code, unsigned short channel_mask,
                                     unsigned char pwr_max_dbm) {
  netcom_country_params_t p = {};
  setCountryField(p, cntry);
  p.channel_mask = channel_mask;
  p.pwr_max_dbm = pwr_max_dbm;
  if (log) {
    // Logs the country as it was stored in the field (upper case and cut to the field), but only
    // when a session exists.
    const QString stored = session.load() ? fieldText(p.country, sizeof p.country) : QString();
    log->logList(LogKey::CountryParams, QVariantList{cntry, stored, QString::fromUtf8(tz_code ? tz_code : ""),
                                                     QString::number(channel_mask), QString::number(pwr_max_dbm)});
  }
  // When netcom_tz_rules_for yields null, only the country block is replaced and the session keeps
  // its earlier time-zone rules.
  queueCommand(DEVICE_CMD_SET_GEO_INFO, countryParamsStore(p, netcom_tz_rules_for(tz_code)));
}

void DeviceManager::saveAndForceCountryParams(QString cntry) {
  if (log) log->logEvent(LogKey::SaveCountryParams);
  netcom_country_params_t p = {};
  setCountryField(p, cntry);
  // Fixed mask and power here, unlike setDeviceGeoInfo, which takes both from its caller.
  p.channel_mask = 0x3FFF;
  p.pwr_max_dbm = 20;
  if (log) {
    const QString stored = session.load() ? fieldText(p.country, sizeof p.country) : QString();
    log->logList(LogKey::CountryParams, QVariantList{cntry, stored});
  }
  // No rules are passed, so this command never touches the session's time-zone rules.
  queueCommand(DEVICE_CMD_SAVE_COUNTRY_PARAMS, countryParamsStore(p, nullptr));
}

void DeviceManager::restoreCountryParams() {
  // A save may be running on the command thread: the block is read whole, once.
  const netcom_country_params_t saved = savedCountryParams.load();
  if (log) log->logValue(LogKey::CountryParamsRestored, fieldText(saved.country, sizeof saved.country));
  // The block is the one saved when the command starts.
  queueCommand(DEVICE_CMD_RESTORE_COUNTRY_PARAMS, [this] {
    // Read again when the command runs, so a save that finished after this call is what gets
    // written, even if the logged value was older.
    if (netcom_session_t *s = session.load()) s->country_params = savedCountryParams.load();
  });
}

void DeviceManager::rebootDevice(uint timeout_ms) {
  if (disconnected.load() != 0) return;
  // A timeout of 0 becomes -1, and larger values are capped at INT32_MAX so the conversion to int
  // cannot wrap; for example 5000 stays 5000.
  const int budget = timeout_ms == 0 ? -1 : int(std::min<uint>(timeout_ms, uint(INT32_MAX)));
  // The budget is stored by the command thread just before runReboot reads it for openDeviceLink.
  queueCommand(DEVICE_CMD_REBOOT, [this, budget] { rebootBudget = budget; });
}

void DeviceManager::factoryReset() {
  if (disconnected.load() != 0) return;
  queueCommand(DEVICE_CMD_FACTORY_RESET);
}

void DeviceManager::changeMac(QByteArray new_mac) {
  if (disconnected.load() != 0) return;
  queueCommand(DEVICE_CMD_CHANGE_MAC, [this, new_mac] { newMac = new_mac; });
}

// ---- What the GUI thread reads ----

void DeviceManager::publishFacts(const netcom_session_t *s, bool clearScan) {
  // Every field is written under factsMutex, so factsSnapshot and the accessors never see a
  // half-updated set.
  QMutexLocker locker(&factsMutex);
  facts.session = s != nullptr;
  // The scan list is emptied only by count: entries already written stay in the array but are no
  // longer counted.
  if (clearScan || !s) facts.scanCount = 0;
  if (!s) {
    facts.mac = facts.secret = QByteArray();
    facts.tcpTarget = QString();
    facts.fwVersion = 0;
    facts.productId = NETCOM_PRODUCT_ID_NONE;
    facts.ipInfo = netcom_ip_config_t{};
    facts.hasNetwConfig = false;
    return;
  }
  facts.mac = trimmedItem(s->mac_item, s->mac_item_len);
  facts.secret = trimmedItem(s->secret_item, s->secret_item_len);
  facts.tcpTarget =
      s->tcp_target_item ? fieldText(reinterpret_cast<const char *>(s->tcp_target_item), s->tcp_target_len) : QString();
  facts.fwVersion = s->fw_version;
  facts.productId = s->product_id;
  facts.ipInfo = s->ip_info;
  facts.hasNetwConfig = s->netw_config != nullptr;
  // A copy of the configuration is kept, so the facts never point into a session that may later be
  // retired.
  facts.netwConfig = s->netw_config ? *s->netw_config : netcom_netw_config_t{};
}

void DeviceManager::publishScanned(int i, const wifi_ap_t &ap) {
  if (i < 0 || i >= NETCOM_AP_MAX) return;
  QMutexLocker locker(&factsMutex);
  facts.scan[i] = ap;
  // The count grows to the highest index written plus one; writing index 3 first gives a count of
  // 4 even though entries 0 to 2 were not written.
  facts.scanCount = std::max(facts.scanCount, i + 1);
}

DeviceManager::DeviceFacts DeviceManager::factsSnapshot() const {
  QMutexLocker locker(&factsMutex);
  return facts;
}

// ---- Accessors ----

QByteArray DeviceManager::deviceMac(bool cached) const {
  QMutexLocker locker(&factsMutex);
  // The cached copy is set only by runGetIds, so it survives publishFacts(nullptr), which clears
  // facts.mac.
  return cached ? macCopy : facts.mac;
}

QByteArray DeviceManager::deviceSecret(bool cached) const {
  QMutexLocker locker(&factsMutex);
  return cached ? secretCopy : facts.secret;
}

QString DeviceManager::tcpTarget() const {
  QMutexLocker locker(&factsMutex);
  return facts.tcpTarget;
}

uint8_t DeviceManager::firmwareVersion() const {
  QMutexLocker locker(&factsMutex);
  return facts.fwVersion;
}

uint8_t DeviceManager::productId() const {
  QMutexLocker locker(&factsMutex);
  return facts.productId;
}

netcom_ip_config_t DeviceManager::ipInfo() const {
  QMutexLocker locker(&factsMutex);
  return facts.ipInfo;
}

bool DeviceManager::supportsFactoryReset() const {
  QMutexLocker locker(&factsMutex);
  // Without a session this is false, whatever product and firmware were last seen.
  return facts.session && netcom_product_supports_factory_reset(facts.productId, facts.fwVersion);
}

// ---- Commands ----

int DeviceManager::openTransport(netcom_session_t *s) {
  // A transportOpener, when set, replaces the library call.
  return transportOpener ? transportOpener(s) : netcom_session_open_transport(s);
}

bool DeviceManager::lateRunSpent() const {
  QMutexLocker locker(&debtMutex);
  return lateRun >= NETCOM_LATE_RUN_MAX;
}

// The debt is copied under the lock and settled without holding it, so the lock is not held during
// device I/O. It is cleared only after a successful settle; on failure it stays for the next
// connection.
int DeviceManager::settleOwed(netcom_session_t *s) {
  netcom_debt_t owed;
  {
    QMutexLocker locker(&debtMutex);
    owed = debt;
  }
  if (!owed.owed) return 0;  // nothing owed: the session starts as it always has
  // Once the late run is spent, settling is not even tried.
  if (lateRunSpent() || netcom_cmd_settle(s, &owed) != NETCOM_OK) return NETCOM_SESSION_ERR_SETTLE;
  QMutexLocker locker(&debtMutex);
  debt = netcom_debt_t{};
  return 0;
}

int DeviceManager::openDeviceLink(int timeout_ms) {
  netcom_session_t *s = session.load();
  if (!s) return NETCOM_SESSION_ERR_NOT_OPEN;
  {
    QMutexLocker locker(&debtMutex);
    // The session's first transaction id continues from nextTid, read under the same lock as the
    // debt.
    s->first_tid = nextTid;
  }
  for (;;) {
    // Waits here, without limit, until the Rozir is plugged in.
    while (openTransport(s) != 0) {
      // A false return from pause ends the wait with ERR_NOT_OPEN.
      if (!pause(times.transportRetryMs)) return NETCOM_SESSION_ERR_NOT_OPEN;
    }
    QElapsedTimer timer;
    timer.start();
    int attempts = 0;
    int r;
    for (;;) {
      if (!pause(times.transportRetryMs)) return NETCOM_SESSION_ERR_NOT_OPEN;
      // The link takes 0 for no limit; here 0 is no time at all, as everywhere in
      // the timings.
      r = netcom_session_identify(s, std::max(1, times.identifyMs));
      if (r == 0) {
        r = netcom_session_open_data(s, std::max(1, times.openDataMs));
        // Once the data link is open, the result is that of settling any debt.
        if (r == 0) return settleOwed(s);
      }
      // The check comes before the error is classified, so from the third failed try on each retry
      // also waits retryPauseMs. Trace: tries 1 and 2 see attempts 0 and 1, and try 3 sees 2 and
      // pauses.
      if (attempts >= 2 && !pause(times.retryPauseMs)) return NETCOM_SESSION_ERR_NOT_OPEN;
      if (r == NETCOM_SESSION_ERR_IDENTIFY || r == NETCOM_SESSION_ERR_OPEN_DATA) {
        ++attempts;
        // The timer starts once the transport opens, so time spent waiting for the plug-in is not
        // counted against timeout_ms.
        if (timer.elapsed() >= timeout_ms) return r;
        continue;
      }
      break;
    }
    // The device went away and the session closed the transport: start over.
    if (r > 0) continue;
    return r;
  }
}

void DeviceManager::runConnect() {
  if (!session.load()) {
    reportDeviceError(true, DEVICE_ERR_NO_SESSION);
    return;
  }
  const int r = openDeviceLink(times.connectBudgetMs);
  // Only a full link, with any debt settled, marks the device connected.
  if (r == 0) {
    disconnected = 0;
    emit deviceConnected();
  } else if (r == NETCOM_SESSION_ERR_SETTLE && !lateRunSpent()) {
    // A device late once is a lost connection: the wizard restarts after its box,
    // and the next connection settles the debt again.
    reportDeviceError(false, -r);
  } else {
    reportDeviceError(true, -r);
  }
}

void DeviceManager::runGetIds() {
  netcom_session_t *s = session.load();
  // Only I/O errors stop the read; any other result, such as a missing item, lets the remaining
  // reads go on.
  if (netcom_cmd_read_item(s, NETCOM_ITEM_MAC, &s->mac_item, &s->mac_item_len) == NETCOM_ERR_IO ||
      netcom_cmd_read_item(s, NETCOM_ITEM_DEVICE_SECRET, &s->secret_item, &s->secret_item_len) == NETCOM_ERR_IO ||
      netcom_cmd_hello(s, 0) == NETCOM_ERR_IO) {
    reportDeviceError();
    return;
  }
  uint8_t *list = nullptr;
  int count = 0;
  if (netcom_cmd_read_item_list(s, NETCOM_ITEM_RF_MODULES, &list, sizeof(netcom_rf_module_t), &count) ==
      NETCOM_ERR_IO) {
    // The list is freed on every path once it has been read.
    std::free(list);
    reportDeviceError();
    return;
  }
  // Reset first so a failed read leaves no stale length for publishFacts and the log.
  s->tcp_target_len = 0;
  const int target = netcom_cmd_read_item(s, NETCOM_ITEM_TCP_TARGET, &s->tcp_target_item, &s->tcp_target_len);
  // An I/O error without a timeout counts as a missing target and is logged as "Not Found".
  if (target == NETCOM_ERR_IO && s->reply_timed_out) {
    // Not a missing item: the reply did not come within its bound or the identity
    // read's, and the session is cut.
    std::free(list);
    reportDeviceError();
    return;
  }
  if (target == NETCOM_OK && s->tcp_target_item && s->tcp_target_len > 0) {
    if (log)
      log->logValue(LogKey::TcpTarget,
                    fieldText(reinterpret_cast<const char *>(s->tcp_target_item), s->tcp_target_len));
  } else if (log) {
    log->logValue(LogKey::TcpTarget, QStringLiteral("Not Found"));
  }
  // The list is freed right after, so its memory is valid only during setModules.
  if (modules) modules->setModules(reinterpret_cast<const char *>(list), count);
  std::free(list);

  publishFacts(s);
  {
    QMutexLocker locker(&factsMutex);
    // The cached identity is taken from the facts just published, under the same lock.
    macCopy = facts.mac;
    secretCopy = facts.secret;
  }
  emit deviceGotIDs();
}

void DeviceManager::runSetGeoInfo() {
  netcom_session_t *s = session.load();
  if (netcom_cmd_write_item(s, NETCOM_ITEM_COUNTRY_PARAMS, reinterpret_cast<const uint8_t *>(&s->country_params),
                            sizeof s->country_params) == NETCOM_ERR_IO ||
      netcom_cmd_write_item(s, NETCOM_ITEM_TZ_RULES, reinterpret_cast<const uint8_t *>(&s->tz_rules),
                            sizeof s->tz_rules) == NETCOM_ERR_IO ||
      netcom_cmd_hello(s, uint32_t(QDateTime::currentSecsSinceEpoch())) == NETCOM_ERR_IO) {
    reportDeviceError();
    return;
  }
  publishFacts(s);  // the hello's firmware version and product id
  emit deviceGeoInfoSet();
}

void DeviceManager::runCountryParams(device_cmd_t cmd) {
  netcom_session_t *s = session.load();
  if (cmd == DEVICE_CMD_SAVE_COUNTRY_PARAMS) {
    uint8_t *buffer = nullptr;
    uint16_t length = 0;
    // The device's current block is saved before it is overwritten. A failed or short read keeps
    // the earlier saved block, and only an I/O error stops the command.
    const int r = netcom_cmd_read_item(s, NETCOM_ITEM_COUNTRY_PARAMS, &buffer, &length);
    netcom_country_params_t saved;
    if (r == NETCOM_OK && buffer && length >= sizeof saved) {
      std::memcpy(&saved, buffer, sizeof saved);
      savedCountryParams.store(saved);
    }
    std::free(buffer);
    if (r == NETCOM_ERR_IO) {
      reportDeviceError();
      return;
    }
  }
  // On restore this writes the block that restoreCountryParams' closure put into the session.
  if (netcom_cmd_write_item(s, NETCOM_ITEM_COUNTRY_PARAMS, reinterpret_cast<const uint8_t *>(&s->country_params),
                            sizeof s->country_params) == NETCOM_ERR_IO) {
    reportDeviceError();
    return;
  }
  if (cmd == DEVICE_CMD_SAVE_COUNTRY_PARAMS)
    emit deviceCountryParamsSaved();
  else
    emit deviceCountryParamsRestored();
}

void DeviceManager::runReboot() {
  netcom_session_t *s = session.load();
  if (netcom_cmd_reboot(s) == NETCOM_ERR_IO) {
    reportDeviceError();
    return;
  }
  // Its return value is ignored here; a quit is caught by the aborting check below.
  pause(times.rebootPauseMs);
  // Marked disconnected before the old session is retired, so commands that need a connection are
  // refused meanwhile.
  disconnected = 1;
  wifiInitialised = 0;
  retireSession(swapSession(nullptr), NETCOM_WAIT_SESSION_CLOSE_MS);
  if (aborting.load()) return;  // disconnectDevice() is waiting for this thread
  netcom_session_t *fresh = netcom_session_create();
  // Stored even when null, so a failed create leaves no session, and the error is reported.
  swapSession(fresh);
  // A failed relink leaves the device marked disconnected.
  if (!fresh || openDeviceLink(rebootBudget) != 0) {
    reportDeviceError();
    return;
  }
  disconnected = 0;
  emit deviceConnected();
}

void DeviceManager::runFactoryReset() {
  if (netcom_cmd_factory_reset(session.load()) == NETCOM_ERR_IO) {
    reportDeviceError();
    return;
  }
  emit factoryResetComplete();
}

void DeviceManager::runChangeMac() {
  netcom_session_t *s = session.load();
  const QByteArray old = trimmedItem(s->mac_item, s->mac_item_len);  // NUL-terminated by QByteArray
  // newMac was stored by changeMac's closure; a local copy keeps its bytes stable during the call.
  const QByteArray fresh = newMac;
  if (netcom_cmd_change_mac(s, old.constData(), fresh.constData()) == NETCOM_ERR_IO) {
    reportDeviceError();
    return;
  }
  emit deviceMacChanged();
}
