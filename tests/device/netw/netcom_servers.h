// Stand-ins for the device's server on loopback addresses: a TCP server on port
// 25050 that speaks first, and an HTTP entry on port 80.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

// A loopback address of its own for every server pair, so that parallel runs of
// this test do not meet on the same port.
std::string loopbackAddress(int index);

// Accepts one connection on `port` (the device server's by default), sends
// `greeting` (nothing when empty; one byte every `pauseMs` when that is not 0),
// then records what the client writes until it closes.
class ScriptedTcpServer {
 public:
  ScriptedTcpServer(const std::string &address, QByteArray greeting, int pauseMs = 0, uint16_t port = 25050);
  ~ScriptedTcpServer();
  bool listening() const { return listenFd >= 0; }
  // Waits for the client to close; returns the bytes it sent.
  QByteArray received();

 private:
  void serve();
  int listenFd = -1;
  int stopFd = -1;
  QByteArray greeting;
  int pauseMs;
  QByteArray got;
  std::thread worker;
};

// GET /netcom_server answers with a fixed status and body; every request target
// (path and query as sent) and its Host field are recorded.
class ScriptedHttpServer {
 public:
  ScriptedHttpServer(const std::string &address, int status, QByteArray body);
  ~ScriptedHttpServer();
  bool listening() const { return bound; }
  std::vector<std::string> targets() const;
  std::vector<std::string> hosts() const;

 private:
  std::unique_ptr<httplib::Server> server;
  std::thread worker;
  bool bound = false;
  mutable std::mutex lock;
  std::vector<std::string> seen;
  std::vector<std::string> seenHosts;
};

// An HTTP entry on port 80 that answers at its own pace: it sends the status line
// and the headers at once, announcing `announced` body bytes, then the body one
// byte every `pauseMs` (and, past the body, filler bytes at the same pace until
// the announced length or the client's close); with no pause, as fast as the
// client takes them. Requests whose target holds
// "?netcom=" are answered the same way with `ackBody`. Every request is recorded
// with the times, since the server started, of its connection and of the client's
// cut of the answer.
class PacedHttpServer {
 public:
  struct Seen {
    std::string target;
    qint64 acceptedAtMs = -1;
    // When the client closed before the whole answer was sent; -1 when it did not.
    qint64 cutAtMs = -1;
  };
  PacedHttpServer(const std::string &address, QByteArray body, qint64 announced, int pauseMs, QByteArray ackBody,
                  qint64 ackAnnounced);
  ~PacedHttpServer();
  bool listening() const { return listenFd >= 0; }
  std::vector<Seen> seen() const;
  // The target of the index-th request once its request line is read: an entry
  // is recorded at the connection, before that; empty until then.
  std::string target(size_t index) const;

 private:
  void serve();
  void answer(int conn, size_t index);
  bool sendAll(int conn, const std::string &bytes) const;
  int listenFd = -1;
  int stopFd = -1;
  QByteArray body, ackBody;
  qint64 announced, ackAnnounced;
  int pauseMs;
  QElapsedTimer clock;
  mutable std::mutex lock;
  std::vector<Seen> requests;
  std::vector<std::thread> workers;
  std::thread acceptor;
};
