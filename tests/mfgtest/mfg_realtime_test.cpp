// The manufacturing dialog at the program's own bounds, against a device of the
// test's own written from the link's description (not the simulated Rozir): a
// Wi-Fi test that the device starts only after 12 s, well inside the command's
// own bound. Its ctest entry is labelled realtime.
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <atomic>

#include "BoxAnswerer.h"
#include "GuiThreadSignal.h"
#include "LogManager.h"
#include "ManagerSettled.h"
#include "MfgRig.h"
#include "MfgTestDialog.h"
#include "ModulesManager.h"
#include "UiTexts.h"
#include "hostile_device.h"
#include "hostile_records.h"
#include "netcom_records.h"

using namespace mfgrig;

namespace {

using hostile::typeOf;
using hostile::wifiStatusRecord;

// The device control at its own timings (the keep-alive included) on a device
// that answers what the dialog's opening and the Wi-Fi test need; the test's
// start it takes and leaves to the test to answer.
struct SlowRig {
  LogManager log{LogKey::TavenorWizard, 1};
  ModulesManager modules{&log};
  DeviceManager dm{&log, &modules};
  hostile::Device dev;
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};

  SlowRig() {
    dm.setTransportForTesting([this](netcom_session_t *s) { return dev.attach(s); });
    dev.onRequest([this](hostile::Device &d, const hostile::Bytes &req) {
      switch (typeOf(req)) {
        case NETCOM_REC_PING:
          d.sendRecord(hostile::pongRecord());
          break;
        case NETCOM_REC_ITEM_WRITE:
          d.sendRecord(hostile::record(NETCOM_REC_ITEM_DATA, {}));
          break;
        case NETCOM_REC_HELLO: {
          hostile::Bytes hello(26, 0);
          hello[17] = 40;    // firmware version
          hello[25] = 0x02;  // product id
          d.sendRecord(hostile::record(NETCOM_REC_HELLO_REPLY, hello));
          break;
        }
        case NETCOM_REC_WIFI_INIT:
          d.sendRecord(wifiStatusRecord(0));
          break;
        case NETCOM_REC_WIFI_TEST_TX_PACKET:
          ++starts;
          break;
        case NETCOM_REC_WIFI_TEST_TX_PACKET_STOP:
          ++stops;
          d.sendRecord(wifiStatusRecord(0));
          break;
        default:
          break;
      }
    });
  }
  ~SlowRig() {
    dm.disconnectDevice();
    dev.stop();
  }
  bool ready() {
    GuiThreadSignal connected(&dm, &DeviceManager::deviceConnected);
    dm.connectDevice();
    if (!connected.wait(15000)) return false;
    GuiThreadSignal wifi(&dm, &DeviceManager::wifiInitOK);
    dm.wifiInit();
    return wifi.wait(20000);
  }
};

}  // namespace

class MfgRealtimeTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { applyLanguage(UiLanguageEnglish); }

  // The radio takes 12 s to start the test: the tab waits for it (the command
  // itself waits longer), says it runs, and sends no stop of its own.
  void wifiStartAnsweredAfter12sStarts() {
    SlowRig r;
    QVERIFY(r.ready());
    BoxAnswerer boxes;
    GuiThreadSignal geo(&r.dm, &DeviceManager::deviceGeoInfoSet);
    QPointer<MfgTestDialog> d = MfgTestDialog::create(&r.dm, nullptr);
    QVERIFY(geo.wait(20000));
    auto *status = widget<QLabel>(d.data(), "statusLine");
    auto *start = widget<QPushButton>(d.data(), "startButton");
    auto *stop = widget<QPushButton>(d.data(), "stopButton");
    QVERIFY(start->isEnabled());

    start->click();
    QVERIFY(QTest::qWaitFor([&] { return r.starts.load() == 1; }, 20000));
    QElapsedTimer clock;
    clock.start();
    // Every text the status line shows until the start's answer has been taken.
    QStringList shown;
    auto note = [&] {
      if (shown.isEmpty() || shown.last() != status->text()) shown << status->text();
    };
    while (clock.elapsed() < 12000) {
      note();
      QTest::qWait(10);
    }
    r.dev.sendRecord(wifiStatusRecord(0));
    QVERIFY(QTest::qWaitFor(
        [&] {
          note();
          return status->text() == QLatin1String("Running...");
        },
        10000));
    QVERIFY(managerSettled(r.dm));
    note();
    QCOMPARE(shown, (QStringList{QStringLiteral("Starting Wi-Fi test..."), QStringLiteral("Running...")}));
    QCOMPARE(r.stops.load(), 0);
    QVERIFY(stop->isEnabled());
    QVERIFY(d->isTestRunning());
    QCOMPARE(boxes.count(), 0);

    // Its own stop ends it.
    stop->click();
    QVERIFY(QTest::qWaitFor([&] { return r.stops.load() == 1 && start->isEnabled(); }, 20000));
    widget<QPushButton>(d.data(), "exitButton")->click();
    QVERIFY(QTest::qWaitFor([&] { return d.isNull(); }, 5000));
    QCOMPARE(r.starts.load(), 1);
    QCOMPARE(r.stops.load(), 1);
  }
};

QTEST_MAIN(MfgRealtimeTest)
#include "mfg_realtime_test.moc"
