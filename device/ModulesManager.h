#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>

class ApiManager;
class DeviceManager;
class LogManager;

// One paired radio module.
struct ModuleRecord {
  QByteArray mac;  // 6 raw bytes
  uint8_t type = 0;
  QString name;
  QString deviceType;
  bool nameChanged = false;
};

// What getModules hands to the pages for one module.
struct ModuleInfo {
  QByteArray mac;  // 6 raw bytes
  int kind = 9;
  QString name;
};

// The radio modules paired with the Rozir, as its module item lists them: the
// committed list (as last read) and the staged working copy that carries names.
// Refilled on the device command thread; the GUI thread reads it only after the
// completion signal of the command that refilled it.
class ModulesManager : public QObject {
  Q_OBJECT

 public:
  ModulesManager(LogManager *log = nullptr, QObject *parent = nullptr, const char *data = nullptr, int count = 0);
  ~ModulesManager() override;

  // count 10-byte entries of the module item.
  void setModules(const char *data, int count);
  void rewind();
  QByteArray nextModuleMac(bool advance);
  int currentModuleKind() const;
  int getModules(QList<ModuleInfo> &out) const;

  static int moduleKind(const QString &type, uint8_t typeByte);
  static int moduleKindFromType(const QString &type);
  static bool sameMac(const ModuleRecord *a, const ModuleRecord *b);
  static bool isMainFamilyKind(int kind);
  static bool isPlugFamilyKind(int kind);

  QString mainModuleName() const { return mainName; }
  void setMainModuleName(const QString &name);
  void setModuleName(const QByteArray &mac, const QString &name);
  bool acceptsModule(const QByteArray &mac, int kind) const;
  void removeModule(const QByteArray &mac);
  void retrieveNames(DeviceManager *device, ApiManager *api);
  void commit(DeviceManager *device, ApiManager *api);
  // Appends a committed record whose MAC field holds the 12-digit hexadecimal text of
  // mac, with type byte 7 and no names.
  void appendHexModule(const uint8_t mac[6]);
  // The bytes up to the first NUL, as UTF-8.
  static QString bytesToString(const QByteArray &bytes);

  // Read-only views for tests.
  const QList<ModuleRecord *> &committedModules() const { return committedList; }
  const QList<ModuleRecord *> &stagedModules() const { return stagedList; }
  int cursorPosition() const { return cursor; }

 signals:
  void committed(bool success);
  void updated();
  void namesRetrieved();

 private slots:
  void populateMainModuleName(bool success, QVariantMap body);
  void populateModuleName(bool success, QVariantMap body);
  void commitDissociateModules();
  void moduleNameChanged(bool success, QVariantMap body = QVariantMap(), QVariantMap error = QVariantMap());
  void commitComplete(bool success, QVariantMap body = QVariantMap(), QVariantMap error = QVariantMap());
  void commitModuleDeleted(QByteArray mac);

 private:
  void logModules();
  void clearCommitted();
  ModuleRecord *stagedTwin(const ModuleRecord *record) const;
  void requestNextName();
  void commitWalk();
  void commitNextRename();
  void endCommit(bool success);
  void forgetManagers();

  QString mainName;
  bool mainNameChanged = false;
  QList<ModuleRecord *> committedList;
  QList<ModuleRecord *> stagedList;
  DeviceManager *deviceManager = nullptr;
  ApiManager *apiManager = nullptr;
  LogManager *logManager = nullptr;
  QList<QByteArray> *dissociateList = nullptr;
  QList<ModuleRecord *> *renameList = nullptr;
  int cursor = 0;
};
