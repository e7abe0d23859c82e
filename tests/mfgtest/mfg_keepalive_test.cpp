// The device control's keep-alive across the new sessions that a factory test
// day brings: every RF start reboots the device (the band change), the wizard
// reconnects after a firmware update, and the cloud may ask for a MAC change.
// Whatever happened before, one keep-alive chain pings the device: the pings
// of a few periods stay those of one chain. Run at the production ratio of the
// reboot pause to the ping period, and once at the production timings.
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <vector>

#include "BoxAnswerer.h"
#include "GuiThreadSignal.h"
#include "MfgRig.h"
#include "MfgTestDialog.h"
#include "UiTexts.h"
#include "netcom_records.h"

using namespace mfgrig;

namespace {

constexpr int kWait = 30000;

int pingsDuring(Rig &r, int ms) {
  r.dev.sim().clearRequests();
  QTest::qWait(ms);
  return int(r.requestsOf(NETCOM_REC_PING).size());
}

// RF "Normal" started `times` times: each start writes the band and reboots.
bool bandChanges(Rig &r, int times) {
  BoxAnswerer boxes;
  QPointer<MfgTestDialog> d = MfgTestDialog::create(&r.dm, nullptr, {-1, 120000});
  auto *tabs = widget<QTabWidget>(d.data(), "mfgTabs");
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->tabText(i) == QLatin1String("RF")) tabs->setCurrentIndex(i);
  auto *status = widget<QLabel>(d.data(), "statusLine");
  auto *start = widget<QPushButton>(d.data(), "startButton");
  const int bootsBefore = r.dev.observed().boots;
  bool ok = choose(widget<QComboBox>(d.data(), "rfMode"), 0);
  for (int i = 0; ok && i < times; ++i) {
    ok = QTest::qWaitFor([&] { return start->isEnabled(); }, kWait);
    if (!ok) break;
    start->click();
    ok = QTest::qWaitFor([&] { return status->text() == QLatin1String("RF Test started"); }, 2 * kWait) &&
         r.dev.observed().boots == bootsBefore + i + 1;
    status->clear();
  }
  widget<QPushButton>(d.data(), "exitButton")->click();
  return QTest::qWaitFor([&] { return d.isNull(); }, kWait) && ok;
}

// The wizard's reconnection after a firmware update: the session ends, the
// device has restarted, a new session opens at once.
bool reconnect(Rig &r, std::vector<int> &fds) {
  r.dm.disconnectDevice();
  const int fd = r.dev.plugIn();
  fds.push_back(fd);
  r.dm.setTransportForTesting([fd](netcom_session_t *s) { return netcom_session_attach_fds(s, fd, fd); });
  GuiThreadSignal connected(&r.dm, &DeviceManager::deviceConnected);
  r.dm.connectDevice();
  return connected.wait(kWait);
}

struct Fds {
  std::vector<int> fds;
  ~Fds() {
    for (int fd : fds) ::close(fd);
  }
};

}  // namespace

class MfgKeepAliveTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { applyLanguage(UiLanguageEnglish); }

  void oneChainWhateverTheNewSessions_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("times");
    QTest::newRow("no new session") << "none" << 0;
    QTest::newRow("one band change") << "band" << 1;
    QTest::newRow("three band changes") << "band" << 3;
    QTest::newRow("three reconnections") << "reconnect" << 3;
    QTest::newRow("MAC change") << "mac" << 1;
  }
  void oneChainWhateverTheNewSessions() {
    QFETCH(QString, what);
    QFETCH(int, times);
    // The production ratio: a reboot pause of 5/3 ping periods.
    const int period = 300;
    Fds fds;
    Rig r(0x02, "70:ee:50:00:00:0a", true, period);
    QVERIFY(r.ready);
    DeviceTimings t = mfgTimings();
    t.pingIntervalMs = period;
    t.rebootPauseMs = period * 5 / 3;
    r.dm.setTimingsForTesting(t);
    if (what == "band") QVERIFY(bandChanges(r, times));
    if (what == "reconnect")
      for (int i = 0; i < times; ++i) QVERIFY(reconnect(r, fds.fds));
    if (what == "mac") {
      GuiThreadSignal changed(&r.dm, &DeviceManager::deviceMacChanged);
      r.dm.changeMac("70:ee:50:00:00:0b");
      QVERIFY(changed.wait(kWait));
    }
    // Ten periods: one chain pings at most eleven times, however slowly the
    // machine runs; a second chain would double that.
    const int pings = pingsDuring(r, 10 * period);
    QVERIFY2(pings <= 11, qPrintable(QString::number(pings)));
    QVERIFY2(pings >= 2, qPrintable(QString::number(pings)));
  }

  // The same at the production timings: a reboot pause of 5 s, a ping every 3 s.
  void oneChainAfterBandChangesAtProductionTimings() {
    Rig r(0x02, "70:ee:50:00:00:0a", true, 3000);
    QVERIFY(r.ready);
    r.dm.setTimingsForTesting(DeviceTimings{});
    QVERIFY(bandChanges(r, 3));
    const int pings = pingsDuring(r, 9000);
    QVERIFY2(pings <= 4, qPrintable(QString::number(pings)));
    QVERIFY2(pings >= 1, qPrintable(QString::number(pings)));
  }
};

QTEST_MAIN(MfgKeepAliveTest)
#include "mfg_keepalive_test.moc"
