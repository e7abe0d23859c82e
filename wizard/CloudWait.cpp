/*
 * A single-shot timer bounds one request at a time: a watch arms it for the full bound, renew
 * re-arms it, stop disarms it, and a timeout aborts the reply or expires the call through the api.
 */
#include "CloudWait.h"

#include <QNetworkReply>
#include <QTimer>

#include "WizardTimings.h"

CloudWait::CloudWait(ApiManager *api_, QObject *parent) : QObject(parent), api(api_) {
  timer = new QTimer(this);
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, this, &CloudWait::expire);
}

void CloudWait::watchCall(ApiManager::CallId c) {
  reply = nullptr;
  call = c;
  watched.start();
  timer->start(bound);
}

void CloudWait::watchReply(QNetworkReply *r) {
  call = 0;
  reply = r;
  watched.start();
  timer->start(bound);
}

void CloudWait::renew() {
  if (!timer->isActive()) return;
  // The new wait is the full bound, cut to what is left of the total since the watch began: with
  // 30000 and 600000, at 590000 ms elapsed it is 10000; past the total it is 0 and expires at
  // once.
  const qint64 left = renewedBound - watched.elapsed();
  timer->start(int(qBound(qint64(0), left, qint64(bound))));
}

void CloudWait::stop() {
  timer->stop();
  call = 0;
  reply = nullptr;
}

bool CloudWait::isWaiting() const { return timer->isActive(); }

void CloudWait::setTimingsForTesting(const WizardTimings &timings) {
  bound = timings.cloudMs;
  renewedBound = timings.cloudRenewedMs;
}

void CloudWait::expire() {
  // Copied first, since stop() clears both.
  const ApiManager::CallId c = call;
  QNetworkReply *r = reply;
  stop();
  // The abort runs the request's own handler, which sees a failed request.
  if (r) {
    if (!r->isFinished()) r->abort();
  } else {
    api->expireCall(c);
  }
}
