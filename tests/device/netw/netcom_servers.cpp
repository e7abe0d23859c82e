/*
 * Test servers bound to loopback addresses, each serving on threads of its own. ScriptedTcpServer
 * accepts one connection, sends a greeting either at once or one byte per pause, and keeps
 * whatever the client writes. ScriptedHttpServer hands GET /netcom_server to httplib and answers
 * it with a fixed status and body, recording each target and Host header under a mutex.
 * PacedHttpServer accepts connections until it is stopped and answers each on a thread of its own,
 * announcing a length and sending the body either a byte per pause or as fast as the client reads.
 * The raw-socket servers wake every poll by writing to an eventfd, so their destructors can join
 * the threads.
 */
#include "netcom_servers.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

// The address varies with the process id, so test processes running side by side do not collide.
// For example, pid 12345 gives 127.146.61.index, since 1 + 12345 % 200 is 146 and (12345 / 200) %
// 250 is 61.
std::string loopbackAddress(int index) {
  const int pid = static_cast<int>(getpid());
  return "127." + std::to_string(1 + pid % 200) + "." + std::to_string((pid / 200) % 250) + "." + std::to_string(index);
}

namespace {

// A listening TCP socket on address:port, or -1.
int listenOn(const std::string &address, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // Lets a port that an earlier test closed moments ago be bound again at once.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &at.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ScriptedTcpServer::ScriptedTcpServer(const std::string &address, QByteArray bytes, int pause, uint16_t port)
    : greeting(std::move(bytes)), pauseMs(pause) {
  listenFd = listenOn(address, port);
  // If binding fails, no eventfd is made and no worker starts, so the destructor has nothing to
  // join.
  if (listenFd < 0) return;
  stopFd = eventfd(0, EFD_CLOEXEC);
  worker = std::thread([this] { serve(); });
}

ScriptedTcpServer::~ScriptedTcpServer() {
  if (worker.joinable()) {
    // Writing to the eventfd makes it readable, which wakes whichever poll in serve() is waiting
    // on stopFd.
    const uint64_t one = 1;
    (void)!write(stopFd, &one, sizeof one);
    worker.join();
  }
  if (stopFd >= 0) close(stopFd);
  if (listenFd >= 0) close(listenFd);
}

QByteArray ScriptedTcpServer::received() {
  // Joining first means got is read only after serve() has returned and stopped writing to it.
  // This blocks until the client closes, the server is stopped, or a 20 s wait runs out.
  if (worker.joinable()) worker.join();
  return got;
}

void ScriptedTcpServer::serve() {
  // Every wait is bounded so that a client that never comes cannot hang the test.
  auto readable = [this](int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    // False on stop, error or 20 s of silence. POLLHUP counts as readable, so the recv that
    // follows sees the close.
    return poll(p, 2, 20000) > 0 && (p[0].revents & (POLLIN | POLLHUP)) != 0;
  };
  if (!readable(listenFd)) return;
  const int conn = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return;
  char buffer[2048];
  if (pauseMs == 0 && !greeting.isEmpty())
    (void)!send(conn, greeting.constData(), static_cast<size_t>(greeting.size()), MSG_NOSIGNAL);
  // A paced greeting sends its first byte at once and each later one after up to pauseMs. With a
  // 3-byte greeting and a 100 ms pause, a quiet client gets bytes at about 0, 100 and 200 ms. If
  // the client writes, that pause ends early.
  for (qsizetype i = 0; pauseMs > 0 && i < greeting.size(); ++i) {
    pollfd p[2] = {{conn, POLLIN, 0}, {stopFd, POLLIN, 0}};
    // What the client writes meanwhile is kept; its close ends the greeting.
    if (i > 0 && poll(p, 2, pauseMs) > 0) {
      if ((p[1].revents & POLLIN) != 0) break;
      const ssize_t n = recv(conn, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<int>(n));
    }
    if (send(conn, greeting.constData() + i, 1, MSG_NOSIGNAL) != 1) break;
  }
  // After the greeting, reads until the client closes, the server stops, or 20 s pass in silence.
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
  // The handler runs on httplib's threads while the test reads the lists, hence the lock.
  server->Get("/netcom_server", [this, status, payload](const httplib::Request &req, httplib::Response &res) {
    {
      std::lock_guard<std::mutex> hold(lock);
      seen.push_back(req.target);
      seenHosts.push_back(req.get_header_value("Host"));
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

std::vector<std::string> ScriptedHttpServer::hosts() const {
  std::lock_guard<std::mutex> hold(lock);
  return seenHosts;
}

PacedHttpServer::PacedHttpServer(const std::string &address, QByteArray bodyBytes, qint64 announcedLength, int pause,
                                 QByteArray ackBytes, qint64 ackAnnouncedLength)
    : body(std::move(bodyBytes)),
      ackBody(std::move(ackBytes)),
      announced(announcedLength),
      ackAnnounced(ackAnnouncedLength),
      pauseMs(pause) {
  listenFd = listenOn(address, 80);
  if (listenFd < 0) return;
  stopFd = eventfd(0, EFD_CLOEXEC);
  clock.start();
  acceptor = std::thread([this] { serve(); });
}

PacedHttpServer::~PacedHttpServer() {
  if (acceptor.joinable()) {
    const uint64_t one = 1;
    (void)!write(stopFd, &one, sizeof one);
    acceptor.join();
  }
  for (std::thread &w : workers) w.join();
  if (stopFd >= 0) close(stopFd);
  if (listenFd >= 0) close(listenFd);
}

std::vector<PacedHttpServer::Seen> PacedHttpServer::seen() const {
  std::lock_guard<std::mutex> hold(lock);
  return requests;
}

std::string PacedHttpServer::target(size_t index) const {
  std::lock_guard<std::mutex> hold(lock);
  // An index past the requests seen so far gives an empty string.
  return index < requests.size() ? requests[index].target : std::string();
}

bool PacedHttpServer::sendAll(int conn, const std::string &bytes) const {
  for (size_t done = 0; done < bytes.size();) {
    // A client that stops reading holds the server no longer than its stop.
    pollfd p[2] = {{conn, POLLOUT, 0}, {stopFd, POLLIN, 0}};
    if (poll(p, 2, 20000) <= 0 || (p[1].revents & POLLIN) != 0) return false;
    // Non-blocking, so a partial send loops back and waits for the socket to be writable again.
    const ssize_t n = send(conn, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN) return false;
    if (n > 0) done += size_t(n);
  }
  return true;
}

void PacedHttpServer::serve() {
  for (;;) {
    pollfd p[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    // Waits with no time limit: only the stop or an error ends the accept loop.
    if (poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN) != 0) return;
    const int conn = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    size_t index;
    {
      std::lock_guard<std::mutex> hold(lock);
      // The slot is reserved when the connection is accepted, so entries keep the order of
      // connections. Its worker fills in the target later.
      index = requests.size();
      requests.push_back(Seen{});
      requests.back().acceptedAtMs = clock.elapsed();
    }
    workers.emplace_back([this, conn, index] {
      answer(conn, index);
      close(conn);
    });
  }
}

void PacedHttpServer::answer(int conn, size_t index) {
  // The request: everything up to the blank line.
  std::string request;
  char buffer[2048];
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd p[2] = {{conn, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (poll(p, 2, 20000) <= 0 || (p[1].revents & POLLIN) != 0) return;
    const ssize_t n = recv(conn, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<size_t>(n));
  }
  // The target lies between the first two spaces of the request line. For example, "GET
  // /a?netcom=1 HTTP/1.1" gives "/a?netcom=1".
  const size_t start = request.find(' ') + 1;
  const std::string target = request.substr(start, request.find(' ', start) - start);
  {
    std::lock_guard<std::mutex> hold(lock);
    requests[index].target = target;
  }
  const bool ack = target.find("?netcom=") != std::string::npos;
  const QByteArray &content = ack ? ackBody : body;
  const qint64 length = ack ? ackAnnounced : announced;
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
      "Content-Length: " +
      std::to_string(length) + "\r\n\r\n";
  // The announced length may differ from the content's real size. The head alone is sent when that
  // length is zero.
  if (send(conn, head.data(), head.size(), MSG_NOSIGNAL) < 0 || length == 0) return;
  // Paced: a byte a pause. Unpaced: as fast as the client takes it.
  const qint64 piece = pauseMs > 0 ? 1 : 65536;
  std::string bytes;
  for (qint64 sent = 0; sent < length;) {
    if (sent > 0 && pauseMs > 0) {
      // The pause, cut short by the client's close or the server's stop.
      pollfd p[2] = {{conn, POLLIN | POLLRDHUP, 0}, {stopFd, POLLIN, 0}};
      const int ready = poll(p, 2, pauseMs);
      if (ready > 0 && (p[1].revents & POLLIN) != 0) return;
      // With the socket ready, a recv of zero or less means the client closed, so sending stops.
      // Data the client sends is dropped, and the pause ends early.
      if (ready > 0 && recv(conn, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) break;
    }
    bytes.assign(static_cast<size_t>(std::min(piece, length - sent)), 'x');
    // Announced bytes past the content are sent as 'x'. Content "ab" with an announced length of
    // 5, unpaced, goes out as "abxxx". Content longer than announced is cut off.
    for (size_t k = 0; k < bytes.size() && sent + qint64(k) < content.size(); ++k) bytes[k] = content.at(sent + k);
    if (!sendAll(conn, bytes)) break;
    sent += qint64(bytes.size());
    if (sent == length) return;  // all sent: the server closes
  }
  // Reached only by a break, so cutAtMs is recorded only for a body cut short.
  std::lock_guard<std::mutex> hold(lock);
  requests[index].cutAtMs = clock.elapsed();
}
