#pragma once

#include <QString>

// Wizard settings for test builds. Linking `wizard_testable` in place of
// `wizard` gives the same wizard code with these settings; the program itself
// links `wizard`, whose settings are fixed at build time.
namespace TestWizardSettings {

// The manufacturing-mode marker of test builds, until setMfgModeMarker.
inline constexpr char mfgModeMarker[] = "roziresttestrig";

// The text whose presence in the program's path turns the manufacturing mode on.
// Set it before the run mode is read.
void setMfgModeMarker(const QString &marker);

// Points every web host (web application, firmware server, support site,
// account site) at `host` ("127.0.0.1:<port>"), e.g. the local test cloud.
void setHost(const QString &host);

// Moves the single-instance lock file, so that a test never competes with a
// wizard running on this machine. Set it before the lock is taken.
void setInstanceLockPath(const QString &path);

}  // namespace TestWizardSettings
