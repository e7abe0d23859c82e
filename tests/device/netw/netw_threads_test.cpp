/*
 * Qt tests of when, where and how often the local network reader and the free-address finder
 * report. The reader's completed signal is awaited by polling a spy, and the fixture files
 * installed before each read decide the route, resolver and interface data it reads; with no route
 * data the read reports -1. Each finder test swaps the in-use probe for a lambda, so tests can
 * choose which addresses are taken and record each candidate and the thread that probed it.
 * Outside private ranges the finder answers before findFreeIp returns; otherwise the search runs
 * on the finder as a QThread, and the test joins it with wait() before reading what was recorded.
 */
#include <net/route.h>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <vector>

#include "IpFinder.h"
#include "LocalNetwManager.h"
#include "netw_fixture.h"
#include "signal_wait.h"

Q_DECLARE_METATYPE(uint32_t)

class NetwThreadsTest : public QObject {
  Q_OBJECT

 private slots:
  // Registering uint32_t lets QSignalSpy and queued connections carry ipfound's argument.
  void initTestCase() { qRegisterMetaType<uint32_t>("uint32_t"); }

  void readerFillsRecordAndSignalsOnItsOwnThread() {
    NetwFixtureFiles files;
    files.install(laptopRoute(), nullptr, laptopResolv, laptopIfaces());
    LocalNetwManager reader;
    netcom_ip_config_t config{};
    QThread *signalThread = nullptr;
    connect(&reader, &LocalNetwManager::completed, this, [&] { signalThread = QThread::currentThread(); });
    QSignalSpy done(&reader, &LocalNetwManager::completed);
    reader.readLocalConfig(&config, false);
    QVERIFY(waitForSignals(done, 1, 5000));
    // The first argument of completed is 0 on success and -1 on failure.
    QCOMPARE(done.takeFirst().at(0).toInt(), 0);
    // The lambda receiver ran on the test thread, the thread the reader was created on.
    QCOMPARE(signalThread, QThread::currentThread());
    QCOMPARE(field(config.address), ip("192.168.1.20"));
    QCOMPARE(field(config.gateway), ip("192.168.1.1"));
    QCOMPARE(field(config.dns1), ip("192.168.1.1"));
    QCOMPARE(field(config.dns2), ip("9.9.9.9"));

    // Asked again, it reports once more, and only once.
    files.install(nullptr, nullptr, laptopResolv, laptopIfaces());
    reader.readLocalConfig(&config, false);
    QVERIFY(waitForSignals(done, 1, 5000));
    // A pause after the first report gives a duplicate emission time to reach the spy, so the
    // count of one below is meaningful.
    QTest::qWait(50);
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.takeFirst().at(0).toInt(), -1);
  }

  void publicDnsOverridesEvenAFailedRead() {
    NetwFixtureFiles files;
    files.install(nullptr, nullptr, laptopResolv, laptopIfaces());
    LocalNetwManager reader;
    netcom_ip_config_t config;
    // Filling the record with 0x11 bytes shows which fields a failed read leaves untouched:
    // address and gateway stay 0x11111111 while the public DNS pair is still written.
    std::memset(&config, 0x11, sizeof config);
    QSignalSpy done(&reader, &LocalNetwManager::completed);
    reader.readLocalConfig(&config, true);
    QVERIFY(waitForSignals(done, 1, 5000));
    QCOMPARE(done.takeFirst().at(0).toInt(), -1);
    QCOMPARE(field(config.dns1), ip("8.8.8.8"));
    QCOMPARE(field(config.dns2), ip("8.8.4.4"));
    QCOMPARE(field(config.address), 0x11111111u);
    QCOMPARE(field(config.gateway), 0x11111111u);

    files.install(laptopRoute(), nullptr, laptopResolv, laptopIfaces());
    reader.readLocalConfig(&config, true);
    QVERIFY(waitForSignals(done, 1, 5000));
    QCOMPARE(done.takeFirst().at(0).toInt(), 0);
    QCOMPARE(field(config.address), ip("192.168.1.20"));
    QCOMPARE(field(config.dns1), ip("8.8.8.8"));
    QCOMPARE(field(config.dns2), ip("8.8.4.4"));
  }

  void readerWithoutRecordReportsFailure() {
    LocalNetwManager reader;
    QSignalSpy done(&reader, &LocalNetwManager::completed);
    reader.readLocalConfig(nullptr, true);
    QVERIFY(waitForSignals(done, 1, 5000));
    QCOMPARE(done.takeFirst().at(0).toInt(), -1);
  }

  void finderAnswersAtOnceOutsidePrivateNetworks_data() {
    QTest::addColumn<QString>("own");
    QTest::newRow("public") << "8.8.8.8";
    QTest::newRow("172.32 is not private") << "172.32.0.5";
    QTest::newRow("no address") << "0.0.0.0";
  }

  void finderAnswersAtOnceOutsidePrivateNetworks() {
    QFETCH(QString, own);
    IpFinder finder;
    bool probed = false;
    finder.setInUseProbe([&](const uint32_t *, const uint32_t *) {
      probed = true;
      return -1;
    });
    QSignalSpy found(&finder, &IpFinder::ipfound);
    finder.findFreeIp(ip(own.toLatin1().constData()), ip("255.255.255.0"));
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.at(0).at(0).value<uint32_t>(), 0u);
    QVERIFY(!finder.isRunning());
    QVERIFY(!finder.isFinished());
    QVERIFY(!probed);
  }

  void finderSearchesOnItsThread_data() {
    QTest::addColumn<QString>("own");
    QTest::addColumn<QString>("netmask");
    QTest::addColumn<QStringList>("inUse");
    QTest::addColumn<QString>("expected");
    // With .254 taken, the search has no usable address left in the /24, so it reports 0.0.0.0.
    QTest::newRow("next address past the end of the subnet")
        << "192.168.1.253"
        << "255.255.255.0" << QStringList{"192.168.1.254"} << "0.0.0.0";
    QTest::newRow("third octet grows in a /8") << "10.0.0.254"
                                               << "255.0.0.0" << QStringList{"10.0.1.0"} << "10.0.2.0";
    QTest::newRow("first free neighbour") << "172.20.3.4"
                                          << "255.255.0.0" << QStringList{} << "172.20.3.5";
  }

  void finderSearchesOnItsThread() {
    QFETCH(QString, own);
    QFETCH(QString, netmask);
    QFETCH(QStringList, inUse);
    QFETCH(QString, expected);
    IpFinder finder;
    QMutex lock;
    std::vector<QThread *> probeThreads;
    finder.setInUseProbe([&](const uint32_t *, const uint32_t *candidate) {
      QMutexLocker hold(&lock);
      probeThreads.push_back(QThread::currentThread());
      for (const QString &taken : inUse)
        if (ip(taken.toLatin1().constData()) == *candidate) return 0;
      return -1;
    });
    // The spy records on the finder's thread: read it only once that has ended.
    QSignalSpy found(&finder, &IpFinder::ipfound);
    finder.findFreeIp(ip(own.toLatin1().constData()), ip(netmask.toLatin1().constData()));
    // Joining the finder's thread orders every write to the spy and probeThreads before the reads
    // below.
    QVERIFY(finder.wait(5000));
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.at(0).at(0).value<uint32_t>(), ip(expected.toLatin1().constData()));
    QVERIFY(!probeThreads.empty());
    // Every probe ran inside the finder's own thread, never on the test thread.
    for (QThread *t : probeThreads) QCOMPARE(t, static_cast<QThread *>(&finder));
  }

  // A page may drop the finder from its result handler; a direct receiver keeps the
  // finder's thread inside run() a while after the result is out, so the delete
  // comes while it still runs.
  void finderMayBeDeletedByItsResultHandler() {
    auto *finder = new IpFinder;
    finder->setInUseProbe([](const uint32_t *, const uint32_t *) { return -1; });
    bool deleted = false;
    connect(
        finder, &IpFinder::ipfound, this,
        [&] {
          delete finder;
          deleted = true;
        },
        Qt::QueuedConnection);
    connect(
        finder, &IpFinder::ipfound, finder, [] { QThread::msleep(300); }, Qt::DirectConnection);
    finder->findFreeIp(ip("192.168.1.20"), ip("255.255.255.0"));
    QTRY_VERIFY_WITH_TIMEOUT(deleted, 5000);
  }

  void finderReportsNoAddressWhenProbingIsRefused() {
    IpFinder finder;
    QMutex lock;
    std::vector<uint32_t> probed;
    finder.setInUseProbe([&](const uint32_t *, const uint32_t *candidate) {
      QMutexLocker hold(&lock);
      probed.push_back(*candidate);
      // The first candidate, .21, is reported in use and the second, .22, is refused; the search
      // stops there with 0 instead of trying .23.
      return probed.size() == 1 ? static_cast<int>(NETW_IN_USE) : static_cast<int>(NETW_PROBE_REFUSED);
    });
    QSignalSpy found(&finder, &IpFinder::ipfound);
    finder.findFreeIp(ip("192.168.1.20"), ip("255.255.255.0"));
    QVERIFY(finder.wait(5000));
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.at(0).at(0).value<uint32_t>(), 0u);
    QCOMPARE(probed, (std::vector<uint32_t>{ip("192.168.1.21"), ip("192.168.1.22")}));
  }
};

// QTEST_GUILESS_MAIN supplies the QCoreApplication event loop that qWait and queued deliveries
// depend on.
QTEST_GUILESS_MAIN(NetwThreadsTest)
#include "netw_threads_test.moc"
