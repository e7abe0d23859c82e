#include "MyEndPage.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "AddressUtils.h"
#include "ApiManager.h"
#include "AssociationDialog.h"
#include "CloudWait.h"
#include "DeviceManager.h"
#include "InstallerWizard.h"
#include "LinkText.h"
#include "LogKeys.h"
#include "LogManager.h"
#include "ModulesManager.h"
#include "MyLoader.h"
#include "MyValidator.h"
#include "QueuedCall.h"
#include "SafeMessageBox.h"
#include "UiTexts.h"

namespace {

QString ui(const char *text) { return QString::fromUtf8(text); }

// associatemodule: the module is already paired with another account.
const int kModuleAlreadyPaired = 34;
// associateifipmatch: the cloud will not associate by the Internet address.
const int kIpMatchRefused = 33;
const int kThermostatKind = 6;
// Tries of one module delete before the pass goes on without its answer.
const int kDeleteTries = 3;

bool hasCode(const QVariantMap &error, int code) {
  if (!error.contains(QStringLiteral("code"))) return false;
  bool ok = false;
  const int value = error.value(QStringLiteral("code")).toInt(&ok);
  return ok && value == code;
}

}  // namespace

MyEndPage::MyEndPage(DeviceManager *device, ApiManager *api, LogManager *log, QWidget *parent)
    : InstallerPage(parent), deviceManager(device), apiManager(api), logManager(log) {
  setObjectName(QStringLiteral("endPage"));
  buildLayout(true, false);
  // Top to bottom: the links of the text, the access link, the box, Finish.
  setTabOrder(statusLabel, accessLinkLabel);
  setTabOrder(accessLinkLabel, shortcutCheckBox);
  setTabOrder(shortcutCheckBox, next);
  associationDialog = new AssociationDialog(device, api, this);
  gate = new MyValidator(this);
  gate->add(this, SIGNAL(enableNextBtn(bool)), MyValidator::BoolSignal, false);
  setNextValidator(gate);

  deleteGuard = new QTimer(this);
  deleteGuard->setSingleShot(true);
  connect(deleteGuard, &QTimer::timeout, this, &MyEndPage::moduleDeleteTimedOut);

  cloudGuard = new CloudWait(api, this);
}

void MyEndPage::setTimingsForTesting(const WizardTimings &timings) {
  deleteTimeoutMs = timings.moduleDeleteMs;
  cloudGuard->setTimingsForTesting(timings);
  associationDialog->setTimingsForTesting(timings);
}

MyEndPage::~MyEndPage() = default;

QLayout *MyEndPage::createContent() {
  statusLabel = new QLabel;
  statusLabel->setObjectName(QStringLiteral("statusLabel"));
  statusLabel->setWordWrap(true);
  statusLabel->setOpenExternalLinks(true);

  loader = new MyLoader;
  loader->setObjectName(QStringLiteral("loader"));

  imageLabel = new QLabel;
  imageLabel->setObjectName(QStringLiteral("imageLabel"));
  imageLabel->setWordWrap(true);

  shortcutCheckBox = new QCheckBox(ui(UiText::createDesktopShortcut));
  shortcutCheckBox->setObjectName(QStringLiteral("shortcutCheckBox"));

  accessLinkLabel = new QLabel(ui(UiText::manageAccessRightsLink));
  accessLinkLabel->setObjectName(QStringLiteral("accessLinkLabel"));
  updateLinkAccess(accessLinkLabel);
  connect(accessLinkLabel, &QLabel::linkActivated, this, &MyEndPage::openAssociationDlg);

  auto *loaderBox = new QHBoxLayout;
  loaderBox->addWidget(loader, 0, Qt::AlignLeft);

  auto *grid = new QGridLayout;
  grid->addWidget(statusLabel, 0, 0, Qt::AlignVCenter);
  grid->addLayout(loaderBox, 0, 1, Qt::AlignLeft);
  grid->addWidget(accessLinkLabel, 1, 0, 1, 4, Qt::AlignLeft | Qt::AlignTop);
  grid->addWidget(shortcutCheckBox, 2, 0, 1, 4, Qt::AlignLeft | Qt::AlignTop);
  grid->addWidget(imageLabel, 0, 0, 3, 4, Qt::AlignCenter);
  grid->setRowStretch(1, 1);
  grid->setColumnStretch(0, 1);
  return grid;
}

bool MyEndPage::shortcutRequested() const { return shortcutCheckBox && shortcutCheckBox->checkState() == Qt::Checked; }

bool MyEndPage::showsFailure() const { return associationFailed; }

// ---- The page's own connections ----

void MyEndPage::expect(Step step, QMetaObject::Connection c) {
  current = step;
  own.append(c);
}

void MyEndPage::dropConnections() {
  for (const QMetaObject::Connection &c : std::as_const(own)) disconnect(c);
  own.clear();
  cloudGuard->stop();
}

void MyEndPage::guardCloudCall() {
  pendingCall = apiManager->lastCall();
  // An answer that came inside the call has already moved the pass on.
  if (!own.isEmpty()) cloudGuard->watchCall(pendingCall);
}

void MyEndPage::abandonPass() {
  dropConnections();
  apiManager->abandonCall(pendingCall);
  deleteGuard->stop();
  current = Idle;
  if (associationDialog->isVisible()) associationDialog->reject();
}

void MyEndPage::hideEvent(QHideEvent *event) {
  // Hidden by itself (the stack shows another page), not with the window.
  if (isHidden()) abandonPass();
  InstallerPage::hideEvent(event);
}

void MyEndPage::setAccountMail(const QString &mail) {
  if (mail.isEmpty())
    accountMail.reset();
  else
    accountMail = std::make_unique<QString>(mail);
}

// ---- Entry ----

void MyEndPage::enterPage() {
  abandonPass();
  reopenedByLink = false;
  setTitle(ui(UiText::finalizingConfiguration));
  setLinkText(statusLabel, ui(UiText::pleaseWait));
  imageLabel->setText(QStringLiteral("<br /><br /><img src=\"") + imagePath(QStringLiteral("HBXPlugOut.png")) +
                      QStringLiteral("\" />"));
  loader->show();
  imageLabel->hide();
  shortcutCheckBox->setCheckState(Qt::Checked);
  shortcutCheckBox->hide();
  accessLinkLabel->hide();
  hideNextButton();

  WizardPage::enterPage();
  disconnect(apiManager, &ApiManager::completed, this, nullptr);

  ipMatchDenied = false;
  associatedByIp = false;
  accountMail.reset();
  associationFailed = false;
  thermostatLost = false;
  deviceManager->rewindModules();
  associateNextModule();
}

void MyEndPage::startAssociationProcess() {
  dropConnections();
  disconnect(apiManager, &ApiManager::completed, this, nullptr);
  associateModules();
}

void MyEndPage::associateModules() {
  thermostatLost = false;
  deviceManager->rewindModules();
  associateNextModule();
}

// ---- Module pass ----

void MyEndPage::associateNextModule() {
  // Closed meanwhile: nothing more is associated behind the user's back.
  if (quitting()) return;
  const InstallerWizard *w = installerWizard();
  if (w && w->isMfgMode()) {
    endOfModules();
    return;
  }
  const QByteArray mac = deviceManager->nextModuleMac(false);
  if (mac.isEmpty()) {
    endOfModules();
    return;
  }
  moduleMacText = mac;
  expect(AssociatingModule, connect(apiManager, &ApiManager::completed, this, &MyEndPage::checkModuleAssociation));
  apiManager->associateModule(deviceManager->deviceMac(false), deviceManager->deviceSecret(false), mac, false);
  guardCloudCall();
}

void MyEndPage::skipModule() {
  deviceManager->nextModuleMac(true);
  associateNextModule();
}

void MyEndPage::checkModuleAssociation(bool success, QVariantMap body, QVariantMap error) {
  Q_UNUSED(body);
  if (current != AssociatingModule) return;
  dropConnections();
  if (hasCode(error, kModuleAlreadyPaired)) {
    logManager->logValue(LogKey::ModuleAlreadyPaired, QString::fromUtf8(moduleMacText));
    moduleMacBytes = macTextToBytes(moduleMacText);
    deleteTries = 0;
    // The manager answers on its own thread; the MAC tells this delete's answer
    // from a late one.
    deleteAnswer =
        connect(deviceManager, &DeviceManager::rfModuleDeleted, this, crossThreadSlot([this](QByteArray mac) {
                  if (mac == moduleMacBytes) checkDissociatedModuleType();
                }));
    expect(DeletingModule, deleteAnswer);
    sendModuleDelete();
    return;
  }
  // Any other outcome leaves the module as it is; the log has the rest.
  Q_UNUSED(success);
  skipModule();
}

int MyEndPage::deleteWaitMs() const {
  return deviceManager ? deviceManager->commandWaitMs(DEVICE_CMD_RF_DELETE_MODULE) : 0;
}

void MyEndPage::sendModuleDelete() {
  ++deleteTries;
  deleteGuard->start(deleteTimeoutMs >= 0 ? deleteTimeoutMs : deleteWaitMs());
  deviceManager->rfDeleteModule(moduleMacBytes);
}

void MyEndPage::moduleDeleteTimedOut() {
  if (current != DeletingModule) return;
  // The window cut the page's connections to the device: a device error is
  // being handled (its box may still be open), and the pass is over.
  if (!deleteAnswer) {
    abandonPass();
    return;
  }
  // A busy manager drops a command without a word: send it again, and in the
  // end go on as if it had answered, so the pass never stalls on it.
  if (deleteTries < kDeleteTries)
    sendModuleDelete();
  else
    checkDissociatedModuleType();
}

void MyEndPage::checkDissociatedModuleType() {
  if (current != DeletingModule) return;
  dropConnections();
  deleteGuard->stop();
  expect(AskingModuleType,
         connect(apiManager, &ApiManager::completed, this, &MyEndPage::checkDissociatedModuleForError));
  apiManager->getDeviceType(moduleMacText);
  guardCloudCall();
}

void MyEndPage::checkDissociatedModuleForError(bool success, QVariantMap body) {
  if (current != AskingModuleType) return;
  dropConnections();
  QVariantList entry{QString::fromUtf8(moduleMacText)};
  if (body.contains(QStringLiteral("type"))) {
    const QVariant type = body.value(QStringLiteral("type"));
    entry.append(type);
    if (ModulesManager::moduleKindFromType(type.toString()) == kThermostatKind) thermostatLost = true;
  }
  // Without a type (a failed call) the entry holds the MAC alone.
  Q_UNUSED(success);
  logManager->logList(LogKey::ModuleNotAssociated, entry);
  skipModule();
}

void MyEndPage::endOfModules() {
  if (quitting()) return;
  if (thermostatLost) {
    current = RegistrationFailed;
    const QMessageBox::StandardButton answer = SafeMessageBox::critical(
        this, ui(UiText::wizardTitle), ui(UiText::thermostatRegistrationFailed), deviceManager, QMessageBox::Ok);
    // No answer: a device error held back by the box took over.
    if (answer != QMessageBox::NoButton && current == RegistrationFailed) emit requestQuit();
    return;
  }
  deviceManager->rewindModules();
  associateByIp();
}

// ---- Association by Internet address, place ----

void MyEndPage::associateByIp() {
  if (quitting()) return;
  expect(MatchingIp, connect(apiManager, &ApiManager::completed, this, &MyEndPage::associateIfIpMatchDone));
  apiManager->associateIfIpMatch(deviceManager->deviceMac(false), deviceManager->deviceSecret(false));
  guardCloudCall();
}

void MyEndPage::associateIfIpMatchDone(bool success, QVariantMap body, QVariantMap error) {
  if (current != MatchingIp) return;
  dropConnections();
  ipMatchDenied = hasCode(error, kIpMatchRefused);
  if (success && body.contains(QStringLiteral("mail"))) {
    associatedByIp = true;
    setAccountMail(body.value(QStringLiteral("mail")).toString());
  } else {
    associatedByIp = false;
    accountMail.reset();
    // A refusal is an answer; anything else left the Rozir without an account.
    if (!ipMatchDenied) associationFailed = !success;
  }
  updatePlace();
}

void MyEndPage::updatePlace() {
  if (quitting()) return;
  expect(UpdatingPlace,
         connect(apiManager, &ApiManager::completed, this, [this](bool success) { placeUpdated(success); }));
  apiManager->upsertPlaceFromIp(deviceManager->deviceMac(false), deviceManager->deviceSecret(false));
  guardCloudCall();
}

void MyEndPage::placeUpdated(bool success) {
  if (current != UpdatingPlace) return;
  // The place is the cloud's business: its result changes nothing here.
  Q_UNUSED(success);
  associationProcessCompleted();
}

void MyEndPage::associationProcessCompleted() {
  if (current != UpdatingPlace) return;
  dropConnections();
  const InstallerWizard *w = installerWizard();
  const bool mfg = w && w->isMfgMode();
  if (associatedByIp) {
    displayFinalScreenAfterTimer();
  } else if (mfg || !ipMatchDenied) {
    accountMail.reset();
    displayFinalScreenAfterTimer();
  } else {
    loader->hide();
    setLinkText(statusLabel, QString());
    openDialog();
  }
}

// ---- Association dialog ----

void MyEndPage::openDialog() {
  if (quitting()) return;
  expect(InDialog, connect(associationDialog, &QDialog::finished, this, &MyEndPage::associateDone));
  emit enableNextBtn(false);
  associationDialog->open();
}

void MyEndPage::openAssociationDlg() {
  // Only from the final screen, the one place that shows the link.
  if (current != Final) return;
  // Back from the dialog, the focus is where the user left it: on the link.
  reopenedByLink = true;
  openDialog();
}

void MyEndPage::associateDone(int result) {
  if (current != InDialog) return;
  dropConnections();
  if (result == QDialog::Accepted) {
    setAccountMail(associationDialog->email());
    // The Rozir has an account now, whatever the address match said.
    associationFailed = false;
  } else {
    accountMail.reset();
  }
  displayFinalScreenAfterTimer();
}

// ---- Final screen ----

void MyEndPage::displayFinalScreenAfterTimer() {
  dropConnections();
  current = Final;
  deviceManager->stopPing();

  // The address comes from the cloud or the user: it is shown as text.
  const QString mailPart =
      accountMail ? ui(UiText::webAppAccessIntro) + accountMail->toHtmlEscaped() + ui(UiText::mobileAppsSuffix)
                  : QString();
  const QString unplug = QStringLiteral("<br/><br/>") + ui(UiText::unplugAndUsePowerAdapter);
  // The Rozir is online either way. When the cloud failed to associate it,
  // it is no success: the screen keeps the step's own title, and the access
  // link (shown without a mail) is the way to associate it by hand. The
  // user's connection is not what failed, so no text points at it.
  setTitle(ui(showsFailure() ? UiText::stepFinal : UiText::congratulations));
  QString text = ui(UiText::relayOnline);
  if (accountMail) text += QLatin1Char(' ') + mailPart;
  setLinkText(statusLabel, text + unplug);
  accessLinkLabel->setVisible(!accountMail);

  loader->hide();
  imageLabel->show();
  shortcutCheckBox->show();
  showNextButton();
  emit enableNextBtn(true);
  if (!reopenedByLink) placeFirstFocus();
  reopenedByLink = false;
}
