#include "TavenorWizard.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QFrame>
#include <QIcon>
#include <QStackedWidget>
#include <QTimer>

#include "ApiManager.h"
#include "DesktopShortcut.h"
#include "DeviceManager.h"
#include "LogManager.h"
#include "ModulesManager.h"
#include "NavigationItem.h"
#include "Pictures.h"
#include "ReturnPressesButtons.h"
#include "WizardPage.h"
#include "WizardSettings.h"

TavenorWizard::TavenorWizard(const QString &logName, const QString &title, QWidget *parent) : QWidget(parent) {
  api = new ApiManager(this);
  log = new LogManager(logName, WizardSettings::installerVersion, this);
  modules = new ModulesManager(log, this);
  device = new DeviceManager(log, modules, this);

  log->logValue(LogKey::System, systemVersionText());

  stack = new QStackedWidget;
  stack->setObjectName(QStringLiteral("pageStack"));
  navigationBar = new QHBoxLayout;
  auto *line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);

  auto *vbox = new QVBoxLayout;
  vbox->setContentsMargins(0, 5, 0, 0);
  vbox->addLayout(navigationBar, 0);
  vbox->addWidget(line, 0);
  vbox->addWidget(stack, 1);
  setLayout(vbox);
  setWindowTitle(title);
  setWindowIcon(QIcon(Pictures::get(QStringLiteral(":/resources/KDRAppIcon.png"))));
  // The pages' rich-text pictures come from the shared store as well.
  Pictures::serveRichText();
  // The pages' buttons are a plain window's, which Qt presses on Space only.
  new ReturnPressesButtons(this, [this]() -> QPushButton * {
    WizardPage *page = currentPage();
    return page ? page->forwardButton() : nullptr;
  });

  connectDeviceErrors();
}

TavenorWizard::~TavenorWizard() {
  // The program never gets here (the window lives until the process ends), but a
  // test or a second window does: the device thread logs and reaches the module
  // list, so it ends, with its session, before the children it uses go.
  device->disconnectDevice();
  delete device;
  device = nullptr;
}

void TavenorWizard::connectDeviceErrors() {
  connect(device, &DeviceManager::deviceError, this, &TavenorWizard::deviceError);
  connect(device, &DeviceManager::netwInterfaceChange, this, &TavenorWizard::netwInterfaceChange);
  connect(device, &DeviceManager::fatalError, this, &TavenorWizard::fatalError);
}

void TavenorWizard::connectPageSignals(WizardPage *page) {
  connect(page, &WizardPage::goToNextPage, this, &TavenorWizard::nextPageRequest);
  connect(page, &WizardPage::goToPage, this, &TavenorWizard::setCurrentWidget);
  connect(page, &WizardPage::requestQuit, this, &TavenorWizard::quitRequest);
}

void TavenorWizard::disconnectPageSignals(WizardPage *page) {
  // Only the three requests of the page protocol: the window's other connections
  // to a page (the connection page's refused device grant) live as long as the
  // window, whichever page is shown.
  disconnect(page, &WizardPage::goToNextPage, this, nullptr);
  disconnect(page, &WizardPage::goToPage, this, nullptr);
  disconnect(page, &WizardPage::requestQuit, this, nullptr);
}

int TavenorWizard::addPage(WizardPage *page, const QString &stepName) {
  if (stack->count() == 0)
    connectPageSignals(page);
  else if (auto *last = qobject_cast<WizardPage *>(stack->widget(stack->count() - 1)))
    last->setNextText();
  page->setFinishText();
  const int index = stack->addWidget(page);

  if (stepName.isEmpty()) return index;
  for (NavigationEntry &e : navigation) {
    if (e.item->hasLabel(stepName)) {
      e.pages.append(index);
      return index;
    }
  }
  const QString n = QString::number(navigation.size() + 1);
  auto *item =
      new NavigationItem(stepName, QStringLiteral(":/resources/Step") + n + QStringLiteral("_Orange_Empty.png"),
                         QStringLiteral(":/resources/Step") + n + QStringLiteral("_Orange.png"));
  item->setObjectName(QStringLiteral("step") + n);
  navigation.append({item, {index}});
  navigationBar->addWidget(item, 0, Qt::AlignHCenter);
  return index;
}

WizardPage *TavenorWizard::currentPage() const { return qobject_cast<WizardPage *>(stack->currentWidget()); }

QList<NavigationItem *> TavenorWizard::navigationItems() const {
  QList<NavigationItem *> out;
  for (const NavigationEntry &e : navigation) out.append(e.item);
  return out;
}

void TavenorWizard::connectPage(int index) {
  if (WizardPage *shown = currentPage()) disconnectPageSignals(shown);
  if (auto *page = qobject_cast<WizardPage *>(stack->widget(index))) connectPageSignals(page);

  int found = -1;
  for (int e = 0; e < navigation.size(); ++e) {
    if (navigation[e].pages.contains(index)) {
      found = e;
      break;
    }
  }
  if (found < 0) return;
  for (int e = 0; e < navigation.size(); ++e) {
    if (e < found)
      navigation[e].item->setDone();
    else if (e == found)
      navigation[e].item->setCurrent();
    else
      navigation[e].item->setTodo();
  }
}

void TavenorWizard::switchTo(int index, bool afterNetwChange, bool duringQuit) {
  auto *page = qobject_cast<WizardPage *>(stack->widget(index));
  if (!page) return;
  // The user has closed the program: no page goes on behind the quit.
  if (isQuitting() && !duringQuit) return;
  const bool another = stack->currentWidget() != page;
  connectPage(index);
  // The stack shows the page only once its entry hook has returned.
  if (afterNetwChange)
    page->handleNetwInterfaceChange();
  else
    page->enterPage();
  stack->setCurrentIndex(index);
  page->placeFirstFocus();
  // The pictures of the pages out of sight go; the page now shown decodes its
  // own again when it paints.
  if (another) Pictures::releaseUnused();
}

void TavenorWizard::setCurrentIndex(int index) { switchTo(index); }

void TavenorWizard::setCurrentWidget(WizardPage *page) {
  const int index = stack->indexOf(page);
  if (index >= 0) switchTo(index);
}

void TavenorWizard::show() {
  switchTo(0);
  QWidget::show();
  // The first page's focus, which it could not place out of sight.
  if (WizardPage *page = currentPage()) page->placeFirstFocus();
}

void TavenorWizard::nextPageRequest() {
  // Finish once the quit has begun would write the shortcut and upload again.
  if (isQuitting()) return;
  const int current = stack->currentIndex();
  if (stack->count() == current + 1) {
    finish(currentPage());
    quitRequest();
  } else {
    switchTo(current + 1);
  }
}

void TavenorWizard::setQuitPhase(QuitPhase phase) {
  quitPhase = phase;
  // Once the quit has begun, no control of a page or of a dialog over a page
  // starts work: the window still repaints and takes a further close, but the
  // pages take no input. A disabled button ignores click() and its shortcut as
  // well, and the dialogs, children of their pages, are disabled with the stack.
  if (phase != QuitPhase::Running) stack->setEnabled(false);
}

void TavenorWizard::holdQuit() { ++quitHolds; }

void TavenorWizard::releaseQuit() {
  if (quitHolds == 0) return;
  if (--quitHolds == 0 && quitPhase == QuitPhase::Held) quitRequest();
}

void TavenorWizard::boxLeadsToQuit() {
  if (quitPhase == QuitPhase::Running) setQuitPhase(QuitPhase::ErrorBox);
}

void TavenorWizard::quitRequest() {
  // The sequence has run: the statistics are out and the device is gone. All that
  // is left is to end the program (a window that refused to close held it back).
  if (quitPhase == QuitPhase::Ended) {
    emit quitApp();
    return;
  }
  // A further request while the upload waits uploads what was logged since, and
  // the wait follows that upload. No hold can be taken by then: the firmware
  // transfer that takes one starts on a cloud answer, and the quit's first step
  // drops those.
  const bool further = quitPhase == QuitPhase::Uploading;
  // Holders whose work may still be dropped let go before the quit waits for
  // them: asked on the request that starts the wait, not again while it waits.
  if (!further && quitHolds > 0 && quitPhase != QuitPhase::Held) emit quitHeldBack();
  if (!further && quitHolds > 0) {
    setQuitPhase(QuitPhase::Held);
    return;
  }
  setQuitPhase(QuitPhase::Uploading);
  if (!further) {
    // What the pages still wait for is over: no answer of the cloud's or the
    // device's may reach a page, which would go on with its next command, a box
    // or another page. The commands and calls from here on are the quit's.
    cutPages();
  }
  connect(api, &ApiManager::completed, this, &TavenorWizard::statsAnswered, Qt::UniqueConnection);
  if (!quitTimer) {
    quitTimer = new QTimer(this);
    quitTimer->setSingleShot(true);
    connect(quitTimer, &QTimer::timeout, this, &TavenorWizard::continueClose);
  }
  quitTimer->start(quitTimeoutMs);

  statsCall = 0;
  if (log->commit(device->deviceMac(true), device->deviceSecret(true), api) != 0) {
    continueClose();
    return;
  }
  statsCall = api->lastCall();
}

void TavenorWizard::statsAnswered() {
  // A page may still start a call of its own while the upload runs (the device
  // connection goes on under the quit): only the upload's own answer ends the
  // wait. While the upload is being started, statsCall is not known yet, and
  // only the upload can answer then.
  if (statsCall != 0 && api->answeringCall() != statsCall) return;
  continueClose();
}

void TavenorWizard::continueClose() {
  if (quitTimer) quitTimer->stop();
  disconnect(api, &ApiManager::completed, this, nullptr);
  device->wifiRelease();
  device->disconnectDevice();
  setQuitPhase(QuitPhase::Ended);
  emit quitApp();
}

void TavenorWizard::cutPages() {
  // Drops the manager's own internal wiring and every page's pending result
  // connection, and ends the cloud calls in flight.
  disconnect(device, nullptr, nullptr, nullptr);
  disconnect(api, nullptr, nullptr, nullptr);
  api->abandonCalls();
  device->reconnectInternalSignals();
  connectDeviceErrors();
  for (int i = 0; i < stack->count(); ++i)
    if (auto *page = qobject_cast<WizardPage *>(stack->widget(i))) page->linksCut();
}

void TavenorWizard::endHeldWork() {
  cutPages();
  if (WizardPage *page = restartPage()) {
    const int index = stack->indexOf(page);
    if (index >= 0) switchTo(index, false, true);
  }
  // A holder that did not let go there holds nothing any more: the device is gone.
  if (quitPhase == QuitPhase::Held) {
    quitHolds = 0;
    quitRequest();
  }
}

void TavenorWizard::restart(bool afterNetwChange) {
  // A quit that waits for work in the device (or will, once the box leading
  // into it is closed): that work is over, and so is the wait. No restart to
  // announce; the quit goes on at once.
  if (quitPhase != QuitPhase::Running && quitHolds > 0) {
    endHeldWork();
    return;
  }
  // A stale error once the program is ending: the pages stay as they are and
  // the quit keeps its wait for the statistics upload.
  if (quitPhase != QuitPhase::Running) return;
  cutPages();
  if (!afterNetwChange) showError(false, 0);
  // Closed while the box was up: the quit has run or waits, and nothing starts
  // again (the device would be opened after the program's end).
  if (quitPhase != QuitPhase::Running) {
    if (quitPhase == QuitPhase::Held) endHeldWork();
    return;
  }
  if (WizardPage *page = restartPage()) {
    const int index = stack->indexOf(page);
    if (index >= 0) switchTo(index, afterNetwChange);
  }
}

void TavenorWizard::deviceError() { restart(false); }

void TavenorWizard::netwInterfaceChange() { restart(true); }

void TavenorWizard::fatalError(int code) {
  switch (quitPhase) {
    case QuitPhase::Ended:
      return;
    case QuitPhase::Uploading:
      // The user has already closed the program: the error ends the wait for
      // the upload at once, without a box and without a second upload.
      continueClose();
      return;
    case QuitPhase::ErrorBox:
      // A box of an earlier error is up and leads into the quit already.
      return;
    case QuitPhase::Held:
      endHeldWork();
      return;
    case QuitPhase::Running:
      break;
  }
  // The box holds back the device's other errors and delivers them when it
  // closes, before the quit request below.
  boxLeadsToQuit();
  showError(true, code);
  quitRequest();
}

void TavenorWizard::removeCloseButton() {
  Qt::WindowFlags f = windowFlags();
  f &= ~(Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  f |= Qt::CustomizeWindowHint;
  setWindowFlags(f);
  showQuitMenu = false;
}

void TavenorWizard::closeEvent(QCloseEvent *event) {
  // The window goes only through quitApp(), once the statistics are out. The
  // application's quit() then closes every window before it ends the event loop:
  // once the quit sequence has ended, that close is the end, not a new request
  // (and a sequence that ends at once, without a device, ends within this one).
  if (quitPhase != QuitPhase::Ended) quitRequest();
  if (quitPhase == QuitPhase::Ended)
    event->accept();
  else
    event->ignore();
}
