#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

// A local HTTPS stand-in for the cloud API and the firmware server, on
// 127.0.0.1 with a certificate made for it at start. Replies are scripted per
// path; every request is recorded with its exact body bytes.
namespace testcloud {

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  int delayMs = 0;       // answer only after this long
  bool hang = false;     // hold the request unanswered until released (then 503) or the cloud stops
  bool chunked = false;  // no Content-Length: the client cannot know the size
  int chunkDelayMs = 0;  // pause between chunks of 4096 bytes
  // A body of filler bytes in place of `body`: this many, announced by their
  // Content-Length; -1 sends filler without end and without a length, as fast
  // as the client takes it, until the client goes away. 0: `body` as it is.
  long long fillerLength = 0;
  // The headers at once, the filler only after this long (or a release of the
  // held requests, which ends the reply).
  int fillerDelayMs = 0;

  static Reply json(std::string text, int status = 200);
  // {"status":"ok","body":<bodyObject>}
  static Reply ok(const std::string &bodyObject = "{}");
  // {"error":{"code":<code>,"message":"..."}} with the given HTTP status.
  static Reply error(int code, int status = 200);
  static Reply redirect(const std::string &location, int status = 302);
  static Reply text(std::string text, int status = 200);
};

struct Request {
  std::string method;
  std::string path;
  std::string query;  // as sent, without the '?'
  std::string body;   // exact bytes
  std::multimap<std::string, std::string> headers;

  std::string header(const std::string &name) const;
};

// Test CA and server certificate, made with the openssl command in `dir`.
struct Certificates {
  std::string caCert;
  std::string caKey;
  std::string serverCert;
  std::string serverKey;

  // `caFrom` signs the server certificate with an existing CA instead of
  // making a new one. Empty result fields on failure.
  static Certificates create(const std::string &dir, const std::string &subjectAltName,
                             const Certificates *caFrom = nullptr);
};

class TestCloud {
 public:
  struct Options {
    std::string subjectAltName = "IP:127.0.0.1,DNS:localhost";
    std::string certDir;  // empty: a fresh temporary directory
    const TestCloud *sameCaAs = nullptr;
    int port = 0;          // 0: any free port
    bool verbose = false;  // print one line per request
  };

  TestCloud();
  explicit TestCloud(Options options);
  ~TestCloud();
  TestCloud(const TestCloud &) = delete;
  TestCloud &operator=(const TestCloud &) = delete;

  bool start();
  void stop();

  std::string host() const;  // "127.0.0.1:<port>"
  int port() const { return port_; }
  std::string baseUrl() const;  // "https://127.0.0.1:<port>"
  const Certificates &certificates() const { return certs_; }

  // A standing reply for `path`, used until replaced or cleared.
  void setReply(const std::string &path, Reply reply);
  // A one-shot reply, used before the standing one; several queue up.
  void queueReply(const std::string &path, Reply reply);
  // A file served to GET at `path` (firmware images, side files).
  void setFile(const std::string &path, std::string content);
  // Serves `image` under `path` with its ".md5" side file and makes
  // "getfirmwareinfo" offer it.
  void offerFirmware(const std::string &path, const std::string &image);
  // Also releases the held requests.
  void clearScript();
  // Ends every request held by a `hang` reply, with status 503; the
  // server's worker that held it is free again.
  void releaseHeld();

  // Filler bytes handed to the connection so far, over every reply.
  long long fillerSent() const { return fillerSent_; }

  std::vector<Request> requests() const;
  std::vector<Request> requestsTo(const std::string &path) const;
  void clearRequests();

  static std::string md5Hex(const std::string &data);

 private:
  void handle(const httplib::Request &req, httplib::Response &res, const std::string &body);
  Reply defaultReply(const Request &r);
  void serveFiller(httplib::Response &res, const Reply &reply);

  Options options_;
  Certificates certs_;
  std::string tempDir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  int releases_ = 0;
  std::map<std::string, Reply> standing_;
  std::map<std::string, std::deque<Reply>> queued_;
  std::map<std::string, std::string> files_;
  std::string firmwarePath_;
  std::vector<Request> requests_;
  int tokenCount_ = 0;
  std::atomic<long long> fillerSent_{0};
};

}  // namespace testcloud
