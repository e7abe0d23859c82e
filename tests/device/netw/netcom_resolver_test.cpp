// The connectivity check against a device's server that never answers: its
// name unanswered by the system's resolver, its address silent to a connection,
// or the server taking the connection or the request and saying nothing. Neither
// the check nor the client's deletion may wait for it past the check's own
// bounds. The test runs in network and mount namespaces of its own, where the
// resolver asks a name server on the namespace's loopback that takes the question
// and never answers, and one address's packets go nowhere; nothing leaves the
// namespace.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <memory>

#include "NetcomClient.h"
#include "SilentNameServers.h"
#include "netcom_servers.h"
#include "signal_wait.h"

namespace {

// The resolver's own wait for its one name server: longer than the check's wait,
// so that only the check's own bound can end the look-up in time.
const char resolverOptions[] = "timeout:15 attempts:1";

// Routed into the namespace's void: no packet to it is ever answered.
const char voidAddress[] = "198.51.100.7";
// The namespace's loopback address for servers that take a connection and say
// nothing (the name servers are on the first ones).
const char silentAddress[] = "127.0.0.20";

enum SilentServer { NoServer, SilentTcpServer, SilentHttpEntry };

}  // namespace

Q_DECLARE_METATYPE(SilentServer)

namespace {

// At silentAddress, on the device server's port or the HTTP port; none for NoServer.
std::unique_ptr<ScriptedTcpServer> silentServer(SilentServer server) {
  if (server == NoServer) return nullptr;
  return std::make_unique<ScriptedTcpServer>(silentAddress, QByteArray(), 0,
                                             server == SilentTcpServer ? NetcomClient::NETCOM_SERVER_PORT : 80);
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

  // A silent peer holds each step for its whole wait, no less and no more: the
  // waits can be cut short for the client's deletion only. (A shortened wait, as
  // the point is its length, not the device's figure.)
  void silentPeerHoldsEachStepForItsWait_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<SilentServer>("server");
    QTest::addColumn<int>("tcpWaits");
    QTest::addColumn<int>("checkWaits");
    QTest::addColumn<int>("tcpStatus");
    const QString silent = QString::fromLatin1(silentAddress);
    // The HTTP request goes unanswered as well.
    QTest::newRow("no SYN-ACK") << QString::fromLatin1(voidAddress) << NoServer << 1 << 2 << int(TCP_KO_CONNECT);
    // Nothing on the HTTP port: that step ends at once.
    QTest::newRow("connection taken, nothing said") << silent << SilentTcpServer << 1 << 1 << int(TCP_KO_READ);
    QTest::newRow("HTTP request taken, nothing said") << silent << SilentHttpEntry << 0 << 1 << int(TCP_KO_CONNECT);
  }
  void silentPeerHoldsEachStepForItsWait() {
    QFETCH(QString, target);
    QFETCH(SilentServer, server);
    QFETCH(int, tcpWaits);
    QFETCH(int, checkWaits);
    QFETCH(int, tcpStatus);
    const std::unique_ptr<ScriptedTcpServer> silent = silentServer(server);
    if (silent) QVERIFY(silent->listening());
    const qint64 limitMs = 1500, slackMs = 2000;
    NetcomClient client;
    client.setWaitLimit(int(limitMs));
    QSignalSpy done(&client, &NetcomClient::connectivityCheckComplete);
    QElapsedTimer took;
    took.start();
    client.checkConnectivity(target);
    QVERIFY(QTest::qWaitFor([&] { return client.isFinished(); }, int(limitMs + slackMs)));
    const qint64 tcpTook = took.elapsed();
    QVERIFY2(tcpTook >= tcpWaits * limitMs - 100 && tcpTook <= tcpWaits * limitMs + slackMs,
             qPrintable(QString::number(tcpTook)));
    QVERIFY(waitForSignals(done, 1, int(2 * limitMs + slackMs)));
    const qint64 checkTook = took.elapsed();
    QVERIFY2(checkTook >= checkWaits * limitMs - 100 && checkTook <= checkWaits * limitMs + slackMs,
             qPrintable(QString::number(checkTook)));
    QCOMPARE(int(done.at(0).at(0).value<tcp_status_t>()), tcpStatus);
    QCOMPARE(done.at(0).at(1).toBool(), false);
  }

  // A client deleted in the middle of a step leaves at once, whatever the step
  // is waiting for: a look-up goes on by itself and tells nobody, a connection
  // attempt or a connection is dropped, and a pending HTTP request is cut.
  void deletionMidStepDoesNotWait_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<SilentServer>("server");
    QTest::addColumn<int>("waitLimitMs");
    QTest::addColumn<int>("deleteAfterMs");
    QTest::addColumn<bool>("tcpStep");
    const QString name = QStringLiteral("server.rozir.example");
    const int bound = NetcomClient::WAIT_LIMIT_MS;
    QTest::newRow("look-up, TCP step") << name << NoServer << bound << 300 << true;
    // The TCP step's wait shortened, so that the HTTP step's look-up is under way.
    QTest::newRow("look-up, HTTP step") << name << NoServer << 2000 << 3000 << false;
    QTest::newRow("no SYN-ACK") << QString::fromLatin1(voidAddress) << NoServer << bound << 300 << true;
    QTest::newRow("connection taken, nothing said")
        << QString::fromLatin1(silentAddress) << SilentTcpServer << bound << 300 << true;
    // Nothing on the device server's port: the HTTP step follows at once.
    QTest::newRow("HTTP request taken, nothing said")
        << QString::fromLatin1(silentAddress) << SilentHttpEntry << bound << 300 << false;
  }
  void deletionMidStepDoesNotWait() {
    QFETCH(QString, target);
    QFETCH(SilentServer, server);
    QFETCH(int, waitLimitMs);
    QFETCH(int, deleteAfterMs);
    QFETCH(bool, tcpStep);
    const std::unique_ptr<ScriptedTcpServer> silent = silentServer(server);
    if (silent) QVERIFY(silent->listening());
    auto client = std::make_unique<NetcomClient>();
    client->setWaitLimit(waitLimitMs);
    QSignalSpy done(client.get(), &NetcomClient::connectivityCheckComplete);
    client->checkConnectivity(target);
    QTest::qWait(deleteAfterMs);
    QCOMPARE(client->isRunning(), tcpStep);
    QCOMPARE(done.count(), 0);
    QElapsedTimer took;
    took.start();
    client.reset();
    // What is left to do there (reading the computer's configuration) takes
    // milliseconds; the wait under way would hold it for seconds.
    QVERIFY2(took.elapsed() < 1000, qPrintable(QString::number(took.elapsed())));
    // A notice of the look-up's end, were it still to come, would find no client.
    QTest::qWait(100);
  }
};

int main(int argc, char **argv) {
  if (!enterSilentNameServers(1, resolverOptions) || !routeIntoTheVoid(voidAddress)) {
    std::printf("SKIP: no namespaces of its own here; the look-up check did not run\n");
    return kSkippedExitCode;
  }
  QCoreApplication app(argc, argv);
  NetcomResolverTest test;
  // The look-ups still under way hold nothing: the program ends at once.
  return QTest::qExec(&test, argc, argv);
}

#include "netcom_resolver_test.moc"
