#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include "ApiManager.h"

class QNetworkReply;
class QTimer;
struct WizardTimings;

// Bounds a page's wait for the cloud. A server that takes a request and never
// answers would keep the page waiting for good: once the bound has passed, the
// request in flight is aborted, and the call (or the plain download) ends as a
// failed one, through the failure path its caller already has for it.
//
// One wait at a time: watching a call or a download ends the wait for the last.
class CloudWait : public QObject {
  Q_OBJECT

 public:
  // How long a cloud call may go without an answer.
  static constexpr int boundMs = 30000;
  // How long a wait that keeps being renewed may last in all: a server that
  // trickles a byte now and then must not keep the page waiting for good. Ten
  // minutes bring a firmware image over the slowest line still in use.
  static constexpr int renewedBoundMs = 600000;

  CloudWait(ApiManager *api, QObject *parent);

  // Bounds `call`, which has just been started.
  void watchCall(ApiManager::CallId call);
  // Bounds a download that goes through the api's network access, not a call.
  void watchReply(QNetworkReply *reply);
  // The watched request made progress (a download's bytes): the full wait again,
  // but never past `renewedBoundMs` from the start of the watch.
  void renew();
  // The answer came: nothing is bounded any more.
  void stop();
  bool isWaiting() const;

  // Test seam: the bounds of the next waits (cloudMs, cloudRenewedMs).
  void setTimingsForTesting(const WizardTimings &timings);

 private:
  void expire();

  ApiManager *api;
  QTimer *timer;
  QElapsedTimer watched;
  int bound = boundMs;
  int renewedBound = renewedBoundMs;
  ApiManager::CallId call = 0;
  QPointer<QNetworkReply> reply;
};
