// The end page in the real window: the module pass with the deletes it makes on
// the simulated Rozir, the association by address and the place against the
// local test cloud, the association dialog when the cloud refuses, and what the
// final screen tells the user.
#include <unistd.h>

#include "EndPageRig.h"

namespace {

void typeInto(QLineEdit *edit, const QString &t) {
  edit->clear();
  QTest::keyClicks(edit, t);
}

}  // namespace

using namespace endpage;

class EndPageTest : public QObject {
  Q_OBJECT

  endpage::Home home;
  testcloud::TestCloud &cloud = home.cloud;

 private slots:
  void initTestCase() { QVERIFY(home.start()); }
  void init() { home.reset(); }

  // Without modules the pass goes straight to the address match; what the cloud
  // answers decides the final screen.
  void addressMatch_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reply");      // the whole JSON answer
    QTest::addColumn<QString>("shownMail");  // as it must appear in the label; "" none
    QTest::addColumn<bool>("failure");
    QTest::addColumn<QString>("screen");  // PNG name; "" none

    QTest::newRow("mail") << 200 << R"({"status":"ok","body":{"mail":"someone@example.invalid"}})"
                          << "someone@example.invalid" << false << "end-final-with-mail";
    QTest::newRow("mail holding HTML") << 200 << R"({"status":"ok","body":{"mail":"<b>x</b>&y@example.invalid"}})"
                                       << "&lt;b&gt;x&lt;/b&gt;&amp;y@example.invalid" << false << "";
    QTest::newRow("empty mail") << 200 << R"({"status":"ok","body":{"mail":""}})"
                                << "" << false << "end-final-without-mail";
    QTest::newRow("no mail") << 200 << R"({"status":"ok","body":{}})"
                             << "" << false << "";
    QTest::newRow("server error") << 502 << "bad gateway"
                                  << "" << true << "end-failure";
    QTest::newRow("other refusal") << 403 << R"({"error":{"code":40,"message":"no"}})"
                                   << "" << true << "";
  }

  void addressMatch() {
    QFETCH(int, status);
    QFETCH(QString, reply);
    QFETCH(QString, shownMail);
    QFETCH(bool, failure);
    QFETCH(QString, screen);
    cloud.setReply("/api/associateifipmatch", Reply::json(reply.toStdString(), status));

    Rig rig;
    QVERIFY(rig.enter());
    QCOMPARE(rig.title(), "<h2>" + ui(UiText::finalizingConfiguration) + "</h2>");
    QVERIFY(!rig.finish()->isEnabled());
    QVERIFY(rig.waitFor(MyEndPage::Final));

    QCOMPARE(callPaths(cloud), (QStringList{"/api/associateifipmatch", "/api/upsertplacefromip"}));
    QCOMPARE(cloud.requestsTo("/api/associateifipmatch")[0].body.find("access_token="), size_t(0));
    QVERIFY(!rig.dialog()->isVisible());
    QCOMPARE(rig.page()->showsFailure(), failure);
    QVERIFY(rig.finish()->isVisible());
    QVERIFY(rig.finish()->isEnabled());
    QVERIFY(rig.checkBox()->isVisible());
    QVERIFY(rig.checkBox()->isChecked());
    QVERIFY(rig.page()->findChild<QLabel *>("imageLabel")->isVisible());
    QVERIFY(rig.page()->findChild<QLabel *>("imageLabel")->text().contains(":/resources/KDRPlugOut.png"));
    QVERIFY(rig.status().endsWith(ui(UiText::unplugAndUsePowerAdapter)));

    const QString s = rig.status();
    // The Rozir is online whatever the cloud answered: nothing points at the
    // user's connection.
    QVERIFY(s.startsWith(ui(UiText::relayOnline)));
    QVERIFY(!s.contains(ui(UiText::networkErrorOccurred)));
    QVERIFY(!s.contains(QLatin1String("Internet connection")));
    if (failure)
      QCOMPARE(rig.title(), "<h2>" + ui(UiText::stepFinal) + "</h2>");
    else
      QCOMPARE(rig.title(), "<h2>" + ui(UiText::congratulations) + "</h2>");
    if (shownMail.isEmpty()) {
      QVERIFY(!s.contains(ui(UiText::webAppAccessIntro)));
      QVERIFY(rig.accessLink()->isVisible());
    } else {
      QVERIFY(s.contains(" " + ui(UiText::webAppAccessIntro) + shownMail + ui(UiText::mobileAppsSuffix)));
      QVERIFY(!s.contains("<b>x"));
      QVERIFY(!rig.accessLink()->isVisible());
    }
    if (!screen.isEmpty()) rig.save(screen);
  }

  // The place call's result is not the user's business: the Rozir is
  // associated, and the final screen says so.
  void placeFailureIsIgnored() {
    cloud.setReply("/api/upsertplacefromip", Reply::text("unavailable", 503));
    Rig rig;
    QVERIFY(rig.enter());
    QVERIFY(rig.waitFor(MyEndPage::Final));
    QVERIFY(!rig.page()->showsFailure());
    QCOMPARE(rig.title(), "<h2>" + ui(UiText::congratulations) + "</h2>");
    QVERIFY(rig.status().startsWith(ui(UiText::relayOnline)));
    QVERIFY(rig.status().contains("someone@example.invalid"));
    QVERIFY(rig.finish()->isEnabled());
  }

  // A refused match opens the dialog; Cancel gives the final screen without an
  // account, whose link opens the dialog again; accepting names the account.
  void refusedMatchAsksForTheAccount() {
    cloud.setReply("/api/associateifipmatch", Reply::error(33, 403));
    Rig rig;
    QVERIFY(rig.enter());
    QVERIFY(rig.waitForDialog());
    QCOMPARE(rig.page()->step(), MyEndPage::InDialog);
    QCOMPARE(callPaths(cloud), (QStringList{"/api/associateifipmatch", "/api/upsertplacefromip"}));
    QVERIFY(!rig.finish()->isEnabled());
    QVERIFY(!rig.page()->findChild<QWidget *>("loader")->isVisible());
    QCOMPARE(rig.status(), QString());

    rig.dialog()->findChild<QPushButton *>("cancelButton")->click();
    QVERIFY(rig.waitFor(MyEndPage::Final));
    QVERIFY(!rig.page()->showsFailure());
    QCOMPARE(rig.title(), "<h2>" + ui(UiText::congratulations) + "</h2>");
    QVERIFY(!rig.status().contains(ui(UiText::webAppAccessIntro)));
    QVERIFY(rig.accessLink()->isVisible());
    QVERIFY(rig.finish()->isEnabled());

    emit rig.accessLink()->linkActivated("#");
    QVERIFY(rig.dialog()->isVisible());
    QVERIFY(!rig.finish()->isEnabled());
    typeInto(rig.dialog()->findChild<QLineEdit *>("emailEdit"), "a&b@example.invalid");
    typeInto(rig.dialog()->findChild<QLineEdit *>("passwordEdit"), "pw");
    rig.save("end-association-dialog", rig.dialog());
    rig.dialog()->findChild<QPushButton *>("associateButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.dialog()->isVisible(), 10000);
    QCOMPARE(rig.page()->step(), MyEndPage::Final);
    QCOMPARE(cloud.requestsTo("/api/associatedevice").size(), size_t(1));
    QVERIFY(rig.status().contains(ui(UiText::webAppAccessIntro) + "a&amp;b@example.invalid"));
    QVERIFY(!rig.accessLink()->isVisible());
    QVERIFY(rig.finish()->isEnabled());

    // A new entry runs a new pass, the box checked again.
    rig.checkBox()->setChecked(false);
    cloud.clearRequests();
    rig.w.setCurrentWidget(rig.page());
    QVERIFY(rig.checkBox()->isChecked());
    QVERIFY(!rig.checkBox()->isVisible());
    QVERIFY(rig.waitForDialog());
    rig.dialog()->reject();
    QVERIFY(rig.waitFor(MyEndPage::Final));
    QCOMPARE(callPaths(cloud), (QStringList{"/api/associateifipmatch", "/api/upsertplacefromip"}));
  }

  // A failed match that is not a refusal, made good by the dialog.
  void failedMatchMadeGoodThroughTheDialog() {
    cloud.setReply("/api/associateifipmatch", Reply::text("down", 502));
    Rig rig;
    QVERIFY(rig.enter());
    QVERIFY(rig.waitFor(MyEndPage::Final));
    QVERIFY(rig.page()->showsFailure());
    QVERIFY(!rig.dialog()->isVisible());
    emit rig.accessLink()->linkActivated("#");
    typeInto(rig.dialog()->findChild<QLineEdit *>("emailEdit"), "me@example.invalid");
    typeInto(rig.dialog()->findChild<QLineEdit *>("passwordEdit"), "pw");
    rig.dialog()->findChild<QPushButton *>("associateButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.dialog()->isVisible(), 10000);
    QVERIFY(!rig.page()->showsFailure());
    QCOMPARE(rig.title(), "<h2>" + ui(UiText::congratulations) + "</h2>");
    QVERIFY(rig.status().contains("me@example.invalid"));
  }

  // Manufacturing mode: no module is associated and the dialog never opens by
  // itself, even on a refusal; the link still opens it.
  void manufacturingModeNeverAsks() {
    cloud.setReply("/api/associateifipmatch", Reply::error(33, 403));
    cloud.setReply("/api/associatemodule", Reply::error(34, 409));
    Rig rig(1, {moduleEntry(thermostatMac, 4)});
    QVERIFY(rig.enter());
    QVERIFY(rig.waitFor(MyEndPage::Final));
    QVERIFY(cloudSettled(rig.w.apiManager()));
    QVERIFY(!rig.dialog()->isVisible());
    QCOMPARE(callPaths(cloud), (QStringList{"/api/associateifipmatch", "/api/upsertplacefromip"}));
    QVERIFY(rig.link.sim.item(NETCOM_ITEM_RF_MODULES).size() == 1);
    QVERIFY(!rig.page()->showsFailure());
    QVERIFY(rig.accessLink()->isVisible());
    emit rig.accessLink()->linkActivated("#");
    QVERIFY(rig.dialog()->isVisible());
    rig.dialog()->reject();
    QCOMPARE(rig.page()->step(), MyEndPage::Final);
  }

  // Both modules are paired elsewhere, the thermostat first: both are deleted
  // from the Rozir and logged, and the thermostat's loss ends the wizard.
  void modulesPairedElsewhereThermostatFirst() {
    cloud.setReply("/api/associatemodule", Reply::error(34, 409));
    cloud.queueReply("/mgt/getdevicetype", Reply::ok(R"({"type":"TATherm1"})"));
    cloud.queueReply("/mgt/getdevicetype", Reply::ok(R"({"type":"TAPlug"})"));
    Rig rig(0, {moduleEntry(thermostatMac, 4), moduleEntry(plugMac, 0xE5)});
    QSignalSpy quit(&rig.w, &TavenorWizard::quitApp);
    QVERIFY(rig.enter());
    QVERIFY(cloudtest::waitFor(quit, 1, 15000));

    QCOMPARE(rig.boxes.count(), 1);
    QCOMPARE(rig.boxes.boxes()[0].icon, QMessageBox::Critical);
    QCOMPARE(rig.boxes.boxes()[0].title, ui(UiText::wizardTitle));
    QCOMPARE(rig.boxes.boxes()[0].text, ui(UiText::thermostatRegistrationFailed));
    QVERIFY(rig.link.sim.item(NETCOM_ITEM_RF_MODULES).empty());
    QCOMPARE(callPaths(cloud), (QStringList{"/api/associatemodule", "/mgt/getdevicetype", "/api/associatemodule",
                                            "/mgt/getdevicetype", "/api/storestats"}));
    QCOMPARE(cloudtest::formValue(cloud.requestsTo("/api/associatemodule")[0].body, "module_id"),
             thermostatMacText.toUtf8());
    QCOMPARE(cloudtest::formValue(cloud.requestsTo("/mgt/getdevicetype")[1].body, "device_id"), plugMacText.toUtf8());
    QCOMPARE(uploaded(cloud, LogKey::ModuleAlreadyPaired), (QVariantList{thermostatMacText, plugMacText}));
    QCOMPARE(uploaded(cloud, LogKey::ModuleNotAssociated),
             (QVariantList{QVariantList{thermostatMacText, "TATherm1"}, QVariantList{plugMacText, "TAPlug"}}));
  }

  // Modules the cloud takes, does not know, or fails on: the pass goes on, and
  // the Rozir, associated by its address, is congratulated all the same.
  void moduleOutcomes_data() {
    QTest::addColumn<int>("secondStatus");
    QTest::addColumn<QString>("secondReply");
    QTest::addColumn<QString>("secondType");  // getdevicetype's answer, "" not asked
    QTest::addColumn<bool>("failure");
    QTest::newRow("both taken") << 200 << R"({"status":"ok","body":{}})"
                                << "" << false;
    QTest::newRow("paired elsewhere, not a thermostat") << 409 << R"({"error":{"code":34}})"
                                                        << R"({"status":"ok","body":{"type":"TAPlug"}})" << false;
    QTest::newRow("paired elsewhere, type unknown") << 409 << R"({"error":{"code":34}})"
                                                    << "down" << false;
    QTest::newRow("cloud failure") << 500 << "oops"
                                   << "" << false;
  }

  void moduleOutcomes() {
    QFETCH(int, secondStatus);
    QFETCH(QString, secondReply);
    QFETCH(QString, secondType);
    QFETCH(bool, failure);
    cloud.queueReply("/api/associatemodule", Reply::ok());
    cloud.queueReply("/api/associatemodule", Reply::json(secondReply.toStdString(), secondStatus));
    if (!secondType.isEmpty())
      cloud.setReply("/mgt/getdevicetype",
                     secondType == "down" ? Reply::text("down", 502) : Reply::json(secondType.toStdString()));
    Rig rig(0, {moduleEntry(thermostatMac, 4), moduleEntry(plugMac, 0xE5)});
    QVERIFY(rig.enter());
    QVERIFY(rig.waitFor(MyEndPage::Final));
    QCOMPARE(rig.boxes.count(), 0);
    QStringList expected{"/api/associatemodule", "/api/associatemodule"};
    if (!secondType.isEmpty()) expected << "/mgt/getdevicetype";
    expected << "/api/associateifipmatch"
             << "/api/upsertplacefromip";
    QCOMPARE(callPaths(cloud), expected);
    QCOMPARE(int(rig.link.sim.item(NETCOM_ITEM_RF_MODULES).size()), secondType.isEmpty() ? 2 : 1);
    QCOMPARE(rig.page()->showsFailure(), failure);
    QCOMPARE(rig.title().contains(ui(UiText::congratulations)), !failure);
    QVERIFY(!rig.status().contains(ui(UiText::networkErrorOccurred)));
  }

  // A cloud that takes a call of the pass and never answers: after the page's
  // bound the step goes on as after a failed call, and the pass ends.
  void silentCloudEndsTheWait_data() {
    QTest::addColumn<QString>("silent");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("failure");
    QTest::newRow("module association") << "/api/associatemodule"
                                        << QStringList{"/api/associatemodule", "/api/associateifipmatch",
                                                       "/api/upsertplacefromip"}
                                        << false;
    QTest::newRow("module type") << "/mgt/getdevicetype"
                                 << QStringList{"/api/associatemodule", "/mgt/getdevicetype", "/api/associateifipmatch",
                                                "/api/upsertplacefromip"}
                                 << false;
    QTest::newRow("address match") << "/api/associateifipmatch"
                                   << QStringList{"/api/associateifipmatch", "/api/upsertplacefromip"} << true;
    QTest::newRow("place") << "/api/upsertplacefromip"
                           << QStringList{"/api/associateifipmatch", "/api/upsertplacefromip"} << false;
  }

  void silentCloudEndsTheWait() {
    QFETCH(QString, silent);
    QFETCH(QStringList, calls);
    QFETCH(bool, failure);
    Reply held;
    held.hang = true;
    cloud.queueReply(silent.toStdString(), held);
    if (silent == "/mgt/getdevicetype") cloud.setReply("/api/associatemodule", Reply::error(34, 409));
    std::vector<rozir_sim::Bytes> modules;
    if (silent.contains("module") || silent.contains("devicetype")) modules.push_back(moduleEntry(plugMac, 0xE5));
    Rig rig(0, modules);
    WizardTimings t = Rig::timings();
    t.cloudMs = 500;
    rig.page()->setTimingsForTesting(t);
    QVERIFY(rig.enter());
    QVERIFY(rig.waitFor(MyEndPage::Final));
    QCOMPARE(callPaths(cloud), calls);
    QCOMPARE(rig.page()->showsFailure(), failure);
    QVERIFY(rig.finish()->isEnabled());
    QVERIFY(!rig.status().contains(ui(UiText::networkErrorOccurred)));
    cloud.releaseHeld();
  }

  // A delete that the device never answers (or the manager drops) is sent again
  // and then given up, so the pass ends all the same.
  void unansweredDeleteDoesNotStall() {
    cloud.setReply("/api/associatemodule", Reply::error(34, 409));
    Rig rig(0, {moduleEntry(plugMac, 0xE5)});
    QVERIFY(DeviceLink::identify(rig.w.deviceManager()));
    rig.link.sim.on(NETCOM_REC_ITEM_READ, [](rozir_sim::SimRozir &, const rozir_sim::Record &) {});
    rig.link.sim.clearRequests();
    static_cast<QWidget &>(rig.w).show();
    rig.w.setCurrentWidget(rig.page());
    QVERIFY(rig.waitFor(MyEndPage::Final, 15000));
    QCOMPARE(callPaths(cloud), (QStringList{"/api/associatemodule", "/mgt/getdevicetype", "/api/associateifipmatch",
                                            "/api/upsertplacefromip"}));
    QVERIFY(!rig.page()->showsFailure());
  }

  // The device lost while a delete runs: the window restarts at the connection
  // page and nothing of the old pass goes on (no retry, no type query, no match).
  void deviceErrorDuringTheDeleteEndsThePass() {
    cloud.setReply("/api/associatemodule", Reply::error(34, 409));
    Rig rig(0, {moduleEntry(plugMac, 0xE5)});
    QVERIFY(DeviceLink::identify(rig.w.deviceManager()));
    rig.link.sim.on(NETCOM_REC_ITEM_READ, [](rozir_sim::SimRozir &, const rozir_sim::Record &) {});
    static_cast<QWidget &>(rig.w).show();
    rig.w.setCurrentWidget(rig.page());
    QVERIFY(rig.waitFor(MyEndPage::DeletingModule));
    // The user reads the box for longer than the delete guard waits.
    rig.boxes.push([](QMessageBox *) {
      QTest::qWait(1500);
      return QMessageBox::NoButton;
    });
    rig.link.sim.hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(rig.w.currentPage() == rig.w.connection(), 10000);
    QCOMPARE(rig.page()->step(), MyEndPage::Idle);
    QVERIFY(rig.boxes.count() >= 1);
    QCOMPARE(rig.boxes.boxes()[0].text, ui(UiText::connectionLostRestart));
    QTest::qWait(1500);  // past every try of the delete guard
    QCOMPARE(cloud.requestsTo("/mgt/getdevicetype").size(), size_t(0));
    QCOMPARE(cloud.requestsTo("/api/associateifipmatch").size(), size_t(0));
    QCOMPARE(rig.page()->step(), MyEndPage::Idle);
  }

  // The window closed while the page waits for the cloud: the page's answer,
  // which comes first, neither ends the quit's wait for the statistics upload
  // nor moves the page on.
  void quitWaitsForTheUploadNotThePagesCall() {
    cloud.setReply("/api/associateifipmatch", delayed(Reply::ok(R"({"mail":"x@example.invalid"})"), 300));
    cloud.setReply("/api/storestats", delayed(Reply::ok(), 1500));
    Rig rig;
    QSignalSpy quit(&rig.w, &TavenorWizard::quitApp);
    QVERIFY(rig.enter());
    QTRY_COMPARE_WITH_TIMEOUT(cloud.requestsTo("/api/associateifipmatch").size(), size_t(1), 10000);
    rig.w.close();
    QTRY_COMPARE_WITH_TIMEOUT(cloud.requestsTo("/api/storestats").size(), size_t(1), 10000);
    // Past the page's answer, before the upload's.
    QVERIFY(QTest::qWaitFor([&] { return callsInFlight(rig.w.apiManager(), "/api/associateifipmatch") == 0; }, 10000));
    QVERIFY(postedCallsDelivered());
    QCOMPARE(quit.count(), 0);
    QVERIFY(cloudtest::waitFor(quit, 1, 10000));
    QCOMPARE(cloud.requestsTo("/api/upsertplacefromip").size(), size_t(0));
    QVERIFY(rig.page()->step() != MyEndPage::Final);
  }

  // Leaving the page while a reply is in flight: the reply lands nowhere, the
  // next step is not sent, and an open dialog closes without associating.
  void leavingThePageDropsWhatIsInFlight() {
    cloud.setReply("/api/associateifipmatch", delayed(Reply::ok(R"({"mail":"x@example.invalid"})"), 1500));
    {
      Rig rig;
      QVERIFY(rig.enter());
      QTRY_COMPARE_WITH_TIMEOUT(cloud.requestsTo("/api/associateifipmatch").size(), size_t(1), 10000);
      rig.w.pageStack()->setCurrentWidget(rig.w.wifi());
      QVERIFY(cloudSettled(rig.w.apiManager()));
      QCOMPARE(rig.page()->step(), MyEndPage::Idle);
      QCOMPARE(cloud.requestsTo("/api/upsertplacefromip").size(), size_t(0));
      QCOMPARE(rig.status(), ui(UiText::pleaseWait));
    }
    cloud.clearScript();
    cloud.clearRequests();
    cloud.setReply("/api/associateifipmatch", Reply::error(33, 403));
    cloud.setReply("/oauth2/token", delayed(Reply::json(R"({"access_token":"u","expires_in":60})"), 1500));
    {
      Rig rig;
      QVERIFY(rig.enter());
      QVERIFY(rig.waitForDialog());
      typeInto(rig.dialog()->findChild<QLineEdit *>("emailEdit"), "me@example.invalid");
      typeInto(rig.dialog()->findChild<QLineEdit *>("passwordEdit"), "pw");
      rig.dialog()->findChild<QPushButton *>("associateButton")->click();
      QTRY_COMPARE_WITH_TIMEOUT(cloud.requestsTo("/oauth2/token").size(), size_t(1), 10000);
      rig.w.pageStack()->setCurrentWidget(rig.w.wifi());
      QVERIFY(!rig.dialog()->isVisible());
      QVERIFY(cloudSettled(rig.w.apiManager()));
      QCOMPARE(cloud.requestsTo("/api/associatedevice").size(), size_t(0));
      QCOMPARE(rig.page()->step(), MyEndPage::Idle);
      QVERIFY(!rig.finish()->isEnabled());
    }
  }
};

QTEST_MAIN(EndPageTest)
#include "end_page_test.moc"
