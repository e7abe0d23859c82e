#include "WizardSettings.h"

namespace WizardSettings {

QString webAppUrl() { return QStringLiteral("https://") + webAppHost() + QStringLiteral("/app/therm"); }

QString downloadPageUrl() {
  return QStringLiteral("https://") + webAppHost() + QStringLiteral("/settingstherm/addtherm");
}

QUrl minVersionUrl() {
  return QUrl(QStringLiteral("https://") + firmwareHost() + QStringLiteral("/TavenorThermostatWizard_MinVersion.txt"));
}

QString supportUrl() { return QStringLiteral("https://") + supportHost(); }

QString signUpUrl() { return QStringLiteral("https://") + accountHost() + QStringLiteral("/access/signup"); }

}  // namespace WizardSettings
