// A wait on a QWaitCondition that the thread sanitizer follows.
#pragma once

#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>

// Qt's inline QMutex code tells the sanitizer of each lock and unlock our code
// makes, but QWaitCondition::wait releases and retakes the mutex inside
// libQt6Core, which tells it nothing: it would go on believing the mutex held
// across the wait, and read the next lock by another thread as a double lock.
// This says both steps around the wait (no-ops outside the TSan build), so the
// mutex stays a checked one and the waker's writes before its unlock are
// ordered before what the woken thread reads.
inline bool waitAnnounced(QWaitCondition &wake, QMutex &mutex, QDeadlineTimer deadline) {
  QtTsan::mutexPreUnlock(&mutex, 0u);
  QtTsan::mutexPostUnlock(&mutex, 0u);
  const bool woken = wake.wait(&mutex, deadline);
  QtTsan::mutexPreLock(&mutex, 0u);
  QtTsan::mutexPostLock(&mutex, 0u, 0);
  return woken;
}
