/*
 * Reads the host's IPv4 configuration on a worker thread. readLocalConfig stores the caller's
 * record and starts run(), which fills the record, optionally overwriting the name servers with
 * public ones. The finished signal then triggers emitCompleted, which reports the result code.
 */
#include "LocalNetwManager.h"

#include <cstring>

#include "netw_host.h"

namespace {
const uint8_t public_dns1[4] = {8, 8, 8, 8};
const uint8_t public_dns2[4] = {8, 8, 4, 4};
}  // namespace

LocalNetwManager::LocalNetwManager(QObject *parent) : QThread(parent) {}

LocalNetwManager::~LocalNetwManager() { wait(); }

void LocalNetwManager::readLocalConfig(netcom_ip_config_t *record, bool publicDns) {
  // UniqueConnection keeps repeated reads from stacking handlers, and emitCompleted removes the
  // connection after each report.
  connect(this, &QThread::finished, this, &LocalNetwManager::emitCompleted, Qt::UniqueConnection);
  config = record;
  forceDns = publicDns;
  result = -1;
  start(QThread::InheritPriority);
}

void LocalNetwManager::run() {
  if (config == nullptr) {
    result = -1;
    return;
  }
  result = netw_get_host_config(config);
  if (forceDns) {
    std::memcpy(config->dns1, public_dns1, 4);
    std::memcpy(config->dns2, public_dns2, 4);
  }
}

void LocalNetwManager::emitCompleted() {
  disconnect(this, &QThread::finished, this, &LocalNetwManager::emitCompleted);
  emit completed(result);
}
