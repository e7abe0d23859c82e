#include "tsan_qthread.h"

#include <sanitizer/tsan_interface.h>

#include <QThread>
#include <QThreadStorage>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <thread>

namespace rozir_tsan {

namespace {

struct Links {
  QMetaObject::Connection release;
  QMetaObject::Connection acquire;
  QMetaObject::Connection mark;
  // Counts the starts the thread has marked; relaxed, so that waiting for it
  // orders nothing for the sanitizer.
  std::atomic<unsigned> marked{0};
};

// Kept on the thread object itself rather than in a table under a lock of ours:
// that lock would order the threads that create and start QThreads for the
// sanitizer, and so hide races between them. Never freed: a test program makes
// few thread objects, and freeing on `destroyed` would race like any slot.
const char *const linksProperty = "_rozir_tsan_links";

// Set on the running thread when it starts; Qt destroys it while the thread
// finishes, after `finished` and the deferred deletions, before it marks the
// thread ended. A wildcard disconnect of the thread's signals cannot remove it.
struct EndMark {
  explicit EndMark(QThread *t) : thread(t) {}
  ~EndMark() { __tsan_release(thread); }
  QThread *thread;
};

QThreadStorage<EndMark *> &endMarks() {
  static QThreadStorage<EndMark *> marks;
  return marks;
}

// Where every ending thread also releases, for the queued acquire: a slot that
// captured the thread would be read by the ending thread and freed by the one that
// disconnects it, under Qt's invisible lock, and read as a race itself. Slots here
// capture nothing; the ending thread is QThread::currentThread().
char anyThreadEnded;

Links *linksOf(QThread *thread);

QMetaObject::Connection connectRelease(QThread *thread) {
  return QObject::connect(
      thread, &QThread::finished, thread,
      [] {
        __tsan_release(QThread::currentThread());
        __tsan_release(&anyThreadEnded);
      },
      Qt::DirectConnection);
}

QMetaObject::Connection connectAcquire(QThread *thread) {
  return QObject::connect(
      thread, &QThread::finished, thread, [] { __tsan_acquire(&anyThreadEnded); }, Qt::QueuedConnection);
}

QMetaObject::Connection connectMark(QThread *thread) {
  return QObject::connect(
      thread, &QThread::started, thread,
      [] {
        QThread *self = QThread::currentThread();
        endMarks().setLocalData(new EndMark(self));
        linksOf(self)->marked.fetch_add(1, std::memory_order_relaxed);
      },
      Qt::DirectConnection);
}

Links *linksOf(QThread *thread) {
  auto *links = static_cast<Links *>(thread->property(linksProperty).value<void *>());
  if (!links) {
    links = new Links;
    thread->setProperty(linksProperty, QVariant::fromValue(static_cast<void *>(links)));
  }
  return links;
}

void relink(QThread *thread) {
  Links *links = linksOf(thread);
  if (!links->release) links->release = connectRelease(thread);
  if (!links->acquire) links->acquire = connectAcquire(thread);
  if (!links->mark) links->mark = connectMark(thread);
}

}  // namespace

void watchThreadEnd(void *thread) { relink(static_cast<QThread *>(thread)); }

unsigned beforeThreadStart(void *p) {
  auto *thread = static_cast<QThread *>(p);
  relink(thread);
  return linksOf(thread)->marked.load(std::memory_order_relaxed);
}

void afterThreadStart(void *p, unsigned marksBefore) {
  // Until the new thread has its mark, a wildcard disconnect of the thread's
  // signals (a test doing what the wizard does) would leave it without any.
  Links *links = linksOf(static_cast<QThread *>(p));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (links->marked.load(std::memory_order_relaxed) == marksBefore && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

bool isCurrentThread(void *thread) { return QThread::currentThread() == static_cast<QThread *>(thread); }

}  // namespace rozir_tsan
