// Waits that stand in for "long enough" before a check that nothing (more)
// happened: they end once the late event would have arrived, however slowly the
// machine runs.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QTest>

#include <memory>

#include "DeviceManager.h"

// Every call posted to this thread before now has been delivered.
inline bool postedCallsDelivered(int timeoutMs = 10000) {
  // Shared: a call delivered after a timed-out wait still has its flag.
  const auto ran = std::make_shared<bool>(false);
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [ran] { *ran = true; }, Qt::QueuedConnection);
  return QTest::qWaitFor([ran] { return *ran; }, timeoutMs);
}

// Whatever this thread handed to the device manager so far has run and been
// reported: queued calls are delivered first, a command they started has ended
// once the manager's thread is idle, and what that thread posted is delivered
// next.
inline bool managerSettled(DeviceManager &dm, int timeoutMs = 10000) {
  return postedCallsDelivered(timeoutMs) && QTest::qWaitFor([&dm] { return !dm.isRunning(); }, timeoutMs) &&
         postedCallsDelivered(timeoutMs);
}
