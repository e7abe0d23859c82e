// Checks the TSan build itself: a thread's results read after each way our code
// learns that it ended give no report, and a read while it still runs does. Run
// as several CTest cases, one mode each (tests/CMakeLists.txt).
#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct Worker : QThread {
  int result = 0;
  void run() override {
    result = 42;
    QThread::msleep(50);
  }
};

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const char *mode = argc > 1 ? argv[1] : "";
  // On the heap: clang 14 leaves unchecked a read of a field of a local object
  // made in the function that owns it, whose address escapes only whole.
  auto owned = std::make_unique<Worker>();
  Worker &worker = *owned;
  int seen = -1;
  worker.start();
  if (!std::strcmp(mode, "wait")) {
    worker.wait();
    seen = worker.result;
  } else if (!std::strcmp(mode, "isRunning")) {
    while (worker.isRunning()) QThread::msleep(1);
    seen = worker.result;
  } else if (!std::strcmp(mode, "isFinished")) {
    while (!worker.isFinished()) QThread::msleep(1);
    seen = worker.result;
  } else if (!std::strcmp(mode, "finished")) {
    QObject::connect(&worker, &QThread::finished, &app, [&] {
      seen = worker.result;
      app.quit();
    });
    app.exec();
  } else if (!std::strcmp(mode, "race")) {
    QThread::msleep(10);
    seen = worker.result;
    worker.wait();
  } else {
    std::fprintf(stderr, "usage: %s wait|isRunning|isFinished|finished|race\n", argv[0]);
    return 2;
  }
  std::printf("result %d\n", seen);
  return seen == 42 ? 0 : 1;
}
