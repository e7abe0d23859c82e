// Checks whether this computer reaches the device's server the way the device
// does: TCP first (answering the server's hello), then the server's HTTP entry.
// The outcome goes to the statistics log only.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QThread>
#include <QVariantList>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "netcom_records.h"

class LogManager;
class NetwLookup;
class QNetworkAccessManager;
class QNetworkReply;
class QEventLoop;
class QTcpSocket;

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
  // The target's addresses, as far as they are known by `deadline`: the target
  // itself when it is an address, else what its look-up answered by then.
  QList<QHostAddress> addressesBy(const QDeadlineTimer &deadline) const;
  // The HTTP step's look-up answered (for check `number`).
  void httpLookupAnswered(quint64 number);
  // The HTTP step's request to httpAddress, or its failure without one.
  void sendHttpCheck();
  void checkTcp();
  // One of the TCP step's waits: runs this thread's events until `done()` holds,
  // the socket is unconnected, `ms` have passed or the client is being destroyed;
  // returns `done()`.
  bool awaitSocket(QTcpSocket &socket, const std::function<bool()> &done, int ms);
  // The client is being destroyed.
  bool leaving();
  void reportResult();
  // Builds the hello answer in the receive buffer; returns its size.
  int putHelloAnswer();
  bool isHello(qint64 received) const;
  // A GET to the server's HTTP entry that ends, one way or the other, within the
  // wait limit. The first record buffer of its body goes to `head` (none: all of
  // it is dropped).
  QNetworkReply *getWithinLimit(const QString &url, qint64 limitMs, QByteArray *head = nullptr);
  // "http://" + the server's address + `path`; the server is named in the Host field.
  QString serverUrl(const QString &path) const;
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
  // The target's look-up of the running check (none for an address), shared by
  // both steps: it runs on by itself and holds nothing when given up.
  std::shared_ptr<NetwLookup> lookup;
  quint64 checkNumber = 0;
  bool httpLookupPending = false;
  // The HTTP step's one wait, from its look-up to its answer.
  QDeadlineTimer httpBy;
  QHostAddress httpAddress;
  // From checkConnectivity() to the report. A check asked for meanwhile is kept
  // (the latest one) and starts after the report.
  bool checking = false;
  bool checkWaiting = false;
  QString waitingTarget;
  LogManager *waitingLog = nullptr;
  QNetworkReply *pendingReply = nullptr;
  QByteArray httpHead;
  int waitLimitMs = WAIT_LIMIT_MS;

  // The destructor's word to the client's thread: a socket wait under way ends,
  // and none starts any more. The lock guards both fields.
  std::mutex waitLock;
  bool destroying = false;
  QEventLoop *socketWait = nullptr;
};
