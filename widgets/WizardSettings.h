#pragma once

#include <QString>
#include <QUrl>

// The maker's web hosts and the manufacturing-mode marker, supplied with the
// build (CMake cache variables ROZIR_WEBAPP_HOST, ROZIR_FIRMWARE_HOST,
// ROZIR_SUPPORT_HOST, ROZIR_ACCOUNT_HOST, ROZIR_MFG_MARKER). The host defaults
// are a closed loopback port, so a build without real settings reaches nothing
// off this machine.
namespace WizardSettings {

// The build settings. They are defined apart from the rest of the wizard
// library, so that a test build can link its own definitions instead.
QString webAppHost();
QString firmwareHost();
QString supportHost();
QString accountHost();
QString mfgModeMarker();
// The single-instance lock file: "/tmp/TavenorWizard.lock" in the program; test
// builds point it into a folder of their own.
QString instanceLockPath();

// "https://" + webAppHost() + "/app/therm": the desktop shortcut's target.
QString webAppUrl();
// "https://" + webAppHost() + "/settingstherm/addtherm".
QString downloadPageUrl();
// "https://" + firmwareHost() + "/TavenorThermostatWizard_MinVersion.txt".
QUrl minVersionUrl();
// "https://" + supportHost().
QString supportUrl();
// "https://" + accountHost() + "/access/signup".
QString signUpUrl();

// The wizard's own version; the welcome page compares it with the published minimum.
inline constexpr int installerVersion = 28000;

}  // namespace WizardSettings
