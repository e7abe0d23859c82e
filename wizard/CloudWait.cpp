#include "CloudWait.h"

#include <QNetworkReply>
#include <QTimer>

CloudWait::CloudWait(ApiManager *api_, QObject *parent) : QObject(parent), api(api_) {
  timer = new QTimer(this);
  timer->setSingleShot(true);
  timer->setInterval(boundMs);
  connect(timer, &QTimer::timeout, this, &CloudWait::expire);
}

void CloudWait::watchCall(ApiManager::CallId c) {
  reply = nullptr;
  call = c;
  timer->start();
}

void CloudWait::watchReply(QNetworkReply *r) {
  call = 0;
  reply = r;
  timer->start();
}

void CloudWait::renew() {
  if (timer->isActive()) timer->start();
}

void CloudWait::stop() {
  timer->stop();
  call = 0;
  reply = nullptr;
}

bool CloudWait::isWaiting() const { return timer->isActive(); }

void CloudWait::setBoundForTesting(int ms) { timer->setInterval(ms); }

void CloudWait::expire() {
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
