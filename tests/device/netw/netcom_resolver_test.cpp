// The connectivity check against a device's server whose name the system's
// resolver cannot answer: the look-up must not hold the check past its wait.
// The test runs in network and mount namespaces of its own, where the resolver
// asks a name server on the namespace's loopback that takes the question and
// never answers; nothing leaves the namespace.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <memory>

#include "NetcomClient.h"
#include "SilentNameServers.h"
#include "signal_wait.h"

namespace {

// The resolver's own wait for its one name server: longer than the check's wait,
// so that only the check's own bound can end the look-up in time.
const char resolverOptions[] = "timeout:15 attempts:1";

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

  // A client deleted while a look-up is under way (the TCP step's, on its thread,
  // or the HTTP step's, on the client's) leaves at once: the look-up goes on by
  // itself and tells nobody.
  void deletionDuringTheLookUpDoesNotWait_data() {
    QTest::addColumn<int>("waitLimitMs");
    QTest::addColumn<int>("deleteAfterMs");
    QTest::addColumn<bool>("tcpStep");
    QTest::newRow("TCP step") << int(NetcomClient::WAIT_LIMIT_MS) << 300 << true;
    // The TCP step's wait shortened, so that the HTTP step's look-up is under way.
    QTest::newRow("HTTP step") << 2000 << 3000 << false;
  }
  void deletionDuringTheLookUpDoesNotWait() {
    QFETCH(int, waitLimitMs);
    QFETCH(int, deleteAfterMs);
    QFETCH(bool, tcpStep);
    auto client = std::make_unique<NetcomClient>();
    client->setWaitLimit(waitLimitMs);
    QSignalSpy done(client.get(), &NetcomClient::connectivityCheckComplete);
    client->checkConnectivity(QStringLiteral("server.rozir.example"));
    QTest::qWait(deleteAfterMs);
    QCOMPARE(client->isRunning(), tcpStep);
    QCOMPARE(done.count(), 0);
    QElapsedTimer took;
    took.start();
    client.reset();
    // What is left to do there (reading the computer's configuration) takes
    // milliseconds; the look-up would hold it for seconds.
    QVERIFY2(took.elapsed() < 1000, qPrintable(QString::number(took.elapsed())));
    // A notice of the look-up's end, were it still to come, would find no client.
    QTest::qWait(100);
  }
};

int main(int argc, char **argv) {
  if (!enterSilentNameServers(1, resolverOptions)) {
    std::printf("SKIP: no namespaces of its own here; the look-up check did not run\n");
    return kSkippedExitCode;
  }
  QCoreApplication app(argc, argv);
  NetcomResolverTest test;
  // The look-ups still under way hold nothing: the program ends at once.
  return QTest::qExec(&test, argc, argv);
}

#include "netcom_resolver_test.moc"
