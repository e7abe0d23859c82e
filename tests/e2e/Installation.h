// The steps a user takes through the wizard, on a WizardRig: each waits for the
// page to be ready for the step, acts as a user does (clicks, typing) and says
// whether it got there. Flows combine them and assert what the device, the
// cloud and the files hold afterwards.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <QTest>

#include <string>

#include "AccessPoint.h"
#include "AssociationDialog.h"
#include "MyEndPage.h"
#include "WifiPage.h"
#include "WizardRig.h"

namespace e2e {

template <typename T>
T *child(QWidget *page, const char *name) {
  return page->findChild<T *>(QString::fromLatin1(name));
}

using ::accessPoint;

// The cloud offers `size` bytes of newer firmware, into which the device reboots;
// its link is slowed so that a test can act in the middle of the transfer.
inline std::string offerFirmwareWithReboot(WizardRig &rig, size_t size) {
  std::string image(size, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = char(i * 13 + 1);
  WizardRig::cloud().offerFirmware("/fw/rozir-41.bin", image);
  rig.device().edit([](rozir_sim::Script &s) {
    s.fwVersionAfterUpdate = 41;
    s.rebootAfterImage = true;
  });
  rozir_sim::Faults slow;
  slow.delayToHostMs = 3;
  rig.device().sim().setFaults(slow);
  return image;
}

// Security bytes as the device reports them.
inline constexpr uint8_t kOpen = 0x00;
inline constexpr uint8_t kWpa2 = 0x84;

class Installation {
 public:
  explicit Installation(WizardRig &r) : rig(r), w(r.wizard()) {}

  WizardRig &rig;
  InstallerWizard &w;
  QString failure;  // what the last step waited for in vain

  // Shows the window and leaves the welcome page once its checks passed.
  bool throughWelcome() {
    rig.start();
    if (!waitOn([&] { return w.currentPage() == w.welcome() && nextEnabled(w.welcome()); }, "welcome page ready"))
      return false;
    rig.shot();
    return rig.clickNext();
  }

  bool reached(WizardPage *page, const char *what) {
    return waitOn([&] { return w.currentPage() == page; }, what);
  }

  // The Wi-Fi page with its scan done and `ssid` listed.
  bool scanShows(const QString &ssid) {
    if (!reached(w.wifi(), "Wi-Fi page")) return false;
    QListWidget *list = child<QListWidget>(w.wifi(), "wifiList");
    return waitOn([&] { return list->isEnabled() && !list->findItems(ssid, Qt::MatchExactly).isEmpty(); },
                  "network listed");
  }

  // Chooses a listed network, types its key and clicks Connect.
  bool join(const QString &ssid, const QString &key) {
    QPushButton *connect = chooseAndType(ssid, key);
    if (!connect) return false;
    rig.shot(QStringLiteral("wifi-key"));
    connect->click();
    return true;
  }

  // Chooses a listed network and types its key; returns the Connect button
  // once it is enabled, else null.
  QPushButton *chooseAndType(const QString &ssid, const QString &key) {
    if (!scanShows(ssid)) return nullptr;
    QListWidget *list = child<QListWidget>(w.wifi(), "wifiList");
    list->setCurrentItem(list->findItems(ssid, Qt::MatchExactly).first());
    QLineEdit *keyEdit = child<QLineEdit>(w.wifi(), "keyEdit");
    if (!key.isEmpty()) {
      if (!waitOn([&] { return keyEdit->isVisible() && keyEdit->isEnabled(); }, "key entry")) return nullptr;
      keyEdit->clear();
      QTest::keyClicks(keyEdit, key);
    }
    QPushButton *connect = child<QPushButton>(w.wifi(), "connectButton");
    if (!waitOn([&] { return connect->isEnabled(); }, "Connect enabled")) return nullptr;
    return connect;
  }

  // The end page waiting in the association dialog; logs in there.
  bool associateInDialog(const QString &email, const QString &password) {
    if (!reached(w.end(), "end page")) return false;
    AssociationDialog *dialog = w.end()->dialog();
    if (!waitOn([&] { return dialog->isVisible(); }, "association dialog")) return false;
    QTest::keyClicks(child<QLineEdit>(dialog, "emailEdit"), email);
    QTest::keyClicks(child<QLineEdit>(dialog, "passwordEdit"), password);
    QPushButton *associate = child<QPushButton>(dialog, "associateButton");
    if (!waitOn([&] { return associate->isEnabled(); }, "Associate enabled")) return false;
    rig.shot(QStringLiteral("association"), dialog);
    associate->click();
    return waitOn([&] { return !dialog->isVisible(); }, "association dialog closed");
  }

  // The final screen, then Finish with the shortcut box as asked.
  bool finish(bool shortcut) {
    if (!waitOn([&] { return w.end()->step() == MyEndPage::Final && nextEnabled(w.end()); }, "final screen"))
      return false;
    child<QCheckBox>(w.end(), "shortcutCheckBox")->setChecked(shortcut);
    rig.shot(QStringLiteral("end-final"));
    return rig.clickNext();
  }

  static bool nextEnabled(WizardPage *page) {
    return page->nextButton() && page->nextButton()->isVisible() && page->nextButton()->isEnabled();
  }

  bool waitOn(const std::function<bool()> &condition, const char *what, int timeoutMs = WizardRig::kWaitMs) {
    if (WizardRig::waitFor(condition, timeoutMs)) return true;
    failure = QStringLiteral("waited for %1 on %2; boxes: %3")
                  .arg(QString::fromLatin1(what), rig.currentPageName(), rig.boxTexts().join(QStringLiteral(" | ")));
    rig.shot(QStringLiteral("stuck"));
    return false;
  }
};

}  // namespace e2e
