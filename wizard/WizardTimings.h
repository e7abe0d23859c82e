#pragma once

#include "CloudWait.h"
#include "netcom_bounds.h"

// The wizard's own waits, in milliseconds (the device's are DeviceTimings). The
// defaults are the real ones; tests shorten them through the owner's
// setTimingsForTesting, which takes the fields it uses and passes the rest on to
// what it owns.
struct WizardTimings {
  int cloudMs = CloudWait::boundMs;                // one cloud call without an answer
  int cloudRenewedMs = CloudWait::renewedBoundMs;  // a cloud wait renewed by progress, in all
  int quitMs = 5000;                               // the quit's wait for the statistics upload
  int fwStallMs = NETCOM_FW_STALL_MS;              // a firmware transfer without progress
  int moduleDeleteMs = -1;                         // one module deletion; negative: the device control's own
};
