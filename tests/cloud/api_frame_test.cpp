// The request frame against the local test cloud over real TLS: exact form
// bytes, the token cache, the result convention, transport security.
#include <QtTest>

#include "ApiManager.h"
#include "CloudTestSupport.h"

using testcloud::Reply;
using testcloud::TestCloud;
using namespace cloudtest;

namespace {

// The MAC address is the device login: it goes out as the username field of each device-token form
// in this file, with its colons percent-encoded.
const QByteArray mac = "7a:3c:91:0a:0b:ff";
// Device secret with a space, a slash and a two-byte UTF-8 character, so the form must encode all
// three: the space as %20, the slash as %2F and the character as its bytes %C3%A9.
const QByteArray secret = "dev secret/\xc3\xa9";

// Builds a token reply as JSON text. An empty expiresIn leaves the "expires_in" key out, so
// token("t1", "") gives {"access_token":"t1"} and token("t1") gives
// {"access_token":"t1","expires_in":3600}. The value is pasted in unescaped, and the values passed
// here need no JSON escaping.
Reply token(const std::string &value, const std::string &expiresIn = "3600") {
  std::string text = "{\"access_token\":\"" + value + "\"";
  // expiresIn goes in as a raw JSON number, so "-60" yields a token that has already expired.
  if (!expiresIn.empty()) text += ",\"expires_in\":" + expiresIn;
  return Reply::json(text + "}");
}

}  // namespace

// Slots reach the local test cloud through cloud, and wait on signal spies with waitFor and
// settle; these come from CloudTestCase and the cloudtest helpers.
class ApiFrameTest : public CloudTestCase {
  Q_OBJECT

 private slots:
  // A grant check with no cached token sends exactly one request, so the single completion follows
  // an answer from the token endpoint alone.
  void deviceTokenRequestBytes() {
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    api.checkDeviceGrant(mac, secret);
    QVERIFY(waitFor(done));

    // requests() lists what the cloud recorded in arrival order. A size of one shows that no API
    // call followed the token request.
    const auto reqs = cloud.requests();
    QCOMPARE(reqs.size(), size_t(1));
    QCOMPARE(reqs[0].method, std::string("POST"));
    QCOMPARE(reqs[0].path, std::string("/oauth2device/token"));
    // Keys in code order, values percent-encoded with upper-case hex and
    // no '+', the MAC's colons encoded, non-ASCII as its UTF-8 bytes.
    QCOMPARE(QByteArray::fromStdString(reqs[0].body), QByteArray("client_id=in_dulnkk_ito&client_secret=") +
                                                          TestCloudSettings::clientSecret +
                                                          "&grant_type=password&password=dev%20secret%2F%C3%A9"
                                                          "&username=7a%3A3c%3A91%3A0a%3A0b%3Aff");
    QCOMPARE(reqs[0].header("Content-Type"), std::string("application/x-www-form-urlencoded"));
    // The expected value is empty: the credentials travel only in the form body, never in a
    // header.
    QCOMPARE(reqs[0].header("Authorization"), std::string());
  }

  // Every POST names its form type itself, the one the HTTP layer would
  // otherwise add with a warning: the cloud reads the form by it.
  void postsNameTheirFormType_data() {
    // call picks which ApiManager method starts the request; path is the endpoint whose single
    // recorded request is then checked.
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("path");
    QTest::newRow("token") << "grant"
                           << "/oauth2device/token";
    QTest::newRow("management call") << "ping"
                                     << "/mgt/ping";
    QTest::newRow("API call") << "place"
                              << "/api/upsertplacefromip";
  }

  void postsNameTheirFormType() {
    QFETCH(QString, call);
    QFETCH(QString, path);
    // Any warning matching content-type fails the row. This catches the HTTP layer adding the
    // header on its own.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("content-type")));
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    // grant reaches the device token endpoint, ping a management endpoint, and place an API
    // endpoint behind a device token, so each kind of POST is covered.
    if (call == "grant")
      api.checkDeviceGrant(mac, secret);
    else if (call == "ping")
      api.ping();
    else
      api.upsertPlaceFromIp(mac, secret);
    QVERIFY(waitFor(done));
    // Filtering by path leaves out the token request that the place call makes first.
    const auto reqs = cloud.requestsTo(path.toStdString());
    QCOMPARE(reqs.size(), size_t(1));
    // Counting the header proves it is sent once and not duplicated.
    QCOMPARE(reqs[0].headers.count("Content-Type"), size_t(1));
    QCOMPARE(reqs[0].header("Content-Type"), std::string("application/x-www-form-urlencoded"));
    // Content-Length must equal the body's byte size, compared as decimal text.
    QCOMPARE(std::to_string(reqs[0].body.size()), reqs[0].header("Content-Length"));
  }

  // associateDevice fetches a user token, then a device token, and then posts both to the
  // association endpoint: three requests in that order.
  void userAndDeviceTokenBytes() {
    // The tokens contain '/', '+', '~' and '.', which shows the encoder's character set: '/' and
    // '+' become %2F and %2B, while '~' and '.' pass through unchanged.
    cloud.setReply("/oauth2/token", token("user/tok+1"));
    cloud.setReply("/oauth2device/token", token("dev~tok.2"));
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    // The login has a non-ASCII ü, encoded as %C3%BC, and an '@', encoded as %40. The password's
    // space and colon become %20 and %3A.
    api.associateDevice(QStringLiteral("j\u00fcrg@example.invalid"), QStringLiteral("pass word:1"), mac, secret);
    QVERIFY(waitFor(done));
    // The first signal argument is the success flag.
    QCOMPARE(done.first().at(0).toBool(), true);

    const auto reqs = cloud.requests();
    QCOMPARE(reqs.size(), size_t(3));
    QCOMPARE(reqs[0].path, std::string("/oauth2/token"));
    QCOMPARE(QByteArray::fromStdString(reqs[0].body), QByteArray("client_id=in_dulnkk_ito&client_secret=") +
                                                          TestCloudSettings::clientSecret +
                                                          "&grant_type=password&password=pass%20word%3A1"
                                                          "&username=j%C3%BCrg%40example.invalid");
    QCOMPARE(reqs[1].path, std::string("/oauth2device/token"));
    QCOMPARE(reqs[2].path, std::string("/api/associatedevice"));
    // The user token is sent as access_token and the device token as access_token_device, each
    // encoded like any other form value.
    QCOMPARE(reqs[2].body, std::string("access_token=user%2Ftok%2B1&access_token_device=dev~tok.2"));
  }

  // A row sets the answer to the first device-token request, the login used by the second check,
  // the number of token requests expected after both checks, and whether the second check reports
  // before it returns.
  void tokenCache_data() {
    QTest::addColumn<QString>("firstReply");  // token reply to the first request
    QTest::addColumn<QByteArray>("secondLogin");
    QTest::addColumn<int>("tokenRequests");  // after both calls
    QTest::addColumn<bool>("secondSynchronous");

    // Only a still-valid token for the same login is served from the cache. The completion is then
    // emitted inside the call itself, so done already holds two entries.
    QTest::newRow("same login, valid token: reused") << "valid" << mac << 1 << true;
    QTest::newRow("other login: requested") << "valid" << QByteArray("7a:3c:91:00:00:01") << 2 << false;
    // A token without expires_in counts as expired at once, so the second check asks again.
    QTest::newRow("no expires_in: expires at once") << "noexpiry" << mac << 2 << false;
    QTest::newRow("expired token: requested again") << "expired" << mac << 2 << false;
    QTest::newRow("refused: requested again") << "refused" << mac << 2 << false;
    // A refused or failed first request caches nothing; the second check fetches a token and
    // succeeds.
    QTest::newRow("HTTP error: requested again") << "http500" << mac << 2 << false;
  }

  void tokenCache() {
    QFETCH(QString, firstReply);
    QFETCH(QByteArray, secondLogin);
    QFETCH(int, tokenRequests);
    QFETCH(bool, secondSynchronous);

    // A queued reply answers only the next request on its path, so the second token request gets
    // the cloud's usual token.
    if (firstReply == "noexpiry")
      cloud.queueReply("/oauth2device/token", token("t1", ""));
    else if (firstReply == "expired")
      cloud.queueReply("/oauth2device/token", token("t1", "-60"));
    else if (firstReply == "refused")
      cloud.queueReply("/oauth2device/token", Reply::json(R"({"error":"invalid_grant"})", 400));
    else if (firstReply == "http500")
      cloud.queueReply("/oauth2device/token", Reply::text("oops", 500));

    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    api.checkDeviceGrant(mac, secret);
    QVERIFY(waitFor(done));
    // Let the clock pass the expiry of a token that expires at once.
    QTest::qWait(5);

    api.checkDeviceGrant(secondLogin, secret);
    // done.count() is read as soon as the call returns. A count of 2 means the result came
    // synchronously from the cache; 1 means a request is still in flight.
    QCOMPARE(done.count() == 2, secondSynchronous);
    QVERIFY(waitFor(done, 2));
    // The second check succeeds in every row, either from the cache or with a fresh token.
    QCOMPARE(done.at(1).at(0).toBool(), true);
    QCOMPARE(int(cloud.requestsTo("/oauth2device/token").size()), tokenRequests);
  }

  // Login A gets a token, then login B is refused. After that, neither login may be answered from
  // the cache.
  void tokenNotReusedForLoginThatFailed() {
    const QByteArray loginB = "7a:3c:91:00:00:0b";
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    api.checkDeviceGrant(mac, secret);
    QVERIFY(waitFor(done));

    // A 401 carrying invalid_grant is a refused login; it is reported through idFail in the second
    // argument's map.
    cloud.queueReply("/oauth2device/token", Reply::json(R"({"error":"invalid_grant"})", 401));
    api.checkDeviceGrant(loginB, secret);
    QVERIFY(waitFor(done, 2));
    QCOMPARE(done.at(1).at(0).toBool(), false);
    // idFail marks an explicit refusal from the cloud, as opposed to the transport and format
    // failures tested below.
    QCOMPARE(done.at(1).at(1).toMap().value("idFail").toBool(), true);

    // Neither B, which failed, nor A, whose token was dropped for B,
    // may be served from the cache.
    api.checkDeviceGrant(loginB, secret);
    QVERIFY(waitFor(done, 3));
    api.checkDeviceGrant(mac, secret);
    QVERIFY(waitFor(done, 4));
    const auto reqs = cloud.requestsTo("/oauth2device/token");
    // Four token requests in total: A, B refused, B again and A again. The last two forms carry B
    // and then A as username.
    QCOMPARE(reqs.size(), size_t(4));
    QCOMPARE(formValue(reqs[2].body, "username"), loginB);
    QCOMPARE(formValue(reqs[3].body, "username"), mac);
  }

  // Only a JSON object with an "access_token" text holding at least one
  // printable, non-blank character is a token. A
  // captive portal's page, an empty answer or a redirect must fail the call
  // before anything goes out with an empty token, and must leave nothing in
  // the cache: the next call asks again and uses the token it then gets.
  void replyThatIsNoTokenFailsTheCall_data() {
    // step chooses which token request gets the bad reply: the user token of an association, the
    // device token of an association, or the device token of a plain device call.
    QTest::addColumn<QString>("step");  // which token request gets the bad reply
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("text");

    // Each entry gives the status, Content-Type and body of an answer that must not count as a
    // token. Non-200 answers fail even when the body holds a valid token.
    const struct {
      const char *name;
      int status;
      const char *contentType;
      const char *text;
    } replies[] = {
        {"portal page", 200, "text/html", "<html><body>Sign in to the hotel Wi-Fi</body></html>"},
        {"empty", 200, "application/json", ""},
        {"redirect", 302, "text/html", "<html>moved</html>"},
        {"redirect with a token", 302, "application/json", R"({"access_token":"moved","expires_in":3600})"},
        {"object without token", 200, "application/json", R"({"expires_in":3600})"},
        {"empty token", 200, "application/json", R"({"access_token":"","expires_in":3600})"},
        {"null token", 200, "application/json", R"({"access_token":null,"expires_in":3600})"},
        {"blank token", 200, "application/json", R"({"access_token":" ","expires_in":3600})"},
        {"white-space token", 200, "application/json", R"({"access_token":"\t\n","expires_in":3600})"},
        {"NUL token", 200, "application/json", R"({"access_token":"\u0000","expires_in":3600})"},
        {"control-character token", 200, "application/json", R"({"access_token":"\u0007\u001b","expires_in":3600})"},
        {"token not a text", 200, "application/json", R"({"access_token":{"v":"x"},"expires_in":3600})"},
        {"array", 200, "application/json", R"([{"access_token":"x","expires_in":3600}])"},
    };
    // The 13 reply kinds are tried at each of the 3 steps, which gives 39 rows.
    for (const char *step : {"user", "device of association", "device"})
      for (const auto &r : replies)
        QTest::newRow(qPrintable(QStringLiteral("%1 token, %2").arg(step, r.name)))
            << step << r.status << r.contentType << r.text;
  }

  void replyThatIsNoTokenFailsTheCall() {
    QFETCH(QString, step);
    QFETCH(int, status);
    QFETCH(QString, contentType);
    QFETCH(QString, text);

    // Both device steps use the device endpoint; only the user step uses the user endpoint.
    const std::string tokenPath = step == "user" ? "/oauth2/token" : "/oauth2device/token";
    // Reply::json sets the status, and the content type is overridden afterwards, so HTML can be
    // served through the JSON helper.
    Reply bad = Reply::json(text.toStdString(), status);
    bad.contentType = contentType.toStdString();
    // A 3xx reply gets a Location pointing at /elsewhere, which serves a valid token. If the
    // redirect were followed, the call would succeed and the check below would catch it.
    if (status / 100 == 3) bad.headers.emplace_back("Location", cloud.baseUrl() + "/elsewhere");
    cloud.setReply("/elsewhere", token("followed"));
    // The bad reply is queued, so it answers only the first attempt; the retry gets the cloud's
    // normal token.
    cloud.queueReply(tokenPath, bad);

    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    // start is run twice with the same call: first against the bad reply, then against the normal
    // one.
    auto start = [&] {
      if (step == "device")
        api.upsertPlaceFromIp(mac, secret);
      else
        api.associateDevice(QStringLiteral("user@example.invalid"), QStringLiteral("pw"), mac, secret);
    };
    start();
    QVERIFY(waitFor(done));
    QCOMPARE(done.first().at(0).toBool(), false);
    // Not a refused login: the cloud never said so.
    QCOMPARE(done.first().at(1).toMap().value("idFail").toBool(), false);
    // The pause gives any stray follow-up request time to reach the cloud before the recorded
    // paths are checked.
    settle(100);
    for (const auto &r : cloud.requests())
      QVERIFY2(r.path == "/oauth2/token" || r.path == "/oauth2device/token",
               ("sent after a failed token step: " + r.path + " " + r.body).c_str());

    // Dropping the first attempt's record leaves only the retry's requests for the checks below.
    cloud.clearRequests();
    start();
    QVERIFY(waitFor(done, 2));
    QCOMPARE(done.at(1).at(0).toBool(), true);
    // The retry must request a token again rather than reuse anything from the failed attempt.
    QVERIFY(!cloud.requestsTo(tokenPath).empty());
    const auto calls = cloud.requestsTo(step == "device" ? "/api/upsertplacefromip" : "/api/associatedevice");
    QCOMPARE(calls.size(), size_t(1));
    // Every field whose name starts with access_token must hold a non-blank value; on association
    // this covers both tokens.
    for (const auto &f : formFields(calls[0].body))
      if (f.first.startsWith("access_token")) QVERIFY2(!f.second.trimmed().isEmpty(), f.first.constData());
  }

  // Each reset call is named by its API path suffix.
  void selfResetForcesNewToken_data() {
    QTest::addColumn<QString>("call");
    QTest::newRow("device") << "deviceselfreset";
    QTest::newRow("camera") << "cameraselfreset";
  }

  // After a self-reset the next device call fetches a new token, even for the same login: two
  // device calls produce two token requests.
  void selfResetForcesNewToken() {
    QFETCH(QString, call);
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    if (call == "deviceselfreset")
      api.deviceSelfReset(mac, secret);
    else
      api.cameraSelfReset(mac, secret);
    QVERIFY(waitFor(done));
    api.upsertPlaceFromIp(mac, secret);
    QVERIFY(waitFor(done, 2));
    QCOMPARE(cloud.requestsTo("/oauth2device/token").size(), size_t(2));
    // "/api/" plus the row's call is the reset endpoint, so the row value doubles as the path.
    QCOMPARE(cloud.requestsTo("/api/" + call.toStdString()).size(), size_t(1));
  }

  // A row gives the ping reply's HTTP status and text, then the expected success flag, body map
  // (second argument) and error code (code in the third argument's map).
  void resultConvention_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QVariantMap>("body");
    QTest::addColumn<int>("errorCode");

    const QVariantMap empty;
    const QVariantMap xIs1{{"x", 1}};
    // Success needs HTTP 200, "status" exactly "ok" in lower case, and no error object; a null
    // error counts as no error.
    QTest::newRow("ok with body") << 200 << R"({"status":"ok","body":{"x":1}})" << true << xIs1 << 0;
    QTest::newRow("ok, error null") << 200 << R"({"status":"ok","error":null,"body":{"x":1}})" << true << xIs1 << 0;
    // A body that is not an object is passed on as an empty map and does not fail the call.
    QTest::newRow("ok, body not an object") << 200 << R"({"status":"ok","body":[1]})" << true << empty << 0;
    // An error object fails the call even when status is "ok". Its code is reported, and the body
    // is still passed on.
    QTest::newRow("ok and error object") << 200 << R"({"status":"ok","body":{"x":1},"error":{"code":33}})" << false
                                         << xIs1 << 33;
    QTest::newRow("status OK in other case") << 200 << R"({"status":"OK","body":{"x":1}})" << false << xIs1 << 0;
    QTest::newRow("status missing") << 200 << R"({"body":{"x":1}})" << false << xIs1 << 0;
    // The code comes from error.code on any status. With no error object the code reads as 0.
    QTest::newRow("HTTP 400 with error 13") << 400 << R"({"error":{"code":13,"message":"m"}})" << false << empty << 13;
    // HTTP 500 fails the call even when the text says "ok", yet the body is still delivered.
    QTest::newRow("HTTP 500 saying ok") << 500 << R"({"status":"ok","body":{"x":1}})" << false << xIs1 << 0;
    QTest::newRow("empty body") << 200 << "" << false << empty << 0;
    QTest::newRow("array") << 200 << R"([{"status":"ok"}])" << false << empty << 0;
    QTest::newRow("not JSON") << 200 << "<html>ok</html>" << false << empty << 0;
    // Without its closing brace the JSON does not parse: the result is an empty body and code 0.
    QTest::newRow("truncated JSON") << 200 << R"({"status":"ok","body":{"x":1})" << false << empty << 0;
  }

  void resultConvention() {
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(bool, success);
    QFETCH(QVariantMap, body);
    QFETCH(int, errorCode);

    cloud.setReply("/mgt/ping", Reply::json(text.toStdString(), status));
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    api.ping();
    QVERIFY(waitFor(done));
    QCOMPARE(done.first().at(0).toBool(), success);
    QCOMPARE(done.first().at(1).toMap(), body);
    QCOMPARE(done.first().at(2).toMap().value("code").toInt(), errorCode);
    // A ping's form body holds only the management key field that mgtKeyField produces.
    QCOMPARE(cloud.requestsTo("/mgt/ping").at(0).body, mgtKeyField().toStdString());
  }

  // Each row is the body of a redirect reply; an empty text keeps the page that Reply::redirect
  // builds.
  void redirectIsNotFollowed_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("page") << "";
    // Not the cloud's answer either, whatever its body says.
    QTest::newRow("body saying ok") << R"({"status":"ok","body":{"x":1}})";
  }

  void redirectIsNotFollowed() {
    QFETCH(QString, text);
    // The redirect target answers "ok", so following the redirect would report success.
    Reply redirect = Reply::redirect(cloud.baseUrl() + "/mgt/elsewhere");
    if (!text.isEmpty()) {
      redirect.body = text.toStdString();
      redirect.contentType = "application/json";
    }
    cloud.setReply("/mgt/ping", redirect);
    cloud.setReply("/mgt/elsewhere", Reply::ok());
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    api.ping();
    QVERIFY(waitFor(done));
    QCOMPARE(done.first().at(0).toBool(), false);
    settle(100);
    // The target path was never requested, which shows the redirect was not followed.
    QCOMPARE(cloud.requestsTo("/mgt/elsewhere").size(), size_t(0));
  }

  // Two ways a certificate can fail: the second cloud uses its own CA, which the client does not
  // trust, or it shares the main cloud's trusted CA but names a different host.
  void certificateThatDoesNotVerify_data() {
    QTest::addColumn<bool>("ownCa");
    QTest::addColumn<QString>("subjectAltName");
    QTest::newRow("signed by an untrusted CA") << true << "IP:127.0.0.1,DNS:localhost";
    QTest::newRow("trusted CA, other name") << false << "DNS:elsewhere.invalid";
  }

  void certificateThatDoesNotVerify() {
    QFETCH(bool, ownCa);
    QFETCH(QString, subjectAltName);
    TestCloud::Options options;
    options.subjectAltName = subjectAltName.toStdString();
    // A null sameCaAs gives the second cloud a fresh CA; pointing it at cloud reuses the main
    // cloud's CA.
    options.sameCaAs = ownCa ? nullptr : &cloud;
    TestCloud other(options);
    QVERIFY(other.start());
    // pointAt sends ApiManager's requests to the second cloud.
    pointAt(other);

    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    api.ping();
    QVERIFY(waitFor(done));
    QCOMPARE(done.first().at(0).toBool(), false);
    // A TLS failure reports neither a body nor an error map; both are empty.
    QVERIFY(done.first().at(1).toMap().isEmpty());
    QVERIFY(done.first().at(2).toMap().isEmpty());
    // The handshake failed before any request reached the server.
    QCOMPARE(other.requests().size(), size_t(0));
  }

  // Creating an ApiManager must leave the default TLS configuration's CA list unchanged. It must
  // also leave that configuration at SecureProtocols with AutoVerifyPeer.
  void constructorKeepsCaListAndOffersTlsOnly() {
    const auto before = QSslConfiguration::defaultConfiguration().caCertificates();
    ApiManager api;
    const QSslConfiguration after = QSslConfiguration::defaultConfiguration();
    QCOMPARE(after.caCertificates(), before);
    QCOMPARE(after.protocol(), QSsl::SecureProtocols);
    QCOMPARE(after.peerVerifyMode(), QSslSocket::AutoVerifyPeer);
  }

  void refusedConnectionReportsFailure() {
    // The API host is set to a loopback port where the connection is refused, so the call fails at
    // the transport step.
    TestCloudSettings::setApiHost(QStringLiteral("127.0.0.1:9"));
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    api.ping();
    QVERIFY(waitFor(done));
    QCOMPARE(done.first().at(0).toBool(), false);
  }

  // A reply delayed by 300 ms still arrives and succeeds. A reply that never comes produces no
  // completion within the 500 ms waited.
  void slowAnswerArrivesNoAnswerNeverReports() {
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);

    Reply slow = Reply::ok();
    slow.delayMs = 300;
    cloud.queueReply("/mgt/ping", slow);
    api.ping();
    QVERIFY(waitFor(done));
    QCOMPARE(done.first().at(0).toBool(), true);

    Reply never = Reply::ok();
    // hang makes the server hold the request without answering.
    never.hang = true;
    cloud.queueReply("/mgt/ping", never);
    api.ping();
    settle(500);
    // Only the slow ping has reported; the hanging one has emitted nothing.
    QCOMPARE(done.count(), 1);
  }
};

// Runs the test slots without a GUI application.
QTEST_GUILESS_MAIN(ApiFrameTest)
#include "api_frame_test.moc"
