// The whole wizard under test: the real InstallerWizard, its device control on
// the simulated Rozir (through the transport seam), its cloud and web hosts on the
// local TLS test cloud, the host network read from fixture files, an in-use probe
// for every free-address search, message boxes answered from a script, a
// temporary HOME with a desktop folder and a lock file of the test's own.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QList>
#include <QMessageBox>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTranslator>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "DeviceManager.h"
#include "InstallerWizard.h"
#include "SimSetup.h"
#include "TestCloud.h"
#include "UiTexts.h"
#include "sim_device.h"

class QWidget;
class WizardPage;

namespace e2e {

// A UI text of the current language as a QString.
QString ui(const char *text);
// The text without HTML tags and entities, as a user reads it.
QString plain(const QString &html);

class WizardRig {
 public:
  struct Options {
    int mode = 0;                                         // 1: manufacturing mode
    QString locale = QStringLiteral("en_US");             // the UI language and Qt's catalogue follow it
    int pingIntervalMs = DeviceTimings{}.pingIntervalMs;  // keep-alive; short for flows that unplug the device
    HostNetwork host;
    // The folder under screens/ for this flow's pictures; empty: the test function's name.
    QString flow;
    bool pictures = true;  // off: no picture at all (benchmarks)
    // The device's link from elsewhere (a simulated Rozir in another process):
    // the rig then makes no simulated Rozir or cable of its own, and device(),
    // unplug(), plugIn() and transportOpens() are not for use.
    DeviceManager::TransportOpener transport;
  };

  WizardRig();
  explicit WizardRig(const Options &options);
  ~WizardRig();
  WizardRig(const WizardRig &) = delete;
  WizardRig &operator=(const WizardRig &) = delete;

  InstallerWizard &wizard() { return *window; }
  rozir_sim::RozirDevice &device() { return dev; }
  // One cloud for the whole test process (making its certificates takes a while);
  // its script and record are cleared for every rig.
  static testcloud::TestCloud &cloud();
  // Before the first rig: its wizards use a test cloud that another process
  // serves at `host` ("127.0.0.1:<port>"), trusting the CA in `caFile`, and
  // this process starts none. cloud() and what reads its record are then not
  // for use.
  static void useCloudElsewhere(const QString &host, const QString &caFile);

  // Shows the window: the welcome page is entered.
  void start();

  // ---- Waits: conditions, never sleeps as assertions ----
  static constexpr int kWaitMs = 30000;
  static bool waitFor(const std::function<bool()> &condition, int timeoutMs = kWaitMs);
  bool waitForPage(WizardPage *page, int timeoutMs = kWaitMs);
  // Until the window emitted quitApp().
  bool waitForQuit(int timeoutMs = kWaitMs);
  bool quitEmitted() const { return quits > 0; }

  // ---- Message boxes ----
  // The next box whose text holds `textPart` is answered with `button` (once).
  // Boxes that match no rule get their default button, else their first one.
  void answer(const QString &textPart, QMessageBox::StandardButton button);
  // Runs `action` while the next box whose text holds `textPart` is open, then
  // answers it with `button`.
  void whileOpen(const QString &textPart, std::function<void()> action,
                 QMessageBox::StandardButton button = QMessageBox::NoButton);
  struct Box {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QString page;  // objectName of the page shown behind it
  };
  const QList<Box> &boxes() const { return seen; }
  QStringList boxTexts() const;
  bool waitForBoxes(int n, int timeoutMs = kWaitMs);

  // ---- The device's cable ----
  void unplug() { cable->unplug(); }
  void plugIn() { cable->plugIn(); }
  int transportOpens() const { return cable->opens(); }

  // ---- The cloud ----
  // Paths of the requests since the rig was made, in order, optionally without
  // some (for example the repeated "/api/ping").
  QStringList cloudPaths(const QStringList &without = {}) const;
  std::vector<testcloud::Request> cloudRequests(const std::string &path) const;
  // The statistics uploads so far, each decoded into its list of entries.
  QList<QJsonArray> statsUploads() const;
  // The keys of every entry of every upload, in order, without the ones each
  // entry carries (time stamp, wizard name, version, commit marker).
  QStringList statsKeys() const;

  // ---- Free-address search ----
  // Addresses (dotted text) the probe reports as taken; every other is free.
  void setAddressesInUse(const QStringList &addresses);
  int probeCalls() const { return probes.load(); }

  // ---- Files ----
  static QString homeDir();
  static QString desktopDir();
  static QString lockPath();

  // ---- Screenshots ----
  // Saves the window (or `widget`) as screens/<flow>/<NN>-<name>[-<lang>].png
  // and returns the file's path; `name` defaults to the current page's name.
  QString shot(const QString &name = QString(), QWidget *widget = nullptr);
  QString screensDir() const { return shotsDir; }
  // The language suffix of this rig's pictures ("" for English).
  QString languageSuffix() const;

  // ---- Pages ----
  WizardPage *currentPage() const;
  QString currentPageName() const;
  // Every page entered so far, by object name, in order (repeats kept).
  const QStringList &pagesEntered() const { return entered; }
  // Clicks the current page's Next button once it is enabled.
  bool clickNext(int timeoutMs = kWaitMs);

 private:
  struct Rule {
    QString part;
    QMessageBox::StandardButton button;
    std::function<void()> action;
  };

  static void processSetUp();
  void onBox(QMessageBox *box);

  Options opts;
  QTranslator translator;
  rozir_sim::RozirDevice dev;
  std::unique_ptr<SimulatedCable> cable;
  std::unique_ptr<InstallerWizard> window;

  std::shared_ptr<std::mutex> inUseMutex = std::make_shared<std::mutex>();
  std::shared_ptr<QSet<uint32_t>> inUse = std::make_shared<QSet<uint32_t>>();
  std::atomic<int> probes{0};

  QList<QMetaObject::Connection> links;
  QList<Rule> rules;
  QList<Box> seen;
  QStringList entered;
  int quits = 0;

  QString shotsDir;
  int shotNumber = 0;
  bool autoShotPending = false;
  QString lastShotName, lastShotFile;
  QImage lastShot;
};

}  // namespace e2e
