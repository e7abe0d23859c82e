#include "TestWizardSettings.h"

#include "WizardSettings.h"

#include <QCoreApplication>
#include <QDir>

namespace {
QString &testHost() {
  static QString host = QStringLiteral("127.0.0.1:9");
  return host;
}
QString &testMarker() {
  static QString marker = QString::fromLatin1(TestWizardSettings::mfgModeMarker);
  return marker;
}
QString &testLockPath() {
  // Never the program's own file, so that a test run next to a real wizard
  // neither takes its place nor is refused by it.
  static QString path =
      QDir::tempPath() + QStringLiteral("/rozir-wizard-test-%1.lock").arg(QCoreApplication::applicationPid());
  return path;
}
}  // namespace

namespace TestWizardSettings {
void setHost(const QString &host) { testHost() = host; }
void setInstanceLockPath(const QString &path) { testLockPath() = path; }
void setMfgModeMarker(const QString &marker) { testMarker() = marker; }
}  // namespace TestWizardSettings

namespace WizardSettings {
QString webAppHost() { return testHost(); }
QString firmwareHost() { return testHost(); }
QString supportHost() { return testHost(); }
QString accountHost() { return testHost(); }
QString mfgModeMarker() { return testMarker(); }
QString instanceLockPath() { return testLockPath(); }
}  // namespace WizardSettings
