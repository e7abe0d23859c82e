// Stand-ins for the QThread calls whose outcome orders memory: each forwards to
// Qt's own function and, once the thread is seen to have ended, tells the thread
// sanitizer so. Qt's QThread records the end under a QMutex inside libQt6Core,
// which the sanitizer cannot see (Debian's Qt is not instrumented), so without
// this every read of a command thread's results after wait() or isRunning()
// reads as a race. Linked into the test programs of the TSan build only; the
// definitions in the program take precedence over libQt6Core's for every call
// made from our code. No QThread header here: these carry the mangled names of
// the members they replace.
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <QtCore/qdeadlinetimer.h>
#include <cstdlib>

#include "tsan_qthread.h"

namespace {

template <typename F>
F real(const char *name) {
  void *f = dlsym(RTLD_NEXT, name);
  if (!f) std::abort();
  return reinterpret_cast<F>(f);
}

using Ctor = void (*)(void *, void *);
using Predicate = bool (*)(const void *);
using Wait = bool (*)(void *, QDeadlineTimer);
using Start = void (*)(void *, int);

}  // namespace

extern "C" {

void rozir_qthread_ctor_c1(void *self, void *parent) __asm__("_ZN7QThreadC1EP7QObject");
void rozir_qthread_ctor_c2(void *self, void *parent) __asm__("_ZN7QThreadC2EP7QObject");
void rozir_qthread_start(void *self, int priority) __asm__("_ZN7QThread5startENS_8PriorityE");
bool rozir_qthread_is_running(const void *self) __asm__("_ZNK7QThread9isRunningEv");
bool rozir_qthread_is_finished(const void *self) __asm__("_ZNK7QThread10isFinishedEv");
bool rozir_qthread_wait(void *self, QDeadlineTimer deadline) __asm__("_ZN7QThread4waitE14QDeadlineTimer");

void rozir_qthread_ctor_c1(void *self, void *parent) {
  static const Ctor f = real<Ctor>("_ZN7QThreadC1EP7QObject");
  f(self, parent);
  rozir_tsan::watchThreadEnd(self);
}

void rozir_qthread_ctor_c2(void *self, void *parent) {
  static const Ctor f = real<Ctor>("_ZN7QThreadC2EP7QObject");
  f(self, parent);
  rozir_tsan::watchThreadEnd(self);
}

void rozir_qthread_start(void *self, int priority) {
  static const Start f = real<Start>("_ZN7QThread5startENS_8PriorityE");
  const unsigned marks = rozir_tsan::beforeThreadStart(self);
  f(self, priority);
  rozir_tsan::afterThreadStart(self, marks);
}

// isRunning() and isFinished() tell the thread has ended as soon as run() has
// returned, while the thread still emits `finished` and deletes what was left to
// it, before its release on the way out. Qt's own start() waits out that stretch
// too; here the wait is bounded, so that a slot of the ending thread that needs
// the caller cannot hang the test.
static void seenEnded(const void *self) {
  static const Wait wait = real<Wait>("_ZN7QThread4waitE14QDeadlineTimer");
  void *thread = const_cast<void *>(self);
  if (!rozir_tsan::isCurrentThread(thread)) wait(thread, QDeadlineTimer(2000));
  __tsan_acquire(thread);
}

bool rozir_qthread_is_running(const void *self) {
  static const Predicate f = real<Predicate>("_ZNK7QThread9isRunningEv");
  const bool running = f(self);
  if (!running) seenEnded(self);
  return running;
}

bool rozir_qthread_is_finished(const void *self) {
  static const Predicate f = real<Predicate>("_ZNK7QThread10isFinishedEv");
  const bool finished = f(self);
  if (finished) seenEnded(self);
  return finished;
}

bool rozir_qthread_wait(void *self, QDeadlineTimer deadline) {
  static const Wait f = real<Wait>("_ZN7QThread4waitE14QDeadlineTimer");
  const bool ended = f(self, deadline);
  if (ended) __tsan_acquire(self);
  return ended;
}

}  // extern "C"
