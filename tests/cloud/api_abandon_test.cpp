// Abandoning an account association under way: no later step goes out, no
// result is reported, and other calls are not disturbed.
#include <QtTest>

#include "ApiManager.h"
#include "CloudTestSupport.h"

using testcloud::Reply;
using namespace cloudtest;

namespace {

const QByteArray mac = "7a:3c:91:0a:0b:ff";
const QByteArray secret = "s3cret";

Reply delayed(Reply r, int ms) {
  r.delayMs = ms;
  return r;
}

}  // namespace

class ApiAbandonTest : public CloudTestCase {
  Q_OBJECT

 private slots:
  // The chain is abandoned while each of its three requests is in flight.
  void abandonStopsTheChain_data() {
    QTest::addColumn<QString>("pendingPath");
    QTest::addColumn<int>("expectedRequests");  // of the chain, all paths
    QTest::newRow("user token") << "/oauth2/token" << 1;
    QTest::newRow("device token") << "/oauth2device/token" << 2;
    QTest::newRow("association") << "/api/associatedevice" << 3;
  }

  void abandonStopsTheChain() {
    QFETCH(QString, pendingPath);
    QFETCH(int, expectedRequests);
    const std::string path = pendingPath.toStdString();
    cloud.setReply(path,
                   delayed(path == "/oauth2/token"         ? Reply::json(R"({"access_token":"usr","expires_in":60})")
                           : path == "/oauth2device/token" ? Reply::json(R"({"access_token":"dev","expires_in":60})")
                                                           : Reply::ok(),
                           1500));

    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    api.associateDevice(QStringLiteral("a@b.invalid"), QStringLiteral("pw"), mac, secret);
    QTRY_COMPARE_WITH_TIMEOUT(cloud.requestsTo(path).size(), size_t(1), 10000);
    api.abandonAssociateDevice();
    settle(2200);  // well past the delayed answer

    QCOMPARE(done.count(), 0);
    QCOMPARE(int(cloud.requests().size()), expectedRequests);
    QCOMPARE(cloud.requestsTo("/api/associatedevice").size(), size_t(path == "/api/associatedevice"));

    // The next call is reported once, with its own answer.
    cloud.clearScript();
    api.ping();
    QVERIFY(waitFor(done));
    settle(100);
    QCOMPARE(done.count(), 1);
    QVERIFY(done.first().at(0).toBool());

    // And a new association runs the whole chain again.
    done.clear();
    api.associateDevice(QStringLiteral("a@b.invalid"), QStringLiteral("pw"), mac, secret);
    QVERIFY(waitFor(done));
    QVERIFY(done.first().at(0).toBool());
    QCOMPARE(cloud.requestsTo("/api/associatedevice").size(), size_t(path == "/api/associatedevice") + 1);
  }

  // The window drops every connection of the client when the device is lost
  // and the next page starts its own call; abandoning the old chain then must
  // leave that call alone.
  void abandonAfterAWiderDisconnectionSparesTheNextCall() {
    cloud.setReply("/oauth2/token", delayed(Reply::json(R"({"access_token":"usr","expires_in":60})"), 300));
    // Answered after the old token reply would have been.
    cloud.setReply("/mgt/ping", delayed(Reply::ok(), 900));

    ApiManager api;
    api.associateDevice(QStringLiteral("a@b.invalid"), QStringLiteral("pw"), mac, secret);
    QTRY_COMPARE_WITH_TIMEOUT(cloud.requestsTo("/oauth2/token").size(), size_t(1), 10000);
    QObject::disconnect(&api, nullptr, nullptr, nullptr);

    QSignalSpy done(&api, &ApiManager::completed);
    api.ping();
    api.abandonAssociateDevice();
    QVERIFY(waitFor(done));
    settle(300);
    QCOMPARE(done.count(), 1);
    QVERIFY(done.first().at(0).toBool());
    QCOMPARE(cloud.requestsTo("/oauth2device/token").size(), size_t(0));
  }

  void abandonWithoutAChainDoesNothing() {
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    api.abandonAssociateDevice();
    api.ping();
    api.abandonAssociateDevice();  // a ping is not the chain
    QVERIFY(waitFor(done));
    QVERIFY(done.first().at(0).toBool());
  }
};

QTEST_GUILESS_MAIN(ApiAbandonTest)
#include "api_abandon_test.moc"
