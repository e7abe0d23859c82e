#include "DemoDriver.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <cstdio>
#include <vector>

#include "AssociationDialog.h"
#include "DeviceConnectionPage.h"
#include "DeviceManager.h"
#include "FirmwareUpdater.h"
#include "InstallerWizard.h"
#include "MfgTestPage.h"
#include "MyEndPage.h"
#include "WifiPage.h"

namespace {

bool nextReady(WizardPage *page) {
  QPushButton *next = page->nextButton();
  return next && next->isVisible() && next->isEnabled();
}

// As typed on the keyboard: the pages check what the user edits, not what a
// program sets.
void type(QLineEdit *edit, const QString &text) {
  edit->setFocus(Qt::OtherFocusReason);
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(edit, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(edit, &release);
  }
}

template <typename T>
T *child(QWidget *parent, const char *name) {
  return parent->findChild<T *>(QString::fromLatin1(name));
}

// As clicked with the mouse: a widget that takes no input ignores it.
void click(QWidget *widget) {
  const QPointF at = QRectF(widget->rect()).center();
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

// The controls a click after the close may go to, by name.
struct LateControl {
  const char *name;
  std::function<QWidget *(InstallerWizard *)> find;
};

const std::vector<LateControl> &lateControls() {
  static const std::vector<LateControl> table = {
      {"search", [](InstallerWizard *w) { return child<QWidget>(w->wifi(), "searchButton"); }},
      {"finish", [](InstallerWizard *w) -> QWidget * { return w->end()->nextButton(); }},
  };
  return table;
}

}  // namespace

QStringList DemoDriver::stageNames() {
  return {QStringLiteral("welcome"), QStringLiteral("connecting"),   QStringLiteral("connection"),
          QStringLiteral("erasing"), QStringLiteral("firmware"),     QStringLiteral("rebooting"),
          QStringLiteral("wifi"),    QStringLiteral("joining"),      QStringLiteral("end"),
          QStringLiteral("finish"),  QStringLiteral("manufacturing")};
}

int DemoDriver::stageFromName(const QString &name) { return int(stageNames().indexOf(name)); }

QStringList DemoDriver::controlNames() {
  QStringList names;
  for (const LateControl &c : lateControls()) names << QString::fromLatin1(c.name);
  return names;
}

void DemoDriver::clickLate() {
  for (const LateControl &c : lateControls()) {
    if (clickAfterClose != QLatin1String(c.name)) continue;
    if (QWidget *control = c.find(w)) click(control);
    std::printf("CLICKED %s\n", c.name);
  }
}

DemoDriver::DemoDriver(InstallerWizard *wizard, Stage closeAt, const QString &ssid_, const QString &key_,
                       QObject *parent)
    : QObject(parent), w(wizard), target(closeAt), ssid(ssid_), key(key_), poll(new QTimer(this)) {
  connect(poll, &QTimer::timeout, this, &DemoDriver::tick);
  // In the very turn the page shows: the device cannot have been identified yet.
  connect(w->pageStack(), &QStackedWidget::currentChanged, this, &DemoDriver::pageShown);
  poll->start(10);
}

void DemoDriver::pageShown() {
  if (poll->isActive() && w->currentPage() == w->connection()) reach(Connecting);
}

bool DemoDriver::reach(Stage stage) {
  if (int(stage) <= reached) return false;
  reached = int(stage);
  const QString name = stageNames().at(stage);
  std::printf("REACHED %s\n", qPrintable(name));
  if (stage < target) return false;
  if (stage > target) {
    missed = true;
    std::fprintf(stderr, "rozir-wizard-demo: the run passed the %s stage without meeting it\n",
                 qPrintable(stageNames().at(target)));
  }
  const bool pressFinish = stage == Finish && !missed;
  poll->stop();
  if (closeDelayMs > 0)
    QTimer::singleShot(closeDelayMs, this, [this, stage, pressFinish] { closeAt(stage, pressFinish); });
  else
    closeAt(stage, pressFinish);
  return true;
}

void DemoDriver::closeAt(Stage stage, bool pressFinish) {
  poll->stop();
  if (closeHook) {
    closeHook();
    closeHook = nullptr;
  }
  std::printf("CLOSE %s\n", qPrintable(stageNames().at(stage)));
  if (pressFinish)
    w->end()->nextButton()->click();
  else
    w->close();  // what the window's close button does
  if (!clickAfterClose.isEmpty()) QTimer::singleShot(1000, this, &DemoDriver::clickLate);
}

void DemoDriver::giveUp(const char *why) {
  // The quit decides the exit code, as for any close: the run itself went as
  // the device and the cloud were told to make it go.
  std::fprintf(stderr, "rozir-wizard-demo: %s %s: the %s stage is not reached\n", why, qPrintable(ssid),
               qPrintable(stageNames().at(target)));
  closeAt(Stage(reached), false);
}

const char *DemoDriver::joinCameBack(WifiPage *page, QListWidget *list) const {
  // The join disables the list; only its failure gives it back, with the
  // network still chosen and its key shown when the key was refused.
  if (list->isEnabled()) {
    QListWidgetItem *chosen = list->currentItem();
    auto *keyEdit = child<QLineEdit>(page, "keyEdit");
    if (chosen && chosen->text() == ssid && keyEdit && keyEdit->isVisible()) return "the device refused the key for";
    // The page makes its own check of the device's server only once the
    // device has joined and then failed its network check.
    if (child<QObject>(page, "netcomClient")) return "the device joined but failed its network check on";
    return "the device could not join";
  }
  // No address, or a check that wants other settings: the static panel waits
  // for settings the driver has none of.
  auto *panel = child<QWidget>(page, "staticIpWidget");
  auto *back = child<QPushButton>(page, "backButton");
  if (panel && panel->isVisible() && back && back->isVisible() && back->isEnabled())
    return "the device asks for static settings on";
  return nullptr;
}

void DemoDriver::tick() {
  // The test dialog is modal: its page is met before the wait for boxes.
  if (onMfgTest()) return;
  // A box waits for its answer; the window behind it takes no input. The
  // association dialog is the driver's own to fill in.
  QWidget *modal = QApplication::activeModalWidget();
  if (modal && modal != w->end()->dialog()) return;
  WizardPage *page = w->currentPage();
  if (page == w->welcome())
    onWelcome();
  else if (page == w->connection())
    onConnection();
  else if (page == w->wifi())
    onWifi();
  else if (page == w->end())
    onEnd();
}

void DemoDriver::onWelcome() {
  if (!nextReady(w->welcome())) return;
  if (welcomeHook) {
    welcomeHook();
    welcomeHook = nullptr;
  }
  if (welcomeGate && !welcomeGate()) return;
  if (reach(Welcome) || leftWelcome) return;
  leftWelcome = true;
  w->welcome()->nextButton()->click();
}

void DemoDriver::onConnection() {
  if (w->deviceManager()->deviceMac(true).isEmpty() || reach(Connection)) return;
  FirmwareUpdater *updater = w->connection()->firmwareUpdater();
  if (!updater) return;
  // Stages a quick device passes between two looks still count as met, in order.
  if (updater->isWritingImage()) {
    if (reach(Erasing)) return;
    reach(Firmware);
  } else if (updater->isTransferring()) {
    reach(Erasing);
  } else if (updater->outcome() == FirmwareUpdater::Updated) {
    if (reach(Erasing) || reach(Firmware)) return;
    reach(Rebooting);
  }
}

void DemoDriver::onWifi() {
  WifiPage *page = w->wifi();
  auto *list = child<QListWidget>(page, "wifiList");
  if (!list) return;
  if (joined) {
    // A join that comes back to the user ends the drive: nothing the driver
    // would do next differs from what it did, and the stage asked for lies
    // beyond the join.
    if (const char *why = joinCameBack(page, list)) giveUp(why);
    return;
  }
  if (!list->isEnabled()) return;
  const QList<QListWidgetItem *> found = list->findItems(ssid, Qt::MatchExactly);
  if (found.isEmpty() || reach(Wifi)) return;
  list->setCurrentItem(found.first());
  auto *keyEdit = child<QLineEdit>(page, "keyEdit");
  if (!key.isEmpty() && keyEdit && keyEdit->isVisible() && keyEdit->isEnabled()) {
    keyEdit->clear();
    type(keyEdit, key);
  }
  auto *connectButton = child<QPushButton>(page, "connectButton");
  if (!connectButton || !connectButton->isEnabled()) return;
  joined = true;
  connectButton->click();
  reach(Joining);
}

bool DemoDriver::onMfgTest() {
  MfgTestPage *page = w->mfgTest();
  if (!page || w->currentPage() != page || !page->dialog() || !page->dialog()->isVisible()) return false;
  reach(Manufacturing);
  return true;
}

void DemoDriver::onEnd() {
  MyEndPage *page = w->end();
  AssociationDialog *dialog = page->dialog();
  if (dialog && dialog->isVisible() && !loggedIn) {
    auto *associate = child<QPushButton>(dialog, "associateButton");
    auto *email = child<QLineEdit>(dialog, "emailEdit");
    auto *password = child<QLineEdit>(dialog, "passwordEdit");
    if (!associate || !email || !password) return;
    loggedIn = true;
    type(email, QStringLiteral("owner@example.invalid"));
    type(password, QStringLiteral("pa55word"));
    associate->click();
    return;
  }
  if (page->step() != MyEndPage::Final || !nextReady(page) || reach(End)) return;
  reach(Finish);
}
