// Each request's answer goes to the call that sent it: calls that overlap keep
// their own results, and an abandoned call reports nothing, however late its
// answer comes.
#include <QtTest>

#include "ApiManager.h"
#include "CloudTestSupport.h"

using testcloud::Reply;
using namespace cloudtest;

namespace {

const QByteArray mac = "7a:3c:91:0a:0b:ff";
const QByteArray secret = "s3cret";
const std::string imagePath = "/fw/routing.bin";

Reply delayed(Reply r, int ms) {
  r.delayMs = ms;
  return r;
}

Reply deviceToken() { return Reply::json(R"({"access_token":"dev","expires_in":3600})"); }

}  // namespace

class ApiRoutingTest : public CloudTestCase {
  Q_OBJECT

 private slots:
  // The quit's upload runs while the firmware image is still on its way.
  void uploadBesideImageDownload() {
    const std::string image(20000, 'x');
    cloud.offerFirmware(imagePath, image);
    cloud.setReply(imagePath, delayed(Reply::text(image), 1500));

    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    QSignalSpy fw(&api, &ApiManager::fwDownloadCompleted);
    api.getFirmwareInfo(mac, secret, 1, 2);
    QTRY_COMPARE_WITH_TIMEOUT(cloud.requestsTo(imagePath).size(), size_t(1), 10000);
    api.storeStats(mac, secret, QVariant(QVariantList{QVariantMap{{"LogCommit", QString()}}}));

    QVERIFY(waitFor(done));
    QCOMPARE(fw.count(), 0);
    QVERIFY(done.first().at(0).toBool());
    QVERIFY(waitFor(fw));
    settle(200);
    QCOMPARE(done.count(), 1);
    QCOMPARE(fw.count(), 1);
    QVERIFY(fw.first().at(0).toBool());
    QCOMPARE(api.firmware(), QByteArray::fromStdString(image));
    QCOMPARE(cloud.requestsTo("/api/storestats").size(), size_t(1));
  }

  // A call waiting for its token does not take another call's answer, nor
  // that call its token.
  void pingBesideTokenWait() {
    cloud.setReply("/oauth2device/token", delayed(deviceToken(), 1000));
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    api.checkDeviceGrant(mac, secret);
    QTRY_COMPARE_WITH_TIMEOUT(cloud.requestsTo("/oauth2device/token").size(), size_t(1), 10000);
    api.ping();

    QVERIFY(waitFor(done, 2));
    settle(200);
    QCOMPARE(done.count(), 2);
    QVERIFY(done.at(0).at(0).toBool());
    QCOMPARE(done.at(0).at(1).toMap(), QVariantMap());  // the ping
    QVERIFY(done.at(1).at(0).toBool());
    QCOMPARE(done.at(1).at(1).toMap(), (QVariantMap{{"idFail", false}}));  // the grant
  }

  // A call abandoned at each kind of step in flight reports nothing and
  // sends nothing more; the next call is reported once, with its answer.
  void abandonedCallReportsNothing_data() {
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("pendingPath");
    QTest::addColumn<bool>("all");  // abandonCalls() rather than abandonCall()
    QTest::newRow("ping") << "ping"
                          << "/mgt/ping" << false;
    QTest::newRow("token of a device call") << "ipmatch"
                                            << "/oauth2device/token" << false;
    QTest::newRow("translation after the location") << "ipinfo"
                                                    << "/mgt/wificountrytranslation" << false;
    QTest::newRow("image download") << "firmware" << imagePath.c_str() << false;
    QTest::newRow("all calls, token") << "ipmatch"
                                      << "/oauth2device/token" << true;
    QTest::newRow("all calls, image") << "firmware" << imagePath.c_str() << true;
  }

  void abandonedCallReportsNothing() {
    QFETCH(QString, step);
    QFETCH(QString, pendingPath);
    QFETCH(bool, all);
    const std::string path = pendingPath.toStdString();
    cloud.offerFirmware(imagePath, "image");
    const Reply answer = path == "/oauth2device/token" ? deviceToken()
                         : path == imagePath           ? Reply::text("image")
                                                       : Reply::ok();
    // Only the first request on the path is slow.
    cloud.queueReply(path, delayed(answer, 1200));

    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    QSignalSpy fw(&api, &ApiManager::fwDownloadCompleted);
    if (step == "ping")
      api.ping();
    else if (step == "ipmatch")
      api.associateIfIpMatch(mac, secret);
    else if (step == "ipinfo")
      api.getIpInfo();
    else
      api.getFirmwareInfo(mac, secret, 1, 2);
    const ApiManager::CallId call = api.lastCall();
    QTRY_COMPARE_WITH_TIMEOUT(cloud.requestsTo(path).size(), size_t(1), 10000);
    const size_t sent = cloud.requests().size();

    api.abandonCall(call + 1);  // no such call: nothing happens
    if (all)
      api.abandonCalls();
    else
      api.abandonCall(call);
    settle(1700);  // well past the slow answer
    QCOMPARE(done.count(), 0);
    QCOMPARE(fw.count(), 0);
    QCOMPARE(cloud.requests().size(), sent);

    api.ping();
    QVERIFY(waitFor(done));
    settle(100);
    QCOMPARE(done.count(), 1);
    QVERIFY(done.first().at(0).toBool());
    api.abandonCall(call);  // long ended: nothing happens
  }

  // A call that is not the one abandoned keeps going.
  void abandoningOneCallSparesAnother() {
    cloud.setReply("/mgt/ping", delayed(Reply::ok(), 600));
    cloud.setReply("/mgt/getdevicetype", delayed(Reply::ok(R"({"type":"NAModule"})"), 300));
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    api.ping();
    const ApiManager::CallId ping = api.lastCall();
    api.getDeviceType("70:ee:50:00:00:01");
    QVERIFY(api.lastCall() != ping);
    api.abandonCall(ping);
    QVERIFY(waitFor(done));
    settle(700);
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.first().at(1).toMap().value("type").toString(), QString("NAModule"));
  }
};

QTEST_GUILESS_MAIN(ApiRoutingTest)
#include "api_routing_test.moc"
