/*
 * Keeps the installation's event list behind one mutex. Each public method takes the lock, and the
 * Locked helpers assume it is already held. Every logged event is a map holding a Timestamp plus
 * one key and its value, and each reset starts the list with the wizard-name and installer-version
 * events. commit takes a copy of the list and restarts it under the lock, then hands the copy to
 * ApiManager outside the lock.
 */
#include "LogManager.h"

#include <QDateTime>
#include <QMutexLocker>

#include "ApiManager.h"

LogManager::LogManager(const QString &wizardName_, int installerVersion_, QObject *parent)
    : QObject(parent), enabled(true), wizardName(wizardName_), installerVersion(installerVersion_) {
  reset();
}

void LogManager::reset() {
  QMutexLocker lock(&mutex);
  resetLocked();
}

void LogManager::resetLocked() {
  loggedEvents.clear();
  // The wizard name itself serves as the key, with an empty string as its value.
  appendLocked(wizardName, QString(""));
  appendLocked(LogKey::InstallerVersion, QVariant(installerVersion));
}

bool LogManager::isEnabled() const {
  QMutexLocker lock(&mutex);
  return enabled;
}

void LogManager::enableLog(int state) {
  QMutexLocker lock(&mutex);
  // state is a Qt::CheckState value, and only Qt::Checked enables logging, so a partially checked
  // box disables it.
  enabled = (state == Qt::Checked);
}

QVariantMap LogManager::newEvent() const {
  QVariantMap event;
  event.insert(LogKey::Timestamp, QVariant(static_cast<uint>(QDateTime::currentDateTime().toSecsSinceEpoch())));
  return event;
}

void LogManager::appendLocked(const QString &key, const QVariant &value) {
  QVariantMap event = newEvent();
  event.insert(key, value);
  loggedEvents.append(QVariant(event));
}

void LogManager::logEvent(const QString &key) {
  QMutexLocker lock(&mutex);
  appendLocked(key, QString(""));
}

void LogManager::logValue(const QString &key, const QVariant &value) {
  QMutexLocker lock(&mutex);
  appendLocked(key, value);
}

void LogManager::logList(const QString &key, const QVariantList &values) {
  QMutexLocker lock(&mutex);
  appendLocked(key, QVariant(values));
}

QVariantList LogManager::events() const {
  QMutexLocker lock(&mutex);
  return loggedEvents;
}

// The map is appended as the caller built it, so it carries a Timestamp only if the caller started
// from newEvent.
void LogManager::appendEvent(const QVariantMap &event) {
  QMutexLocker lock(&mutex);
  loggedEvents.append(QVariant(event));
}

int LogManager::commit(const QByteArray &mac, const QByteArray &secret, ApiManager *api) {
  // A null mac or secret returns before any lock is taken, so the list keeps every event for a
  // later commit. An empty but non-null array passes this check.
  if (mac.isNull() || secret.isNull() || api == nullptr) return -1;

  QVariantList upload;
  {
    // The copy and the fresh start happen under one lock, so an event
    // that the command thread logs meanwhile lands in exactly one list.
    QMutexLocker lock(&mutex);
    if (!enabled) {
      resetLocked();
      appendLocked(LogKey::LogDisabled, QString(""));
    }
    appendLocked(LogKey::LogCommit, QString(""));
    upload = loggedEvents;
    resetLocked();
  }
  // The upload may report synchronously and its receivers may log; no lock
  // may be held across it.
  api->storeStats(mac, secret, QVariant(upload));
  return 0;
}
