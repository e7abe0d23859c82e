// The device manager's timings for tests: every retry in the tens of
// milliseconds, and the keep-alive out of the way. A rig or test that needs
// another value sets that field after calling it.
#pragma once

#include "DeviceManager.h"

inline DeviceTimings fastTimings() {
  DeviceTimings t;
  t.transportRetryMs = 10;
  t.identifyMs = 300;
  t.openDataMs = 300;
  t.retryPauseMs = 40;
  t.pingIntervalMs = 600000;
  return t;
}
