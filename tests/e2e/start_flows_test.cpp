// Flows that end on the welcome page: a newer wizard required, the cloud that
// fails and then answers, a German run, and a second wizard refused while one
// runs (the program without hardware, as separate processes).
#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "BuildPath.h"
#include "StartUp.h"
#include "TestWizardSettings.h"
#include "WizardRig.h"
#include "WizardSettings.h"

using e2e::plain;
using e2e::ui;
using e2e::WizardRig;

namespace {

const char kMinVersionPath[] = "/TavenorThermostatWizard_MinVersion.txt";

QLabel *statusLabel(InstallerWizard &w) { return w.welcome()->findChild<QLabel *>(QStringLiteral("statusLabel")); }

bool nextEnabled(InstallerWizard &w) {
  QPushButton *next = w.welcome()->nextButton();
  return next && next->isEnabled();
}

// The ready text: "Please click " + the Next button's text + ".".
QString readyText(InstallerWizard &w) {
  return ui(UiText::pleaseClickPrefix) + w.welcome()->nextButtonText() + ui(UiText::pleaseClickSuffix);
}

// The program without hardware as its own process, offscreen.
struct DemoProcess {
  QProcess p;
  QByteArray out;

  DemoProcess(const QString &lockPath, const QStringList &extra) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LC_MESSAGES"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&p, &QProcess::readyReadStandardOutput, [this] { out += p.readAllStandardOutput(); });
    p.start(QString::fromStdString(besideProgram(ROZIR_DEMO)), QStringList{"--lock-path", lockPath} + extra);
  }
  ~DemoProcess() {
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(10000);
    }
  }
  bool said(const QByteArray &line) const { return out.contains(line); }
  bool waitFor(const QByteArray &line) {
    return WizardRig::waitFor([this, line] { return said(line) || p.state() == QProcess::NotRunning; }) && said(line);
  }
  bool waitExit() {
    return WizardRig::waitFor([this] { return p.state() == QProcess::NotRunning; }) &&
           p.exitStatus() == QProcess::NormalExit;
  }
};

}  // namespace

class StartFlowsTest : public QObject {
  Q_OBJECT

 private slots:
  void newerWizardRequired() {
    WizardRig rig;
    WizardRig::cloud().setReply(kMinVersionPath, testcloud::Reply::text(" 28001\r\n"));
    rig.start();
    InstallerWizard &w = rig.wizard();
    QLabel *status = statusLabel(w);
    QVERIFY(status);
    const QString expected = ui(UiText::newVersionAvailable) +
                             QStringLiteral("<a href=\"%1\">").arg(WizardSettings::downloadPageUrl()) +
                             ui(UiText::websiteLinkText) + "</a>" + ui(UiText::newVersionSuffix);
    QVERIFY2(rig.waitFor([&] { return status->text().contains(ui(UiText::websiteLinkText)); }),
             qPrintable(status->text()));
    QCOMPARE(plain(status->text()), plain(expected));
    QVERIFY(status->text().contains(WizardSettings::downloadPageUrl()));
    rig.shot();
    // Stopped: no ping follows, Next stays off and the loader is gone.
    WizardRig::waitFor([] { return false; }, 500);
    QCOMPARE(rig.cloudPaths(), QStringList{kMinVersionPath});
    QVERIFY(!nextEnabled(w));
    QVERIFY(!w.welcome()->findChild<QWidget *>(QStringLiteral("loader"))->isVisible());

    // Closing ends at once: no device identity, so nothing to upload.
    w.close();
    QVERIFY(rig.waitForQuit());
    QVERIFY(rig.statsUploads().isEmpty());
    QVERIFY(rig.boxes().isEmpty());
  }

  void cloudFailsThenAnswers() {
    WizardRig rig;
    // The first two pings fail (the server errs, then the answer is not ok).
    WizardRig::cloud().queueReply("/mgt/ping", testcloud::Reply::text("busy", 503));
    WizardRig::cloud().queueReply("/mgt/ping", testcloud::Reply::error(500));
    rig.start();
    InstallerWizard &w = rig.wizard();
    QLabel *status = statusLabel(w);
    QVERIFY(status);
    QVERIFY(rig.waitFor([&] { return status->text() == ui(UiText::checkInternetConnection); }));
    QVERIFY(!nextEnabled(w));
    QVERIFY(w.welcome()->findChild<QWidget *>(QStringLiteral("loader"))->isVisible());
    QVERIFY(!w.welcome()->findChild<QCheckBox *>(QStringLiteral("statisticsCheckBox"))->isVisible());
    rig.shot(QStringLiteral("welcome-offline"));

    // Retried every second until the cloud answers; then the page is ready.
    QVERIFY(rig.waitFor([&] { return nextEnabled(w); }));
    QCOMPARE(status->text(), readyText(w));
    QVERIFY(w.welcome()->findChild<QCheckBox *>(QStringLiteral("statisticsCheckBox"))->isVisible());
    QVERIFY(w.welcome()->findChild<QLabel *>(QStringLiteral("cablePicture"))->isVisible());
    rig.shot(QStringLiteral("welcome-ready"));
    WizardRig::waitFor([] { return false; }, 300);
    QCOMPARE(rig.cloudPaths(), (QStringList{kMinVersionPath, "/mgt/ping", "/mgt/ping", "/mgt/ping"}));
  }

  void germanWelcome() {
    WizardRig::Options o;
    o.locale = QStringLiteral("de_DE");
    WizardRig rig(o);
    rig.start();
    InstallerWizard &w = rig.wizard();
    QVERIFY(rig.waitFor([&] { return nextEnabled(w); }));
    rig.shot();

    // Texts of the German column, and Qt's own German "Next" on the button.
    QCOMPARE(w.windowTitle(), ui(UiText::wizardTitle));
    QCOMPARE(w.welcome()->nextButtonText(), QStringLiteral("Weiter"));
    QVERIFY(statusLabel(w));
    QCOMPARE(statusLabel(w)->text(), readyText(w));
    QCOMPARE(w.welcome()->findChild<QCheckBox *>(QStringLiteral("statisticsCheckBox"))->text(),
             ui(UiText::sendStatistics));
    QCOMPARE(plain(w.welcome()->findChild<QLabel *>(QStringLiteral("pageTitle"))->text()), ui(UiText::welcomeTitle));
    const QStringList german = {w.windowTitle(), ui(UiText::welcomeTitle), ui(UiText::sendStatistics),
                                ui(UiText::usbCableRequired), ui(UiText::stepConnection)};
    applyLanguage(UiLanguageEnglish);
    const QStringList english = {ui(UiText::wizardTitle), ui(UiText::welcomeTitle), ui(UiText::sendStatistics),
                                 ui(UiText::usbCableRequired), ui(UiText::stepConnection)};
    for (int i = 0; i < german.size(); ++i) {
      QVERIFY2(!german[i].isEmpty(), qPrintable(english[i]));
      QVERIFY2(german[i] != english[i], qPrintable(english[i]));
    }
  }

  void secondWizardRefused() {
    WizardRig rig;  // the process's test settings, lock file included
    const QString lock = WizardRig::lockPath();

    DemoProcess first(lock, {});
    QVERIFY2(first.waitFor("SHOWN welcomePage"), first.out.constData());

    // A second program on the same machine: the box, exit code 0, no window.
    DemoProcess second(lock, {"--answer-boxes"});
    QVERIFY(second.waitExit());
    QCOMPARE(second.p.exitCode(), 0);
    QVERIFY2(second.said("BOX " + ui(UiText::alreadyRunning).toUtf8() + "\n"), second.out.constData());
    QVERIFY(!second.said("SHOWN"));

    // The same refusal seen from inside: title and text of the box.
    QVERIFY(!acquireInstanceLock());
    QCOMPARE(rig.boxes().size(), 1);
    QCOMPARE(rig.boxes()[0].title, ui(UiText::setupWizardTitle));
    QCOMPARE(rig.boxes()[0].text, ui(UiText::alreadyRunning));
    QCOMPARE(rig.boxes()[0].icon, QMessageBox::Critical);

    // Once the first one is gone (even killed), a new start needs no clean-up.
    first.p.kill();
    QVERIFY(first.p.waitForFinished(10000));
    DemoProcess third(lock, {"--quit-after-welcome"});
    QVERIFY(third.waitExit());
    QCOMPARE(third.p.exitCode(), 0);
    QVERIFY2(third.said("READY welcome"), third.out.constData());
  }
};

QTEST_MAIN(StartFlowsTest)
#include "start_flows_test.moc"
