#include "TestCloud.h"

#include <httplib.h>

#include <QByteArray>
#include <QCryptographicHash>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawnp needs the environment passed in explicitly; this hands the child the test's own.
extern char **environ;

namespace testcloud {

namespace {

// Runs a command without a shell, its output thrown away; true on exit 0.
bool run(const std::vector<std::string> &args) {
  // The pointers point into `args`, which outlives the spawn; exec requires the trailing null.
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only stdout and stderr are redirected, opened in the child; stdin stays inherited.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp searches PATH for argv[0], e.g. "openssl"; a nonzero rc means there is no child
  // to wait for.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // A child ended by a signal is not WIFEXITED and counts as failure.
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool writeFile(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

// If `s` is shorter than `prefix`, compare() sees different strings, so "/api" does not start with
// "/api/".
bool startsWith(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Two 32-bit draws give "0x" plus 16 hex digits, 18 characters, well inside the buffer; each
// server certificate gets its own serial, even when several share one CA.
std::string randomSerial() {
  std::random_device rd;
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%08x%08x", rd(), rd());
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------

Reply Reply::json(std::string text, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(text);
  return r;
}

// `bodyObject` is spliced in unescaped, so it must itself be JSON: ok() gives
// {"status":"ok","body":{}}.
Reply Reply::ok(const std::string &bodyObject) { return json("{\"status\":\"ok\",\"body\":" + bodyObject + "}"); }

Reply Reply::error(int code, int status) {
  return json("{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"scripted error\"}}", status);
}

Reply Reply::redirect(const std::string &location, int status) {
  Reply r;
  r.status = status;
  r.body = "<html>moved</html>";
  r.contentType = "text/html";
  r.headers.emplace_back("Location", location);
  return r;
}

Reply Reply::text(std::string content, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(content);
  r.contentType = "text/plain";
  return r;
}

// Matches without regard to case and returns the first match in multimap order; a missing header
// and an empty one both give "".
std::string Request::header(const std::string &name) const {
  for (const auto &h : headers)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  return std::string();
}

// ---------------------------------------------------------------------------

Certificates Certificates::create(const std::string &dir, const std::string &subjectAltName,
                                  const Certificates *caFrom) {
  // Any failing step returns a default Certificates whose fields are all empty; start() checks
  // serverCert for that. Both keys are P-256 EC keys without a passphrase (-nodes).
  Certificates c;
  const std::string ec[] = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};
  // Only the paths are copied, so the other cloud's CA files must still exist when this one signs.
  if (caFrom != nullptr) {
    c.caCert = caFrom->caCert;
    c.caKey = caFrom->caKey;
  } else {
    c.caCert = dir + "/ca.crt";
    c.caKey = dir + "/ca.key";
    // A self-signed CA valid two days, marked CA:TRUE with keyCertSign so it can sign the server
    // certificate below.
    if (!run({"openssl", "req",
              "-x509",   ec[0],
              ec[1],     ec[2],
              ec[3],     "-nodes",
              "-keyout", c.caKey,
              "-out",    c.caCert,
              "-days",   "2",
              "-subj",   "/CN=Rozir test CA",
              "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"}))
      return Certificates();
  }
  const std::string csr = dir + "/server.csr";
  const std::string ext = dir + "/server.ext";
  c.serverKey = dir + "/server.key";
  c.serverCert = dir + "/server.crt";
  if (!writeFile(ext, "subjectAltName=" + subjectAltName +
                          "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature"
                          "\nextendedKeyUsage=serverAuth\n"))
    return Certificates();
  if (!run({"openssl", "req", "-new", ec[0], ec[1], ec[2], ec[3], "-nodes", "-keyout", c.serverKey, "-out", csr,
            "-subj", "/CN=Rozir test cloud"}))
    return Certificates();
  // The CA signs the request; reusing a directory overwrites the server files made there before.
  if (!run({"openssl", "x509", "-req", "-in", csr, "-CA", c.caCert, "-CAkey", c.caKey, "-set_serial", randomSerial(),
            "-out", c.serverCert, "-days", "2", "-extfile", ext}))
    return Certificates();
  return c;
}

// ---------------------------------------------------------------------------

TestCloud::TestCloud() : TestCloud(Options()) {}

TestCloud::TestCloud(Options options) : options_(std::move(options)) {}

// stop() first, so the server thread is done before its certificate files go; a caller-given
// certDir is left in place.
TestCloud::~TestCloud() {
  stop();
  if (!tempDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(tempDir_, ec);
  }
}

bool TestCloud::start() {
  std::string dir = options_.certDir;
  if (dir.empty()) {
    // mkdtemp fills in the XXXXXX in place, so `pattern` becomes the directory's name.
    char pattern[] = "/tmp/rozir-testcloud-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    tempDir_ = dir = pattern;
  } else {
    std::error_code ec;
    // An error here is ignored; it shows up as an openssl failure when writing the files.
    std::filesystem::create_directories(dir, ec);
  }
  // The sameAs cloud's certificates are filled in only after its own start() succeeded; otherwise
  // openssl gets empty CA paths and creation fails.
  certs_ = Certificates::create(dir, options_.subjectAltName, options_.sameCaAs ? &options_.sameCaAs->certs_ : nullptr);
  if (certs_.serverCert.empty()) return false;

  server_ = std::make_unique<httplib::SSLServer>(certs_.serverCert.c_str(), certs_.serverKey.c_str());
  if (!server_->is_valid()) return false;
  // Bounds how long stop() waits for an idle kept-alive connection.
  server_->set_keep_alive_timeout(1);
  // GET and DELETE bodies come already read by the library.
  auto handler = [this](const httplib::Request &req, httplib::Response &res) { handle(req, res, req.body); };
  // Bodies are read through a content reader: the library's own form
  // reading refuses forms above 8 KiB, and a statistics upload is larger.
  auto withBody = [this](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
    std::string body;
    // Returning true asks for the next piece, so the whole body accumulates before handle() runs.
    reader([&body](const char *data, size_t length) {
      body.append(data, length);
      return true;
    });
    handle(req, res, body);
  };
  // The ".*" pattern matches every path, leaving all routing to handle().
  server_->Get(".*", handler);
  server_->Post(".*", withBody);
  server_->Put(".*", withBody);
  server_->Delete(".*", handler);

  if (options_.port == 0) {
    // bind_to_any_port returns the chosen port, or a value of zero or below on failure.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
  } else {
    if (!server_->bind_to_port("127.0.0.1", options_.port)) return false;
    port_ = options_.port;
  }
  // The socket is bound before start() returns, so port() is known at once; listen_after_bind
  // blocks on the thread until server_->stop().
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return true;
}

void TestCloud::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting the flag under the lock before notifying keeps a waiter from checking its predicate
    // between the two and sleeping past the stop; held, delayed and filler waits then end, so the
    // join below can finish.
    stopping_ = true;
  }
  released_.notify_all();
  // Without a start both checks fail and nothing runs.
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

// Before start() the port is 0.
std::string TestCloud::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string TestCloud::baseUrl() const { return "https://" + host(); }

void TestCloud::setReply(const std::string &path, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  standing_[path] = std::move(reply);
}

void TestCloud::queueReply(const std::string &path, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_[path].push_back(std::move(reply));
}

void TestCloud::setFile(const std::string &path, std::string content) {
  std::lock_guard<std::mutex> lock(mutex_);
  files_[path] = std::move(content);
}

// The side file reads like md5sum output, "<hex>  firmware.bin"; firmwarePath_ makes the default
// getfirmwareinfo reply point at baseUrl() plus `path`.
void TestCloud::offerFirmware(const std::string &path, const std::string &image) {
  setFile(path, image);
  setFile(path + ".md5", md5Hex(image) + "  firmware.bin\n");
  std::lock_guard<std::mutex> lock(mutex_);
  firmwarePath_ = path;
}

void TestCloud::clearScript() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    standing_.clear();
    queued_.clear();
    files_.clear();
    firmwarePath_.clear();
  }
  // Called after the lock is released, since releaseHeld() takes the same non-recursive mutex;
  // recorded requests are kept.
  releaseHeld();
}

void TestCloud::releaseHeld() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A generation count: each held request remembers the value it saw and ends when it changes,
    // so only requests already held are released.
    ++releases_;
  }
  released_.notify_all();
}

std::vector<Request> TestCloud::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<Request> TestCloud::requestsTo(const std::string &path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Request> out;
  for (const Request &r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

void TestCloud::clearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

std::string TestCloud::md5Hex(const std::string &data) {
  const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Md5);
  return digest.toHex().toStdString();
}

// What the cloud answers when a test has scripted nothing for the path:
// enough for a wizard run against this server to go its normal way.
Reply TestCloud::defaultReply(const Request &r) {
  // Called with mutex_ held.
  const auto f = files_.find(r.path);
  if (r.method == "GET" && f != files_.end()) {
    Reply reply;
    reply.body = f->second;
    reply.contentType = "application/octet-stream";
    return reply;
  }
  if (r.method == "GET" && r.path == "/TavenorThermostatWizard_MinVersion.txt") return Reply::text("28000\n");
  if (r.method != "POST") return Reply::text("not found\n", 404);

  if (r.path == "/oauth2/token" || r.path == "/oauth2device/token") {
    const std::string kind = r.path == "/oauth2/token" ? "user" : "device";
    // One counter serves both kinds: a user token then a device token come out as "user-token-1"
    // and "device-token-2".
    return Reply::json("{\"access_token\":\"" + kind + "-token-" + std::to_string(++tokenCount_) +
                       "\",\"expires_in\":3600,\"scope\":\"\"}");
  }
  // Never destroyed: a server thread can still be answering while the
  // program's statics go at exit.
  static const auto &bodies = *new const std::map<std::string, std::string>{
      {"/mgt/getipinfo",
       R"({"wifi_country":"FR","timezone_code":"Europe/Paris","channel_mask":8191,"ip":"127.0.0.1"})"},
      {"/mgt/wificountrytranslation", R"({"country":"FR"})"},
      {"/mgt/getdevicetype", R"({"type":"module"})"},
      {"/api/associateifipmatch", R"({"mail":"someone@example.invalid"})"},
      {"/api/devicecheckdoublemac", R"({"change_mac":false})"},
  };
  if (r.path == "/api/getfirmwareinfo") {
    // Nothing offered gives an empty body object, with no fw_url.
    if (firmwarePath_.empty()) return Reply::ok("{}");
    return Reply::ok("{\"fw_url\":\"" + baseUrl() + firmwarePath_ + "\"}");
  }
  if (startsWith(r.path, "/mgt/") || startsWith(r.path, "/api/")) {
    const auto b = bodies.find(r.path);
    return Reply::ok(b == bodies.end() ? "{}" : b->second);
  }
  return Reply::text("not found\n", 404);
}

void TestCloud::handle(const httplib::Request &req, httplib::Response &res, const std::string &body) {
  Request r;
  r.method = req.method;
  r.path = req.path;
  // req.path has no query; the raw query is cut from the target after the first '?'.
  const std::size_t q = req.target.find('?');
  if (q != std::string::npos) r.query = req.target.substr(q + 1);
  r.body = body;
  for (const auto &h : req.headers) r.headers.emplace(h.first, h.second);

  Reply reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(r);
    auto queued = queued_.find(r.path);
    auto standing = standing_.find(r.path);
    // Once a path's queue is used up it falls through: queue two errors and a standing ok, and the
    // third request gets ok.
    if (queued != queued_.end() && !queued->second.empty()) {
      reply = queued->second.front();
      queued->second.pop_front();
    } else if (standing != standing_.end()) {
      reply = standing->second;
    } else {
      reply = defaultReply(r);
    }
  }
  if (options_.verbose) {
    // No body: it carries keys, secrets and tokens.
    std::printf("%s %s (%zu bytes) -> %d\n", r.method.c_str(), r.path.c_str(), r.body.size(), reply.status);
    std::fflush(stdout);
  }

  // The reply's own status and body are unused; the held request ends with 503 once released or
  // stopped.
  if (reply.hang) {
    std::unique_lock<std::mutex> lock(mutex_);
    const int release = releases_;
    released_.wait(lock, [this, release] { return stopping_ || releases_ != release; });
    res.status = 503;
    return;
  }
  if (reply.delayMs > 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Only a stop cuts the delay short; a release does not. After the wait the reply goes out as
    // scripted.
    released_.wait_for(lock, std::chrono::milliseconds(reply.delayMs), [this] { return stopping_; });
  }

  res.status = reply.status;
  for (const auto &h : reply.headers) res.set_header(h.first.c_str(), h.second);
  // Filler wins over `chunked` and `body`.
  if (reply.fillerLength != 0) {
    serveFiller(res, reply);
  } else if (reply.chunked) {
    // The provider runs after handle() returns and `reply` is gone, so the body is copied into
    // shared storage.
    auto content = std::make_shared<std::string>(reply.body);
    const int pause = reply.chunkDelayMs;
    res.set_chunked_content_provider(reply.contentType.c_str(),
                                     [content, pause](size_t offset, httplib::DataSink &sink) {
                                       // No pause before the first chunk; a 10000-byte body goes
                                       // as 4096, 4096 and 1808 bytes, with a pause before each
                                       // call after the first, the final done() included.
                                       if (offset > 0 && pause > 0)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                                       if (offset < content->size()) {
                                         const size_t n = std::min<size_t>(content->size() - offset, 4096);
                                         sink.write(content->data() + offset, n);
                                       } else {
                                         sink.done();
                                       }
                                       return true;
                                     });
  } else {
    res.set_content(reply.body, reply.contentType.c_str());
  }
}

void TestCloud::serveFiller(httplib::Response &res, const Reply &reply) {
  // One 64 KiB buffer, written again for every piece.
  auto filler = std::make_shared<std::string>(65536, 'x');
  const long long length = reply.fillerLength;
  const int delayMs = reply.fillerDelayMs;
  // Each call hands the connection one piece; a client that went away fails
  // the write, which ends the reply.
  auto piece = [this, filler, length, delayMs](size_t offset, httplib::DataSink &sink) {
    if (offset == 0 && delayMs > 0) {
      std::unique_lock<std::mutex> lock(mutex_);
      const int release = releases_;
      // wait_for returns true only when stopped or released, and returning false ends the reply
      // before any filler.
      if (released_.wait_for(lock, std::chrono::milliseconds(delayMs),
                             [this, release] { return stopping_ || releases_ != release; }))
        return false;
    }
    size_t n = filler->size();
    // The last piece is cut to what remains: for a length of 100000, pieces of 65536 and 34464.
    if (length > 0) n = std::min<size_t>(n, static_cast<size_t>(length) - offset);
    if (!sink.write(filler->data(), n)) return false;
    // An atomic total over all replies; clearScript() does not reset it.
    fillerSent_ += static_cast<long long>(n);
    return true;
  };
  // A positive length gives a sized reply with Content-Length; -1 gives chunked filler with no
  // end.
  if (length > 0) {
    res.set_content_provider(static_cast<size_t>(length), reply.contentType.c_str(),
                             [piece](size_t offset, size_t, httplib::DataSink &sink) { return piece(offset, sink); });
  } else {
    res.set_chunked_content_provider(reply.contentType.c_str(), piece);
  }
}

}  // namespace testcloud
