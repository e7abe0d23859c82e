#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "LogManager.h"
#include "NetcomClient.h"
#include "netcom_servers.h"
#include "netw_fixture.h"
#include "netw_target.h"
#include "signal_wait.h"

namespace {

QByteArray bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out.append(static_cast<char>(v));
  return out;
}

// A hello of the device's server: type 0x0003, a 20-byte payload.
QByteArray hello() { return bytes({0x03, 0x00, 0x14, 0x00}) + QByteArray(20, '\x5a'); }

const QByteArray helloAnswer = bytes({0x05, 0x00, 0x00, 0x00});

// Binding port 80 needs privileges that a test run may lack; the tests that
// need it run in a CTest entry of their own, which reports itself skipped.
bool port80Bindable() {
  ScriptedHttpServer probe(loopbackAddress(0), 200, QByteArray());
  return probe.listening();
}

// The values of the events logged under key, oldest first.
QVariantList logged(const LogManager &log, const QString &key) {
  QVariantList values;
  for (const QVariant &event : log.events()) {
    const QVariantMap map = event.toMap();
    if (map.contains(key)) values << map.value(key);
  }
  return values;
}

// Every key of the log, in order, leaving out "Timestamp".
QStringList loggedKeys(const LogManager &log) {
  QStringList keys;
  for (const QVariant &event : log.events())
    for (const QString &key : event.toMap().keys())
      if (key != QLatin1String("Timestamp")) keys << key;
  return keys;
}

// The computer's configuration that the laptop fixture describes, as logged.
const QVariantList laptopIpInfo{"192.168.1.20", "255.255.255.0", "192.168.1.1", "192.168.1.1", "9.9.9.9"};

// What the process holds in memory now, in bytes; 0 where it cannot be read.
qint64 residentBytes() {
  std::FILE *status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  long long kib = 0;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmRSS: %lld kB", &kib) == 1) break;
  std::fclose(status);
  return qint64(kib) * 1024;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

enum TcpSide { NoTcpServer, SilentTcpServer, GreetingTcpServer };
enum HttpSide { NoHttpServer, HttpServer };

}  // namespace

Q_DECLARE_METATYPE(TcpSide)
Q_DECLARE_METATYPE(HttpSide)

namespace {

void connectivityColumns() {
  QTest::addColumn<TcpSide>("tcp");
  QTest::addColumn<QByteArray>("greeting");
  QTest::addColumn<HttpSide>("http");
  QTest::addColumn<int>("httpStatus");
  QTest::addColumn<QByteArray>("httpBody");
  QTest::addColumn<int>("tcpStatus");
  QTest::addColumn<bool>("httpOk");
  QTest::addColumn<QByteArray>("serverGot");
  QTest::addColumn<QStringList>("httpTargets");
  QTest::addColumn<QVariantList>("checkLogged");
}

// One row of the connectivity table: servers as the row says, one check, its
// report and what the servers saw.
void connectivityCheckRow(int &nextAddress) {
  QFETCH(TcpSide, tcp);
  QFETCH(QByteArray, greeting);
  QFETCH(HttpSide, http);
  QFETCH(int, httpStatus);
  QFETCH(QByteArray, httpBody);
  QFETCH(int, tcpStatus);
  QFETCH(bool, httpOk);
  QFETCH(QByteArray, serverGot);
  QFETCH(QStringList, httpTargets);
  QFETCH(QVariantList, checkLogged);

  NetwFixtureFiles files;
  files.install(laptopRoute(), nullptr, laptopResolv, laptopIfaces());
  LogManager log(QStringLiteral("TavenorWizard"), 28000);

  const std::string address = loopbackAddress(nextAddress++);
  std::unique_ptr<ScriptedTcpServer> tcpServer;
  if (tcp != NoTcpServer) {
    tcpServer = std::make_unique<ScriptedTcpServer>(address, tcp == SilentTcpServer ? QByteArray() : greeting);
    QVERIFY(tcpServer->listening());
  }
  std::unique_ptr<ScriptedHttpServer> httpServer;
  if (http == HttpServer) {
    httpServer = std::make_unique<ScriptedHttpServer>(address, httpStatus, httpBody);
    QVERIFY(httpServer->listening());
  }

  NetcomClient client;
  client.setWaitLimit(300);
  QSignalSpy done(&client, &NetcomClient::connectivityCheckComplete);
  // The log is complete by the time the signal arrives.
  QStringList keysAtSignal;
  QObject::connect(&client, &NetcomClient::connectivityCheckComplete, &client, [&] { keysAtSignal = loggedKeys(log); });
  client.checkConnectivity(QString::fromStdString(address), &log);
  QVERIFY(waitForSignals(done, 1, 10000));
  QCOMPARE(done.size(), 1);
  QCOMPARE(int(done.at(0).at(0).value<tcp_status_t>()), tcpStatus);
  QCOMPARE(done.at(0).at(1).toBool(), httpOk);
  QCOMPARE(keysAtSignal, (QStringList{"TavenorWizard", "InstallerVersion", "NetcomConnectivityCheck", "LocalIpInfo"}));
  QCOMPARE(logged(log, QStringLiteral("NetcomConnectivityCheck")), (QVariantList{QVariant(checkLogged)}));
  QCOMPARE(logged(log, QStringLiteral("LocalIpInfo")), (QVariantList{QVariant(laptopIpInfo)}));

  if (tcpServer) QCOMPARE(tcpServer->received(), serverGot);
  if (httpServer) {
    // The answer to the hello is sent without waiting for the server.
    QTRY_COMPARE_WITH_TIMEOUT(int(httpServer->targets().size()), int(httpTargets.size()), 5000);
    QTest::qWait(20);
    QStringList seen;
    for (const std::string &t : httpServer->targets()) seen << QString::fromStdString(t);
    QCOMPARE(seen, httpTargets);
  }
}

}  // namespace

class NetcomClientTest : public QObject {
  Q_OBJECT

  int nextAddress = 1;

 private slots:
  void initTestCase() {
    // Requests go straight to the loopback servers, whatever the environment says.
    for (const char *name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) qunsetenv(name);
  }

  void targetsThatReachTheNetwork_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("usable");
    const struct {
      const char *target;
      bool usable;
    } cases[] = {
        {"127.0.0.2", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"server.rozir.example", true},
        {"localhost", true},
        {"a-b.c0", true},
        {"xn--bcher-kva.example", true},
        {"", false},
        {"256.1.1.1", false},
        {"1.2.3", false},
        {"10.1", false},
        {"0x7f.1", false},
        // Every form the system's address parser reads as a number is refused.
        {"0x7f000001", false},
        {"0X7F000001", false},
        {"0x7f.0x0.0x0.0x1", false},
        {"127.0.0.0x1", false},
        {"1.0x1", false},
        {"0x", false},
        {"017700000001", false},
        {"2130706433", false},
        {"127.1", false},
        {"0177.0.0.01", false},
        // Hexadecimal-looking labels before the last one still make a name.
        {"0x7f.example", true},
        {"cafe", true},
        {"01.2.3.4", false},
        {"1.2.3.4.", false},
        {"host:80", false},
        {"host/netcom_server?netcom=x", false},
        {"host#frag", false},
        {"user@host", false},
        {"evil.example/x?", false},
        {"[::1]", false},
        {"-lead.example", false},
        {"trail-.example", false},
        {"a..b", false},
        {"host ", false},
        {"ho st", false},
        {"h\xc3\xb4st.example", false},
    };
    for (const auto &c : cases)
      QTest::newRow(c.target[0] != '\0' ? c.target : "(empty)") << QString::fromUtf8(c.target) << c.usable;
    const QString longLabel(64, QLatin1Char('a'));
    QTest::newRow("label of 64") << longLabel + ".example" << false;
    QTest::newRow("label of 63") << longLabel.left(63) + ".example" << true;
    QString longName;
    while (longName.size() < 250) longName += QStringLiteral("abcdefghi.");
    QTest::newRow("name over 253") << longName + "comx" << false;
  }

  void targetsThatReachTheNetwork() {
    QFETCH(QString, target);
    QFETCH(bool, usable);
    QCOMPARE(netw_target_is_host(target), usable);
  }

  void reportEntries() {
    QCOMPARE(NetcomClient::checkEntry(TCP_OK, false), (QVariantList{"TCP_OK", "HTTP_KO"}));
    QCOMPARE(NetcomClient::checkEntry(TCP_KO_CONNECT, true), (QVariantList{"TCP_KO_CONNECT", "HTTP_OK"}));
    QCOMPARE(NetcomClient::checkEntry(TCP_KO_READ, false), (QVariantList{"TCP_KO_READ", "HTTP_KO"}));
    QCOMPARE(NetcomClient::checkEntry(TCP_KO_WRITE, false), (QVariantList{"TCP_KO_WRITE", "HTTP_KO"}));
    QCOMPARE(NetcomClient::checkEntry(TCP_KO_INTERNAL, false), (QVariantList{"TCP_KO_INTERNAL", "HTTP_KO"}));
    netcom_ip_config_t config{};
    const uint32_t address = ip("192.168.1.20"), mask = ip("255.255.255.0"), dns = ip("9.9.9.9");
    std::memcpy(config.address, &address, 4);
    std::memcpy(config.netmask, &mask, 4);
    std::memcpy(config.dns1, &dns, 4);
    QCOMPARE(NetcomClient::localIpEntry(config),
             (QVariantList{"192.168.1.20", "255.255.255.0", "0.0.0.0", "9.9.9.9", "0.0.0.0"}));
  }

  void connectivityCheck_data() {
    connectivityColumns();
    const QStringList none;
    const QStringList first{"/netcom_server"};
    const QStringList both{"/netcom_server", "/netcom_server?netcom=BQAAAA=="};
    QTest::newRow("header-only hello") << GreetingTcpServer << bytes({0x03, 0, 0, 0}) << NoHttpServer << 0
                                       << QByteArray() << int(TCP_OK) << false << helloAnswer << none
                                       << QVariantList{"TCP_OK", "HTTP_KO"};
    QTest::newRow("hello longer than a record buffer")
        << GreetingTcpServer << bytes({0x03, 0x00, 0xf0, 0x03}) + QByteArray(1100, '\x01') << NoHttpServer << 0
        << QByteArray() << int(TCP_OK) << false << helloAnswer << none << QVariantList{"TCP_OK", "HTTP_KO"};
    QTest::newRow("first piece of the hello too short")
        << GreetingTcpServer << bytes({0x03, 0x00, 0x14}) << NoHttpServer << 0 << QByteArray() << int(TCP_KO_READ)
        << false << QByteArray() << none << QVariantList{"TCP_KO_READ", "HTTP_KO"};
    QTest::newRow("nothing listens") << NoTcpServer << QByteArray() << NoHttpServer << 0 << QByteArray()
                                     << int(TCP_KO_CONNECT) << false << QByteArray() << none
                                     << QVariantList{"TCP_KO_CONNECT", "HTTP_KO"};
  }

  void connectivityCheck() { connectivityCheckRow(nextAddress); }

  void checksRepeatWithAndWithoutALog() {
    const std::string address = loopbackAddress(nextAddress++);
    NetwFixtureFiles files;
    files.install(laptopRoute(), nullptr, laptopResolv, laptopIfaces());
    LogManager log(QStringLiteral("TavenorWizard"), 28000);
    NetcomClient client;
    client.setWaitLimit(300);
    QSignalSpy done(&client, &NetcomClient::connectivityCheckComplete);
    {
      ScriptedTcpServer server(address, hello());
      client.checkConnectivity(QString::fromStdString(address), &log);
      QVERIFY(waitForSignals(done, 1, 10000));
      QCOMPARE(server.received(), helloAnswer);
    }
    QCOMPARE(int(done.takeFirst().at(0).value<tcp_status_t>()), int(TCP_OK));
    const QVariantList afterFirst = log.events();
    QCOMPARE(loggedKeys(log),
             (QStringList{"TavenorWizard", "InstallerVersion", "NetcomConnectivityCheck", "LocalIpInfo"}));
    QCOMPARE(logged(log, QStringLiteral("NetcomConnectivityCheck")),
             (QVariantList{QVariant(QVariantList{"TCP_OK", "HTTP_KO"})}));
    QCOMPARE(logged(log, QStringLiteral("LocalIpInfo")), (QVariantList{QVariant(laptopIpInfo)}));

    // The same client runs the next check from a clean state, now without a log,
    // and with a computer whose configuration cannot be read.
    files.install(nullptr, nullptr, nullptr, {});
    client.checkConnectivity(QString::fromStdString(address));
    QVERIFY(waitForSignals(done, 1, 10000));
    // The check's thread has ended and its end has been handled here: a second
    // report of the same check would have come by then.
    QVERIFY(QTest::qWaitFor([&] { return client.isFinished(); }, 10000));
    bool delivered = false;
    QMetaObject::invokeMethod(
        &client, [&] { delivered = true; }, Qt::QueuedConnection);
    QVERIFY(QTest::qWaitFor([&] { return delivered; }, 10000));
    QCOMPARE(done.size(), 1);
    QCOMPARE(int(done.at(0).at(0).value<tcp_status_t>()), int(TCP_KO_CONNECT));
    QCOMPARE(done.at(0).at(1).toBool(), false);
    QCOMPARE(log.events(), afterFirst);

    // Logged again, an unread configuration shows as zero addresses.
    client.checkConnectivity(QString::fromStdString(address), &log);
    QVERIFY(waitForSignals(done, 2, 10000));
    QCOMPARE(logged(log, QStringLiteral("NetcomConnectivityCheck")).last(),
             QVariant(QVariantList{"TCP_KO_CONNECT", "HTTP_KO"}));
    QCOMPARE(logged(log, QStringLiteral("LocalIpInfo")).last(),
             QVariant(QVariantList{"0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0"}));
  }

  // A check asked for while another one still runs (a page entered again) waits
  // for it: each check reaches its own server and gets its own report.
  void checkAskedWhileOneRunsGetsItsOwnReport() {
    const std::string slow = loopbackAddress(nextAddress++);
    const std::string quick = loopbackAddress(nextAddress++);
    NetwFixtureFiles files;
    files.install(laptopRoute(), nullptr, laptopResolv, laptopIfaces());
    LogManager log(QStringLiteral("TavenorWizard"), 28000);
    ScriptedTcpServer silent(slow, QByteArray());
    ScriptedTcpServer greeting(quick, hello());
    QVERIFY(silent.listening() && greeting.listening());
    NetcomClient client;
    client.setWaitLimit(300);
    QSignalSpy done(&client, &NetcomClient::connectivityCheckComplete);
    client.checkConnectivity(QString::fromStdString(slow), &log);
    client.checkConnectivity(QString::fromStdString(quick), &log);
    QVERIFY(waitForSignals(done, 2, 15000));
    QCOMPARE(int(done.at(0).at(0).value<tcp_status_t>()), int(TCP_KO_READ));
    QCOMPARE(int(done.at(1).at(0).value<tcp_status_t>()), int(TCP_OK));
    QCOMPARE(greeting.received(), helloAnswer);
    QCOMPARE(
        logged(log, QStringLiteral("NetcomConnectivityCheck")),
        (QVariantList{QVariant(QVariantList{"TCP_KO_READ", "HTTP_KO"}), QVariant(QVariantList{"TCP_OK", "HTTP_KO"})}));
  }
};

// The checks that need an HTTP entry on port 80. main() runs them only where
// that port can be bound and otherwise exits with the skip code, so that CTest
// reports them skipped instead of passed.
class NetcomClientHttpTest : public QObject {
  Q_OBJECT

  int nextAddress = 1;

 private slots:
  void initTestCase() {
    for (const char *name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) qunsetenv(name);
  }

  void connectivityCheckOverHttp_data() {
    connectivityColumns();
    const QStringList none;
    const QStringList first{"/netcom_server"};
    const QStringList both{"/netcom_server", "/netcom_server?netcom=BQAAAA=="};
    QTest::newRow("hello answered, HTTP not tried")
        << GreetingTcpServer << hello() << HttpServer << 200 << hello() << int(TCP_OK) << false << helloAnswer << none
        << QVariantList{"TCP_OK", "HTTP_KO"};
    QTest::newRow("other record first") << GreetingTcpServer << bytes({0x04, 0x00, 0x00, 0x00}) << HttpServer << 200
                                        << bytes({0x04, 0x00, 0x00, 0x00}) << int(TCP_KO_READ) << false << QByteArray()
                                        << first << QVariantList{"TCP_KO_READ", "HTTP_KO"};
    QTest::newRow("silent server, hello over HTTP")
        << SilentTcpServer << QByteArray() << HttpServer << 200 << hello() << int(TCP_KO_READ) << true << QByteArray()
        << both << QVariantList{"TCP_KO_READ", "HTTP_OK"};
    QTest::newRow("closed port, hello over HTTP")
        << NoTcpServer << QByteArray() << HttpServer << 200 << hello() << int(TCP_KO_CONNECT) << true << QByteArray()
        << both << QVariantList{"TCP_KO_CONNECT", "HTTP_OK"};
    QTest::newRow("closed port, header-only hello over HTTP")
        << NoTcpServer << QByteArray() << HttpServer << 200 << bytes({0x03, 0, 0, 0}) << int(TCP_KO_CONNECT) << true
        << QByteArray() << both << QVariantList{"TCP_KO_CONNECT", "HTTP_OK"};
    QTest::newRow("closed port, HTTP body too short")
        << NoTcpServer << QByteArray() << HttpServer << 200 << bytes({0x03, 0, 0}) << int(TCP_KO_CONNECT) << false
        << QByteArray() << first << QVariantList{"TCP_KO_CONNECT", "HTTP_KO"};
    QTest::newRow("closed port, HTTP error with a hello body")
        << NoTcpServer << QByteArray() << HttpServer << 404 << hello() << int(TCP_KO_CONNECT) << false << QByteArray()
        << first << QVariantList{"TCP_KO_CONNECT", "HTTP_KO"};
  }

  void connectivityCheckOverHttp() { connectivityCheckRow(nextAddress); }

  // Only the first record buffer of the body is looked at: a large body sent as
  // fast as the connection takes it still gives its hello, and leaves no copy of
  // itself in memory on the way.
  void largeBodyIsNotKept() {
    const std::string address = loopbackAddress(nextAddress++);
    const qint64 bodyBytes = qint64(64) * 1024 * 1024;
    PacedHttpServer http(address, hello(), bodyBytes, 0, QByteArray(), 0);
    QVERIFY(http.listening());
    NetcomClient client;
    QSignalSpy done(&client, &NetcomClient::connectivityCheckComplete);
    const qint64 before = residentBytes();
    qint64 most = before;
    // Sampled from the event loop that takes the body, which runs at its own pace.
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&most] { most = std::max(most, residentBytes()); });
    sample.start(5);
    client.checkConnectivity(QString::fromStdString(address));
    QVERIFY(done.wait(30000));
    QCOMPARE(done.size(), 1);
    QCOMPARE(int(done.at(0).at(0).value<tcp_status_t>()), int(TCP_KO_CONNECT));
    QCOMPARE(done.at(0).at(1).toBool(), true);
    QCOMPARE(http.seen()[0].cutAtMs, qint64(-1));
    // A sanitizer's allocator keeps what is freed for a while: there the
    // figure says nothing.
    if (!sanitized) QVERIFY2(most - before < bodyBytes / 4, qPrintable(QString::number(most - before)));
  }

  // A server known by its name (one the system resolves without any name
  // server) is asked at the address found, and told the name it was asked by.
  void namedServerIsAskedByItsName() {
    ScriptedHttpServer httpServer("127.0.0.1", 200, hello());
    if (!httpServer.listening()) {
      // QSKIP with only a message trips clang's -Wpedantic: call the function it wraps.
      QTest::qSkip("port 80 of 127.0.0.1 is taken here", __FILE__, __LINE__);
      return;
    }
    NetcomClient client;
    client.setWaitLimit(300);
    QSignalSpy done(&client, &NetcomClient::connectivityCheckComplete);
    client.checkConnectivity(QStringLiteral("localhost"));
    QVERIFY(waitForSignals(done, 1, 10000));
    QCOMPARE(done.at(0).at(1).toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(int(httpServer.targets().size()), 2, 5000);
    QCOMPARE(httpServer.targets(), (std::vector<std::string>{"/netcom_server", "/netcom_server?netcom=BQAAAA=="}));
    QCOMPARE(httpServer.hosts(), (std::vector<std::string>{"localhost", "localhost"}));
  }

  void targetFromTheDeviceNeverShapesARequest_data() {
    QTest::addColumn<QString>("suffix");
    QTest::newRow("port") << ":80";
    QTest::newRow("path and query") << "/netcom_server?netcom=x#";
    QTest::newRow("credentials") << "@127.0.0.1";
    QTest::newRow("empty") << QString();
  }

  void targetFromTheDeviceNeverShapesARequest() {
    QFETCH(QString, suffix);
    const std::string address = loopbackAddress(nextAddress++);
    ScriptedHttpServer httpServer(address, 200, hello());
    QVERIFY(httpServer.listening());
    NetcomClient client;
    client.setWaitLimit(300);
    QSignalSpy done(&client, &NetcomClient::connectivityCheckComplete);
    const QString target = suffix.isEmpty() ? QString() : QString::fromStdString(address) + suffix;
    client.checkConnectivity(target);
    QVERIFY(waitForSignals(done, 1, 10000));
    QCOMPARE(int(done.at(0).at(0).value<tcp_status_t>()), int(TCP_KO_CONNECT));
    QCOMPARE(done.at(0).at(1).toBool(), false);
    QTest::qWait(50);
    QVERIFY(httpServer.targets().empty());
  }
};

// The checks at the program's own bound on each wait, against servers that pace
// their answers; each runs as a CTest entry of its own (a function argument).
class NetcomClientPacedTest : public QObject {
  Q_OBJECT

  int nextAddress = 1;

  static qint64 boundMs() { return NetcomClient::WAIT_LIMIT_MS; }

 private slots:
  void initTestCase() {
    for (const char *name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) qunsetenv(name);
  }

  // A server that answers at once and then sends a byte a second keeps renewing
  // any timer that waits for the next byte: the check still ends at its bound,
  // on both sides, with the failures of a server that did not answer.
  void tricklingServerEndsAtTheBound() {
    const std::string address = loopbackAddress(nextAddress++);
    ScriptedTcpServer tcp(address, hello(), 1000);
    PacedHttpServer http(address, hello(), 1000000, 1000, QByteArray(), 0);
    QVERIFY(tcp.listening() && http.listening());
    NetcomClient client;
    QSignalSpy done(&client, &NetcomClient::connectivityCheckComplete);
    QElapsedTimer took;
    took.start();
    client.checkConnectivity(QString::fromStdString(address));
    QVERIFY(waitForSignals(done, 1, int(boundMs()) + 5000));
    // The first byte over TCP is not a hello; the HTTP request is cut at its
    // bound, not the moment the first bytes came.
    QVERIFY2(took.elapsed() >= boundMs() - 500, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(int(done.at(0).at(0).value<tcp_status_t>()), int(TCP_KO_READ));
    QCOMPARE(done.at(0).at(1).toBool(), false);
    QTRY_COMPARE_WITH_TIMEOUT(http.target(0), std::string("/netcom_server"), 3000);
    const std::vector<PacedHttpServer::Seen> seen = http.seen();
    QCOMPARE(int(seen.size()), 1);
    QTRY_VERIFY_WITH_TIMEOUT(http.seen()[0].cutAtMs >= 0, 3000);
    const qint64 httpTook = http.seen()[0].cutAtMs - seen[0].acceptedAtMs;
    QVERIFY2(httpTook >= boundMs() - 500 && httpTook <= boundMs() + 3000, qPrintable(QString::number(httpTook)));
  }

  // An honest server whose hello takes most of the bound still gets its answer;
  // the answer's own request, which nobody awaits, is cut at its bound too.
  void answerJustInsideTheBoundIsTaken() {
    const std::string address = loopbackAddress(nextAddress++);
    // 24 bytes, 23 pauses: the hello is complete about 8 s after the request.
    const int pauseMs = int(boundMs() * 8 / 10 / 23);
    PacedHttpServer http(address, hello(), hello().size(), pauseMs, QByteArray(), 1000000);
    QVERIFY(http.listening());
    NetcomClient client;
    QSignalSpy done(&client, &NetcomClient::connectivityCheckComplete);
    client.checkConnectivity(QString::fromStdString(address));
    QVERIFY(waitForSignals(done, 1, int(boundMs()) + 5000));
    QCOMPARE(int(done.at(0).at(0).value<tcp_status_t>()), int(TCP_KO_CONNECT));
    QCOMPARE(done.at(0).at(1).toBool(), true);
    // Each entry is recorded at its connection and gets its target only once
    // the request line is read: wait for the target itself.
    QTRY_COMPARE_WITH_TIMEOUT(http.target(1), std::string("/netcom_server?netcom=BQAAAA=="), 3000);
    const std::vector<PacedHttpServer::Seen> first = http.seen();
    QCOMPARE(int(first.size()), 2);
    QCOMPARE(first[0].cutAtMs, qint64(-1));
    QTRY_VERIFY_WITH_TIMEOUT(http.seen()[1].cutAtMs >= 0, int(boundMs()) + 5000);
    const qint64 ackTook = http.seen()[1].cutAtMs - first[1].acceptedAtMs;
    QVERIFY2(ackTook >= boundMs() - 500 && ackTook <= boundMs() + 3000, qPrintable(QString::number(ackTook)));
  }
};

// The exit code that CTest takes for a skipped test (SKIP_RETURN_CODE).
enum { kSkipped = 77 };

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QTEST_SET_MAIN_SOURCE_PATH
  std::vector<char *> args(argv, argv + argc);
  const auto http =
      std::find_if(args.begin(), args.end(), [](const char *a) { return std::strcmp(a, "--needs-port-80") == 0; });
  if (http == args.end()) {
    NetcomClientTest test;
    return QTest::qExec(&test, argc, argv);
  }
  args.erase(http);
  if (!port80Bindable()) {
    std::printf("SKIP: port 80 cannot be bound here; the checks over HTTP did not run\n");
    return kSkipped;
  }
  const auto paced =
      std::find_if(args.begin(), args.end(), [](const char *a) { return std::strcmp(a, "--paced") == 0; });
  if (paced != args.end()) {
    args.erase(paced);
    NetcomClientPacedTest test;
    return QTest::qExec(&test, int(args.size()), args.data());
  }
  NetcomClientHttpTest test;
  return QTest::qExec(&test, int(args.size()), args.data());
}

#include "netcom_client_test.moc"
