#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "LogKeys.h"

class ApiManager;

// The record of one installation: timestamped events, uploaded once when the
// wizard closes. Pages log from the GUI thread and DeviceManager from its
// command thread, so every access to the list goes through one mutex.
class LogManager : public QObject {
  Q_OBJECT

 public:
  LogManager(const QString &wizardName, int installerVersion, QObject *parent = nullptr);

  void reset();
  bool isEnabled() const;

  void logEvent(const QString &key);
  void logValue(const QString &key, const QVariant &value);
  void logList(const QString &key, const QVariantList &values);
  QVariantMap newEvent() const;
  void appendEvent(const QVariantMap &event);

  // A copy of the events logged since the last reset, oldest first.
  QVariantList events() const;

  // 0 when the upload was requested, -1 when nothing was sent (no device
  // identity known yet); the list is then left untouched.
  int commit(const QByteArray &mac, const QByteArray &secret, ApiManager *api);

 public slots:
  void enableLog(int state);

 private:
  void resetLocked();
  void appendLocked(const QString &key, const QVariant &value);

  QVariantList loggedEvents;
  bool enabled = true;
  QString wizardName;
  int installerVersion = 0;
  mutable QMutex mutex;
};
