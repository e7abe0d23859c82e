/*
 * Shared helpers for the device-manager tests: shortened timings, handlers that script the
 * simulated device's replies, builders for device records, and Rig. Rig wires LogManager,
 * ModulesManager, DeviceManager and a SignalRecorder to a SimRozir through a SimulatedCable. Its
 * connect() and initWifi() each clear the recorded requests and signals, so a test sees only what
 * follows them. logEntries() reads the log back by committing it to a cloud client that never
 * touches the network and then parsing the captured upload.
 */
#include "ManagerRig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <memory>

#include <QNetworkReply>
#include <QNetworkRequest>

#include "AccessPoint.h"
#include "ApiManager.h"
#include "FastTimings.h"
#include "SimRequests.h"
#include "netcom_cmd_txn.h"

namespace rig {

// These start from fastTimings(), then cut the pauses and polls to tens of milliseconds and give a
// connection 2 seconds.
DeviceTimings managerTimings() {
  DeviceTimings t = fastTimings();
  t.connectBudgetMs = 2000;
  t.rebootPauseMs = 20;
  t.fwDonePauseMs = 20;
  t.couplingEndPauseMs = 20;
  t.couplingPollMs = 30;
  t.couplingAnswerMs = 10;
  return t;
}

rozir_sim::Handler wifiStatus(int32_t status) { return wifiStatusSequence({status}); }

// The counter is shared by every copy of the handler. Each reply uses the next status and repeats
// the last one from then on, so {1, 0} answers 1, then 0, 0, and so on.
rozir_sim::Handler wifiStatusSequence(std::vector<int32_t> statuses) {
  auto next = std::make_shared<size_t>(0);
  return statusReply(netcom_rec_build_wifi_status,
                     [statuses, next] { return statuses[std::min((*next)++, statuses.size() - 1)]; });
}

// The request is received and never answered, which leaves the manager to its own timeouts.
rozir_sim::Handler silent() {
  return [](SimRozir &, const Record &) {};
}

rozir_sim::Handler wrongType() {
  return [](SimRozir &sim, const Record &) {
    // This answers with a fixed record type and four payload bytes, whatever was asked, and then
    // drops the data session.
    sim.send(0x7FF0, {1, 2, 3, 4});
    sim.closeDataSession();
  };
}

wifi_ap_t accessPoint(const QByteArray &ssid, uint8_t security, uint8_t apInfo) {
  return ::accessPoint(ssid, security, 60, apInfo);
}

netcom_netw_config_t storedConfig(const QByteArray &ssid, const QByteArray &key, uint8_t security, uint8_t powerSave,
                                  const netcom_ip_config_t *staticIp) {
  // Zero-initialised, so unused bytes and static_config stay zero when staticIp is null.
  netcom_netw_config_t c = {};
  std::memcpy(c.ssid, ssid.constData(), static_cast<size_t>(qMin<qsizetype>(ssid.size(), NETCOM_SSID_MAX)));
  c.ssid_len = static_cast<uint8_t>(ssid.size());
  std::memcpy(c.key, key.constData(), static_cast<size_t>(qMin<qsizetype>(key.size(), NETCOM_KEY_MAX)));
  c.key_len = static_cast<uint8_t>(key.size());
  c.security = security;
  c.power_save = powerSave;
  if (staticIp) c.static_config = *staticIp;
  return c;
}

// The MAC bytes come first, then the type byte, and the entry is cut or zero-padded to 10 bytes. A
// 6-byte MAC gives bytes 0 to 5 for the MAC, byte 6 for the type and bytes 7 to 9 as zero.
Bytes moduleEntry(const QByteArray &mac, uint8_t type) {
  Bytes e(mac.begin(), mac.end());
  e.push_back(type);
  e.resize(10, 0);
  return e;
}

Bytes bytesOf(const void *data, size_t n) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  return Bytes(p, p + n);
}

// The members are built in dependency order: the log, then the modules, then the manager, then the
// recorder. The first simulator exists before the cable takes sim(), and the timings are set
// before the cable attaches the manager.
Rig::Rig() : log(LogKey::TavenorWizard, 1), modules(&log), dm(&log, &modules), rec(&dm) {
  sims.push_back(std::make_unique<SimRozir>());
  cable = std::make_unique<SimulatedCable>(sim());
  dm.setTimingsForTesting(managerTimings());
  cable->attach(&dm);
}

Rig::~Rig() {
  // The manager disconnects before the cable is destroyed, so it no longer uses the transport when
  // the cable goes.
  dm.disconnectDevice();
  cable.reset();
}

bool Rig::connect() {
  const int before = rec.count("deviceConnected");
  dm.connectDevice();
  // Waiting for one more signal than was already counted means only a new connection counts.
  const bool ok = rec.waitFor("deviceConnected", before + 1, 5000);
  sim().clearRequests();
  rec.clear();
  return ok;
}

bool Rig::initWifi() {
  sim().on(NETCOM_REC_WIFI_INIT, wifiStatus(0));
  const int before = rec.count("wifiInitOK");  // cleared on success
  dm.wifiInit();
  const bool ok = rec.waitFor("wifiInitOK", before + 1);
  sim().clearRequests();
  rec.clear();
  // The signal alone is not enough: the manager's own flag must also show that the Wi-Fi was
  // initialised.
  return ok && dm.wifiInitialisedForTesting() == 1;
}

void Rig::unplug() { sim().hangUp(); }

void Rig::replug() {
  sim().hangUp();
  // The earlier simulators stay owned by sims, and the cable is plugged into sim().
  sims.push_back(std::make_unique<SimRozir>());
  cable->plugIn(sim());
}

std::vector<Record> Rig::requestsOf(uint16_t type) const { return ::requestsOf(sim(), type); }

QList<uint16_t> Rig::requestTypes() const {
  QList<uint16_t> out;
  // Pings are left out, so the keep-alive's timing cannot change the lists a test compares.
  for (const Record &r : sim().requests())
    if (r.type != NETCOM_REC_PING) out << r.type;
  return out;
}

// A read of item 5 at index 2 gives "r5/2", and index 0 gives just "r5". Hello records are listed
// before the payload length check, so they appear whatever their payload.
QStringList Rig::itemOps() const {
  QStringList out;
  for (const Record &r : sim().requests()) {
    if (r.type == NETCOM_REC_HELLO) out << QStringLiteral("hello");
    if (r.payload.size() < 2) continue;
    const int index = r.payload[0], item = r.payload[1];
    const QString at = index ? QStringLiteral("/%1").arg(index) : QString();
    if (r.type == NETCOM_REC_ITEM_READ) out << QStringLiteral("r%1%2").arg(item).arg(at);
    if (r.type == NETCOM_REC_ITEM_WRITE) out << QStringLiteral("w%1%2").arg(item).arg(at);
    if (r.type == NETCOM_REC_ITEM_DELETE) out << QStringLiteral("d%1%2").arg(item).arg(at);
  }
  return out;
}

namespace {

// A finished reply with a JSON body, handed out without any network.
class CannedReply : public QNetworkReply {
 public:
  CannedReply(QObject *parent, QNetworkAccessManager::Operation op, const QNetworkRequest &req, QByteArray body_)
      : QNetworkReply(parent), body(std::move(body_)) {
    setRequest(req);
    setUrl(req.url());
    setOperation(op);
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
    setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // The signals are sent from a queued call, so whoever receives the reply can connect to
    // finished() before it fires.
    QMetaObject::invokeMethod(
        this,
        [this] {
          emit metaDataChanged();
          emit readyRead();
          setFinished(true);
          emit finished();
        },
        Qt::QueuedConnection);
  }
  void abort() override {}
  bool isSequential() const override { return true; }
  // The unread part of the body is added to whatever QIODevice still holds in its buffer.
  qint64 bytesAvailable() const override { return (body.size() - pos) + QIODevice::bytesAvailable(); }

 protected:
  qint64 readData(char *out, qint64 max) override {
    const qint64 n = qMin(max, qint64(body.size() - pos));
    // Returning -1 once the body is used up marks the end of the data.
    if (n <= 0) return -1;
    std::memcpy(out, body.constData() + pos, size_t(n));
    pos += n;
    return n;
  }

 private:
  QByteArray body;
  qint64 pos = 0;
};

// The cloud client with canned answers in place of the network: it hands out a
// device token and keeps the statistics upload's body.
class LogCapture : public ApiManager {
 public:
  QByteArray uploaded;

 protected:
  // Token requests get a token, the storestats body is kept, and every other call gets a generic
  // success answer.
  QNetworkReply *createRequest(Operation op, const QNetworkRequest &req, QIODevice *data) override {
    const QByteArray sent = data ? data->readAll() : QByteArray();
    if (req.url().path().endsWith(QLatin1String("/token")))
      return new CannedReply(this, op, req, R"({"access_token":"t","expires_in":60})");
    if (req.url().path().endsWith(QLatin1String("/storestats"))) uploaded = sent;
    return new CannedReply(this, op, req, R"({"status":"ok","body":{}})");
  }
};

// The first pair whose key matches is decoded once; an empty array comes back when no pair
// matches.
QByteArray formValue(const QByteArray &body, const QByteArray &key) {
  for (const QByteArray &pair : body.split('&')) {
    const qsizetype eq = pair.indexOf('=');
    if (eq >= 0 && pair.left(eq) == key) return QByteArray::fromPercentEncoding(pair.mid(eq + 1));
  }
  return QByteArray();
}

}  // namespace

// Committing also starts the log over, so a second call returns only what was logged in between.
// The list is empty when the commit is refused or no answer comes within 5 seconds.
QList<LogEntry> Rig::logEntries() {
  LogCapture api;
  QSignalSpy done(&api, &ApiManager::completed);
  QList<LogEntry> out;
  // commit() refuses an empty MAC or secret, so fixed placeholder values are passed.
  if (log.commit("00:00:00:00:00:00", "secret", &api) != 0 || !done.wait(5000)) return out;
  // Percent-encoded twice: once by the upload, once by the form.
  const QByteArray json = QByteArray::fromPercentEncoding(formValue(api.uploaded, "log"));
  for (const auto &e : QJsonDocument::fromJson(json).array()) {
    const QJsonObject o = e.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
      // Timestamps and the bookkeeping events that every log carries are skipped, leaving only
      // what the code under test logged, in order.
      if (it.key() == LogKey::Timestamp || it.key() == LogKey::TavenorWizard || it.key() == LogKey::InstallerVersion ||
          it.key() == LogKey::LogCommit)
        continue;
      out << LogEntry{it.key(), it.value().toVariant()};
    }
  }
  return out;
}

QList<QVariant> Rig::valuesOf(const QList<LogEntry> &entries, const QString &key) {
  QList<QVariant> out;
  for (const LogEntry &e : entries)
    if (e.key == key) out << e.value;
  return out;
}

QStringList Rig::keysOf(const QList<LogEntry> &entries) {
  QStringList out;
  for (const LogEntry &e : entries) out << e.key;
  return out;
}

// The event loop keeps running while this waits, so queued signals and simulator replies are still
// delivered.
void Rig::settle(int ms) { QTest::qWait(ms); }

}  // namespace rig
