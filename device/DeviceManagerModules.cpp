// Radio modules: deletion and listing.
#include <cstdlib>
#include <cstring>

#include "AddressUtils.h"
#include "DeviceManager.h"
#include "ModulesManager.h"
#include "netcom_cmd.h"

// Gated on the disconnected flag. queueCommand's result is discarded, so the caller cannot tell
// whether the deletion was queued.
void DeviceManager::rfDeleteAllModules() {
  if (disconnected.load() != 0) return;
  queueCommand(DEVICE_CMD_RF_DELETE_ALL_MODULES);
}

void DeviceManager::rfDeleteModule(QByteArray mac) {
  if (disconnected.load() != 0) return;
  // The MAC is stored into moduleToDelete only when the closure runs.
  queueCommand(DEVICE_CMD_RF_DELETE_MODULE, [this, mac] { moduleToDelete = mac; });
}

void DeviceManager::rfGetModules() {
  if (disconnected.load() != 0) return;
  queueCommand(DEVICE_CMD_RF_GET_MODULES);
}

void DeviceManager::runDeleteAllModules() {
  netcom_session_t *s = session.load();
  // An I/O loss on the first deletion skips the second. Any non-I/O result counts as success, so
  // the cache is cleared and rfModulesDeleted is emitted.
  if (netcom_cmd_delete_item_entry(s, NETCOM_ITEM_RF_MODULES, NETCOM_ITEM_ALL_ENTRIES) == NETCOM_ERR_IO ||
      netcom_cmd_delete_item_entry(s, NETCOM_ITEM_RF_MODULES_EXTRA, NETCOM_ITEM_ALL_ENTRIES) == NETCOM_ERR_IO) {
    reportDeviceError();
    return;
  }
  if (modules) modules->setModules(nullptr, 0);
  emit rfModulesDeleted();
}

// Reads entries 0 to 255 in order until one comes back empty. By hex, the first 6 bytes are
// compared as text; otherwise they are compared raw, and the target must be exactly 6 bytes long.
// Only the first match is deleted. rfModuleDeleted is emitted even when nothing matched.
void DeviceManager::runDeleteModule(bool byHex) {
  netcom_session_t *s = session.load();
  const uint8_t item = byHex ? NETCOM_ITEM_RF_MODULES_ALT : NETCOM_ITEM_RF_MODULES;
  const QByteArray target = moduleToDelete;
  uint8_t *entry = nullptr;
  for (int j = 0; j <= 255; ++j) {
    uint16_t length = 0;
    if (netcom_cmd_read_item_entry(s, item, uint8_t(j), &entry, &length) == NETCOM_ERR_IO) {
      std::free(entry);
      reportDeviceError();
      return;
    }
    if (length == 0) break;
    bool match = false;
    if (length >= 6) {
      if (byHex)
        match = macToHex(entry) == target;
      else
        match = target.size() == 6 && std::memcmp(entry, target.constData(), 6) == 0;
    }
    if (match) {
      std::free(entry);
      if (netcom_cmd_delete_item_entry(s, item, uint8_t(j)) == NETCOM_ERR_IO) {
        reportDeviceError();
        return;
      }
      emit rfModuleDeleted(target);
      return;
    }
  }
  std::free(entry);
  emit rfModuleDeleted(target);
}

// Reads the list as fixed-size netcom_rf_module_t records. The cache is replaced unless the read
// was lost, and the buffer is freed on every path. Returns false after reporting an I/O loss.
bool DeviceManager::refreshModules() {
  uint8_t *list = nullptr;
  int count = 0;
  const int r =
      netcom_cmd_read_item_list(session.load(), NETCOM_ITEM_RF_MODULES, &list, sizeof(netcom_rf_module_t), &count);
  if (r != NETCOM_ERR_IO && modules) modules->setModules(reinterpret_cast<const char *>(list), count);
  std::free(list);
  if (r == NETCOM_ERR_IO) reportDeviceError();
  return r != NETCOM_ERR_IO;
}

void DeviceManager::runGetModules() {
  // rfGotModules is emitted only when the refresh succeeded.
  if (refreshModules()) emit rfGotModules();
}
