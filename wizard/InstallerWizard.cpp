/*
 * Builds the installer window from its pages, adding the manufacturing test page only in
 * manufacturing mode. It also handles what the base wizard leaves to it: the box for a failed
 * device grant, which is followed by a quit; the error boxes; the desktop shortcut on finish; and
 * the page that a restart returns to.
 */
#include "InstallerWizard.h"

#include "DesktopShortcut.h"
#include "LogKeys.h"
#include "MfgTestPage.h"
#include "SafeMessageBox.h"
#include "UiTexts.h"
#include "WizardSettings.h"

InstallerWizard::InstallerWizard(int mode_, QWidget *parent)
    : TavenorWizard(LogKey::TavenorWizard, QString::fromUtf8(UiText::wizardTitle), parent),
      mode(mode_),
      welcomePage(api, log),
      connectionPage(device, api, log),
      wifiPage(device, log),
      endPage(device, api, log) {
  setObjectName(QStringLiteral("installerWizard"));
  // Only in manufacturing mode does the test page exist; it is then added between the connection
  // and configuration steps.
  if (isMfgMode()) mfgTestPage = new MfgTestPage(device);

  connect(&connectionPage, &DeviceConnectionPage::deviceGrantError, this, &InstallerWizard::deviceGrantError);

  // The order of the addPage calls is the order of the steps; the welcome page and the test page
  // get no step title.
  addPage(&welcomePage, QString());
  addPage(&connectionPage, QString::fromUtf8(UiText::stepConnection));
  if (mfgTestPage) addPage(mfgTestPage, QString());
  addPage(&wifiPage, QString::fromUtf8(UiText::stepConfiguration));
  addPage(&endPage, QString::fromUtf8(UiText::stepFinal));
}

// The pages held by value leave the stack before the window's children go.
InstallerWizard::~InstallerWizard() = default;

void InstallerWizard::deviceGrantError() {
  // The program ends after this box.
  boxLeadsToQuit();
  // boxLeadsToQuit is called before the box, and the quit is requested after it.
  SafeMessageBox::critical(this, QString::fromUtf8(UiText::wizardTitle),
                           QString::fromUtf8(UiText::deviceAuthenticationFailed), device, QMessageBox::Ok,
                           QMessageBox::NoButton);
  quitRequest();
}

void InstallerWizard::showError(bool fatal, int code) {
  if (fatal) {
    // The low byte and the next byte of the code are shown as two numbers: 0x0203 reads "3/2".
    const QString text = QString::fromUtf8(UiText::internalErrorPrefix) + QString::number(code & 0xFF) +
                         QLatin1Char('/') + QString::number((code >> 8) & 0xFF) +
                         QString::fromUtf8(UiText::errorOccurredAdvice);
    SafeMessageBox::critical(this, QString::fromUtf8(UiText::wizardTitle), text, device, QMessageBox::Ok,
                             QMessageBox::NoButton);
  } else {
    SafeMessageBox::information(this, QString::fromUtf8(UiText::wizardTitle),
                                QString::fromUtf8(UiText::connectionLostRestart), device, QMessageBox::Ok,
                                QMessageBox::NoButton);
  }
}

void InstallerWizard::finish(WizardPage *lastPage) {
  // A shortcut is made only when the run ended on the end page and the user asked for one there.
  if (lastPage == &endPage && endPage.shortcutRequested())
    createDesktopShortcut(WizardSettings::webAppUrl().toUtf8().constData());
}

WizardPage *InstallerWizard::restartPage() { return &connectionPage; }
