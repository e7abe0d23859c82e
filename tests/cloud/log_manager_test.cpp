// The installation statistics log, observed where it matters: in the upload
// that reaches the cloud.
#include <QtTest>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <thread>

#include "ApiManager.h"
#include "CloudTestSupport.h"
#include "LogManager.h"
#include "NetcomClient.h"

using testcloud::Reply;
using namespace cloudtest;

namespace {

// The device identity that commit() sends with each upload; the token requests are expected to
// carry this MAC as their username.
const QByteArray mac = "7a:3c:91:0a:0b:ff";
const QByteArray secret = "device-secret-0042";

}  // namespace

class LogManagerTest : public CloudTestCase {
  Q_OBJECT

  // JSON text of the last statistics upload, both encodings undone.
  QByteArray uploadedJson() {
    // Only the newest statistics upload is read. Without one, an empty array comes back, and that
    // fails to parse later.
    const auto up = cloud.requestsTo("/api/storestats");
    if (up.empty()) return QByteArray();
    const QByteArray log = formValue(up.back().body, "log");
    // formValue() has already removed the form's layer of encoding; this call removes the log's
    // own percent-encoding, so the result parses as JSON.
    return QByteArray::fromPercentEncoding(log);
  }

  // QJsonDocument::fromJson gives an empty document when parsing fails, so a broken upload shows
  // up as a wrong event count rather than a crash.
  QJsonArray uploadedEvents() { return QJsonDocument::fromJson(uploadedJson()).array(); }

  // Commits and waits for the upload to be answered.
  bool commitAndWait(LogManager &log, ApiManager &api) {
    // The spy exists before commit() is called, so an answer that arrives quickly is still
    // counted; commit() returns 0 when the upload has been started.
    QSignalSpy done(&api, &ApiManager::completed);
    return log.commit(mac, secret, &api) == 0 && waitFor(done);
  }

  // Every key except Timestamp, in event order. Each logged event carries one key, so the list
  // reads as the log's sequence of events.
  static QStringList keysOf(const QJsonArray &events) {
    QStringList keys;
    for (const auto &e : events) {
      for (const QString &k : e.toObject().keys())
        if (k != LogKey::Timestamp) keys << k;
    }
    return keys;
  }

 private slots:
  void freshLogLayout() {
    ApiManager api;
    // The timestamps are whole seconds, and every event of a fresh log must fall between the clock
    // readings taken before construction and after the upload.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    LogManager log(LogKey::TavenorWizard, 28000);
    QVERIFY(commitAndWait(log, api));
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    const QJsonArray events = uploadedEvents();
    QCOMPARE(events.size(), 3);
    for (const auto &e : events) {
      const qint64 t = e.toObject().value(LogKey::Timestamp).toInteger(-1);
      QVERIFY(t >= before && t <= after);
    }
    // Each timestamp number is replaced by T so the rest of the text can be compared literally:
    // the start event and the commit event carry an empty string, and InstallerVersion carries the
    // constructor's number.
    const QString normalised =
        QString::fromUtf8(uploadedJson())
            .replace(QRegularExpression(QStringLiteral("\"Timestamp\" : [0-9]+")), QStringLiteral("\"Timestamp\" : T"));
    QCOMPARE(normalised, QStringLiteral("[ { \"TavenorWizard\" : \"\", \"Timestamp\" : T }, "
                                        "{ \"InstallerVersion\" : 28000, \"Timestamp\" : T }, "
                                        "{ \"LogCommit\" : \"\", \"Timestamp\" : T } ]"));
  }

  void valueKinds() {
    ApiManager api;
    LogManager log(LogKey::TavenorWizard, 28000);
    log.logValue(LogKey::FwUpdateDone, true);
    log.logValue(LogKey::TcpTarget, QStringLiteral("srv \"a\"\n"));
    log.logValue(LogKey::WifiChangePwSv, 0);
    log.logValue(LogKey::ModuleAlreadyPaired, QByteArray("aa:bb:cc:dd:ee:01"));
    log.logList(LogKey::JoinDone, {false, 4294967295u});
    log.logList(LogKey::NetwCheck, {true, -3, 1});
    log.logEvent(LogKey::NetwInterfaceChange);
    QVariantMap own = log.newEvent();
    own.insert(LogKey::System, QStringLiteral("Debian 12"));
    log.appendEvent(own);
    QVERIFY(commitAndWait(log, api));

    // The whole Timestamp pair becomes T, so each event reads as its own key and T, in key order.
    const QString text =
        QString::fromUtf8(uploadedJson())
            .replace(QRegularExpression(QStringLiteral("\"Timestamp\" : [0-9]+")), QStringLiteral("T"));
    QVERIFY2(text.contains(QStringLiteral("{ \"FwUpdateDone\" : true, T }")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("{ \"TcpTarget\" : \"srv \\\"a\\\"\\n\", T }")));
    // The one key that sorts after "Timestamp".
    QVERIFY(text.contains(QStringLiteral("{ T, \"WifiChangePwSv\" : 0 }")));
    QVERIFY(text.contains(QStringLiteral("{ \"ModuleAlreadyPaired\" : \"aa:bb:cc:dd:ee:01\", T }")));
    QVERIFY(text.contains(QStringLiteral("{ \"JoinDone\" : [ false, 4294967295 ], T }")));
    QVERIFY(text.contains(QStringLiteral("{ \"NetwCheck\" : [ true, -3, 1 ], T }")));
    QVERIFY(text.contains(QStringLiteral("{ \"NetwInterfaceChange\" : \"\", T }")));
    QVERIFY(text.contains(QStringLiteral("{ \"System\" : \"Debian 12\", T }")));
    // Events stay in append order whatever their kind, and commit() adds LogCommit last.
    QCOMPARE(keysOf(uploadedEvents()), (QStringList{"TavenorWizard", "InstallerVersion", "FwUpdateDone", "TcpTarget",
                                                    "WifiChangePwSv", "ModuleAlreadyPaired", "JoinDone", "NetwCheck",
                                                    "NetwInterfaceChange", "System", "LogCommit"}));
  }

  void enableRule_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("enabled");
    // Only Qt::Checked enables the log; the partial state and an out-of-range 3 both disable it.
    QTest::newRow("checked") << int(Qt::Checked) << true;
    QTest::newRow("partially checked") << int(Qt::PartiallyChecked) << false;
    QTest::newRow("unchecked") << int(Qt::Unchecked) << false;
    QTest::newRow("out of range") << 3 << false;
  }

  void enableRule() {
    QFETCH(int, state);
    QFETCH(bool, enabled);
    ApiManager api;
    LogManager log(LogKey::TavenorWizard, 28000);
    QVERIFY(log.isEnabled());
    // The log is disabled first, so a row that expects true proves the tested state turns logging
    // back on rather than leaving the default in place.
    log.enableLog(int(Qt::Unchecked));
    log.enableLog(state);
    QCOMPARE(log.isEnabled(), enabled);

    log.logValue(LogKey::Error, 7);
    QVERIFY(commitAndWait(log, api));
    // While the log is disabled, the Error event is absent and a LogDisabled event stands in its
    // place.
    const QStringList expected = enabled ? QStringList{"TavenorWizard", "InstallerVersion", "Error", "LogCommit"}
                                         : QStringList{"TavenorWizard", "InstallerVersion", "LogDisabled", "LogCommit"};
    QCOMPARE(keysOf(uploadedEvents()), expected);
  }

  void commitStartsOver() {
    ApiManager api;
    LogManager log(LogKey::TavenorWizard, 28000);
    log.logValue(LogKey::FatalError, -5);
    QVERIFY(commitAndWait(log, api));
    // The four events are the two start events, FatalError and LogCommit.
    QCOMPARE(keysOf(uploadedEvents()).size(), 4);

    QVERIFY(commitAndWait(log, api));
    // After a commit the list holds only the start events again, so the second upload does not
    // repeat FatalError.
    QCOMPARE(keysOf(uploadedEvents()), (QStringList{"TavenorWizard", "InstallerVersion", "LogCommit"}));
    // Both uploads went out with the device's own token.
    for (const auto &r : cloud.requestsTo("/oauth2device/token")) QCOMPARE(formValue(r.body, "username"), mac);
  }

  void commitWithoutIdentity_data() {
    QTest::addColumn<QByteArray>("givenMac");
    QTest::addColumn<QByteArray>("givenSecret");
    QTest::newRow("no MAC") << QByteArray() << secret;
    QTest::newRow("no secret") << mac << QByteArray();
  }

  void commitWithoutIdentity() {
    QFETCH(QByteArray, givenMac);
    QFETCH(QByteArray, givenSecret);
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::completed);
    LogManager log(LogKey::TavenorWizard, 28000);
    log.logValue(LogKey::Error, 3);
    // A missing MAC, a missing secret or a null ApiManager makes commit() return -1 without
    // sending anything.
    QCOMPARE(log.commit(givenMac, givenSecret, &api), -1);
    QCOMPARE(log.commit(mac, secret, nullptr), -1);
    // The wait gives any stray request time to reach the test cloud before the counts are checked.
    settle(50);
    QCOMPARE(done.count(), 0);
    QCOMPARE(cloud.requests().size(), size_t(0));

    // The list was kept for a later commit that has an identity.
    QVERIFY(commitAndWait(log, api));
    QCOMPARE(keysOf(uploadedEvents()), (QStringList{"TavenorWizard", "InstallerVersion", "Error", "LogCommit"}));
  }

  void appendsFromTwoThreads() {
    ApiManager api;
    LogManager log(LogKey::TavenorWizard, 28000);
    const int perThread = 3000;
    std::thread device([&log] {
      // The second thread writes list events while the main thread writes value events into the
      // same log at the same time.
      for (int i = 0; i < perThread; ++i) log.logList(LogKey::RfCouplingEvent, {uint(i)});
    });
    for (int i = 0; i < perThread; ++i) log.logValue(LogKey::Error, i);
    device.join();

    QVERIFY(commitAndWait(log, api));
    const QStringList keys = keysOf(uploadedEvents());
    // 2 start events + 3000 from each thread + 1 commit event = 6003, so no event may be lost or
    // doubled.
    QCOMPARE(keys.size(), 2 + 2 * perThread + 1);
    QCOMPARE(keys.count(LogKey::RfCouplingEvent), perThread);
    QCOMPARE(keys.count(LogKey::Error), perThread);
  }

  void commitWhileDeviceThreadLogs() {
    // Every event lands in exactly one upload or in the fresh list.
    ApiManager api;
    LogManager log(LogKey::TavenorWizard, 28000);
    const int total = 4000;
    std::thread device([&log] {
      for (int i = 0; i < total; ++i) log.logList(LogKey::RfCouplingEvent, {uint(i)});
    });
    int seen = 0;
    for (int round = 0; round < 3; ++round) {
      QVERIFY(commitAndWait(log, api));
      // Uploads run while the other thread is still logging, and each upload holds only the events
      // taken at its commit.
      seen += int(keysOf(uploadedEvents()).count(LogKey::RfCouplingEvent));
    }
    device.join();
    // This final commit collects whatever was logged after the last of the three rounds.
    QVERIFY(commitAndWait(log, api));
    seen += int(keysOf(uploadedEvents()).count(LogKey::RfCouplingEvent));
    QCOMPARE(seen, total);
  }

  void uploadHoldsNoSecret() {
    // The log stays enabled, so whatever its writers put in it reaches the
    // upload: its own start and commit events, and the connectivity check's
    // entries. Before the commit the cloud calls have handled the user's
    // password, the device secret, both tokens and the build's keys.
    const QByteArray password = "user-password-7781";
    // The tokens and the password are distinct, recognisable strings, so a search for them cannot
    // match by accident.
    const QByteArray userToken = "user-token-5511";
    const QByteArray deviceToken = "device-token-9932";
    cloud.setReply("/oauth2/token",
                   Reply::json(R"({"access_token":")" + userToken.toStdString() + R"(","expires_in":60})"));
    cloud.setReply("/oauth2device/token",
                   Reply::json(R"({"access_token":")" + deviceToken.toStdString() + R"(","expires_in":60})"));
    cloud.offerFirmware("/fw/image.bin", "image");

    ApiManager api;
    LogManager log(LogKey::TavenorWizard, 28000);
    QSignalSpy done(&api, &ApiManager::completed);
    QSignalSpy fw(&api, &ApiManager::fwDownloadCompleted);
    api.checkDeviceGrant(mac, secret);
    // The counts passed to waitFor are cumulative, so each call waits for one more completed
    // signal than the call before it.
    QVERIFY(waitFor(done, 1));
    api.associateDevice(QStringLiteral("someone@example.invalid"), QString::fromLatin1(password), mac, secret);
    QVERIFY(waitFor(done, 2));
    api.getFirmwareInfo(mac, secret, 1, 2);
    QVERIFY(waitFor(fw));

    // Nothing listens on this loopback address, so the check fails quickly on
    // both paths and still writes its two entries.
    NetcomClient check;
    // The wait limit bounds how long the failed check takes before it reports and writes its
    // entries.
    check.setWaitLimit(300);
    QSignalSpy checked(&check, &NetcomClient::connectivityCheckComplete);
    check.checkConnectivity(QStringLiteral("127.0.0.1"), &log);
    QVERIFY(waitFor(checked));

    QVERIFY(log.isEnabled());
    QCOMPARE(log.commit(mac, secret, &api), 0);
    QVERIFY(waitFor(done, 3));

    // The whole upload, every field decoded as far as it was encoded; the
    // device token may appear only as the call's own credential.
    QByteArray text;
    for (const auto &field : formFields(cloud.requestsTo("/api/storestats").back().body)) {
      // The device token is expected only here, as the upload's credential, so this field is kept
      // out of the text that is searched.
      if (field.first == "access_token")
        QCOMPARE(field.second, deviceToken);
      else
        text += field.first + '=' + QByteArray::fromPercentEncoding(field.second) + '\n';
    }
    // The search reads the decoded log, with every writer's events in it.
    QCOMPARE(keysOf(uploadedEvents()),
             (QStringList{"TavenorWizard", "InstallerVersion", "NetcomConnectivityCheck", "LocalIpInfo", "LogCommit"}));
    // The check's entry is present in the searched text, with a value that starts with TCP_KO_, so
    // the search below covers real log content.
    QVERIFY2(text.contains("\"NetcomConnectivityCheck\" : [ \"TCP_KO_"), text.constData());
    // Neither the user's credentials, the device's credentials nor the build's keys may appear
    // anywhere in the decoded upload.
    for (const QByteArray &s : {password, secret, userToken, deviceToken, QByteArray(TestCloudSettings::managementKey),
                                QByteArray(TestCloudSettings::clientSecret)})
      QVERIFY2(!text.contains(s), s.constData());
  }
};

QTEST_GUILESS_MAIN(LogManagerTest)
#include "log_manager_test.moc"
