// The manufacturing test page inside the wizard window: the dialog it opens on
// entry, the end page after Exit, and a device lost during a test, which the
// wizard handles without the end page running first.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include "BoxAnswerer.h"
#include "GuiThreadSignal.h"
#include "InstallerWizard.h"
#include "MfgRig.h"
#include "MfgTestDialog.h"
#include "MfgTestPage.h"
#include "UiTexts.h"

using namespace mfgrig;

namespace {

constexpr int kWait = 10000;

// The window's own manager on the simulated Rozir, connected and Wi-Fi ready.
bool connectWindowDevice(InstallerWizard &w, RozirDevice &dev, SimulatedCable *&link, int pingMs) {
  DeviceManager *dm = w.deviceManager();
  DeviceTimings t = mfgTimings();
  t.pingIntervalMs = pingMs;
  dm->setTimingsForTesting(t);
  w.mfgTest()->setDialogTimingsForTesting({4000, 15000});
  link = cableTo(dm, &dev);
  if (!connectAndIdentify(dm, kWait)) return false;
  GuiThreadSignal wifi(dm, &DeviceManager::wifiInitOK);
  dm->wifiInit();
  return wifi.wait(kWait);
}

}  // namespace

class MfgPageTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { applyLanguage(UiLanguageEnglish); }

  void exitMovesToTheEndPage() {
    RozirDevice dev;
    SimulatedCable *link = nullptr;
    {
      InstallerWizard w(1);
      QVERIFY(connectWindowDevice(w, dev, link, 600000));
      BoxAnswerer boxes;
      w.show();
      w.setCurrentWidget(w.mfgTest());
      MfgTestDialog *d = w.mfgTest()->dialog();
      QVERIFY(d);
      QVERIFY(d->isVisible());
      QCOMPARE(d->parentWidget(), w.mfgTest());
      widget<QPushButton>(d, "startButton")->click();
      QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>(d, "statusLine")->text(), QStringLiteral("Running..."), kWait);
      widget<QPushButton>(d, "stopButton")->click();
      QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>(d, "startButton")->isEnabled(), kWait);
      widget<QPushButton>(d, "exitButton")->click();
      QCOMPARE(w.currentPage(), w.end());
      QTRY_VERIFY_WITH_TIMEOUT(!w.mfgTest()->dialog(), kWait);
      // A new entry opens a new dialog.
      w.setCurrentWidget(w.mfgTest());
      QVERIFY(w.mfgTest()->dialog());
      QCOMPARE(boxes.count(), 0);
      w.deviceManager()->disconnectDevice();
    }
    delete link;
  }

  void deviceLostDuringATestLeavesTheEndPageOut() {
    RozirDevice dev;
    SimulatedCable *link = nullptr;
    QList<QWidget *> shown;  // outlives the window, which switches pages as it goes
    {
      InstallerWizard w(1);
      QVERIFY(connectWindowDevice(w, dev, link, 150));
      BoxAnswerer boxes;
      w.show();
      w.setCurrentWidget(w.mfgTest());
      QPointer<MfgTestDialog> d = w.mfgTest()->dialog();
      QVERIFY(d);
      QSignalSpy finished(d.data(), &QDialog::finished);
      connect(w.pageStack(), &QStackedWidget::currentChanged, &w, [&](int i) { shown << w.pageStack()->widget(i); });
      widget<QPushButton>(d, "startButton")->click();
      QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>(d, "statusLine")->text(), QStringLiteral("Running..."), kWait);

      link->setPlugged(false);
      dev.sim().hangUp();  // the next keep-alive finds the device gone
      QTRY_COMPARE_WITH_TIMEOUT(w.currentPage(), static_cast<WizardPage *>(w.connection()), kWait);
      QCOMPARE(finished.count(), 1);
      QCOMPARE(finished.at(0).at(0).toInt(), int(MfgTestDialog::HandedToWizard));
      QVERIFY(!shown.contains(w.end()));
      QCOMPARE(boxes.count(), 1);
      QCOMPARE(boxes.boxes()[0].text, QString::fromUtf8(UiText::connectionLostRestart));
      QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), kWait);
      w.deviceManager()->disconnectDevice();
    }
    delete link;
  }
};

QTEST_MAIN(MfgPageTest)
#include "mfg_page_test.moc"
