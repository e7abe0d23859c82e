// Checks whether this computer reaches the device's server the way the device
// does: TCP first (answering the server's hello), then the server's HTTP entry.
// The outcome goes to the statistics log only.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QThread>
#include <QVariantList>
#include <cstdint>
#include <memory>

#include "netcom_records.h"

class LogManager;
class QNetworkAccessManager;
class QNetworkReply;

enum tcp_status_t {
  TCP_OK = 0,
  TCP_KO_INTERNAL = 1,
  TCP_KO_CONNECT = 2,
  TCP_KO_READ = 3,
  TCP_KO_WRITE = 4,
};
Q_DECLARE_METATYPE(tcp_status_t)

class NetcomClient : public QThread {
  Q_OBJECT

 public:
  enum { NETCOM_SERVER_PORT = 25050, WAIT_LIMIT_MS = 10000 };

  explicit NetcomClient(QObject *parent = nullptr);
  ~NetcomClient() override;

  static QString ipToString(uint32_t ip);

  // The two statistics entries of a finished check, as logged.
  static QVariantList checkEntry(tcp_status_t tcpStatus, bool httpOk);
  static QVariantList localIpEntry(const netcom_ip_config_t &config);

  // Bounds every wait of the check (TCP steps and the HTTP request); tests shorten it.
  void setWaitLimit(int ms);

 public slots:
  void checkConnectivity(QString target, LogManager *logManager = nullptr);

 signals:
  void connectivityCheckComplete(tcp_status_t tcpStatus, bool httpOk);

 protected:
  void run() override;

 private slots:
  void continueConnectivityCheck();
  void continueHttpConnectivityCheck(QNetworkReply *reply);

 private:
  void checkTcp();
  void reportResult();
  // Builds the hello answer in the receive buffer; returns its size.
  int putHelloAnswer();
  bool isHello(qint64 received) const;
  // A GET to the server's HTTP entry that ends, one way or the other, within the
  // wait limit. The first record buffer of its body goes to `head` (none: all of
  // it is dropped).
  QNetworkReply *getWithinLimit(const QString &url, QByteArray *head = nullptr);
  void keepHead(QNetworkReply *reply, QByteArray *head) const;

  QString target;
  std::unique_ptr<uint8_t[]> receiveBuffer;
  qint64 receiveCapacity;
  tcp_status_t tcpStatus = TCP_KO_INTERNAL;
  bool httpOk = false;
  netcom_ip_config_t hostConfig{};
  QNetworkAccessManager *networkManager;
  LogManager *logManager = nullptr;

  bool targetUsable = false;
  // From checkConnectivity() to the report. A check asked for meanwhile is kept
  // (the latest one) and starts after the report.
  bool checking = false;
  bool checkWaiting = false;
  QString waitingTarget;
  LogManager *waitingLog = nullptr;
  QNetworkReply *pendingReply = nullptr;
  QByteArray httpHead;
  int waitLimitMs = WAIT_LIMIT_MS;
};
