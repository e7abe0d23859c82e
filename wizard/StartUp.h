#pragma once

#include <QString>

#include <functional>

class InstallerWizard;
class QApplication;
class QTranslator;
class TavenorWizard;

// The pieces of the program's start that tests reach without starting it.

// The UI language for a locale name ("fr_FR"): only its language part, upper
// case, goes to languageIndex(), so "de_AT" is German by its first two letters
// and "pt_BR" or "C" are English.
int uiLanguageForLocale(const QString &localeName);

// The values are InstallerWizard's mode.
enum RunMode : int { InstallerMode = 0, ManufacturingMode = 1 };

// The manufacturing mode when the file path holds the manufacturing marker,
// case-sensitive; detectRunMode() asks it of the program's own path.
RunMode runModeForPath(const QString &applicationFilePath);
RunMode detectRunMode();

// Takes the machine-wide single-instance lock (a write lock on byte 0 of
// WizardSettings::instanceLockPath()), held until the process ends. On failure
// it shows the "already running" box, without a window, and returns false.
bool acquireInstanceLock();

// The lock itself, without a box: the descriptor that holds it, or -1 when the
// file cannot be opened safely or another process holds the lock. The file is
// opened without following a symbolic link and only a regular file is taken; its
// mode becomes 0666 through the descriptor, so a planted link or a swapped file
// never has its target's mode changed.
int takeInstanceLock(const char *path);

// The application menu bar. Linux has no application-wide menu bar: the window's
// Quit entry, kept for a window whose showQuitMenu is set, would be a Quit
// shortcut on the window itself. Nothing sets it, so nothing is added.
void installMenuBar(TavenorWizard *wizard);

int installerVersion();

// The UI language from the locale (QLocale(), so QLocale::setDefault decides in
// tests), the application's names, and Qt's own catalogue for that locale loaded
// into `translator`, which is installed and must outlive the window.
void installLanguage(QTranslator *translator);

// Large blocks of memory (decoded pictures, window buffers) get pages of their
// own, which go back to the system when the block is freed. Once per process,
// before the window exists.
void keepLargeBlocksReturnable();

// The whole start of the program after the application object exists: every exit
// made an exit at once (endEveryExitAtOnce()), large blocks kept returnable, the
// UI language, Qt's own catalogue, the run mode, the instance lock, the device
// match table, the window, the closing signals taken as a close (CloseOnSignals),
// and the event loop until the window asks to quit. Returns the
// process's exit code (0 when another wizard holds the lock). `prepare` runs on
// the new window before it is shown; the program passes none, the program that
// runs the wizard without hardware attaches its simulated device there.
int runWizard(QApplication &app, const std::function<void(InstallerWizard *)> &prepare = {});

// Ends the process with `code` at once, for a main once the event loop has
// returned: the output flushed, no destructor run, neither the application
// object's nor a static one's. The quit sequence has uploaded the statistics and
// released the device by then, and the instance lock goes with the process; what
// the destructors would add is a wait for Qt's look-up threads, each of which
// finishes the name it was given even for a request long given up, as long as
// the resolver takes (half a minute behind name servers that never answer),
// with the window gone and the lock still held.
[[noreturn]] void exitAtOnce(int code);

// From here on an exit() from anywhere (the display's libraries call it when the
// display connection breaks) ends the process as exitAtOnce() does, with the code
// given: no static destructor runs, so none waits for a look-up. Exit hooks
// registered later would run first: Qt's look-up manager, whose destructor
// waits, is made to exist before.
void endEveryExitAtOnce();

// The window's quitApp() to the application's quit(), as runWizard() wires it. In
// Qt 6 quit() first sends every window a close event and ends the event loop only
// when all of them accept it.
void connectQuitApp(TavenorWizard *wizard, QApplication *app);
