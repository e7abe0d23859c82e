#include "MfgTestPage.h"

#include <QBoxLayout>
#include <QStackedWidget>

#include "InstallerWizard.h"
#include "MfgTestDialog.h"

MfgTestPage::MfgTestPage(DeviceManager *device, QWidget *parent) : InstallerPage(parent), deviceManager(device) {
  setObjectName(QStringLiteral("mfgTestPage"));
  buildLayout(false, false);
}

QLayout *MfgTestPage::createContent() { return new QVBoxLayout; }

void MfgTestPage::enterPage() {
  WizardPage::enterPage();
  // A dialog of an earlier entry that is still open would drive the device
  // alongside the new one.
  if (testDialog) testDialog->closeWithoutEndPage();
  MfgTestDialog *d = MfgTestDialog::create(deviceManager, this, dialogTimes);
  testDialog = d;
  connect(d, &QDialog::finished, this, &MfgTestPage::dialogClosed);
  // The wizard leaves the page on its own after a device error or a network
  // change: the dialog goes with the page, without the end page.
  if (TavenorWizard *w = wizard()) {
    connect(w->pageStack(), &QStackedWidget::currentChanged, d, [this, d] {
      if (wizard() && wizard()->currentPage() != this) d->closeWithoutEndPage();
    });
  }
}

void MfgTestPage::linksCut() {
  // The window has taken the device over (a device error, a network change, the
  // quit): nothing the dialog sent is answered to it any more, and it goes
  // without the end page. The quit could not end with it open, since the dialog
  // refuses the close that the application's quit asks of every window.
  if (testDialog) testDialog->closeWithoutEndPage();
}

void MfgTestPage::dialogClosed(int result) {
  if (result != MfgTestDialog::Closed) return;
  if (InstallerWizard *w = installerWizard()) emit goToPage(w->end());
}
