#include "TestWizardSettings.h"

#include "WizardSettings.h"

namespace {
QString &testHost()
{
    static QString host = QStringLiteral("127.0.0.1:9");
    return host;
}
}  // namespace

namespace TestWizardSettings {
void setHost(const QString &host) { testHost() = host; }
}  // namespace TestWizardSettings

namespace WizardSettings {
QString webAppHost() { return testHost(); }
QString firmwareHost() { return testHost(); }
QString supportHost() { return testHost(); }
QString accountHost() { return testHost(); }
QString mfgModeMarker() { return QString::fromLatin1(TestWizardSettings::mfgModeMarker); }
}  // namespace WizardSettings
