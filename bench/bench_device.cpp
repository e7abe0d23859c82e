// Device control latency against the simulated Rozir over a socketpair:
//   device_cmd_latency_us            median time from a queued ping to the end of
//                                    its command thread's run, as the GUI thread
//                                    sees it
//   device_cmd_latency_item_read_us  the same for an item read (getNetwConfig),
//                                    timed to the same point
//   device_cmd_direct_ping_us        baseline: the same ping on a session used
//                                    directly, without the command thread
//   device_cmd_latency_ratio         the manager's ping over the baseline
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "DeviceManager.h"
#include "LogManager.h"
#include "ModulesManager.h"
#include "bench_util.h"
#include "netcom_cmd.h"
#include "sim_rozir.h"

namespace {

const int kWarmUp = 50;
const int kRuns = 1000;

// Runs the event loop until `done` turns true or 5 s pass.
bool spinUntil(const bool &done) {
  QElapsedTimer t;
  t.start();
  while (!done && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return done;
}

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "bench_device: %s\n", what);
  std::exit(1);
}

// Median in microseconds of `kRuns` timed calls of `run`, after `kWarmUp` calls
// whose times are dropped; `after`, when given, follows each call untimed.
double medianUs(const std::function<void()> &run, const std::function<void()> &after = {}) {
  std::vector<double> us;
  for (int i = 0; i < kWarmUp + kRuns; ++i) {
    const auto t0 = Clock::now();
    run();
    const double elapsed = seconds(t0, Clock::now()) * 1e6;
    if (i >= kWarmUp) us.push_back(elapsed);
    if (after) after();
  }
  return median(us);
}

// Median of `kRuns` runs of `queue`, each timed until `completion` of the manager
// reaches the GUI thread.
template <typename Signal>
double timeCommand(DeviceManager &dm, Signal completion, const std::function<void()> &queue) {
  bool done = false;
  QMetaObject::Connection c = QObject::connect(
      &dm, completion, &dm, [&done] { done = true; }, Qt::QueuedConnection);
  const double us = medianUs(
      [&] {
        done = false;
        queue();
        if (!spinUntil(done)) fail("a command did not complete");
      },
      // The thread has ended its run; the next slot must not have to wait for it.
      [&dm] { dm.wait(); });
  QObject::disconnect(c);
  return us;
}

double directPing() {
  rozir_sim::SimRozir sim;
  const int fd = sim.startOnSocketPair();
  netcom_session_t *s = netcom_session_create();
  if (!connectSession(s, fd, fd)) fail("could not open a direct session");
  const double us = medianUs([s] {
    if (netcom_cmd_ping(s) != NETCOM_OK) fail("direct ping failed");
  });
  netcom_session_destroy(s);
  sim.stop();
  return us;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);

  rozir_sim::SimRozir sim;
  const int fd = sim.startOnSocketPair();
  LogManager log(QStringLiteral("bench"), 1);
  log.enableLog(0);  // thousands of commands would only grow the statistics
  ModulesManager modules(&log);
  DeviceManager dm(&log, &modules);
  dm.setTransportForTesting([fd](netcom_session_t *s) { return netcom_session_attach_fds(s, fd, fd); });
  DeviceTimings t;
  t.transportRetryMs = 1;
  // A keep-alive period longer than the run keeps the manager's own pings out of
  // the timings; stopPing() would also turn the timed ping slot into a no-op.
  t.pingIntervalMs = 3600 * 1000;
  dm.setTimingsForTesting(t);

  bool connected = false;
  QObject::connect(&dm, &DeviceManager::deviceConnected, &dm, [&connected] { connected = true; });
  dm.connectDevice();
  if (!spinUntil(connected)) fail("could not connect to the simulated device");
  dm.wait();

  const double ping = timeCommand(dm, &QThread::finished, [&dm] { QMetaObject::invokeMethod(&dm, "ping"); });
  // Both to the thread's end: the item's own signal comes before it, so timing the
  // read to netwFoundConfig would leave out the thread's hand-back that the ping pays.
  const double item = timeCommand(dm, &QThread::finished, [&dm] { dm.getNetwConfig(); });
  dm.disconnectDevice();
  sim.stop();
  const double direct = directPing();

  std::printf("BENCH device_cmd_latency_us %.1f us\n", ping);
  std::printf("BENCH device_cmd_latency_item_read_us %.1f us\n", item);
  std::printf("BENCH device_cmd_direct_ping_us %.1f us\n", direct);
  std::printf("BENCH device_cmd_latency_ratio %.2f x\n", direct > 0 ? ping / direct : 0.0);
  return 0;
}
