// Waiting for a signal that a worker thread emits: the spy may already have it by
// the time the test starts waiting, which QSignalSpy::wait() would not count.
#pragma once

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

inline bool waitForSignals(QSignalSpy &spy, int count, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (spy.count() < count && !deadline.hasExpired()) QTest::qWait(5);
  return spy.count() >= count;
}
