// Every cloud call: its endpoint, its fields on the wire, its token step and
// how its result is reported.
#include <QtTest>

#include <functional>
#include <map>

#include "ApiManager.h"
#include "CloudTestSupport.h"
#include "JsonSerializer.h"

using testcloud::Reply;
using namespace cloudtest;

namespace {

// The station MAC passed to every call in the table.
const QByteArray mac = "7a:3c:91:0a:0b:ff";
const QByteArray secret = "s3cret";
const QByteArray moduleMac = "aa:bb:cc:dd:ee:01";
const QByteArray moduleMac2 = "aa:bb:cc:dd:ee:02";
// The first form field of each device-token call. The token "dev/tok" set in init is sent with its
// slash encoded as %2F.
const std::string tok = "access_token=dev%2Ftok";
// moduleMac as a form field, with each colon encoded as %3A.
const std::string moduleField = "module_id=aa%3Abb%3Acc%3Add%3Aee%3A01";

// One table entry: `start` launches the call on a given manager, and `path` and `body` are the
// endpoint and the exact form body expected after the token request. In deviceTokenCalls, an empty
// body means the expected result is false and only the token request is expected.
struct Call {
  std::function<void(ApiManager &)> start;
  std::string path;
  std::string body;  // empty: the call sends nothing after its token step
};

// Built once, on first use, as a function-local static. Rows iterate in key order.
// overlappingCallsKeepTheirOwnFields copies the table before adding entries, so this shared table
// never changes.
const std::map<QString, Call> &calls() {
  static const std::map<QString, Call> table = {
      {"associateIfIpMatch",
       {[](ApiManager &a) { a.associateIfIpMatch(mac, secret); }, "/api/associateifipmatch", tok}},
      {"upsertPlaceFromIp", {[](ApiManager &a) { a.upsertPlaceFromIp(mac, secret); }, "/api/upsertplacefromip", tok}},
      {"associateModule",
       {[](ApiManager &a) { a.associateModule(mac, secret, moduleMac); }, "/api/associatemodule",
        tok + "&" + moduleField}},
      {"associateModule manual",
       {[](ApiManager &a) { a.associateModule(mac, secret, moduleMac, true); }, "/api/associatemodule",
        tok + "&manual=true&" + moduleField}},
      {"dissociateModule",
       {[](ApiManager &a) { a.dissociateModule(mac, secret, moduleMac); }, "/api/dissociatemodule",
        tok + "&" + moduleField}},
      {"getDevice", {[](ApiManager &a) { a.getDevice(mac, secret); }, "/api/getdevice", tok}},
      {"getDevice module",
       {[](ApiManager &a) { a.getDevice(mac, secret, moduleMac); }, "/api/getdevice", tok + "&" + moduleField}},
      {"modifyDeviceName station and module",
       {[](ApiManager &a) {
          // "Café" travels as UTF-8 and then percent-encoded (Caf%C3%A9). In "Hall & stairs" the
          // '&' becomes %26, so it cannot split the form body. module_name is expected before
          // station_name.
          a.modifyDeviceName(mac, secret, QStringLiteral("Caf\u00e9"), QStringLiteral("Hall & stairs"));
        },
        "/api/modifydevicename", tok + "&module_name=Hall%20%26%20stairs&station_name=Caf%C3%A9"}},
      {"modifyDeviceName station",
       {[](ApiManager &a) { a.modifyDeviceName(mac, secret, QStringLiteral("Home")); }, "/api/modifydevicename",
        tok + "&station_name=Home"}},
      {"modifyDeviceName module",
       {[](ApiManager &a) { a.modifyDeviceName(mac, secret, moduleMac, QStringLiteral("Hall")); },
        "/api/modifydevicename", tok + "&" + moduleField + "&module_name=Hall"}},
      {"modifyDeviceName own module",
       {[](ApiManager &a) { a.modifyDeviceName(mac, secret, mac, QStringLiteral("Hall")); }, "/api/modifydevicename",
        tok + "&module_name=Hall"}},
      {"modifyDeviceName nothing to change",
       {[](ApiManager &a) { a.modifyDeviceName(mac, secret, QString(), QString()); }, "/api/modifydevicename", ""}},
      {"isDeviceInstalled", {[](ApiManager &a) { a.isDeviceInstalled(mac, secret); }, "/api/isdeviceinstalled", tok}},
      {"deviceSelfReset", {[](ApiManager &a) { a.deviceSelfReset(mac, secret); }, "/api/deviceselfreset", tok}},
      {"isCameraInstalled", {[](ApiManager &a) { a.isCameraInstalled(mac, secret); }, "/api/iscamerainstalled", tok}},
      {"cameraSelfReset", {[](ApiManager &a) { a.cameraSelfReset(mac, secret); }, "/api/cameraselfreset", tok}},
      {"deviceCheckDoubleMac",
       {[](ApiManager &a) {
          // fw is sent in decimal, and the modules list as JSON text "[ "…", "…" ]"
          // percent-encoded: '[' is %5B, space %20, '"' %22, ',' %2C. With no modules the text is
          // "[  ]", two spaces, giving %5B%20%20%5D.
          a.deviceCheckDoubleMac(mac, secret, 7, {moduleMac, moduleMac2});
        },
        "/api/devicecheckdoublemac",
        tok + "&fw=7&modules=%5B%20%22aa%3Abb%3Acc%3Add%3Aee%3A01%22%2C%20"
              "%22aa%3Abb%3Acc%3Add%3Aee%3A02%22%20%5D"}},
      {"deviceCheckDoubleMac no modules",
       {[](ApiManager &a) { a.deviceCheckDoubleMac(mac, secret, 255, {}); }, "/api/devicecheckdoublemac",
        tok + "&fw=255&modules=%5B%20%20%5D"}},
      {"storeStats empty list",
       {[](ApiManager &a) { a.storeStats(mac, secret, QVariant(QVariantList())); }, "/api/storestats",
        tok + "&log=%255B%2520%2520%255D"}},
  };
  // The storeStats row expects "[  ]" encoded twice: the first pass gives %5B%20%20%5D, and the
  // second turns each '%' into %25, giving %255B%2520%2520%255D.
  return table;
}

}  // namespace

// Each test makes its own ApiManager against the shared local cloud and watches its `completed`
// signal, whose arguments are read as a success flag, a result map and an error map.
class ApiCallsTest : public CloudTestCase {
  Q_OBJECT

 private slots:
  // This slot replaces the base class's init, so it must call resetCloud itself; otherwise replies
  // and recorded requests from the previous test would carry over.
  void init() {
    resetCloud();
    // Grants "dev/tok" for an hour. `tok` expects it on the wire as dev%2Ftok.
    cloud.setReply("/oauth2device/token", Reply::json(R"({"access_token":"dev/tok","expires_in":3600})"));
  }

  // Two rows per table entry, one with the token granted and one with it refused; the row names
  // are the map keys.
  void deviceTokenCalls_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("tokenRefused");
    for (const auto &c : calls()) {
      QTest::newRow(qPrintable(c.first)) << c.first << false;
      QTest::newRow(qPrintable(c.first + " / token refused")) << c.first << true;
    }
  }

  void deviceTokenCalls() {
    QFETCH(QString, call);
    QFETCH(bool, tokenRefused);
    const Call &c = calls().at(call);
    // A 400 with an error body: the call must report failure and never reach its endpoint.
    if (tokenRefused) cloud.setReply("/oauth2device/token", Reply::json(R"({"error":"invalid_client"})", 400));
    // The endpoint answers {"answer":42}, so the test can check that the reply body reaches the
    // second signal argument.
    cloud.setReply(c.path, Reply::ok(R"({"answer":42})"));

    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    c.start(api);
    QVERIFY(waitFor(done));
    // The call reaches its endpoint only if the token was granted and it has fields to send. The
    // "nothing to change" row, for example, gives false: one request, a false result, and 0 for
    // the missing answer.
    const bool sends = !tokenRefused && !c.body.empty();
    QCOMPARE(done.first().at(0).toBool(), sends);
    QCOMPARE(done.first().at(1).toMap().value("answer").toInt(), sends ? 42 : 0);
    // The error map is expected empty in every row, even when the token is refused.
    QVERIFY(done.first().at(2).toMap().isEmpty());

    // Waiting a little longer and then counting catches a second, late completed signal.
    settle(50);
    QCOMPARE(done.count(), 1);
    const auto reqs = cloud.requests();
    // The token request always comes first, followed by at most the call itself.
    QCOMPARE(reqs.size(), size_t(sends ? 2 : 1));
    QCOMPARE(reqs[0].path, std::string("/oauth2device/token"));
    if (sends) {
      QCOMPARE(reqs[1].path, c.path);
      QCOMPARE(reqs[1].body, c.body);
    }
  }

  // A call started while an earlier one waits for its token reply sends its
  // own fields, and the earlier one still sends its own.
  void overlappingCallsKeepTheirOwnFields_data() {
    // The names refer to the table built in the test, which includes three entries that the shared
    // table lacks.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("two module calls") << "associateModule manual"
                                      << "dissociateModule other";
    QTest::newRow("manual and plain module") << "associateModule manual"
                                             << "associateModule";
    QTest::newRow("firmware query and double-MAC check") << "getFirmwareInfo"
                                                         << "deviceCheckDoubleMac";
    QTest::newRow("station name and module name") << "modifyDeviceName station"
                                                  << "modifyDeviceName module";
    QTest::newRow("module read and device read") << "getDevice module"
                                                 << "getDevice";
    QTest::newRow("two statistics uploads") << "storeStats one entry"
                                            << "storeStats empty list";
  }

  void overlappingCallsKeepTheirOwnFields() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    // A copy, so the added entries stay local to this test.
    std::map<QString, Call> table = calls();
    // fw and hw_version are sent in decimal. This call also emits fwDownloadCompleted.
    table["getFirmwareInfo"] = {[](ApiManager &a) { a.getFirmwareInfo(mac, secret, 3, 12); }, "/api/getfirmwareinfo",
                                tok + "&fw=3&hw_version=12"};
    table["dissociateModule other"] = {[](ApiManager &a) { a.dissociateModule(mac, secret, moduleMac2); },
                                       "/api/dissociatemodule", tok + "&module_id=aa%3Abb%3Acc%3Add%3Aee%3A02"};
    // The list [ 1 ] is sent encoded twice, as in statisticsTravelEncodedTwice.
    table["storeStats one entry"] = {[](ApiManager &a) { a.storeStats(mac, secret, QVariant(QVariantList{1u})); },
                                     "/api/storestats", tok + "&log=%255B%25201%2520%255D"};
    // Delaying the token by 300 ms makes the second call start while the first is still waiting,
    // so any state the two calls share would show in the bodies they send.
    Reply token = Reply::json(R"({"access_token":"dev/tok","expires_in":3600})");
    token.delayMs = 300;
    cloud.setReply("/oauth2device/token", token);
    for (const QString &name : {first, second}) cloud.setReply(table.at(name).path, Reply::ok());

    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    QSignalSpy firmware(&api, &ApiManager::fwDownloadCompleted);
    table.at(first).start(api);
    table.at(second).start(api);
    // With getFirmwareInfo first, the test waits for one completed signal and then for
    // fwDownloadCompleted. Every other pair waits for two completed signals.
    QVERIFY(waitFor(done, first == "getFirmwareInfo" ? 1 : 2));
    if (first == "getFirmwareInfo") QVERIFY(waitFor(firmware));

    for (const QString &name : {first, second}) {
      const Call &c = table.at(name);
      bool seen = false;
      // Both calls may post to the same path, so any request there with the exact body counts, and
      // their order is not assumed.
      for (const auto &r : cloud.requestsTo(c.path)) seen = seen || r.body == c.body;
      QVERIFY2(seen, qPrintable(name + " did not send its own fields"));
    }
  }

  // Management-key calls skip the token step: exactly two requests are recorded, with no token
  // request between them.
  void managementKeyCalls() {
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    cloud.setReply("/mgt/getdevicetype", Reply::ok(R"({"type":"valve"})"));
    api.getDeviceType(moduleMac);
    QVERIFY(waitFor(done));
    QCOMPARE(done.first().at(1).toMap().value("type").toString(), QStringLiteral("valve"));
    api.ping();
    QVERIFY(waitFor(done, 2));

    const auto reqs = cloud.requests();
    QCOMPARE(reqs.size(), size_t(2));
    QCOMPARE(reqs[0].path, std::string("/mgt/getdevicetype"));
    // The key field comes last, after the encoded device_id. Ping sends only the key field.
    QCOMPARE(QByteArray::fromStdString(reqs[0].body), "device_id=aa%3Abb%3Acc%3Add%3Aee%3A01&" + mgtKeyField());
    QCOMPARE(reqs[1].path, std::string("/mgt/ping"));
    QCOMPARE(QByteArray::fromStdString(reqs[1].body), mgtKeyField());
  }

  // The error code from the reply body reaches the caller in the third argument, and the success
  // flag is false.
  void errorObjectReachesCaller() {
    cloud.setReply("/api/associatemodule", Reply::error(34, 409));
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    api.associateModule(mac, secret, moduleMac);
    QVERIFY(waitFor(done));
    QCOMPARE(done.first().at(0).toBool(), false);
    QCOMPARE(done.first().at(2).toMap().value("code").toInt(), 34);
  }

  // getIpInfo is followed by one translation request. askedCountry is the country value that
  // request must carry.
  void locationData_data() {
    QTest::addColumn<QString>("ipInfoReply");
    QTest::addColumn<QString>("translationReply");  // "" = an HTTP error
    QTest::addColumn<QByteArray>("askedCountry");
    QTest::addColumn<QVariant>("country");
    QTest::addColumn<QVariant>("countryTr");  // invalid = key absent

    const QString fr =
        R"({"status":"ok","body":{"wifi_country":"FR","timezone_code":"Europe/Paris","channel_mask":8191}})";
    // On success, wifi_country takes the translated value, and wifi_country_tr is expected as
    // "TR:" followed by the asked country.
    QTest::newRow("translated") << fr << R"({"status":"ok","body":{"country":"EU"}})" << QByteArray("FR")
                                << QVariant("EU") << QVariant("TR:FR");
    // A 503 from the translation still gives a successful result: the country stays "FR" and no
    // wifi_country_tr key is added.
    QTest::newRow("translation fails: untranslated") << fr << "" << QByteArray("FR") << QVariant("FR") << QVariant();
    QTest::newRow("translation refused: untranslated")
        << fr << R"({"error":{"code":2}})" << QByteArray("FR") << QVariant("FR") << QVariant();
    // A reply that names no country did not translate: the country stays.
    const struct {
      const char *name;
      const char *reply;
    } noCountry[] = {
        {"translation without country", R"({"status":"ok","body":{}})"},
        {"translation without body", R"({"status":"ok"})"},
        {"translation to null", R"({"status":"ok","body":{"country":null}})"},
        {"translation to empty text", R"({"status":"ok","body":{"country":""}})"},
        {"translation to blanks", R"({"status":"ok","body":{"country":"  "}})"},
        {"translation to a number", R"({"status":"ok","body":{"country":250}})"},
        {"translation to a list", R"({"status":"ok","body":{"country":["EU"]}})"},
    };
    // Each of these replies becomes a row that expects "FR" kept and no wifi_country_tr key.
    for (const auto &r : noCountry)
      QTest::newRow(r.name) << fr << r.reply << QByteArray("FR") << QVariant("FR") << QVariant();
    // With no wifi_country in the reply, an empty country is asked ("country=&…"), and the
    // translation "ALL" becomes the country, with wifi_country_tr "TR:".
    QTest::newRow("no wifi_country") << R"({"status":"ok","body":{"timezone_code":"UTC"}})"
                                     << R"({"status":"ok","body":{"country":"ALL"}})" << QByteArray("")
                                     << QVariant("ALL") << QVariant("TR:");
  }

  void locationData() {
    QFETCH(QString, ipInfoReply);
    QFETCH(QString, translationReply);
    QFETCH(QByteArray, askedCountry);
    QFETCH(QVariant, country);
    QFETCH(QVariant, countryTr);

    cloud.setReply("/mgt/getipinfo", Reply::json(ipInfoReply.toStdString()));
    // An empty table value stands for an HTTP failure, a 503 with a text body.
    cloud.setReply("/mgt/wificountrytranslation",
                   translationReply.isEmpty() ? Reply::text("down", 503) : Reply::json(translationReply.toStdString()));
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    api.getIpInfo();
    QVERIFY(waitFor(done));
    settle(50);
    // A failed translation never turns the whole call into a failure or a second signal.
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.first().at(0).toBool(), true);

    const QVariantMap info = done.first().at(1).toMap();
    QVERIFY(info.contains("wifi_country"));
    QCOMPARE(info.value("wifi_country").toString(), country.toString());
    // The tr key is present exactly when the row expects a translation.
    QCOMPARE(info.contains("wifi_country_tr"), countryTr.isValid());
    QCOMPARE(info.value("wifi_country_tr").toString(), countryTr.toString());
    // channel_mask from the ip-info reply must pass through unchanged.
    if (ipInfoReply.contains("channel_mask")) QCOMPARE(info.value("channel_mask").toUInt(), 8191u);

    const auto tr = cloud.requestsTo("/mgt/wificountrytranslation");
    // One translation request per row, including rows where it fails, so a failure is not retried.
    QCOMPARE(tr.size(), size_t(1));
    QCOMPARE(QByteArray::fromStdString(tr[0].body), "country=" + askedCountry + "&" + mgtKeyField());
  }

  void locationFailureThenDirectTranslation_data() {
    QTest::addColumn<bool>("translationOk");
    QTest::newRow("translation fails") << false;
    QTest::newRow("translation succeeds") << true;
  }

  // When the ip-info request fails, its error code 5 is reported and no translation is asked. The
  // test then calls wifiCountryTranslation directly.
  void locationFailureThenDirectTranslation() {
    QFETCH(bool, translationOk);
    cloud.setReply("/mgt/getipinfo", Reply::error(5, 500));
    cloud.setReply("/mgt/wificountrytranslation", translationOk ? Reply::ok(R"({"country":"WW"})") : Reply::error(3));
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    api.getIpInfo();
    QVERIFY(waitFor(done));
    QCOMPARE(done.first().at(0).toBool(), false);
    QCOMPARE(done.first().at(2).toMap().value("code").toInt(), 5);
    QCOMPARE(cloud.requestsTo("/mgt/wificountrytranslation").size(), size_t(0));

    // The direct call reports success either way. On failure wifi_country keeps "ALL" and
    // wifi_country_tr reads as empty.
    api.wifiCountryTranslation(QStringLiteral("ALL"));
    QVERIFY(waitFor(done, 2));
    QCOMPARE(done.at(1).at(0).toBool(), true);
    const QVariantMap info = done.at(1).at(1).toMap();
    QCOMPARE(info.value("wifi_country").toString(), translationOk ? QString("WW") : QString("ALL"));
    QCOMPARE(info.value("wifi_country_tr").toString(), translationOk ? QString("TR:ALL") : QString());
  }

  // associateDevice runs three requests in order: user token, device token, association. Each row
  // breaks a different step.
  void associateDevice_data() {
    QTest::addColumn<QString>("userToken");    // "ok", "refused", "down"
    QTest::addColumn<QString>("deviceToken");  // "ok", "refused"
    QTest::addColumn<bool>("success");
    QTest::addColumn<QVariant>("idFail");  // invalid: no idFail in the body
    QTest::addColumn<int>("errorCode");

    QTest::newRow("associated") << "ok"
                                << "ok" << true << QVariant() << 0;
    // A refused password sets idFail true, a 502 transport failure sets idFail false, and a
    // refused device token sets no idFail at all.
    QTest::newRow("wrong password") << "refused"
                                    << "ok" << false << QVariant(true) << 0;
    QTest::newRow("user token transport failure") << "down"
                                                  << "ok" << false << QVariant(false) << 0;
    QTest::newRow("device token refused") << "ok"
                                          << "refused" << false << QVariant() << 0;
    QTest::newRow("owner must grant") << "ok"
                                      << "ok" << false << QVariant() << 13;
  }

  void associateDevice() {
    QFETCH(QString, userToken);
    QFETCH(QString, deviceToken);
    QFETCH(bool, success);
    QFETCH(QVariant, idFail);
    QFETCH(int, errorCode);

    if (userToken == "refused")
      cloud.setReply("/oauth2/token", Reply::json(R"({"error":"invalid_grant"})", 400));
    else if (userToken == "down")
      cloud.setReply("/oauth2/token", Reply::text("bad gateway", 502));
    else
      cloud.setReply("/oauth2/token", Reply::json(R"({"access_token":"usr","expires_in":60})"));
    // Unless refused, the device token is the "dev/tok" reply set in init.
    if (deviceToken == "refused")
      cloud.setReply("/oauth2device/token", Reply::json(R"({"error":"invalid_grant"})", 401));
    cloud.setReply("/api/associatedevice",
                   errorCode ? Reply::error(errorCode, 403) : Reply::ok(R"({"mail":"a@b.invalid"})"));

    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    api.associateDevice(QStringLiteral("a@b.invalid"), QStringLiteral("pw"), mac, secret);
    QVERIFY(waitFor(done));
    QCOMPARE(done.first().at(0).toBool(), success);
    const QVariantMap body = done.first().at(1).toMap();
    QCOMPARE(body.contains("idFail"), idFail.isValid());
    if (idFail.isValid()) QCOMPARE(body.value("idFail").toBool(), idFail.toBool());
    QCOMPARE(done.first().at(2).toMap().value("code").toInt(), errorCode);

    const bool reachedCall = userToken == "ok" && deviceToken == "ok";
    // The device token is asked for only after the user token is granted.
    QCOMPARE(cloud.requestsTo("/oauth2device/token").size(), size_t(userToken == "ok" ? 1 : 0));
    QCOMPARE(cloud.requestsTo("/api/associatedevice").size(), size_t(reachedCall ? 1 : 0));
    // The association body carries both tokens, with the device token's slash encoded.
    if (reachedCall)
      QCOMPARE(cloud.requestsTo("/api/associatedevice")[0].body,
               std::string("access_token=usr&access_token_device=dev%2Ftok"));
  }

  // The first grant check costs one token request and reports idFail false.
  void deviceGrant() {
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    api.checkDeviceGrant(mac, secret);
    QVERIFY(waitFor(done));
    QCOMPARE(done.first().at(0).toBool(), true);
    QCOMPARE(done.first().at(1).toMap(), (QVariantMap{{"idFail", false}}));

    // Within the token's lifetime the answer comes inside the call.
    api.checkDeviceGrant(mac, secret);
    // Counted straight after the call, without waiting: a token still within its lifetime makes
    // completed fire inside the call, and no second request is recorded.
    QCOMPARE(done.count(), 2);
    QCOMPARE(done.at(1).at(0).toBool(), true);
    QCOMPARE(cloud.requests().size(), size_t(1));

    cloud.setReply("/oauth2device/token", Reply::json(R"({"error":"invalid_client"})", 400));
    // Another MAC is used, and with the token endpoint now refusing, the result is false with
    // idFail true.
    api.checkDeviceGrant("7a:3c:91:00:00:02", secret);
    QVERIFY(waitFor(done, 3));
    QCOMPARE(done.at(2).at(0).toBool(), false);
    QCOMPARE(done.at(2).at(1).toMap(), (QVariantMap{{"idFail", true}}));
  }

  void statisticsTravelEncodedTwice() {
    const QVariantList log = {
        QVariantMap{{"Timestamp", 1700000000u}, {"TavenorWizard", QString("")}},
        QVariantMap{{"JoinTry", QVariantList{QString("Caf\u00e9 net"), 200u}}, {"Timestamp", 1700000001u}},
    };
    const QByteArray json = JsonSerializer().serialize(QVariant(log));
    // The serializer's form: map keys in sorted order, spaces around ':' and inside brackets, and
    // non-ASCII text kept as raw UTF-8.
    QCOMPARE(json, QByteArray("[ { \"TavenorWizard\" : \"\", \"Timestamp\" : 1700000000 }, "
                              "{ \"JoinTry\" : [ \"Caf\xc3\xa9 net\", 200 ], \"Timestamp\" : 1700000001 } ]"));

    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    api.storeStats(mac, secret, QVariant(log));
    QVERIFY(waitFor(done));
    QCOMPARE(done.first().at(0).toBool(), true);

    const auto up = cloud.requestsTo("/api/storestats");
    QCOMPARE(up.size(), size_t(1));
    const QByteArray wire = QByteArray::fromStdString(up[0].body);
    // Each character is encoded twice: '[' becomes %5B and then %255B, and a space becomes %20 and
    // then %2520.
    QVERIFY(wire.startsWith("access_token=dev%2Ftok&log=%255B%2520%257B%2520%2522TavenorWizard%2522%2520%253A%2520"));
    // é is UTF-8 C3 A9, so it becomes %C3%A9 and then %25C3%25A9.
    QVERIFY(wire.contains("Caf%25C3%25A9%2520net"));
    // The offset +5 skips "&log=", leaving only the field's value.
    const QByteArray logField = wire.mid(wire.indexOf("&log=") + 5);
    // Decoding twice must give back exactly the serializer's output.
    QCOMPARE(QByteArray::fromPercentEncoding(QByteArray::fromPercentEncoding(logField)), json);
  }

  // Logs the call must refuse to send: a null variant, a list holding a QDateTime, and a list
  // holding NaN.
  void statisticsNotSent_data() {
    QTest::addColumn<QVariant>("log");
    QTest::newRow("null variant") << QVariant();
    QTest::newRow("value without JSON form") << QVariant(QVariantList{QDateTime::currentDateTime()});
    QTest::newRow("not a number") << QVariant(QVariantList{std::nan("")});
  }

  // The failure is reported inside the call: no wait is needed, the result map is empty, and no
  // request at all goes out, not even for a token.
  void statisticsNotSent() {
    QFETCH(QVariant, log);
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    api.storeStats(mac, secret, log);
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.first().at(0).toBool(), false);
    QVERIFY(done.first().at(1).toMap().isEmpty());
    settle(50);
    QCOMPARE(cloud.requests().size(), size_t(0));
  }
};

QTEST_GUILESS_MAIN(ApiCallsTest)
#include "api_calls_test.moc"
