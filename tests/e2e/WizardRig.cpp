/*
 * Sets up the wizard under test and observes it. processSetUp runs once per process: it makes a
 * temporary HOME with XDG folders and a desktop, sets the lock path, starts the local cloud unless
 * one is used from elsewhere, and makes the test CA the default trust. Each rig then clears the
 * cloud record and the desktop, installs the host-network files and the in-use probe, sets the
 * language, wires the device, builds the wizard with short timings, and hooks page changes and
 * message boxes. The destructor undoes these hooks. Waits poll through a real event loop, boxes
 * are answered from one-shot rules, and screenshots skip identical repeats.
 */
#include "WizardRig.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>

#include "BoxAnswerer.h"
#include "BuildPath.h"
#include "DeviceManager.h"
#include "FastTimings.h"
#include "IpFinder.h"
#include "SafeMessageBox.h"
#include "StartUp.h"
#include "TestCloudSettings.h"
#include "TestWizardSettings.h"
#include "WizardPage.h"

#ifndef ROZIR_SCREENS_DIR
// Folder name that besideProgram resolves next to the test program; each flow gets a subfolder.
#define ROZIR_SCREENS_DIR "screens"
#endif

namespace e2e {

namespace {

// Set by useCloudElsewhere(): the other process's test cloud.
struct ElsewhereCloud {
  QString host;
  QString caFile;
};
// An empty host means this process serves its own cloud.
ElsewhereCloud &elsewhere() {
  static ElsewhereCloud e;
  return e;
}

// One folder per process, kept for the process's life; Qt replaces the XXXXXX with random
// characters.
QTemporaryDir &processDir() {
  static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/rozir-e2e-XXXXXX"));
  return dir;
}

// Splits a form body on '&' and returns the percent-decoded value of the first pair named `key`.
// Pairs without '=' are skipped. For "a=1&log=%5B%5D" with key "log", this gives "[]". It returns
// empty when the key is absent.
QByteArray formValue(const std::string &body, const QByteArray &key) {
  for (const QByteArray &pair : QByteArray::fromStdString(body).split('&')) {
    const qsizetype eq = pair.indexOf('=');
    if (eq >= 0 && pair.left(eq) == key) return QByteArray::fromPercentEncoding(pair.mid(eq + 1));
  }
  return QByteArray();
}

}  // namespace

QString ui(const char *text) { return QString::fromUtf8(text); }

// QTextDocument parses tags and entities; simplified() collapses whitespace, so "<b>Hi</b>\n
// there" gives "Hi there".
QString plain(const QString &html) {
  QTextDocument doc;
  doc.setHtml(html);
  return doc.toPlainText().simplified();
}

void WizardRig::processSetUp() {
  // Later rigs reuse the environment, the lock path and the TLS default set by the first one.
  static bool done = false;
  if (done) return;
  done = true;
  QTemporaryDir &dir = processDir();
  if (!dir.isValid()) qFatal("e2e: no temporary folder");
  // A home of the test's own: the desktop shortcut lands here, and nothing of
  // the user's settings is read.
  qputenv("HOME", dir.path().toUtf8());
  // Configuration, data and cache also live under the temporary HOME.
  qputenv("XDG_CONFIG_HOME", (dir.path() + "/.config").toUtf8());
  qputenv("XDG_DATA_HOME", (dir.path() + "/.local/share").toUtf8());
  qputenv("XDG_CACHE_HOME", (dir.path() + "/.cache").toUtf8());
  QDir().mkpath(desktopDir());
  TestWizardSettings::setInstanceLockPath(lockPath());

  // Another process's CA file when its host is set; otherwise the CA of the cloud started here.
  QString caFile = elsewhere().caFile;
  if (elsewhere().host.isEmpty()) {
    testcloud::TestCloud &c = cloud();
    if (!c.start()) qFatal("e2e: the test cloud did not start");
    caFile = QString::fromStdString(c.certificates().caCert);
  }
  // Only this process trusts the test CA, through the default configuration's
  // CA list, where the wizard's requests read it.
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(QSslCertificate::fromPath(caFile));
  QSslConfiguration::setDefaultConfiguration(tls);
}

// Must come before the first rig, because processSetUp reads this only once.
void WizardRig::useCloudElsewhere(const QString &host, const QString &caFile) {
  elsewhere() = ElsewhereCloud{host, caFile};
}

testcloud::TestCloud &WizardRig::cloud() {
  static testcloud::TestCloud c;
  return c;
}

QString WizardRig::homeDir() { return processDir().path(); }
QString WizardRig::desktopDir() { return homeDir() + QStringLiteral("/Desktop"); }
QString WizardRig::lockPath() { return homeDir() + QStringLiteral("/TavenorWizard.lock"); }

WizardRig::WizardRig() : WizardRig(Options()) {}

WizardRig::WizardRig(const Options &options) : opts(options) {
  processSetUp();
  QString host = elsewhere().host;
  // Clearing the script and the record means cloudPaths and statsUploads see only this rig's
  // traffic.
  if (host.isEmpty()) {
    testcloud::TestCloud &c = cloud();
    c.clearScript();
    c.clearRequests();
    host = QString::fromStdString(c.host());
  }
  // The API host and the wizard's host both point at the same cloud.
  TestCloudSettings::setApiHost(host);
  TestWizardSettings::setHost(host);

  // Every flow starts from an empty desktop.
  QDir desk(desktopDir());
  // Hidden files go too, so a dot-file from an earlier flow cannot leak into this one; subfolders
  // are left alone.
  for (const QString &f : desk.entryList(QDir::Files | QDir::Hidden)) desk.remove(f);

  if (!installHostNetwork(opts.host, processDir().path() + QStringLiteral("/net"))) qFatal("e2e: host network files");
  {
    // The probe holds copies of the shared pointers, so the mutex and the set live as long as the
    // probe. The counter is a raw pointer into the rig, and the destructor removes the probe.
    auto mu = inUseMutex;
    auto taken = inUse;
    auto *counter = &probes;
    IpFinder::setDefaultInUseProbeForTesting([mu, taken, counter](const uint32_t *, const uint32_t *candidate) {
      ++*counter;
      std::lock_guard<std::mutex> lock(*mu);
      // The same mutex guards setAddressesInUse, so the set is never read mid-update.
      return taken->contains(*candidate) ? NETW_IN_USE : NETW_NOT_IN_USE;
    });
  }

  // The language as start-up picks it from the locale, with Qt's own catalogue.
  QLocale::setDefault(QLocale(opts.locale));
  keepLargeBlocksReturnable();
  installLanguage(&translator);

  // With no transport given, the rig uses its own simulated Rozir behind a SimulatedCable.
  if (!opts.transport) {
    cable = std::make_unique<SimulatedCable>(dev);
    // Out of its box: no network stored. Flows that need one store it.
    dev.setItem(NETCOM_ITEM_NETW_CONFIG, {});
  }
  window = std::make_unique<InstallerWizard>(opts.mode);
  DeviceManager *dm = window->deviceManager();
  // The whole window runs beside the device's thread: the identification gets
  // more room than the other rigs give it.
  DeviceTimings t = fastTimings();
  t.identifyMs = 500;
  t.openDataMs = 500;
  t.connectBudgetMs = 10000;
  t.rebootPauseMs = 50;
  t.pingIntervalMs = opts.pingIntervalMs;
  t.fwDonePauseMs = 20;
  t.couplingEndPauseMs = 20;
  t.couplingPollMs = 30;
  t.couplingAnswerMs = 10;
  dm->setTimingsForTesting(t);
  // The cable feeds the device manager; otherwise the given opener makes the link.
  if (cable)
    cable->attach(dm);
  else
    dm->setTransportForTesting(opts.transport);

  // Counts quitApp emissions for waitForQuit and quitEmitted.
  links << QObject::connect(window.get(), &TavenorWizard::quitApp, [this] { ++quits; });
  // The stack also reports its pages going while the window is destroyed: the
  // destructor cuts this first.
  links << QObject::connect(window->pageStack(), &QStackedWidget::currentChanged, [this](int) {
    entered << currentPageName();
    // autoShotPending merges several page switches in one pass into a single picture. The picture
    // is taken on the next event-loop turn, after the switch has been handled.
    if (!opts.pictures || autoShotPending) return;
    autoShotPending = true;
    QTimer::singleShot(0, window.get(), [this] {
      autoShotPending = false;
      shot();
    });
  });
  // Every SafeMessageBox is routed to onBox instead of waiting for a user.
  SafeMessageBox::setAnswererForTesting([this](QMessageBox *box) { onBox(box); });

  shotsDir = QString::fromStdString(besideProgram(ROZIR_SCREENS_DIR)) + "/" +
             (opts.flow.isEmpty() ? QString::fromLatin1(QTest::currentTestFunction()) : opts.flow);
  // Runs of one flow in several languages share the folder: only this
  // language's pictures of an earlier run go.
  QDir().mkpath(shotsDir);
  QDir shots(shotsDir);
  static const QRegularExpression language(QStringLiteral("-[a-z][a-z]\\.png$"));
  for (const QString &f : shots.entryList({QStringLiteral("*.png")}, QDir::Files)) {
    const QRegularExpressionMatch m = language.match(f);
    const QString suffix = m.hasMatch() ? m.captured(0).chopped(4) : QString();
    // The regex takes a trailing "-xx.png"; chopped(4) leaves "-de" from "03-Wifi-de.png", while
    // English pictures give an empty suffix. Only files whose suffix equals this rig's own are
    // removed.
    if (suffix == languageSuffix()) shots.remove(f);
  }
}

// The answerer and connections are cut first, so no callback reaches a rig that is half torn down.
// The device is disconnected before its window goes, and the cable is reset last. Locale and
// language return to US English for the next rig.
WizardRig::~WizardRig() {
  SafeMessageBox::setAnswererForTesting(nullptr);
  for (const QMetaObject::Connection &c : links) QObject::disconnect(c);
  if (window) {
    window->deviceManager()->disconnectDevice();
    window.reset();
  }
  IpFinder::setDefaultInUseProbeForTesting({});
  QCoreApplication::removeTranslator(&translator);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  applyLanguage(UiLanguageEnglish);
  cable.reset();
}

void WizardRig::start() {
  window->show();
  // The stack starts on the welcome page, so showing it switches nothing.
  if (entered.isEmpty()) {
    entered << currentPageName();
    if (opts.pictures && !autoShotPending) {
      autoShotPending = true;
      QTimer::singleShot(0, window.get(), [this] {
        autoShotPending = false;
        shot();
      });
    }
  }
}

// A condition that already holds returns at once. Otherwise it polls every 5 ms until it holds or
// timeoutMs passes. The final check counts a condition that turned true right at the deadline.
bool WizardRig::waitFor(const std::function<bool()> &condition, int timeoutMs) {
  if (condition()) return true;
  // A real event loop, polled: QTest::qWaitFor sleeps the GUI thread between
  // its polls, which would show up as stalls of the wizard's own loop.
  QEventLoop loop;
  QTimer poll;
  QElapsedTimer clock;
  clock.start();
  bool met = false;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    met = condition();
    if (met || clock.elapsed() >= timeoutMs) loop.quit();
  });
  poll.start(5);
  loop.exec();
  return met || condition();
}

bool WizardRig::waitForPage(WizardPage *page, int timeoutMs) {
  return waitFor([this, page] { return currentPage() == page; }, timeoutMs);
}

bool WizardRig::waitForQuit(int timeoutMs) {
  return waitFor([this] { return quits > 0; }, timeoutMs);
}

// Rules are consumed once each; among matching rules, the earliest added wins.
void WizardRig::answer(const QString &textPart, QMessageBox::StandardButton button) {
  rules.append({textPart, button, {}});
}

void WizardRig::whileOpen(const QString &textPart, std::function<void()> action, QMessageBox::StandardButton button) {
  rules.append({textPart, button, std::move(action)});
}

QStringList WizardRig::boxTexts() const {
  QStringList out;
  for (const Box &b : seen) out << b.text;
  return out;
}

bool WizardRig::waitForBoxes(int n, int timeoutMs) {
  return waitFor([this, n] { return seen.size() >= n; }, timeoutMs);
}

void WizardRig::onBox(QMessageBox *box) {
  // The box is recorded before it is answered, so boxes() and waitForBoxes see it. The page is
  // empty once the window is gone.
  seen.append({box->icon(), box->windowTitle(), box->text(), window ? currentPageName() : QString()});
  shot(QStringLiteral("box"), box);
  QMessageBox::StandardButton button = QMessageBox::NoButton;
  for (int i = 0; i < rules.size(); ++i) {
    if (!box->text().contains(rules[i].part)) continue;
    // takeAt removes the rule, and its action runs while the box is still open.
    const Rule rule = rules.takeAt(i);
    if (rule.action) rule.action();
    button = rule.button;
    break;
  }
  // NoButton reaches pressButton when no rule matched, or when a whileOpen rule kept its default.
  pressButton(box, button);
}

QStringList WizardRig::cloudPaths(const QStringList &without) const {
  QStringList out;
  for (const testcloud::Request &r : cloud().requests()) {
    const QString path = QString::fromStdString(r.path);
    if (!without.contains(path)) out << path;
  }
  return out;
}

std::vector<testcloud::Request> WizardRig::cloudRequests(const std::string &path) const {
  return cloud().requestsTo(path);
}

// For example, "log=%255B" decodes to "%5B" in formValue and to "[" here. Invalid JSON yields an
// empty array.
QList<QJsonArray> WizardRig::statsUploads() const {
  QList<QJsonArray> out;
  for (const testcloud::Request &r : cloud().requestsTo("/api/storestats")) {
    // Percent-encoded twice: once by the upload, once by the form.
    const QByteArray json = QByteArray::fromPercentEncoding(formValue(r.body, "log"));
    out << QJsonDocument::fromJson(json).array();
  }
  return out;
}

// QJsonObject keys come sorted, so within one entry the order is alphabetical, not the order of
// upload.
QStringList WizardRig::statsKeys() const {
  static const QStringList common = {QStringLiteral("Timestamp"), QStringLiteral("TavenorWizard"),
                                     QStringLiteral("InstallerVersion"), QStringLiteral("LogCommit")};
  QStringList out;
  for (const QJsonArray &upload : statsUploads())
    for (const QJsonValue &e : upload)
      for (const QString &k : e.toObject().keys())
        if (!common.contains(k)) out << k;
  return out;
}

void WizardRig::setAddressesInUse(const QStringList &addresses) {
  std::lock_guard<std::mutex> lock(*inUseMutex);
  inUse->clear();
  for (const QString &a : addresses) inUse->insert(addressFromText(a));
}

// "de_DE" gives "-de"; any English locale, such as "en_GB", gives "".
QString WizardRig::languageSuffix() const {
  const QString lang = QLocale(opts.locale).name().section(QLatin1Char('_'), 0, 0);
  return lang == QLatin1String("en") ? QString() : QStringLiteral("-") + lang;
}

QString WizardRig::shot(const QString &name, QWidget *widget) {
  QWidget *w = widget ? widget : static_cast<QWidget *>(window.get());
  if (!w || !opts.pictures) return QString();
  QString page = name.isEmpty() ? currentPageName() : name;
  // "WifiPage" becomes "Wifi"; an empty name with no page becomes "window".
  if (page.endsWith(QLatin1String("Page"))) page.chop(4);
  if (page.isEmpty()) page = QStringLiteral("window");
  // A text set just now has its layout pending: lay out first, or a grown label
  // shows only its first lines. Nothing else is delivered here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const QImage image = w->grab().toImage();
  // The same picture twice in a row tells the reviewer nothing new.
  if (page == lastShotName && image == lastShot) return lastShotFile;
  // The number is incremented first, so the first picture is 01. For example, the third German
  // picture of the Wi-Fi page is "<dir>/03-Wifi-de.png".
  const QString file = QStringLiteral("%1/%2-%3%4.png")
                           .arg(shotsDir)
                           .arg(++shotNumber, 2, 10, QLatin1Char('0'))
                           .arg(page, languageSuffix());
  // A failed save only prints a warning; the path is still returned and remembered.
  if (!image.save(file)) std::fprintf(stderr, "e2e: could not save %s\n", qPrintable(file));
  lastShotName = page;
  lastShot = image;
  lastShotFile = file;
  return file;
}

WizardPage *WizardRig::currentPage() const { return window ? window->currentPage() : nullptr; }

QString WizardRig::currentPageName() const {
  WizardPage *p = currentPage();
  return p ? p->objectName() : QString();
}

// Returns false if there is no page or the button never becomes enabled and visible within
// timeoutMs.
bool WizardRig::clickNext(int timeoutMs) {
  WizardPage *p = currentPage();
  if (!p || !waitFor([p] { return p->nextButton() && p->nextButton()->isEnabled() && p->nextButton()->isVisible(); },
                     timeoutMs))
    return false;
  p->nextButton()->click();
  return true;
}

}  // namespace e2e
