// The association dialog with the real cloud client against the local test
// cloud and the real device manager on the simulated Rozir: the login check,
// the answers the cloud gives, Cancel while the request is on its way, and what
// a new opening starts with.
#include <unistd.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cstring>

#include "ApiManager.h"
#include "AssociationDialog.h"
#include "BuildPath.h"
#include "CloudTestSupport.h"
#include "DeviceManager.h"
#include "GuiThreadSignal.h"
#include "LogManager.h"
#include "ModulesManager.h"
#include "SimulatedCable.h"
#include "TestWizardSettings.h"
#include "UiTexts.h"
#include "sim_rozir.h"

using testcloud::Reply;

namespace {

// Turns the UTF-8 text constants into QString so they compare equal with what the widgets show.
QString ui(const char *text) { return QString::fromUtf8(text); }

// Returns the reply with its delay set; cancelWhilePending uses it to keep one request in flight
// for 1500 ms while Cancel is clicked.
Reply delayed(Reply r, int ms) {
  r.delayMs = ms;
  return r;
}

// A device manager with the simulated Rozir's identity read, a cloud client and
// the dialog over both.
struct Rig {
  // Each member is built from the addresses of the ones declared above it, so the declaration
  // order is the construction order they rely on.
  LogManager log{QStringLiteral("TavenorWizard"), 1};
  ModulesManager modules{&log};
  DeviceManager dm{&log, &modules};
  ApiManager api;
  DeviceLink link{&dm};
  AssociationDialog dialog{&dm, &api};

  // Runs in the destructor body, before any member is destroyed, so the device manager is still
  // whole when it lets the device go.
  ~Rig() { dm.disconnectDevice(); }

  // Reads the simulated Rozir's identity through the manager; tests that reach the device token
  // call it first, because that request is sent with this identity as its username and password.
  bool identify() { return DeviceLink::identify(&dm); }

  // Each lookup goes by object name, so renaming an object in the dialog makes these return null
  // and the test crash.
  QLineEdit *email() { return dialog.findChild<QLineEdit *>("emailEdit"); }
  QLineEdit *password() { return dialog.findChild<QLineEdit *>("passwordEdit"); }
  QPushButton *associate() { return dialog.findChild<QPushButton *>("associateButton"); }
  QPushButton *cancel() { return dialog.findChild<QPushButton *>("cancelButton"); }
  QString status() { return dialog.findChild<QLabel *>("statusLabel")->text(); }

  // Clears the field with real key events, select-all then Backspace, and types the new text key
  // by key, so the dialog's text-change checks run as they would for a user.
  void type(QLineEdit *edit, const QString &t) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, t);
  }
  void login(const QString &mail, const QString &pw) {
    type(email(), mail);
    type(password(), pw);
  }

  // The short wait lets pending paints finish before the grab; the PNG goes into the screenshot
  // folder beside the program.
  void save(const QString &name) {
    QTest::qWait(50);
    const QString dir = QString::fromStdString(besideProgram(ROZIR_SCREENS_DIR));
    QDir().mkpath(dir);
    dialog.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
  }
};

}  // namespace

class AssociationDialogTest : public QObject {
  Q_OBJECT

  testcloud::TestCloud cloud;

 private slots:
  // Trusts the cloud's certificates, points the wizard's host at it, and switches to English so
  // the UiText comparisons match.
  void initTestCase() {
    QVERIFY(cloudtest::startTrusted(cloud));
    TestWizardSettings::setHost(QString::fromStdString(cloud.host()));
    applyLanguage(UiLanguageEnglish);
  }

  // Runs before each test function and each data row: replies queued or set by one row, and its
  // recorded requests, never carry over into the next.
  void init() {
    cloudtest::pointAt(cloud);
    cloud.clearScript();
    cloud.clearRequests();
  }

  // A fresh dialog opens modal with empty fields, so Associate starts disabled.
  void layoutAndTexts() {
    Rig rig;
    QCOMPARE(rig.dialog.windowTitle(), ui(UiText::wizardTitle));
    QCOMPARE(rig.associate()->text(), ui(UiText::associateButton));
    QCOMPARE(rig.cancel()->text(), ui(UiText::dialogCancelButton));
    QCOMPARE(rig.password()->echoMode(), QLineEdit::Password);
    QVERIFY(rig.dialog.findChild<QLabel *>("introLabel")->text().contains("/access/signup"));
    QVERIFY(rig.dialog.findChild<QLabel *>("introLabel")->openExternalLinks());
    rig.dialog.open();
    QVERIFY(rig.dialog.isVisible());
    QVERIFY(rig.dialog.isModal());
    QVERIFY(!rig.associate()->isEnabled());
    rig.dialog.reject();
  }

  // By these rows any non-empty password passes, even a single space. The address needs text
  // before the at sign, a dot after the host that is neither right after the at sign nor last, and
  // no blank of any kind, the no-break space included.
  void loginCheck_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("plain") << "a@b.c"
                           << "pw" << true;
    QTest::newRow("blank password") << "a@b.c"
                                    << " " << true;
    QTest::newRow("more at signs and dots") << "a.b@c@d.e.f"
                                            << "pw" << true;
    QTest::newRow("no password") << "a@b.c"
                                 << "" << false;
    QTest::newRow("nothing before the at sign") << "@b.c"
                                                << "pw" << false;
    QTest::newRow("no dot after the host") << "a@b"
                                           << "pw" << false;
    QTest::newRow("dot right after the at sign") << "a@.c"
                                                 << "pw" << false;
    QTest::newRow("nothing after the dot") << "a@b."
                                           << "pw" << false;
    QTest::newRow("blank inside") << "a b@c.d"
                                  << "pw" << false;
    QTest::newRow("blank at the end") << "a@b.c "
                                      << "pw" << false;
    QTest::newRow("no-break space") << QString::fromUtf8("a\u00a0b@c.d") << "pw" << false;
  }

  // No identify here: the button state depends only on the two fields.
  void loginCheck() {
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(bool, enabled);
    Rig rig;
    rig.dialog.open();
    rig.login(email, password);
    QCOMPARE(rig.associate()->isEnabled(), enabled);
    rig.dialog.reject();
  }

  // What a failed attempt says, the dialog staying open and editable.
  void failures_data() {
    // Each row replaces the reply of one path with the given status and body and names the status
    // text expected. Error code 13 from the association gives the owner message; code 12 and a 502
    // give the generic network error.
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("shown");
    QTest::newRow("wrong login") << "/oauth2/token" << 400 << R"({"error":"invalid_grant"})"
                                 << ui(UiText::wrongLoginOrPassword);
    QTest::newRow("not the owner") << "/api/associatedevice" << 403 << R"({"error":{"code":13,"message":"no"}})"
                                   << ui(UiText::requestAccessFromOwner);
    QTest::newRow("other code") << "/api/associatedevice" << 403 << R"({"error":{"code":12,"message":"no"}})"
                                << ui(UiText::networkErrorOccurred);
    QTest::newRow("server down") << "/oauth2/token" << 502 << "bad gateway" << ui(UiText::networkErrorOccurred);
  }

  // setReply applies to every request to that path in this row. A screenshot is taken only for the
  // not-the-owner row.
  void failures() {
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, reply);
    QFETCH(QString, shown);
    cloud.setReply(path.toStdString(), Reply::json(reply.toStdString(), status));
    Rig rig;
    QVERIFY(rig.identify());
    QSignalSpy finished(&rig.dialog, &QDialog::finished);
    rig.dialog.open();
    rig.login("me@example.invalid", "pw");
    rig.associate()->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.status(), shown, 10000);
    QVERIFY(rig.dialog.isVisible());
    QCOMPARE(finished.count(), 0);
    QVERIFY(rig.email()->isEnabled());
    QVERIFY(rig.password()->isEnabled());
    QVERIFY(rig.associate()->isEnabled());
    if (QTest::currentDataTag() == QLatin1String("not the owner")) rig.save("association-dialog-not-owner");
    rig.dialog.reject();
  }

  // A step of the login that the cloud holds unanswered ends, after its bound,
  // as a failed login: the user can try again, and the next try goes through.
  void silentCloudEndsTheWait_data() {
    QTest::addColumn<QString>("heldPath");
    QTest::newRow("user token") << "/oauth2/token";
    QTest::newRow("device token") << "/oauth2device/token";
    QTest::newRow("association") << "/api/associatedevice";
  }

  // queueReply hangs only the first request to the held path, so the second click gets the normal
  // reply and the dialog closes as accepted. cloudMs of 1500 shortens the bound well under the
  // 10000 ms waits.
  void silentCloudEndsTheWait() {
    QFETCH(QString, heldPath);
    Reply hold;
    hold.hang = true;
    cloud.queueReply(heldPath.toStdString(), hold);
    Rig rig;
    QVERIFY(rig.identify());
    WizardTimings t;
    t.cloudMs = 1500;
    rig.dialog.setTimingsForTesting(t);
    QSignalSpy finished(&rig.dialog, &QDialog::finished);
    rig.dialog.open();
    rig.login("me@example.invalid", "pw");
    rig.associate()->click();
    // The status changes as soon as the click is handled, before any answer arrives.
    QCOMPARE(rig.status(), ui(UiText::pleaseWait));
    QTRY_COMPARE_WITH_TIMEOUT(rig.status(), ui(UiText::networkErrorOccurred), 10000);
    QVERIFY(!cloud.requestsTo(heldPath.toStdString()).empty());
    QVERIFY(!rig.dialog.isWaiting());
    QVERIFY(rig.email()->isEnabled());
    QVERIFY(rig.password()->isEnabled());
    QVERIFY(rig.associate()->isEnabled());
    QCOMPARE(finished.count(), 0);
    rig.associate()->click();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.first().at(0).toInt(), int(QDialog::Accepted));
    // Frees the request that is still held so the cloud is not left with it.
    cloud.releaseHeld();
  }

  // A refused login, then the right one: the second attempt closes the dialog,
  // sent with the Rozir's own identity.
  void wrongLoginThenCorrect() {
    // Only the first user-token request is refused; the second gets the cloud's normal answer.
    cloud.queueReply("/oauth2/token", Reply::json(R"({"error":"invalid_grant"})", 400));
    Rig rig;
    QVERIFY(rig.identify());
    QSignalSpy finished(&rig.dialog, &QDialog::finished);
    rig.dialog.open();
    rig.login("me@example.invalid", "wrong");
    rig.associate()->click();
    QCOMPARE(rig.status(), ui(UiText::pleaseWait));
    QVERIFY(!rig.associate()->isEnabled());
    QVERIFY(!rig.email()->isEnabled());
    QVERIFY(!rig.password()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(rig.status(), ui(UiText::wrongLoginOrPassword), 10000);

    // Only the password is retyped; the address stays from the first attempt.
    rig.type(rig.password(), "right");
    rig.associate()->click();
    QVERIFY(cloudtest::waitFor(finished));
    QCOMPARE(finished.first().at(0).toInt(), int(QDialog::Accepted));
    QVERIFY(!rig.dialog.isVisible());
    QCOMPARE(rig.dialog.email(), QStringLiteral("me@example.invalid"));
    QCOMPARE(rig.status(), QString());
    QCOMPARE(rig.password()->text(), QString());

    // The refused attempt stopped at the user token, so the device token and the association were
    // each asked for once, by the second attempt.
    const auto tokens = cloud.requestsTo("/oauth2/token");
    QCOMPARE(tokens.size(), size_t(2));
    QCOMPARE(cloudtest::formValue(tokens[0].body, "username"), QByteArray("me@example.invalid"));
    QCOMPARE(cloudtest::formValue(tokens[0].body, "password"), QByteArray("wrong"));
    QCOMPARE(cloudtest::formValue(tokens[1].body, "password"), QByteArray("right"));
    const auto device = cloud.requestsTo("/oauth2device/token");
    QCOMPARE(device.size(), size_t(1));
    // The identity read by identify() becomes the device token's credentials.
    QCOMPARE(cloudtest::formValue(device[0].body, "username"), QByteArray("70:ee:50:12:34:56"));
    QCOMPARE(cloudtest::formValue(device[0].body, "password"), QByteArray("s3cr3t"));
    QCOMPARE(cloud.requestsTo("/api/associatedevice").size(), size_t(1));
  }

  // Cancel while the request is on its way, at each step of it: the dialog
  // closes as cancelled, nothing more goes to the cloud, and the late answer
  // changes nothing. The next opening keeps the address only.
  void cancelWhilePending_data() {
    QTest::addColumn<QString>("pendingPath");
    QTest::newRow("user token") << "/oauth2/token";
    QTest::newRow("device token") << "/oauth2device/token";
    QTest::newRow("association") << "/api/associatedevice";
  }

  void cancelWhilePending() {
    QFETCH(QString, pendingPath);
    const std::string path = pendingPath.toStdString();
    // The token paths get a token body and the association gets a plain success, each delayed 1500
    // ms so Cancel lands while the request is pending.
    cloud.setReply(
        path,
        delayed(path == "/api/associatedevice" ? Reply::ok() : Reply::json(R"({"access_token":"t","expires_in":60})"),
                1500));
    Rig rig;
    QVERIFY(rig.identify());
    QSignalSpy finished(&rig.dialog, &QDialog::finished);
    QSignalSpy completed(&rig.api, &ApiManager::completed);
    // Closed, the dialog has given up its window before anyone hears of it.
    int windowsAtFinish = 0;
    // Counts a window handle still present when finished is emitted; the test expects none.
    connect(&rig.dialog, &QDialog::finished, this, [&] { windowsAtFinish += rig.dialog.windowHandle() != nullptr; });
    rig.dialog.open();
    QVERIFY(rig.dialog.windowHandle());
    rig.login("me@example.invalid", "pw");
    rig.associate()->click();
    // Waiting until the cloud has the request makes Cancel hit the pending step; the snapshot of
    // the request count then shows that nothing is sent after it.
    QTRY_COMPARE_WITH_TIMEOUT(cloud.requestsTo(path).size(), size_t(1), 10000);
    const size_t sent = cloud.requests().size();
    rig.cancel()->click();
    // finished is emitted within the click, with no event processing in between.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toInt(), int(QDialog::Rejected));

    // 2200 ms is past the 1500 ms delay, so the late answer has arrived by now.
    QTest::qWait(2200);  // past the late answer
    QCOMPARE(cloud.requests().size(), sent);
    // The association is asked for once only when it was the pending step; cancelling at a token
    // step stops the request from being sent at all.
    QCOMPARE(cloud.requestsTo("/api/associatedevice").size(), size_t(path == "/api/associatedevice"));
    QCOMPARE(completed.count(), 0);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!rig.dialog.isVisible());

    QCOMPARE(windowsAtFinish, 0);
    rig.dialog.open();
    QVERIFY(rig.dialog.isVisible());
    QVERIFY(rig.dialog.windowHandle());
    // A new opening keeps the address, clears the password and the status, and so leaves Associate
    // disabled.
    QCOMPARE(rig.email()->text(), QStringLiteral("me@example.invalid"));
    QCOMPARE(rig.password()->text(), QString());
    QVERIFY(rig.email()->isEnabled());
    QVERIFY(rig.password()->isEnabled());
    QVERIFY(!rig.associate()->isEnabled());
    QCOMPARE(rig.status(), QString());

    // And a new attempt runs to its end.
    cloud.clearScript();
    rig.type(rig.password(), "pw");
    rig.associate()->click();
    // The second finished signal, index 1, belongs to this attempt.
    QVERIFY(cloudtest::waitFor(finished, 2));
    QCOMPARE(finished.at(1).at(0).toInt(), int(QDialog::Accepted));
  }
};

// QTEST_MAIN creates the application object and runs every private slot as a test.
QTEST_MAIN(AssociationDialogTest)
#include "association_dialog_test.moc"
