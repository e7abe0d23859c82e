// The real InstallerWizard with its device control on the simulated Rozir (over a
// socketpair, with fast timings) and its cloud on the local TLS test cloud, message
// boxes answered by a BoxAnswerer, and screenshots of what the pages show.
#pragma once

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApiManager.h"
#include "BoxAnswerer.h"
#include "BuildPath.h"
#include "DeviceManager.h"
#include "FastTimings.h"
#include "InstallerWizard.h"
#include "LogManager.h"
#include "SimulatedCable.h"
#include "TestCloud.h"
#include "TestCloudSettings.h"
#include "TestWizardSettings.h"
#include "UiTexts.h"
#include "WizardSettings.h"
#include "netcom_cmd_types.h"
#include "netcom_records.h"
#include "sim_device.h"

namespace pagerig {

inline QString ui(const char *text) { return QString::fromUtf8(text); }

// Polls the event loop until `done` holds or the time is up.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 15000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QTest::qWait(10);
  }
  return true;
}

// One local cloud per test program, trusted by this process only, every host of
// the wizard pointed at it.
inline testcloud::TestCloud &cloud() {
  static testcloud::TestCloud c;
  return c;
}

inline bool startCloud() {
  if (!cloud().start()) return false;
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(cloud().certificates().caCert)));
  QSslConfiguration::setDefaultConfiguration(tls);
  const QString host = QString::fromStdString(cloud().host());
  TestCloudSettings::setApiHost(host);
  TestWizardSettings::setHost(host);
  return true;
}

// Request paths of the cloud, in order, without the token steps and static files.
inline QStringList cloudCalls() {
  QStringList out;
  for (const testcloud::Request &r : cloud().requests()) {
    const QString path = QString::fromStdString(r.path);
    if (path.endsWith(QLatin1String("/token"))) continue;
    out << path;
  }
  return out;
}

inline QString screensDir() {
  const QString dir = QString::fromStdString(besideProgram(ROZIR_SCREENS_DIR));
  QDir().mkpath(dir);
  return dir;
}

inline void shot(QWidget *w, const QString &name) {
  QCoreApplication::processEvents();
  w->grab().save(screensDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

inline rozir_sim::Bytes bytesOf(const void *p, size_t n) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  return rozir_sim::Bytes(b, b + n);
}

struct Rig {
  rozir_sim::RozirDevice dev;
  BoxAnswerer boxes;
  std::unique_ptr<InstallerWizard> wizard;
  std::unique_ptr<SimulatedCable> cable;

  // `prepare` scripts the device once it has booted; `tune` changes the manager's
  // timings before the device is attached.
  explicit Rig(int mode = 0, const rozir_sim::Identity &identity = rozir_sim::Identity(),
               const std::function<void(rozir_sim::RozirDevice &)> &prepare = {},
               const std::function<void(DeviceTimings &)> &tune = {}) {
    dev.setIdentity(identity);
    cable = std::make_unique<SimulatedCable>(dev);
    if (prepare) prepare(dev);
    wizard = std::make_unique<InstallerWizard>(mode);
    wizard->resize(820, 600);
    DeviceTimings t = timings();
    if (tune) tune(t);
    dm()->setTimingsForTesting(t);
    cable->attach(dm());
    WizardTimings wt;
    wt.quitMs = 300;
    wizard->setTimingsForTesting(wt);
  }

  ~Rig() {
    // Before the descriptors close: a pump left running would read the next rig's
    // link once the descriptor number is reused.
    dm()->disconnectDevice();
    wizard.reset();
    cable.reset();
  }

  // The pages run whole flows, reboots and firmware updates included: a longer
  // connect budget, and short pauses after a reboot request and an update.
  static DeviceTimings timings() {
    DeviceTimings t = fastTimings();
    t.connectBudgetMs = 8000;
    t.rebootPauseMs = 20;
    t.fwDonePauseMs = 20;
    return t;
  }

  DeviceManager *dm() { return wizard->deviceManager(); }
  QWidget *page() { return wizard->pageStack()->currentWidget(); }

  // Shows the wizard at the connection page, as Next on the welcome page does.
  void startAtConnection() {
    wizard->QWidget::show();
    wizard->setCurrentWidget(wizard->connection());
  }

  // The statistics log's keys with their values, in order.
  QList<QPair<QString, QVariant>> logged() {
    QList<QPair<QString, QVariant>> out;
    for (const QVariant &e : wizard->logManager()->events()) {
      const QVariantMap m = e.toMap();
      for (auto it = m.begin(); it != m.end(); ++it)
        if (it.key() != QLatin1String("Timestamp")) out << qMakePair(it.key(), it.value());
    }
    return out;
  }
  QVariantList loggedValues(const QString &key) {
    QVariantList out;
    for (const auto &e : logged())
      if (e.first == key) out << e.second;
    return out;
  }

  // Events that leave the log's schema: a key that is not one of the log's
  // own, or an error whose code is not an int.
  QStringList offSchema() {
    static const QStringList keys{LogKey::Timestamp,
                                  LogKey::InstallerVersion,
                                  LogKey::System,
                                  LogKey::ApiIpInfo,
                                  LogKey::TcpTarget,
                                  LogKey::CountryParams,
                                  LogKey::SaveCountryParams,
                                  LogKey::CountryParamsRestored,
                                  LogKey::FwUpdateStart,
                                  LogKey::FwUpdateForced,
                                  LogKey::FwUpdateDone,
                                  LogKey::CurrentFw,
                                  LogKey::ExistingConfig,
                                  LogKey::JoinTry,
                                  LogKey::JoinStart,
                                  LogKey::JoinDone,
                                  LogKey::DHCPDone,
                                  LogKey::IpInfo,
                                  LogKey::NetwCheck,
                                  LogKey::NetwLog,
                                  LogKey::WifiChangePwSv,
                                  LogKey::NetcomConnectivityCheck,
                                  LogKey::LocalIpInfo,
                                  LogKey::ExistingModule,
                                  LogKey::ModuleNotAssociated,
                                  LogKey::ModuleAlreadyPaired,
                                  LogKey::DeleteModule,
                                  LogKey::FatalError,
                                  LogKey::Error,
                                  LogKey::NetwInterfaceChange,
                                  LogKey::FactoryReset,
                                  LogKey::ChangeMac,
                                  LogKey::FwPairingNotSupported,
                                  LogKey::RfCouplingStarted,
                                  LogKey::RfCouplingModuleFound,
                                  LogKey::RfCouplingNoSlot,
                                  LogKey::RfCouplingConsistencyError,
                                  LogKey::RfCouplingComplete,
                                  LogKey::RfCouplingTimeout,
                                  LogKey::RfCouplingStopped,
                                  LogKey::RfCouplingEvent,
                                  LogKey::TavenorWizard,
                                  LogKey::TavenorPairingWizard,
                                  LogKey::LogDisabled,
                                  LogKey::LogCommit};
    QStringList out;
    for (const auto &e : logged()) {
      if (!keys.contains(e.first))
        out << e.first;
      else if ((e.first == LogKey::Error || e.first == LogKey::FatalError) &&
               e.second.metaType().id() != QMetaType::Int)
        out << e.first + QStringLiteral(": ") + QString::fromUtf8(e.second.metaType().name());
    }
    return out;
  }

  netcom_country_params_t storedCountry() {
    netcom_country_params_t c = {};
    const auto entries = dev.item(NETCOM_ITEM_COUNTRY_PARAMS);
    if (!entries.empty() && entries[0].size() >= sizeof c) std::memcpy(&c, entries[0].data(), sizeof c);
    return c;
  }
  rozir_sim::Bytes storedTz() {
    const auto entries = dev.item(NETCOM_ITEM_TZ_RULES);
    return entries.empty() ? rozir_sim::Bytes() : entries[0];
  }
};

}  // namespace pagerig
