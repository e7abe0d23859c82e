// Waits on the cloud side for checks that nothing (more) happened: they end
// once every answer would have arrived and been handled.
#pragma once

#include <QNetworkReply>
#include <QString>
#include <QTest>

#include "ApiManager.h"
#include "DeviceManager.h"
#include "ManagerSettled.h"

// The cloud calls in flight with that path ("" for any): each call is a reply
// object of the API manager until its answer has been handled.
inline int callsInFlight(ApiManager *api, const QString &path = {}) {
  int n = 0;
  for (QNetworkReply *r : api->findChildren<QNetworkReply *>())
    if (!r->isFinished() && (path.isEmpty() || r->url().path() == path)) ++n;
  return n;
}

// Every cloud call made so far has been answered and its answer handled, and
// so has any call that those answers made in turn.
inline bool cloudSettled(ApiManager *api, int timeoutMs = 10000) {
  return QTest::qWaitFor([api] { return callsInFlight(api) == 0; }, timeoutMs) && postedCallsDelivered(timeoutMs);
}

// Neither the device manager nor the cloud has anything left to do: a round in
// which the manager stayed idle and no call was in flight, from its start to
// after the calls it posted. A pass that goes on from one to the other (a
// command, then the call its answer makes) keeps the rounds going until it ends.
inline bool wizardSettled(DeviceManager &dm, ApiManager *api, int rounds = 50) {
  for (int i = 0; i < rounds; ++i) {
    const bool quietBefore = !dm.isRunning() && callsInFlight(api) == 0;
    if (!managerSettled(dm) || !cloudSettled(api)) return false;
    if (quietBefore && !dm.isRunning() && callsInFlight(api) == 0) return true;
  }
  return false;
}
