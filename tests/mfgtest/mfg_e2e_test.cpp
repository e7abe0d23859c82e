// The whole manufacturing mode: the program, started from a folder whose name
// holds the manufacturing marker, connects the Rozir, opens the test dialog,
// runs and stops a test, and ends at the end page after Exit. The test copies
// itself into such a folder and runs the flow there as a child program.
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include "BuildPath.h"
#include "MfgTestDialog.h"
#include "MfgTestPage.h"
#include "PageRig.h"
#include "StartUp.h"

using namespace pagerig;

namespace {

const char kChildVar[] = "ROZIR_MFG_E2E_CHILD";

}  // namespace

class MfgE2eTest : public QObject {
  Q_OBJECT

  bool child() const { return qEnvironmentVariableIsSet(kChildVar); }

 private slots:
  void runFromAMarkedFolder() {
    // QSKIP with only a message trips clang's -Wpedantic: call the function it wraps.
    if (child()) {
      QTest::qSkip("the child runs the flow", __FILE__, __LINE__);
      return;
    }
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.path() + QStringLiteral("/station-") + QLatin1String(TestWizardSettings::mfgModeMarker);
    QVERIFY(QDir().mkpath(dir));
    const QString program = dir + QStringLiteral("/rozir-wizard-mfg");
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The same program outside such a folder is the installer.
    QCOMPARE(detectRunMode(), InstallerMode);

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVar), QStringLiteral("1"));
    env.insert(QString::fromLatin1(kBuiltInVar), QCoreApplication::applicationDirPath());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, {QStringLiteral("flow")});
    QVERIFY(p.waitForFinished(150000));
    const QByteArray out = p.readAll();
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, out.constData());
    QVERIFY2(out.contains("PASS   : MfgE2eTest::flow()"), out.constData());
  }

  // The cloud's server threads end before the program's statics go.
  void cleanupTestCase() {
    if (child()) cloud().stop();
  }

  void flow() {
    if (!child()) {
      QTest::qSkip("runs in the child program only", __FILE__, __LINE__);
      return;
    }
    applyLanguage(UiLanguageEnglish);
    qputenv("LC_ALL", "C");
    QVERIFY(startCloud());
    const RunMode mode = detectRunMode();
    QCOMPARE(mode, ManufacturingMode);

    Rig rig(mode, {}, [](rozir_sim::RozirDevice &d) { d.setItem(NETCOM_ITEM_NETW_CONFIG, {}); });
    rig.startAtConnection();
    QVERIFY(waitUntil([&] { return rig.page() == rig.wizard->mfgTest(); }, 60000));
    MfgTestDialog *d = rig.wizard->mfgTest()->dialog();
    QVERIFY(d);
    QVERIFY(d->isVisible());
    auto *start = d->findChild<QPushButton *>(QStringLiteral("startButton"));
    auto *stop = d->findChild<QPushButton *>(QStringLiteral("stopButton"));
    auto *status = d->findChild<QLabel *>(QStringLiteral("statusLine"));
    start->click();
    QVERIFY(waitUntil([&] { return status->text() == QStringLiteral("Running..."); }));
    QCOMPARE(rig.dev.observed().wifiTestType, uint16_t(NETCOM_REC_WIFI_TEST_TX_PACKET));
    stop->click();
    QVERIFY(waitUntil([&] { return start->isEnabled(); }));
    QCOMPARE(rig.dev.observed().wifiTestType, uint16_t(0));
    shot(d, QStringLiteral("mfg-dialog"));
    d->findChild<QPushButton *>(QStringLiteral("exitButton"))->click();
    QCOMPARE(rig.page(), static_cast<QWidget *>(rig.wizard->end()));
    shot(rig.wizard.get(), QStringLiteral("mfg-end"));
  }
};

QTEST_MAIN(MfgE2eTest)
#include "mfg_e2e_test.moc"
