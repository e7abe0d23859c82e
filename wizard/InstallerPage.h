#pragma once

#include "WizardPage.h"

class InstallerWizard;

// Base of the installer's pages: reaches the concrete window (run mode, the other
// pages as switch targets) and maps the picture names the pages ask for.
class InstallerPage : public WizardPage {
  Q_OBJECT

 public:
  using WizardPage::WizardPage;

  InstallerWizard *installerWizard() const;

  // ":/resources/" + name, where the station product's pictures stand for the
  // thermostat product's ones.
  static QString imagePath(const QString &name);
};
