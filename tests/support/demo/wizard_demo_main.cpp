// The wizard without hardware: the real program's start-up and window, with the
// simulated Rozir on the device manager's transport seam and the local TLS test
// cloud behind every cloud and web host, all inside this process. Nothing leaves
// the machine: the host network is read from files written here and the
// free-address search asks a probe of this program's own.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

#include "AccessPoint.h"
#include "DemoDriver.h"
#include "DemoOptions.h"
#include "InstallerWizard.h"
#include "IpFinder.h"
#include "NetcomClient.h"
#include "SafeMessageBox.h"
#include "SimSetup.h"
#include "StartUp.h"
#include "TestCloud.h"
#include "TestCloudSettings.h"
#include "TestWizardSettings.h"
#include "WifiPage.h"
#include "WizardPage.h"
#include "netcom_records.h"
#include "sim_device.h"

namespace {

void say(const char *fmt, const QString &text = QString()) { std::printf(fmt, qPrintable(text)); }

// Tells the first paint of the welcome page on standard output ("SHOWN welcome"),
// the moment a user sees the wizard; a benchmark waits for that line.
class ShownMarker : public QObject {
 public:
  explicit ShownMarker(QObject *parent) : QObject(parent) {}
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Paint && !done) {
      done = true;
      say("SHOWN %s\n", watched->objectName());
    }
    return false;
  }
  bool done = false;
};

// A network the device has stored and joins: the Rozir of an earlier installation.
rozir_sim::Bytes storedNetwork() {
  netcom_netw_config_t c = {};
  static const char ssid[] = "Old-Home", key[] = "old secret key";
  c.ssid_len = sizeof ssid - 1;
  std::memcpy(c.ssid, ssid, c.ssid_len);
  c.key_len = sizeof key - 1;
  std::memcpy(c.key, key, c.key_len);
  c.security = 0x84;
  c.power_save = 1;
  const auto *bytes = reinterpret_cast<const uint8_t *>(&c);
  return rozir_sim::Bytes(bytes, bytes + sizeof c);
}

}  // namespace

// The run, once the application object exists. Its own objects (the local
// cloud and its certificates, the device, the host network files) go when it
// returns, each cleaning up after itself, as they did before the application
// object.
int runDemo(QApplication &app) {
  DemoOptions options;
  options.read(app);
  say("PLATFORM %s\n", QGuiApplication::platformName());

  // The demo's path never holds the marker unless put there: --mfg stands for a
  // folder named with it, by taking the demo's own path as the marker, so that
  // the program's path check itself turns the mode on.
  TestWizardSettings::setMfgModeMarker(options.mfg ? QCoreApplication::applicationFilePath()
                                                   : QStringLiteral(ROZIR_MFG_MARKER));
  if (options.driveTo == DemoDriver::Manufacturing && detectRunMode() != ManufacturingMode) {
    std::fprintf(stderr, "rozir-wizard-demo: --drive-to manufacturing wants the manufacturing mode (--mfg)\n");
    return 1;
  }

  // The local cloud, trusted by this process only.
  testcloud::TestCloud::Options cloudOptions;
  cloudOptions.verbose = options.verbose;
  testcloud::TestCloud cloud(cloudOptions);
  if (!cloud.start()) {
    std::fprintf(stderr, "rozir-wizard-demo: the local test cloud did not start (is openssl installed?)\n");
    return 2;
  }
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(cloud.certificates().caCert)));
  QSslConfiguration::setDefaultConfiguration(tls);
  // By its address unless a name is asked for, which each request then looks up.
  const QString host = options.cloudName.isEmpty() ? QString::fromStdString(cloud.host())
                                                   : options.cloudName + QStringLiteral(":%1").arg(cloud.port());
  TestCloudSettings::setApiHost(host);
  TestWizardSettings::setHost(host);
  TestWizardSettings::setInstanceLockPath(!options.lockPath.isEmpty() ? options.lockPath
                                                                      : QDir::tempPath() + "/rozir-wizard-demo.lock");

  // The computer's network, as files; the free-address search finds the first
  // candidate free without sending anything.
  QTemporaryDir work(QDir::tempPath() + QStringLiteral("/rozir-demo-XXXXXX"));
  const HostNetwork net;
  if (!work.isValid() || !installHostNetwork(net, work.path() + "/net")) {
    std::fprintf(stderr, "rozir-wizard-demo: cannot write the host network files\n");
    return 2;
  }
  const uint32_t own = addressFromText(net.address), gateway = addressFromText(net.gateway);
  IpFinder::setDefaultInUseProbeForTesting([own, gateway](const uint32_t *, const uint32_t *candidate) {
    return *candidate == own || *candidate == gateway ? NETW_IN_USE : NETW_NOT_IN_USE;
  });

  // The device, with a few networks around it, each wanting its key.
  rozir_sim::RozirDevice device;
  device.edit([](rozir_sim::Script &s) {
    s.aps.clear();
    for (const DemoNetwork &n : DemoOptions::networks()) {
      s.aps.push_back(accessPoint(n.ssid, n.security, n.signal));
      if (n.deviceKey) s.keys[n.ssid] = n.deviceKey;
    }
  });
  options.apply(cloud, device);
  SimulatedCable cable(device);
  if (options.floodLink) {
    // Pauses of no length, written without blocking: the link fills in a few
    // rounds of the device.
    rozir_sim::Faults f;
    f.pauseFlood = 2000;
    f.pauseUs = 0;
    device.sim().setFaults(f);
  }
  // Out of its box: no network stored yet, unless asked for.
  device.setItem(NETCOM_ITEM_NETW_CONFIG, options.storedNetwork ? std::vector<rozir_sim::Bytes>{storedNetwork()}
                                                                : std::vector<rozir_sim::Bytes>{});
  if (!options.serverName.isEmpty()) {
    rozir_sim::Bytes target(options.serverName.begin(), options.serverName.end());
    target.resize(32, 0);
    device.setItem(NETCOM_ITEM_TCP_TARGET, {target});
  }

  if (options.answerBoxes)
    SafeMessageBox::setAnswererForTesting([](QMessageBox *box) {
      say("BOX %s\n", box->text());
      QAbstractButton *b = box->defaultButton();
      if (!b && !box->buttons().isEmpty()) b = box->buttons().first();
      if (b)
        b->click();
      else
        box->done(0);
    });

  int failed = 0;
  DemoDriver *driver = nullptr;
  bool linkFull = false;
  const int rc = runWizard(app, [&](InstallerWizard *wizard) {
    cable.attach(wizard->deviceManager());
    wizard->welcome()->installEventFilter(new ShownMarker(wizard));
    if (options.driveTo >= 0)
      driver = new DemoDriver(wizard, DemoDriver::Stage(options.driveTo), QString::fromUtf8(options.driveSsid),
                              QString::fromUtf8(options.driveKey), wizard);
    if (driver) {
      driver->setClickAfterClose(options.clickAfterClose);
      driver->setCloseDelay(options.closeDelayMs);
    }

    if (options.waitFullLink || options.floodLink) {
      // The device tells when it first found its link full; a flood ends there.
      auto *watch = new QTimer(wizard);
      const bool flood = options.floodLink;
      QObject::connect(watch, &QTimer::timeout, wizard, [watch, flood, &device, &linkFull] {
        if (device.sim().counters.fullLinkWaits.load() == 0) return;
        watch->stop();
        if (flood) device.sim().setFaults(rozir_sim::Faults{});
        linkFull = true;
        say("LINK FULL\n");
      });
      watch->start(20);
      if (driver && options.waitFullLink) driver->setWelcomeGate([&linkFull] { return linkFull; });
    }

    if (options.unplugOnWifi) {
      // The cable comes out a while after the Wi-Fi page first shows, and goes
      // back in a little later.
      auto *watch = new QTimer(wizard);
      QObject::connect(watch, &QTimer::timeout, wizard, [watch, wizard, &cable] {
        if (wizard->currentPage() != wizard->wifi()) return;
        watch->stop();
        QTimer::singleShot(DemoOptions::unplugAfterMs, wizard, [&cable] {
          say("UNPLUGGED\n");
          cable.unplug();
        });
        QTimer::singleShot(DemoOptions::unplugAfterMs + DemoOptions::unpluggedForMs, wizard, [&cable] {
          say("PLUGGED IN\n");
          cable.plugIn();
        });
      });
      watch->start(100);
    }

    if (options.closeAfterMs >= 0)
      QTimer::singleShot(options.closeAfterMs, wizard, [wizard] {
        say("CLOSE after\n");
        wizard->close();
      });

    if (options.closeInDiagnosis) {
      // The check's thread runs from its start through the TCP step, the
      // server's name looked up first.
      auto *watch = new QTimer(wizard);
      QObject::connect(watch, &QTimer::timeout, wizard, [watch, wizard] {
        auto *client = wizard->wifi()->findChild<NetcomClient *>(QStringLiteral("netcomClient"));
        if (!client || !client->isRunning()) return;
        watch->stop();
        say("CLOSE diagnosis\n");
        wizard->close();
      });
      watch->start(10);
    }

    const QString picture = options.screenshot;
    auto takePicture = [wizard, picture, &failed] {
      if (picture.isEmpty()) return;
      // A dialog open over the window (the manufacturing test's) is what shows.
      QWidget *shown = QApplication::activeModalWidget();
      if (!shown) shown = wizard;
      // A page shown in this very turn is laid out only once its posted
      // layout requests are handled, as before any paint on a screen.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      if (shown->grab().save(picture)) {
        say("SCREENSHOT %s\n", picture);
      } else {
        std::fprintf(stderr, "rozir-wizard-demo: cannot save %s\n", qPrintable(picture));
        failed = 1;
      }
    };
    if (driver) {
      // The picture of the page where the drive stops, so that every page can
      // be seen without a display.
      driver->setWelcomeHook([] { say("READY welcome\n"); });
      driver->setCloseHook(takePicture);
      return;
    }
    if (!options.quitAfterWelcome && picture.isEmpty()) return;

    // The welcome page is ready when its Next button is enabled (the version and
    // cloud checks passed).
    auto *poll = new QTimer(wizard);
    auto *clock = new QElapsedTimer;
    clock->start();
    const int welcomeTimeoutS = options.welcomeTimeoutS;
    const bool quitWhenReady = options.quitAfterWelcome;
    QObject::connect(poll, &QTimer::timeout, wizard, [=, &failed] {
      WizardPage *page = wizard->currentPage();
      const bool ready =
          page == wizard->welcome() && page->isVisible() && page->nextButton() && page->nextButton()->isEnabled();
      if (!ready && clock->elapsed() < welcomeTimeoutS * 1000) return;
      poll->stop();
      if (!ready) {
        std::fprintf(stderr, "rozir-wizard-demo: the welcome page was not ready after %d s\n", welcomeTimeoutS);
        failed = 1;
      } else {
        say("READY welcome\n");
      }
      takePicture();
      delete clock;
      if (quitWhenReady || failed) wizard->quitRequest();
    });
    poll->start(50);
  });
  IpFinder::setDefaultInUseProbeForTesting({});
  cloud.stop();
  if (driver && driver->missedStage()) failed = 1;
  say("EXIT %s\n", QString::number(failed ? 1 : rc));
  return failed ? 1 : rc;
}

int main(int argc, char **argv) {
  // A script reads each line as it is printed (a pipe would hold them in a
  // block): the driver's, the local cloud's and this program's own.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The help needs no display: answered before the application object exists.
  if (const int rc = DemoOptions::answerHelp(argc, argv); rc >= 0) return rc;
  if (const int rc = DemoOptions::refuseWithoutDisplay(argc, argv); rc >= 0) return rc;
  QApplication app(argc, argv);
  // As the program ends: nothing after the event loop may wait.
  exitAtOnce(runDemo(app));
}
