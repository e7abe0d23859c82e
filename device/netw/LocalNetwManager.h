// Reads the computer's IPv4 configuration on a worker thread.
#pragma once

#include <QThread>
#include <cstdint>

#include "netcom_records.h"

class LocalNetwManager : public QThread {
  Q_OBJECT

 public:
  explicit LocalNetwManager(QObject *parent = nullptr);
  // Waits for the thread: completed() arrives while it is still finishing, so the
  // reader may be deleted from that handler.
  ~LocalNetwManager() override;

  // The caller keeps config alive until completed(int). With forceDns the name
  // servers become the public ones whatever the read gives.
  void readLocalConfig(netcom_ip_config_t *config, bool forceDns);

 signals:
  void completed(int result);

 protected:
  void run() override;

 private slots:
  void emitCompleted();

 private:
  netcom_ip_config_t *config = nullptr;
  int32_t result = -1;
  bool forceDns = false;
};
