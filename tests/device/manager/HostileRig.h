// The manager with the program's own timings on a device that misbehaves on
// purpose (tests/support/hostile), for the tests that drive it.
#pragma once

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>

#include "DeviceManager.h"
#include "LogManager.h"
#include "ModulesManager.h"
#include "SignalRecorder.h"
#include "hostile_device.h"
#include "hostile_records.h"
#include "netcom_records.h"

namespace hostile_rig {

inline const QList<QByteArray> kInternal = {"privateDeviceError", "privateNetwInterfaceChange"};

using hostile::accessPointRecord;
using hostile::recordOf;
using hostile::typeOf;
using hostile::wifiStatusRecord;

// The manager with the program's own timings on a hostile device: pings are
// answered (while answerPings holds), the Wi-Fi init and release with status 0;
// every other request is taken and never answered. A rig of its own may answer
// requests first: `answersFirst` returns true for a request it answered.
struct HostileRig {
  using Answerer = std::function<bool(hostile::Device &, const hostile::Bytes &)>;

  LogManager log{LogKey::TavenorWizard, 1};
  ModulesManager modules{&log};
  DeviceManager dm{&log, &modules};
  SignalRecorder rec{&dm};
  hostile::Device dev;
  std::shared_ptr<std::atomic<bool>> answerPings = std::make_shared<std::atomic<bool>>(true);

  explicit HostileRig(Answerer answersFirst = {}) {
    dm.setTransportForTesting([this](netcom_session_t *s) { return dev.attach(s); });
    auto pings = answerPings;
    dev.onRequest([pings, answersFirst](hostile::Device &d, const hostile::Bytes &req) {
      if (answersFirst && answersFirst(d, req)) return;
      const uint16_t type = typeOf(req);
      if (type == NETCOM_REC_PING) {
        if (*pings) d.sendRecord(hostile::pongRecord());
      } else if (type == NETCOM_REC_WIFI_INIT || type == NETCOM_REC_WIFI_RELEASE) {
        d.sendRecord(wifiStatusRecord(0));
      }
      // Anything else: taken and never answered.
    });
  }
  ~HostileRig() {
    dm.disconnectDevice();
    dev.stop();
  }
  bool connectAndInitWifi() {
    dm.connectDevice();
    if (!rec.waitFor("deviceConnected", 1, 10000)) return false;
    dm.wifiInit();
    if (!rec.waitFor("wifiInitOK", 1, 10000)) return false;
    rec.clear();
    return true;
  }
  size_t requestsOf(uint16_t type) const { return hostile::requestsOf(dev, type); }
  // Waits, with the event loop running, until the keep-alive has sent its next
  // ping.
  bool waitForPing(size_t before, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (requestsOf(NETCOM_REC_PING) <= before) {
      if (t.elapsed() > timeoutMs) return false;
      QTest::qWait(5);
    }
    return true;
  }
};

}  // namespace hostile_rig
