#include "netcom_servers.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

std::string loopbackAddress(int index) {
  const int pid = static_cast<int>(getpid());
  return "127." + std::to_string(1 + pid % 200) + "." + std::to_string((pid / 200) % 250) + "." + std::to_string(index);
}

ScriptedTcpServer::ScriptedTcpServer(const std::string &address, QByteArray bytes) : greeting(std::move(bytes)) {
  listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(25050);
  inet_pton(AF_INET, address.c_str(), &at.sin_addr);
  if (bind(listenFd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(listenFd, 1) != 0) {
    close(listenFd);
    listenFd = -1;
    return;
  }
  stopFd = eventfd(0, EFD_CLOEXEC);
  worker = std::thread([this] { serve(); });
}

ScriptedTcpServer::~ScriptedTcpServer() {
  if (worker.joinable()) {
    const uint64_t one = 1;
    (void)!write(stopFd, &one, sizeof one);
    worker.join();
  }
  if (stopFd >= 0) close(stopFd);
  if (listenFd >= 0) close(listenFd);
}

QByteArray ScriptedTcpServer::received() {
  if (worker.joinable()) worker.join();
  return got;
}

void ScriptedTcpServer::serve() {
  // Every wait is bounded so that a client that never comes cannot hang the test.
  auto readable = [this](int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    return poll(p, 2, 20000) > 0 && (p[0].revents & (POLLIN | POLLHUP)) != 0;
  };
  if (!readable(listenFd)) return;
  const int conn = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return;
  if (!greeting.isEmpty()) (void)!send(conn, greeting.constData(), static_cast<size_t>(greeting.size()), MSG_NOSIGNAL);
  char buffer[2048];
  while (readable(conn)) {
    const ssize_t n = recv(conn, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<int>(n));
  }
  close(conn);
}

ScriptedHttpServer::ScriptedHttpServer(const std::string &address, int status, QByteArray body)
    : server(new httplib::Server) {
  const std::string payload = body.toStdString();
  server->Get("/netcom_server", [this, status, payload](const httplib::Request &req, httplib::Response &res) {
    {
      std::lock_guard<std::mutex> hold(lock);
      seen.push_back(req.target);
    }
    res.status = status;
    res.set_content(payload, "application/octet-stream");
  });
  bound = server->bind_to_port(address, 80);
  if (!bound) return;
  worker = std::thread([this] { server->listen_after_bind(); });
  // stop() is a no-op until the loop runs.
  while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedHttpServer::~ScriptedHttpServer() {
  if (bound) {
    server->stop();
    worker.join();
  }
}

std::vector<std::string> ScriptedHttpServer::targets() const {
  std::lock_guard<std::mutex> hold(lock);
  return seen;
}
