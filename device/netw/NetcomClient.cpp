#include "NetcomClient.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "AddressUtils.h"
#include "LocalNetwManager.h"
#include "LogManager.h"
#include "QueuedCall.h"
#include "netw_lookup.h"
#include "netw_target.h"

namespace {

const char *const tcpStatusNames[] = {"TCP_OK", "TCP_KO_INTERNAL", "TCP_KO_CONNECT", "TCP_KO_READ", "TCP_KO_WRITE"};

// How much of a body the HTTP layer holds before the client takes it.
constexpr qint64 httpPieceBytes = 64 * 1024;

QNetworkRequest serverRequest(const QString &url) {
  QNetworkRequest request{QUrl(url)};
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  return request;
}

}  // namespace

NetcomClient::NetcomClient(QObject *parent)
    : QThread(parent),
      receiveBuffer(new uint8_t[netcom_rec_max_payload]),
      receiveCapacity(netcom_rec_max_payload),
      networkManager(new QNetworkAccessManager) {
  qRegisterMetaType<tcp_status_t>("tcp_status_t");
}

NetcomClient::~NetcomClient() {
  // A server that never answers the connection or never speaks would hold the
  // thread, and so this destructor, for a whole wait: the wait under way ends
  // now, and the rest of the step passes without waiting.
  {
    std::lock_guard<std::mutex> hold(waitLock);
    destroying = true;
    if (socketWait != nullptr) postQueuedCall(socketWait, [loop = socketWait] { loop->quit(); });
  }
  // A look-up still under way is left to itself: the thread's wait for it ends
  // now, and no notice of it comes here any more.
  if (lookup) lookup->abandon();
  wait();
  delete networkManager;
}

QVariantList NetcomClient::checkEntry(tcp_status_t status, bool http) {
  const int index = static_cast<int>(status);
  const char *name = index >= 0 && index < 5 ? tcpStatusNames[index] : tcpStatusNames[TCP_KO_INTERNAL];
  return {QString::fromLatin1(name), QString::fromLatin1(http ? "HTTP_OK" : "HTTP_KO")};
}

QVariantList NetcomClient::localIpEntry(const netcom_ip_config_t &config) {
  return {ipv4ToText(config.address), ipv4ToText(config.netmask), ipv4ToText(config.gateway), ipv4ToText(config.dns1),
          ipv4ToText(config.dns2)};
}

void NetcomClient::setWaitLimit(int ms) { waitLimitMs = ms; }

void NetcomClient::checkConnectivity(QString serverTarget, LogManager *log) {
  if (checking) {
    // The running check's thread still writes the buffer and the results, and
    // start() would do nothing: the new check follows its report.
    checkWaiting = true;
    waitingTarget = serverTarget;
    waitingLog = log;
    return;
  }
  checking = true;
  std::memset(receiveBuffer.get(), 0, static_cast<size_t>(receiveCapacity));
  tcpStatus = TCP_KO_INTERNAL;
  httpOk = false;
  target = serverTarget;
  logManager = log;
  // The text comes from the device: anything but a host name or an address could
  // reshape the URL or the connection, so such a target reaches no network call.
  targetUsable = netw_target_is_host(target);
  ++checkNumber;
  httpLookupPending = false;
  if (lookup) lookup->abandon();
  // The socket's and the HTTP layer's own look-ups block for as long as the
  // system's resolver takes, whose time-outs and retries can add up to far more
  // than the check's waits, and the program's end would wait for them: the name
  // is looked up aside, once for both steps, and each step gives up at its
  // deadline.
  lookup = targetUsable && QHostAddress(target).isNull() ? NetwLookup::start(target.toStdString()) : nullptr;
  connect(this, &QThread::finished, this, &NetcomClient::continueConnectivityCheck, Qt::UniqueConnection);
  start(QThread::InheritPriority);
}

bool NetcomClient::isHello(qint64 received) const {
  netcom_rec_header_t header{};
  return received > 3 && netcom_rec_get_header(&header, receiveBuffer.get()) == 0 && header.type == NETCOM_REC_HELLO;
}

int NetcomClient::putHelloAnswer() { return netcom_rec_put_header(receiveBuffer.get(), NETCOM_REC_HELLO_ACK, 0); }

QList<QHostAddress> NetcomClient::addressesBy(const QDeadlineTimer &deadline) const {
  const QHostAddress literal(target);
  if (!literal.isNull()) return {literal};
  QList<QHostAddress> found;
  if (lookup)
    for (uint32_t address : lookup->waitFor(std::chrono::milliseconds(deadline.remainingTime())))
      found << QHostAddress(qFromBigEndian(address));
  return found;
}

bool NetcomClient::leaving() {
  std::lock_guard<std::mutex> hold(waitLock);
  return destroying;
}

bool NetcomClient::awaitSocket(QTcpSocket &socket, const std::function<bool()> &done, int ms) {
  // The socket's own blocking waits cannot be cut short from another thread, and
  // one that timed out cannot be taken up again (a connection wait that times out
  // drops the connection attempt): the socket's events are run here instead,
  // under a deadline of the same length, in a loop that the destructor can end.
  if (done()) return true;
  QEventLoop loop;
  const auto check = [&] {
    if (done() || socket.state() == QAbstractSocket::UnconnectedState) loop.quit();
  };
  connect(&socket, &QAbstractSocket::stateChanged, &loop, check);
  connect(&socket, &QIODevice::readyRead, &loop, check);
  connect(&socket, &QIODevice::bytesWritten, &loop, check);
  QTimer::singleShot(std::max(ms, 0), Qt::PreciseTimer, &loop, &QEventLoop::quit);
  {
    std::lock_guard<std::mutex> hold(waitLock);
    if (destroying) return false;
    socketWait = &loop;
  }
  loop.exec();
  {
    std::lock_guard<std::mutex> hold(waitLock);
    socketWait = nullptr;
  }
  return done();
}

void NetcomClient::checkTcp() {
  tcpStatus = TCP_KO_CONNECT;
  if (!targetUsable) return;
  // The look-up and the connection share one wait.
  const QDeadlineTimer connectBy(waitLimitMs);
  // The answer counts as written once handed to the system: a socket that fails
  // drops what it holds, which is no write. (Outlives the socket, whose late
  // writes may still come while it disconnects.)
  bool written = false;
  QTcpSocket socket;
  const auto isConnected = [&socket] { return socket.state() == QAbstractSocket::ConnectedState; };
  const auto hasData = [&socket] { return socket.bytesAvailable() > 0; };
  const auto isWritten = [&written] { return written; };
  const auto isUnconnected = [&socket] { return socket.state() == QAbstractSocket::UnconnectedState; };
  bool connected = false;
  for (const QHostAddress &address : addressesBy(connectBy)) {
    socket.connectToHost(address, NETCOM_SERVER_PORT, QIODevice::ReadWrite);
    connected = !connectBy.hasExpired() && awaitSocket(socket, isConnected, int(connectBy.remainingTime()));
    if (connected) break;
    socket.abort();
    if (leaving()) return;
  }
  if (!connected) return;
  tcpStatus = TCP_KO_READ;
  // The server speaks first.
  qint64 received = 0;
  if (awaitSocket(socket, hasData, waitLimitMs))
    received = socket.read(reinterpret_cast<char *>(receiveBuffer.get()), receiveCapacity);
  if (isHello(received)) {
    const int size = putHelloAnswer();
    connect(&socket, &QIODevice::bytesWritten, &socket, [&written] { written = true; });
    socket.write(reinterpret_cast<const char *>(receiveBuffer.get()), size);
    tcpStatus = TCP_KO_WRITE;
    if (awaitSocket(socket, isWritten, waitLimitMs)) tcpStatus = TCP_OK;
  }
  socket.disconnectFromHost();
  if (!isUnconnected() && !awaitSocket(socket, isUnconnected, waitLimitMs)) socket.abort();
}

void NetcomClient::run() {
  checkTcp();
  std::memset(&hostConfig, 0, sizeof hostConfig);
  LocalNetwManager *reader = new LocalNetwManager;
  reader->readLocalConfig(&hostConfig, false);
  reader->wait();
  delete reader;
}

void NetcomClient::continueConnectivityCheck() {
  disconnect(this, &QThread::finished, this, &NetcomClient::continueConnectivityCheck);
  if (tcpStatus == TCP_OK || !targetUsable) {
    reportResult();
    return;
  }
  // The HTTP step's wait starts here and holds its look-up and its request.
  httpBy = QDeadlineTimer(waitLimitMs);
  const QHostAddress literal(target);
  if (!literal.isNull() || !lookup) {
    httpAddress = literal;
    sendHttpCheck();
    return;
  }
  httpLookupPending = true;
  const quint64 number = checkNumber;
  // The notice comes on the resolver's thread; abandon() keeps it from coming
  // once the client is gone.
  lookup->whenAnswered([this, number] { postQueuedCall(this, [this, number] { httpLookupAnswered(number); }); });
  QTimer::singleShot(int(httpBy.remainingTime()), this, [this, number] {
    if (number != checkNumber || !httpLookupPending) return;
    httpLookupPending = false;
    lookup->abandon();
    reportResult();
  });
}

void NetcomClient::httpLookupAnswered(quint64 number) {
  // The answer of an earlier check, or one that came after the step gave up.
  if (number != checkNumber || !httpLookupPending) return;
  httpLookupPending = false;
  const QList<QHostAddress> found = addressesBy(QDeadlineTimer(0));
  httpAddress = found.isEmpty() ? QHostAddress() : found.first();
  sendHttpCheck();
}

void NetcomClient::sendHttpCheck() {
  // A name the resolver does not know reaches no server.
  if (httpAddress.isNull() || httpBy.hasExpired()) {
    reportResult();
    return;
  }
  connect(networkManager, &QNetworkAccessManager::finished, this, &NetcomClient::continueHttpConnectivityCheck,
          Qt::UniqueConnection);
  pendingReply = getWithinLimit(serverUrl(QStringLiteral("/netcom_server")), httpBy.remainingTime(), &httpHead);
}

QString NetcomClient::serverUrl(const QString &path) const {
  return QStringLiteral("http://") + httpAddress.toString() + path;
}

QNetworkReply *NetcomClient::getWithinLimit(const QString &url, qint64 limitMs, QByteArray *head) {
  QNetworkRequest request = serverRequest(url);
  // The server learns the name it was reached by, as from a look-up of its own.
  if (QHostAddress(target).isNull()) request.setRawHeader("Host", target.toUtf8());
  QNetworkReply *reply = networkManager->get(request);
  // Only the first record buffer of a body is ever looked at. The rest is
  // dropped as it comes, in small pieces, so that a server that sends a large
  // body as fast as it can fills no memory.
  if (head) head->clear();
  reply->setReadBufferSize(httpPieceBytes);
  connect(reply, &QNetworkReply::readyRead, this, [this, reply, head] { keepHead(reply, head); });
  // A deadline, not a transfer timeout: that one starts again with every byte,
  // so a server that answers and then trickles would hold the check for good.
  // The abort finishes the reply with an error, which is its failure.
  QTimer::singleShot(int(limitMs), reply, [reply] {
    if (!reply->isFinished()) reply->abort();
  });
  return reply;
}

void NetcomClient::keepHead(QNetworkReply *reply, QByteArray *head) const {
  if (head && head->size() < receiveCapacity) *head += reply->read(receiveCapacity - head->size());
  reply->skip(reply->bytesAvailable());
}

void NetcomClient::continueHttpConnectivityCheck(QNetworkReply *reply) {
  // The manager also reports the answer to the hello answer, which nobody awaits.
  if (reply != pendingReply) return;
  pendingReply = nullptr;
  disconnect(networkManager, &QNetworkAccessManager::finished, this, &NetcomClient::continueHttpConnectivityCheck);
  if (reply->error() == QNetworkReply::NoError) {
    keepHead(reply, &httpHead);
    const qint64 received = httpHead.size();
    std::memcpy(receiveBuffer.get(), httpHead.constData(), static_cast<size_t>(received));
    if (isHello(received)) {
      const int size = putHelloAnswer();
      const QByteArray answer =
          QByteArray(reinterpret_cast<const char *>(receiveBuffer.get()), size).toBase64(QByteArray::Base64Encoding);
      QNetworkReply *ack = getWithinLimit(
          serverUrl(QStringLiteral("/netcom_server?netcom=") + QString::fromLatin1(answer)), waitLimitMs);
      connect(ack, &QNetworkReply::finished, ack, &QObject::deleteLater);
      httpOk = true;
    }
  }
  reply->deleteLater();
  reportResult();
}

void NetcomClient::reportResult() {
  if (logManager != nullptr) {
    logManager->logList(LogKey::NetcomConnectivityCheck, checkEntry(tcpStatus, httpOk));
    logManager->logList(LogKey::LocalIpInfo, localIpEntry(hostConfig));
  }
  checking = false;
  emit connectivityCheckComplete(tcpStatus, httpOk);
  if (checkWaiting && !checking) {
    checkWaiting = false;
    checkConnectivity(waitingTarget, std::exchange(waitingLog, nullptr));
  }
}
