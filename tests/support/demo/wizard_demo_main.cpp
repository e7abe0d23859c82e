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

#include "InstallerWizard.h"
#include "IpFinder.h"
#include "SafeMessageBox.h"
#include "SimSetup.h"
#include "StartUp.h"
#include "TestCloud.h"
#include "TestCloudSettings.h"
#include "TestWizardSettings.h"
#include "WizardPage.h"
#include "sim_device.h"

namespace {

wifi_ap_t accessPoint(const char *ssid, uint8_t security, int8_t signal) {
  wifi_ap_t ap = {};
  ap.ssid_len = static_cast<uint8_t>(std::strlen(ssid));
  std::memcpy(ap.ssid, ssid, ap.ssid_len);
  ap.ap_info = 1;
  ap.security = security;
  ap.signal = signal;
  return ap;
}

void say(const char *fmt, const QString &text = QString()) {
  std::printf(fmt, qPrintable(text));
  std::fflush(stdout);
}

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

}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);

  QCommandLineParser args;
  args.setApplicationDescription(QStringLiteral(
      "The set-up wizard against a simulated Rozir and a local test cloud, without hardware."));
  args.addHelpOption();
  const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                      QStringLiteral("Save a picture of the window once the welcome page is ready."),
                                      QStringLiteral("file"));
  const QCommandLineOption quitAfterWelcome(QStringLiteral("quit-after-welcome"),
                                            QStringLiteral("Quit through the wizard's own quit sequence once the "
                                                           "welcome page is ready."));
  const QCommandLineOption lockPath(QStringLiteral("lock-path"),
                                    QStringLiteral("The single-instance lock file (default: one of this program's "
                                                   "own in the temporary folder)."),
                                    QStringLiteral("file"));
  const QCommandLineOption answerBoxes(QStringLiteral("answer-boxes"),
                                       QStringLiteral("Answer every message box with its default button and print "
                                                      "its text, for runs nobody watches."));
  const QCommandLineOption firmware(QStringLiteral("offer-firmware"),
                                    QStringLiteral("The cloud offers newer firmware; the device reboots into it."));
  const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("Print every cloud request."));
  const QCommandLineOption timeout(QStringLiteral("welcome-timeout"),
                                   QStringLiteral("With --quit-after-welcome: fail (exit 1) when the welcome page is "
                                                  "not ready after this many seconds (default 60)."),
                                   QStringLiteral("seconds"), QStringLiteral("60"));
  args.addOptions({screenshot, quitAfterWelcome, lockPath, answerBoxes, firmware, verbose, timeout});
  args.process(app);
  say("PLATFORM %s\n", QGuiApplication::platformName());

  // The local cloud, trusted by this process only.
  testcloud::TestCloud::Options cloudOptions;
  cloudOptions.verbose = args.isSet(verbose);
  testcloud::TestCloud cloud(cloudOptions);
  if (!cloud.start()) {
    std::fprintf(stderr, "rozir-wizard-demo: the local test cloud did not start (is openssl installed?)\n");
    return 2;
  }
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(cloud.certificates().caCert)));
  QSslConfiguration::setDefaultConfiguration(tls);
  const QString host = QString::fromStdString(cloud.host());
  TestCloudSettings::setApiHost(host);
  TestWizardSettings::setHost(host);
  TestWizardSettings::setInstanceLockPath(args.isSet(lockPath) ? args.value(lockPath)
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
  IpFinder::setDefaultInUseProbeForTesting(
      [own, gateway](const uint32_t *, const uint32_t *candidate) {
        return *candidate == own || *candidate == gateway ? NETW_IN_USE : NETW_NOT_IN_USE;
      });

  // The device, with a few networks around it.
  rozir_sim::RozirDevice device;
  device.edit([](rozir_sim::Script &s) {
    s.aps = {accessPoint("Tavenor-Home", 3, 72), accessPoint("Neighbours", 3, 41), accessPoint("Cafe Corner", 0, 30)};
  });
  if (args.isSet(firmware)) {
    std::string image(96 * 1024, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 131 + 7);
    cloud.offerFirmware("/fw/rozir-41.bin", image);
    device.edit([](rozir_sim::Script &s) {
      s.fwVersionAfterUpdate = 41;
      s.rebootAfterImage = true;
    });
  }
  SimulatedCable cable(device);
  // Out of its box: no network stored yet.
  device.setItem(NETCOM_ITEM_NETW_CONFIG, {});

  if (args.isSet(answerBoxes))
    SafeMessageBox::setAnswererForTesting([](QMessageBox *box) {
      say("BOX %s\n", box->text());
      QAbstractButton *b = box->defaultButton();
      if (!b && !box->buttons().isEmpty()) b = box->buttons().first();
      if (b)
        b->click();
      else
        box->done(0);
    });

  const bool quitWhenReady = args.isSet(quitAfterWelcome);
  const QString picture = args.value(screenshot);
  const int welcomeTimeoutS = args.value(timeout).toInt();
  int failed = 0;
  const int rc = runWizard(app, [&](InstallerWizard *wizard) {
    cable.attach(wizard->deviceManager());
    wizard->welcome()->installEventFilter(new ShownMarker(wizard));
    if (!quitWhenReady && picture.isEmpty()) return;

    // The welcome page is ready when its Next button is enabled (the version and
    // cloud checks passed).
    auto *poll = new QTimer(wizard);
    auto *clock = new QElapsedTimer;
    clock->start();
    QObject::connect(poll, &QTimer::timeout, wizard, [=, &failed] {
      WizardPage *page = wizard->currentPage();
      const bool ready = page == wizard->welcome() && page->isVisible() && page->nextButton() &&
                         page->nextButton()->isEnabled();
      if (!ready && clock->elapsed() < welcomeTimeoutS * 1000) return;
      poll->stop();
      if (!ready) {
        std::fprintf(stderr, "rozir-wizard-demo: the welcome page was not ready after %d s\n", welcomeTimeoutS);
        failed = 1;
      } else {
        say("READY welcome\n");
      }
      if (!picture.isEmpty()) {
        if (wizard->grab().save(picture))
          say("SCREENSHOT %s\n", picture);
        else {
          std::fprintf(stderr, "rozir-wizard-demo: cannot save %s\n", qPrintable(picture));
          failed = 1;
        }
      }
      delete clock;
      if (quitWhenReady || failed) wizard->quitRequest();
    });
    poll->start(50);
  });
  IpFinder::setDefaultInUseProbeForTesting({});
  cloud.stop();
  return failed ? 1 : rc;
}
