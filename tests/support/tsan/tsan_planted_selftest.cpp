// Checks that the TSan build sees the races our code can make, each planted in
// a mode of its own (tests/CMakeLists.txt expects a report from each), and that
// the same steps done right give none (`clean`, which also remakes the
// manager's own links while a command runs, as the wizard's restart does):
//   page        a page's slot connected directly to a command-thread signal,
//               so it runs on the command thread while the GUI thread reads
//               what it writes
//   device      the device manager's timings set while its command thread
//               runs, which reads them
//   struct      a scan record handed by value to a signal while another thread
//               still writes it: a plain 44-byte struct, copied by the caller
//   cut         a page's link to another thread's signal made to its member
//               function directly, and cut while that thread emits: the slot
//               object freed there reads as a race (connectAcross avoids it)
//   reply       a page's handler of a cloud answer, which the cloud client
//               runs on the GUI thread from its reply tracking, reads what
//               another thread writes unordered
//   double_lock a QMutex held across a wait on a raw QWaitCondition, which
//               releases it unannounced: the next lock reads as a double lock
//               (the project waits through waitAnnounced())
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QWizardPage>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "AnnouncedWait.h"
#include "ApiManager.h"
#include "CloudTestSupport.h"
#include "DeviceManager.h"
#include "FastTimings.h"
#include "GuiThreadSignal.h"
#include "LogManager.h"
#include "ModulesManager.h"
#include "QueuedCall.h"
#include "SimSetup.h"
#include "sim_device.h"

namespace {

constexpr int kWaitMs = 20000;

class PlantedPage : public QWizardPage {
 public:
  int ids = 0;
  int networks = 0;
  int answers = 0;
  int country = 0;  // written by another thread, read by the cloud's answer
  void gotIds() { ++ids; }
  void gotNetwork(wifi_ap_t netw) { networks += netw.ssid[0] != 0; }
  void gotIpInfo(bool success, const QVariantMap &) { answers += success && country != 0; }
};

// The fast timings, with the identification, the data session and the connect
// given the time they need under the sanitizer.
DeviceTimings sanitizerTimings() {
  DeviceTimings t = fastTimings();
  t.identifyMs = 2000;
  t.openDataMs = 2000;
  t.connectBudgetMs = 10000;
  return t;
}

// The manager on the simulated Rozir, connected; in `device` mode another
// thread sets its timings meanwhile.
bool connectDevice(DeviceManager &dm, bool plantTimings) {
  GuiThreadSignal connected(&dm, &DeviceManager::deviceConnected);
  std::thread setter;
  if (plantTimings) setter = std::thread([&dm] { dm.setTimingsForTesting(sanitizerTimings()); });
  dm.connectDevice();
  const bool ok = connected.wait(kWaitMs);
  if (setter.joinable()) setter.join();
  return ok;
}

bool page(DeviceManager &dm, bool plant) {
  PlantedPage p;
  if (plant)
    QObject::connect(&dm, &DeviceManager::deviceGotIDs, &p, &PlantedPage::gotIds, Qt::DirectConnection);
  else
    connectAcross(&dm, &DeviceManager::deviceGotIDs, &p, &PlantedPage::gotIds);
  dm.getDeviceIDs();
  return QTest::qWaitFor([&p] { return p.ids > 0; }, kWaitMs);
}

bool scanRecord(DeviceManager &dm, bool plant) {
  PlantedPage p;
  QObject::connect(&dm, &DeviceManager::wifiNewNetw, &p, &PlantedPage::gotNetwork);
  wifi_ap_t shared = {};
  std::atomic<bool> written{false};
  std::thread writer([&] {
    std::memcpy(shared.ssid, "Planted", 8);
    written.store(true, std::memory_order_relaxed);  // orders nothing
  });
  if (plant) {
    while (!written.load(std::memory_order_relaxed)) QThread::yieldCurrentThread();
  } else {
    writer.join();
  }
  emit dm.wifiNewNetw(shared);
  if (writer.joinable()) writer.join();
  return QTest::qWaitFor([&p] { return p.networks > 0; }, kWaitMs);
}

// The wizard's restart cuts every link of the manager and has it remake its
// own while a command may still run; the command then reports a network
// change through the remade link. The hand-over between the two threads here
// is a relaxed flag, which orders nothing: only the links themselves may tell
// the sanitizer that the report comes after they were made.
bool reconnectDuringCommand(rozir_sim::RozirDevice &dev, DeviceManager &dm) {
  dev.edit([](rozir_sim::Script &sc) { sc.scanStatus = 0; });
  {
    GuiThreadSignal up(&dm, &DeviceManager::wifiInitOK);
    dm.wifiInit();
    if (!up.wait(kWaitMs)) return false;
  }
  dev.edit([](rozir_sim::Script &sc) { sc.scanStatus = -8; });
  std::atomic<bool> started{false}, remade{false};
  QObject::connect(&dm, &DeviceManager::wifiProbeStarted, &dm, crossThreadSlot([&](bool) {
    started.store(true, std::memory_order_relaxed);
    while (!remade.load(std::memory_order_relaxed)) QThread::yieldCurrentThread();
  }),
                   Qt::DirectConnection);
  dm.wifiProbe();
  if (!QTest::qWaitFor([&] { return started.load(std::memory_order_relaxed); }, kWaitMs)) return false;
  QObject::disconnect(&dm, nullptr, nullptr, nullptr);
  dm.reconnectInternalSignals();
  GuiThreadSignal changed(&dm, &DeviceManager::netwInterfaceChange);
  remade.store(true, std::memory_order_relaxed);
  return changed.wait(kWaitMs);
}

// A page cuts its link to another thread's signal right after its slot ran,
// while that thread emits the signal again: Qt may then leave the cut link's
// slot object, which the GUI thread made and called, for the emitting thread
// to free. The window is a few instructions inside Qt, so the page links, is
// called and cuts many times over while another thread emits without pause.
bool cutWhileEmitting(DeviceManager &dm, bool plant) {
  std::atomic<bool> stop{false};
  std::thread emitter([&] {
    while (!stop.load(std::memory_order_relaxed)) emit dm.deviceGotIDs();
  });
  // Planted, it goes on until the sanitizer reports (it ends the process) or
  // the time is up; done right, a few hundred rounds must pass.
  QElapsedTimer spent;
  spent.start();
  bool ok = true;
  for (int round = 0; ok && (plant ? spent.elapsed() < kWaitMs : round < 300); ++round) {
    PlantedPage p;
    if (plant)
      QObject::connect(&dm, &DeviceManager::deviceGotIDs, &p, &PlantedPage::gotIds);
    else
      connectAcross(&dm, &DeviceManager::deviceGotIDs, &p, &PlantedPage::gotIds);
    ok = QTest::qWaitFor([&] { return p.ids > 0; }, kWaitMs);
    QObject::disconnect(&dm, &DeviceManager::deviceGotIDs, &p, nullptr);
  }
  stop.store(true, std::memory_order_relaxed);
  emitter.join();
  QCoreApplication::sendPostedEvents();
  return ok;
}

// The location data as the connection page takes it: a cloud answer, handled
// on the GUI thread, reads what the command thread wrote.
bool cloudAnswer(bool plant) {
  testcloud::TestCloud cloud;
  if (!cloudtest::startTrusted(cloud)) return false;
  ApiManager api;
  PlantedPage p;
  QObject::connect(&api, &ApiManager::completed, &p, &PlantedPage::gotIpInfo);
  std::atomic<bool> written{false};
  std::thread writer([&] {
    p.country = 1;
    written.store(true, std::memory_order_relaxed);  // orders nothing
  });
  if (plant) {
    while (!written.load(std::memory_order_relaxed)) QThread::yieldCurrentThread();
  } else {
    writer.join();
  }
  api.getIpInfo();
  const bool answered = QTest::qWaitFor([&p] { return p.answers > 0; }, kWaitMs);
  if (writer.joinable()) writer.join();
  return answered;
}

bool waitCondition(bool plant) {
  QMutex mutex;
  QWaitCondition wake;
  bool woken = false;
  std::thread waiter([&] {
    QMutexLocker locker(&mutex);
    while (!woken) {
      if (plant) {
        wake.wait(&mutex);
      } else {
        waitAnnounced(wake, mutex, QDeadlineTimer::Forever);
      }
    }
  });
  QThread::msleep(50);  // the waiter is in its wait most likely; either way it must hold
  {
    QMutexLocker locker(&mutex);
    woken = true;
    wake.wakeAll();
  }
  waiter.join();
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  const char *mode = argc > 1 ? argv[1] : "";
  const auto is = [mode](const char *m) { return !std::strcmp(mode, m); };
  if (!is("clean") && !is("page") && !is("device") && !is("struct") && !is("cut") && !is("reply") &&
      !is("double_lock")) {
    std::fprintf(stderr, "usage: %s clean|page|device|struct|cut|reply|double_lock\n", argv[0]);
    return 2;
  }
  if (is("double_lock")) return waitCondition(true) ? 0 : 1;
  if (is("reply")) return cloudAnswer(true) ? 0 : 1;

  rozir_sim::RozirDevice dev;
  LogManager log(LogKey::TavenorWizard, 1);
  ModulesManager modules(&log);
  bool ok = false;
  {
    DeviceManager dm(&log, &modules);
    if (!is("device")) dm.setTimingsForTesting(sanitizerTimings());
    SimulatedCable cable(dev);
    cable.attach(&dm);
    ok = connectDevice(dm, is("device")) && page(dm, is("page")) && scanRecord(dm, is("struct")) &&
         reconnectDuringCommand(dev, dm) && cutWhileEmitting(dm, is("cut")) && waitCondition(false) &&
         cloudAnswer(false);
    dm.disconnectDevice();
  }
  std::printf("%s\n", ok ? "done" : "a step did not finish");
  return ok ? 0 : 1;
}
