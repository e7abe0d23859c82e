// The module list: committed and staged records, kinds, statistics entries, and the
// naming and commit flows with the cloud.
#include "ModulesManager.h"

#include <QVariantList>

#include <cstring>

#include "AddressUtils.h"
#include "ApiManager.h"
#include "DeviceManager.h"
#include "LogManager.h"
#include "QueuedCall.h"

namespace {

// Each entry of the module item is ENTRY_SIZE bytes: the MAC in bytes 0–5 and the type byte at
// TYPE_OFFSET, with the remaining bytes unread. KIND_UNKNOWN_7 and KIND_OTHER are the fallback
// kinds beyond the table's 0–7.
enum { ENTRY_SIZE = 10, MAC_SIZE = 6, TYPE_OFFSET = 6, KIND_UNKNOWN_7 = 8, KIND_OTHER = 9 };
enum { NAME_REFUSED_CODE = 36 };

// A row gives its kind to a record whose type text equals `type` and whose type byte is one of the
// first byteCount entries of `bytes`.
struct KindRow {
  const char *type;
  int kind;
  uint8_t bytes[4];
  int byteCount;
};

const KindRow kKinds[] = {
    {"TAMain", 0, {0xE3, 0xF1, 0xFA, 0xFB}, 4},
    {"TAModule1", 1, {1, 2, 11}, 3},
    {"TAModule4", 2, {1}, 1},
    {"TAModule3", 3, {3}, 1},
    {"TAModule2", 4, {6}, 1},
    {"TAPlug", 5, {0xE5, 0xF5, 0xF8, 0xFD}, 4},
    {"TATherm1", 6, {4}, 1},
    {"GUX", 7, {9}, 1},
};

// A missing or non-numeric "code" reads as 0, so only an explicit NAME_REFUSED_CODE counts as a
// refusal.
bool refusedName(const QVariantMap &error) { return error.value(QStringLiteral("code")).toInt() == NAME_REFUSED_CODE; }

}  // namespace

ModulesManager::ModulesManager(LogManager *log, QObject *parent, const char *data, int count)
    : QObject(parent), logManager(log) {
  setModules(data, count);
}

// Both record lists own their records. The two commit lists exist only while a commit runs, and
// renameList only borrows staged records.
ModulesManager::~ModulesManager() {
  clearCommitted();
  qDeleteAll(stagedList);
  delete dissociateList;
  delete renameList;
}

void ModulesManager::clearCommitted() {
  qDeleteAll(committedList);
  committedList.clear();
}

// ---- Kinds ----

int ModulesManager::moduleKind(const QString &type, uint8_t typeByte) {
  // Both the type text and the byte must match a row. For example, ("TAModule1", 11) gives 1, but
  // ("TAPlug", 7) matches no row and falls back on the byte, giving KIND_UNKNOWN_7 (8).
  for (const KindRow &row : kKinds) {
    if (type != QLatin1String(row.type)) continue;
    for (int i = 0; i < row.byteCount; ++i)
      if (row.bytes[i] == typeByte) return row.kind;
  }
  return typeByte == 7 ? KIND_UNKNOWN_7 : KIND_OTHER;
}

// Ignores the byte: the first row with that type wins, so "TAMain" always gives 0.
int ModulesManager::moduleKindFromType(const QString &type) {
  for (const KindRow &row : kKinds)
    if (type == QLatin1String(row.type)) return row.kind;
  return KIND_OTHER;
}

bool ModulesManager::sameMac(const ModuleRecord *a, const ModuleRecord *b) {
  return a && b && a->mac.size() == b->mac.size() && a->mac == b->mac;
}

// Kinds 0–4 are the five rows before "TAPlug".
bool ModulesManager::isMainFamilyKind(int kind) { return kind < 5; }

bool ModulesManager::isPlugFamilyKind(int kind) { return kind == 5 || kind == 6; }

// ---- The list ----

QString ModulesManager::bytesToString(const QByteArray &bytes) {
  // qstrnlen stops at the first NUL or at size(), so "AB\0C" gives "AB", and an array without a
  // NUL is taken whole.
  return QString::fromUtf8(bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));
}

ModuleRecord *ModulesManager::stagedTwin(const ModuleRecord *record) const {
  for (ModuleRecord *staged : stagedList)
    if (sameMac(staged, record)) return staged;
  return nullptr;
}

// The caller must supply count * ENTRY_SIZE bytes. The staged list is rebuilt to mirror the new
// committed list, and each staged record whose MAC survives hands its name, deviceType and pending
// flag to the new copy.
void ModulesManager::setModules(const char *data, int count) {
  clearCommitted();
  cursor = 0;
  // A null buffer empties the committed list, and the clean-up loop below then empties the staged
  // list too.
  if (!data) count = 0;
  for (int i = 0; i < count; ++i) {
    const char *entry = data + i * ENTRY_SIZE;
    ModuleRecord *record = new ModuleRecord();
    record->mac = QByteArray(entry, MAC_SIZE);
    record->type = uint8_t(entry[TYPE_OFFSET]);
    committedList.append(record);
  }

  for (const ModuleRecord *record : committedList) {
    ModuleRecord *copy = new ModuleRecord(*record);
    bool renamePending = false;
    for (int j = 0; j < stagedList.size(); ++j) {
      ModuleRecord *old = stagedList.at(j);
      if (!sameMac(old, copy)) continue;
      copy->name = old->name;
      copy->deviceType = old->deviceType;
      copy->nameChanged = old->nameChanged;
      // While a commit runs, the old record is swapped for its copy in renameList, so the rename
      // step never reaches the deleted record.
      if (renameList && renameList->removeAll(old) > 0) renamePending = true;
      stagedList.removeAt(j);
      delete old;
      break;
    }
    stagedList.append(copy);
    if (renamePending) renameList->append(copy);
  }

  // Walks backwards so that removeAt does not shift entries still to be visited.
  for (int j = stagedList.size() - 1; j >= 0; --j) {
    ModuleRecord *staged = stagedList.at(j);
    bool listed = false;
    for (const ModuleRecord *record : committedList) listed = listed || sameMac(staged, record);
    if (listed) continue;
    if (renameList) renameList->removeAll(staged);
    stagedList.removeAt(j);
    delete staged;
  }

  logModules();
  emit updated();
}

void ModulesManager::logModules() {
  if (!logManager) return;
  QVariantList committedEntry{QStringLiteral("Commited")};
  for (const ModuleRecord *record : committedList) committedEntry << QString::fromLatin1(macBytesToText(record->mac));
  QVariantList stagedEntry{QStringLiteral("Staged")};
  for (const ModuleRecord *record : stagedList) stagedEntry << QString::fromLatin1(macBytesToText(record->mac));
  logManager->logList(LogKey::ExistingModule, committedEntry);
  logManager->logList(LogKey::ExistingModule, stagedEntry);
}

void ModulesManager::rewind() { cursor = 0; }

// With advance false this only peeks. Out of range, including after retrieveNames leaves the
// cursor at the end, it returns an empty array until rewind() or setModules().
QByteArray ModulesManager::nextModuleMac(bool advance) {
  if (cursor < 0 || cursor >= committedList.size()) return QByteArray();
  const QByteArray mac = committedList.at(cursor)->mac;
  if (advance) ++cursor;
  return mac;
}

int ModulesManager::currentModuleKind() const {
  if (cursor < 0 || cursor >= committedList.size()) return KIND_OTHER;
  const ModuleRecord *record = committedList.at(cursor);
  return moduleKind(record->deviceType, record->type);
}

// Appends without clearing `out` and returns its whole size, including anything already in it.
int ModulesManager::getModules(QList<ModuleInfo> &out) const {
  for (const ModuleRecord *record : stagedList)
    out.append(ModuleInfo{record->mac, moduleKind(record->deviceType, record->type), record->name});
  return int(out.size());
}

void ModulesManager::setMainModuleName(const QString &name) {
  if (name == mainName) return;
  mainName = name;
  // Stays set until a commit ends successfully, even if the name is later set back.
  mainNameChanged = true;
}

void ModulesManager::setModuleName(const QByteArray &mac, const QString &name) {
  for (ModuleRecord *record : stagedList) {
    // Every staged record with that MAC is updated. Setting the same name leaves nameChanged as it
    // was.
    if (record->mac != mac || record->name == name) continue;
    record->name = name;
    record->nameChanged = true;
  }
}

// A MAC already staged is always accepted. A new module is accepted only if it is kind 6 and no
// staged record is kind 6 yet.
bool ModulesManager::acceptsModule(const QByteArray &mac, int kind) const {
  for (const ModuleRecord *record : stagedList)
    if (record->mac == mac) return true;
  if (kind != 6) return false;
  for (const ModuleRecord *record : stagedList)
    if (moduleKind(record->deviceType, record->type) == 6) return false;
  return true;
}

void ModulesManager::removeModule(const QByteArray &mac) {
  for (int j = 0; j < stagedList.size(); ++j) {
    ModuleRecord *record = stagedList.at(j);
    if (record->mac != mac) continue;
    // Drops the record from a running commit's rename queue before deleting it, so the queue holds
    // no dangling pointer.
    if (renameList) renameList->removeAll(record);
    stagedList.removeAt(j);
    delete record;
    break;
  }
  // The log entry and updated() are sent even when no record had that MAC.
  logModules();
  emit updated();
}

void ModulesManager::appendHexModule(const uint8_t mac[6]) {
  // Only the committed list grows: no staged copy is made and updated() is not emitted.
  ModuleRecord *record = new ModuleRecord();
  record->mac = macToHex(mac);
  record->type = 7;
  committedList.append(record);
}

// ---- Name retrieval ----

void ModulesManager::forgetManagers() {
  // Cuts every connection from that manager to this object, whichever slot it served.
  if (apiManager) disconnect(apiManager, nullptr, this, nullptr);
  if (deviceManager) disconnect(deviceManager, nullptr, this, nullptr);
  deviceManager = nullptr;
  apiManager = nullptr;
}

void ModulesManager::retrieveNames(DeviceManager *device, ApiManager *api) {
  if (!device || !api) return;
  deviceManager = device;
  apiManager = api;
  // The chain runs one request at a time: the main module's name first, then one request per
  // committed record in cursor order. Each handler disconnects itself before the next request
  // connects.
  connect(api, &ApiManager::completed, this, &ModulesManager::populateMainModuleName);
  api->getDevice(device->deviceMac(true), device->deviceSecret(true));
}

void ModulesManager::populateMainModuleName(bool success, QVariantMap body) {
  disconnect(apiManager, &ApiManager::completed, this, &ModulesManager::populateMainModuleName);
  const QString key = QStringLiteral("module_name");
  // On failure, or when the key is absent, the current main name and its changed flag are kept.
  if (success && body.contains(key)) {
    mainName = body.value(key).toString();
    mainNameChanged = false;
  }
  // This shares the cursor with nextModuleMac, and retrieval leaves it at committedList.size().
  cursor = 0;
  requestNextName();
}

void ModulesManager::requestNextName() {
  if (cursor < committedList.size()) {
    connect(apiManager, &ApiManager::completed, this, &ModulesManager::populateModuleName);
    apiManager->getDevice(deviceManager->deviceMac(true), deviceManager->deviceSecret(true),
                          macBytesToText(committedList.at(cursor)->mac));
    return;
  }
  logModules();
  forgetManagers();
  emit namesRetrieved();
}

void ModulesManager::populateModuleName(bool success, QVariantMap body) {
  disconnect(apiManager, &ApiManager::completed, this, &ModulesManager::populateModuleName);
  // Names and types go to the staged twin, not the committed record. A failed answer, or a record
  // without a twin, is simply skipped.
  if (success && cursor < committedList.size()) {
    if (ModuleRecord *twin = stagedTwin(committedList.at(cursor))) {
      if (body.contains(QStringLiteral("type"))) twin->deviceType = body.value(QStringLiteral("type")).toString();
      if (body.contains(QStringLiteral("module_name")))
        twin->name = body.value(QStringLiteral("module_name")).toString();
    }
  }
  ++cursor;
  requestNextName();
}

// ---- Commit ----

void ModulesManager::commit(DeviceManager *device, ApiManager *api) {
  // A non-null dissociateList marks a commit in progress, so a second call while one runs is
  // ignored and emits nothing.
  if (!device || !api || dissociateList) return;
  deviceManager = device;
  apiManager = api;
  dissociateList = new QList<QByteArray>();
  renameList = new QList<ModuleRecord *>();
  // With nothing paired and no main name to change, the commit succeeds at once.
  if (committedList.isEmpty() && !mainNameChanged) {
    endCommit(true);
    return;
  }
  // An empty staged list means everything was removed: one device command deletes all modules, and
  // every committed MAC is queued for dissociation in the cloud.
  if (stagedList.isEmpty()) {
    if (logManager) logManager->logValue(LogKey::DeleteModule, QStringLiteral("ALL"));
    for (const ModuleRecord *record : committedList) dissociateList->append(macBytesToText(record->mac));
    connectAcross(device, &DeviceManager::rfModulesDeleted, this, &ModulesManager::commitDissociateModules);
    device->rfDeleteAllModules();
    return;
  }
  commitWalk();
}

void ModulesManager::commitWalk() {
  // Deletes on the device, one at a time, each committed record without a staged twin.
  // commitModuleDeleted removes it from committedList and restarts the walk, which ends when every
  // remaining record has a twin.
  for (const ModuleRecord *record : committedList) {
    ModuleRecord *twin = stagedTwin(record);
    if (twin) {
      // The walk restarts after each deletion, so contains() keeps a twin from being queued twice.
      if (twin->nameChanged && !renameList->contains(twin)) renameList->append(twin);
      continue;
    }
    if (logManager) logManager->logValue(LogKey::DeleteModule, QString::fromLatin1(macBytesToText(record->mac)));
    connectAcross(deviceManager, &DeviceManager::rfModuleDeleted, this, &ModulesManager::commitModuleDeleted);
    deviceManager->rfDeleteModule(record->mac);
    return;
  }
  // Once the deletions are done, the device is asked for its modules, and that report starts the
  // dissociations.
  connectAcross(deviceManager, &DeviceManager::rfGotModules, this, &ModulesManager::commitDissociateModules);
  deviceManager->rfGetModules();
}

void ModulesManager::commitModuleDeleted(QByteArray mac) {
  disconnect(deviceManager, &DeviceManager::rfModuleDeleted, this, nullptr);
  // The MAC the device reports is queued for dissociation. Removing it from committedList lets the
  // restarted walk move past it.
  dissociateList->append(macBytesToText(mac));
  for (int j = 0; j < committedList.size(); ++j) {
    if (committedList.at(j)->mac != mac) continue;
    delete committedList.takeAt(j);
    break;
  }
  commitWalk();
}

void ModulesManager::commitDissociateModules() {
  // The manager's reports come on its command thread, through cross-thread
  // slots (QueuedCall.h), which only a cut by signal and receiver reaches.
  disconnect(deviceManager, &DeviceManager::rfModulesDeleted, this, nullptr);
  // This slot is reached from either device signal, or from its own API answer, so all three
  // connections are cut before the next step.
  disconnect(deviceManager, &DeviceManager::rfGotModules, this, nullptr);
  disconnect(apiManager, &ApiManager::completed, this, &ModulesManager::commitDissociateModules);
  // Dissociates the queued MACs one at a time, in queue order, re-entering through
  // ApiManager::completed.
  if (!dissociateList->isEmpty()) {
    const QByteArray moduleMac = dissociateList->takeFirst();
    // The answers are not examined: a module the cloud no longer knows is gone anyway.
    connect(apiManager, &ApiManager::completed, this, &ModulesManager::commitDissociateModules);
    apiManager->dissociateModule(deviceManager->deviceMac(true), deviceManager->deviceSecret(true), moduleMac);
    return;
  }
  commitNextRename();
}

void ModulesManager::commitNextRename() {
  // Renames the queued modules first, then the main module, and only then reports success.
  if (!renameList->isEmpty()) {
    const ModuleRecord *record = renameList->first();
    connect(apiManager, &ApiManager::completed, this, &ModulesManager::moduleNameChanged);
    apiManager->modifyDeviceName(deviceManager->deviceMac(true), deviceManager->deviceSecret(true),
                                 macBytesToText(record->mac), record->name);
    return;
  }
  if (mainNameChanged) {
    connect(apiManager, &ApiManager::completed, this, &ModulesManager::commitComplete);
    apiManager->modifyDeviceName(deviceManager->deviceMac(true), deviceManager->deviceSecret(true), mainName);
    return;
  }
  endCommit(true);
}

// The success flag is not consulted: any answer except a refused name counts as done. A refused
// record keeps nameChanged, so the next commit sends it again.
void ModulesManager::moduleNameChanged(bool success, QVariantMap body, QVariantMap error) {
  Q_UNUSED(success);
  Q_UNUSED(body);
  disconnect(apiManager, &ApiManager::completed, this, &ModulesManager::moduleNameChanged);
  if (refusedName(error)) {
    endCommit(false);
    return;
  }
  // Pops the front entry, which is the one just sent, and marks it done.
  if (!renameList->isEmpty()) renameList->takeFirst()->nameChanged = false;
  commitNextRename();
}

void ModulesManager::commitComplete(bool success, QVariantMap body, QVariantMap error) {
  Q_UNUSED(success);
  Q_UNUSED(body);
  disconnect(apiManager, &ApiManager::completed, this, &ModulesManager::commitComplete);
  // The commit fails only when the main name is refused.
  endCommit(!refusedName(error));
}

// Clearing dissociateList lets a new commit start. mainNameChanged is cleared only on success, so
// a failed commit resends the main name next time.
void ModulesManager::endCommit(bool success) {
  delete dissociateList;
  dissociateList = nullptr;
  delete renameList;
  renameList = nullptr;
  forgetManagers();
  if (success) mainNameChanged = false;
  emit committed(success);
}
