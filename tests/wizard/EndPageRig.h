// What the end page's tests share: the installer window with its device on the
// simulated Rozir, shown on the end page, the local test cloud with the home it
// writes the shortcut into, and the module entries and cloud calls they look at.
#pragma once

#include <QCheckBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include "AssociationDialog.h"
#include "BoxAnswerer.h"
#include "BuildPath.h"
#include "CloudSettled.h"
#include "CloudTestSupport.h"
#include "DeviceManager.h"
#include "FastTimings.h"
#include "GuiThreadSignal.h"
#include "InstallerWizard.h"
#include "LogKeys.h"
#include "MyEndPage.h"
#include "SimulatedCable.h"
#include "TestWizardSettings.h"
#include "UiTexts.h"
#include "sim_rozir.h"

namespace endpage {

using testcloud::Reply;

inline QString ui(const char *text) { return QString::fromUtf8(text); }

inline const QByteArray thermostatMac = QByteArray::fromHex("04000000aa01");
inline const QByteArray plugMac = QByteArray::fromHex("05000000bb02");
inline const QString thermostatMacText = QStringLiteral("04:00:00:00:aa:01");
inline const QString plugMacText = QStringLiteral("05:00:00:00:bb:02");

inline rozir_sim::Bytes moduleEntry(const QByteArray &mac, uint8_t type) {
  rozir_sim::Bytes e(mac.begin(), mac.end());
  e.push_back(type);
  e.resize(10, 0);
  return e;
}

inline Reply delayed(Reply r, int ms) {
  r.delayMs = ms;
  return r;
}

// The installer window with its device on the simulated Rozir, shown on the end
// page (the earlier pages are not run: the window is shown without them).
struct Rig {
  InstallerWizard w;
  DeviceLink link;
  BoxAnswerer boxes;

  explicit Rig(int mode = 0, const std::vector<rozir_sim::Bytes> &modules = {})
      : w(mode),
        link(w.deviceManager(), [&](rozir_sim::SimRozir &sim) { sim.setItem(NETCOM_ITEM_RF_MODULES, modules); }) {
    // The fast timings, with a short connect budget and short waits in the
    // command queue and the disconnection.
    DeviceTimings t = fastTimings();
    t.connectBudgetMs = 500;
    t.queueWaitMs = 50;
    t.disconnectWaitMs = 400;
    t.unblockGraceMs = 100;
    w.deviceManager()->setTimingsForTesting(t);
    w.setTimingsForTesting(timings());
    w.end()->setTimingsForTesting(timings());
    w.resize(760, 540);
  }
  // The wizard's own waits as they are, but a short module deletion.
  static WizardTimings timings() {
    WizardTimings t;
    t.moduleDeleteMs = 300;
    return t;
  }
  ~Rig() { w.deviceManager()->disconnectDevice(); }

  bool enter() {
    if (!DeviceLink::identify(w.deviceManager())) return false;
    link.sim.clearRequests();
    static_cast<QWidget &>(w).show();
    w.setCurrentWidget(w.end());
    return w.currentPage() == w.end();
  }

  MyEndPage *page() { return w.end(); }
  QString status() { return page()->findChild<QLabel *>("statusLabel")->text(); }
  QString title() { return page()->findChild<QLabel *>("pageTitle")->text(); }
  QLabel *accessLink() { return page()->findChild<QLabel *>("accessLinkLabel"); }
  QCheckBox *checkBox() { return page()->findChild<QCheckBox *>("shortcutCheckBox"); }
  QPushButton *finish() { return page()->nextButton(); }
  AssociationDialog *dialog() { return page()->dialog(); }

  bool waitFor(MyEndPage::Step step, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (page()->step() != step && t.elapsed() < ms) QTest::qWait(20);
    return page()->step() == step;
  }
  bool waitForDialog(int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!dialog()->isVisible() && t.elapsed() < ms) QTest::qWait(20);
    return dialog()->isVisible();
  }

  void save(const QString &name, QWidget *what = nullptr) {
    QTest::qWait(50);
    const QString dir = QString::fromStdString(besideProgram(ROZIR_SCREENS_DIR));
    QDir().mkpath(dir);
    (what ? what : &w)->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
  }
};

// Paths of the cloud calls so far, without the token steps.
inline QStringList callPaths(const testcloud::TestCloud &cloud) {
  QStringList out;
  for (const auto &r : cloud.requests())
    if (r.path.rfind("/api/", 0) == 0 || r.path.rfind("/mgt/", 0) == 0) out << QString::fromStdString(r.path);
  return out;
}

// The entries of the uploaded statistics log with `key`.
inline QVariantList uploaded(const testcloud::TestCloud &cloud, const QString &key) {
  QVariantList out;
  for (const auto &r : cloud.requestsTo("/api/storestats")) {
    const QByteArray json = QByteArray::fromPercentEncoding(cloudtest::formValue(r.body, "log"));
    for (const auto &e : QJsonDocument::fromJson(json).array()) {
      const QJsonObject o = e.toObject();
      if (o.contains(key)) out << o.value(key).toVariant();
    }
  }
  return out;
}

// The test cloud, trusted and pointed at, and a home of its own for the shortcut.
struct Home {
  QTemporaryDir dir;
  testcloud::TestCloud cloud;

  bool start() {
    if (!dir.isValid()) return false;
    qputenv("HOME", dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/.config").toUtf8());
    if (!QDir(dir.path()).mkpath("Desktop") || !cloudtest::startTrusted(cloud)) return false;
    TestWizardSettings::setHost(QString::fromStdString(cloud.host()));
    // After the hosts: the texts' links are made from them.
    applyLanguage(UiLanguageEnglish);
    return true;
  }

  void reset() {
    cloudtest::pointAt(cloud);
    cloud.clearScript();
    cloud.clearRequests();
  }
};

}  // namespace endpage
