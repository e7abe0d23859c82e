// The connectivity check against a device's server whose name the system's
// resolver cannot answer: the look-up must not hold the check past its wait.
// The test runs in network and mount namespaces of its own, where the resolver
// asks a name server on the namespace's loopback that takes the question and
// never answers; nothing leaves the namespace.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "NetcomClient.h"
#include "signal_wait.h"

namespace {

// The resolver's own wait for its one name server: longer than the check's wait,
// so that only the check's own bound can end the look-up in time.
const char resolverConfig[] = "nameserver 127.0.0.1\noptions timeout:15 attempts:1\n";

bool loopbackUp() {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq req{};
  std::strcpy(req.ifr_name, "lo");
  const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &req) == 0 &&
                  (req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP), ioctl(s, SIOCSIFFLAGS, &req) == 0);
  if (s >= 0) close(s);
  return up;
}

// Before any thread exists: the namespaces, their loopback, the resolver's
// configuration, and a name server socket that nobody reads. False where the
// namespaces cannot be made.
bool silentNameServer() {
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0)
    return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !loopbackUp()) return false;
  char path[] = "/tmp/rozir-resolv-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  const bool written = write(fd, resolverConfig, sizeof resolverConfig - 1) == ssize_t(sizeof resolverConfig - 1);
  close(fd);
  const bool mounted = written && mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  unlink(path);
  if (!mounted) return false;
  // Bound and never read: the questions are taken, no refusal comes back.
  const int server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return server >= 0 && bind(server, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
}

}  // namespace

class NetcomResolverTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    for (const char *name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) qunsetenv(name);
  }

  // The TCP step's look-up and connection end within one wait; the HTTP step's
  // request, whose look-up stalls the same way, within its own.
  void unansweredLookupEndsAtTheBound() {
    const qint64 boundMs = NetcomClient::WAIT_LIMIT_MS;
    NetcomClient client;
    QSignalSpy done(&client, &NetcomClient::connectivityCheckComplete);
    QElapsedTimer took;
    took.start();
    client.checkConnectivity(QStringLiteral("server.rozir.example"));
    // The client's thread runs the TCP step.
    QVERIFY(QTest::qWaitFor([&] { return client.isFinished(); }, int(boundMs) + 10000));
    const qint64 tcpTook = took.elapsed();
    QVERIFY2(tcpTook >= boundMs - 500 && tcpTook <= boundMs + 3000, qPrintable(QString::number(tcpTook)));
    QVERIFY(waitForSignals(done, 1, int(boundMs) + 5000));
    QVERIFY2(took.elapsed() <= 2 * boundMs + 3000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(int(done.at(0).at(0).value<tcp_status_t>()), int(TCP_KO_CONNECT));
    QCOMPARE(done.at(0).at(1).toBool(), false);
  }
};

// The exit code that CTest takes for a skipped test (SKIP_RETURN_CODE).
enum { kSkipped = 77 };

int main(int argc, char **argv) {
  if (!silentNameServer()) {
    std::printf("SKIP: no namespaces of its own here; the look-up check did not run\n");
    return kSkipped;
  }
  QCoreApplication app(argc, argv);
  NetcomResolverTest test;
  const int failed = QTest::qExec(&test, argc, argv);
  // The system's resolver still waits for its answer in the look-up threads,
  // which the program's end would wait for.
  std::fflush(nullptr);
  _exit(failed);
}

#include "netcom_resolver_test.moc"
