// Stand-ins for the device's server on loopback addresses: a TCP server on port
// 25050 that speaks first, and an HTTP entry on port 80.
#pragma once

#include <QByteArray>
#include <atomic>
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

// Accepts one connection, sends `greeting` (nothing when empty), then records what
// the client writes until it closes.
class ScriptedTcpServer {
 public:
  ScriptedTcpServer(const std::string &address, QByteArray greeting);
  ~ScriptedTcpServer();
  bool listening() const { return listenFd >= 0; }
  // Waits for the client to close; returns the bytes it sent.
  QByteArray received();

 private:
  void serve();
  int listenFd = -1;
  int stopFd = -1;
  QByteArray greeting;
  QByteArray got;
  std::thread worker;
};

// GET /netcom_server answers with a fixed status and body; every request target
// (path and query as sent) is recorded.
class ScriptedHttpServer {
 public:
  ScriptedHttpServer(const std::string &address, int status, QByteArray body);
  ~ScriptedHttpServer();
  bool listening() const { return bound; }
  std::vector<std::string> targets() const;

 private:
  std::unique_ptr<httplib::Server> server;
  std::thread worker;
  bool bound = false;
  mutable std::mutex lock;
  std::vector<std::string> seen;
};
