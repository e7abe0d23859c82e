#include "StartUp.h"

#include "QtCatalogue.h"

#include <errno.h>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QHostInfo>
#include <QKeySequence>
#include <QLocale>
#include <QTranslator>

#include "CloseOnSignals.h"
#include "InstallerWizard.h"
#include "netcom_usb_ids.h"

#include "SafeMessageBox.h"
#include "TavenorWizard.h"
#include "UiTexts.h"
#include "WizardSettings.h"

int uiLanguageForLocale(const QString &localeName) {
  const QByteArray language = localeName.split(QLatin1Char('_')).first().toUpper().toUtf8();
  return languageIndex(language.constData());
}

RunMode runModeForPath(const QString &applicationFilePath) {
  return applicationFilePath.indexOf(WizardSettings::mfgModeMarker(), 0, Qt::CaseSensitive) >= 0 ? ManufacturingMode
                                                                                                 : InstallerMode;
}

RunMode detectRunMode() { return runModeForPath(QCoreApplication::applicationFilePath()); }

int takeInstanceLock(const char *path) {
  // /tmp is shared with every user: never follow a link someone planted there,
  // and never wait on a FIFO planted in the file's place (O_NONBLOCK; the lock
  // itself does not wait either).
  const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = ::open(path, flags | O_CREAT, 0666);
  // A file that another user left in a sticky folder may be refused to O_CREAT
  // (fs.protected_regular) while a plain open of it is allowed.
  if (fd < 0 && errno == EACCES) fd = ::open(path, flags);
  if (fd < 0) return -1;

  struct stat st = {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }

  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  if (::fcntl(fd, F_SETLK, &lock) != 0) {
    // This process holds no lock on the file, so closing releases nothing.
    ::close(fd);
    return -1;
  }
  // Every user's wizard must be able to open the file next time. Fails for a
  // file another user created, which is fine: it is 0666 already.
  (void)::fchmod(fd, 0666);
  return fd;
}

bool acquireInstanceLock() {
  // The descriptor stays open for the life of the process: it holds the lock.
  if (takeInstanceLock(WizardSettings::instanceLockPath().toLocal8Bit().constData()) >= 0) return true;
  SafeMessageBox::critical(nullptr, QString::fromUtf8(UiText::setupWizardTitle),
                           QString::fromUtf8(UiText::alreadyRunning), nullptr, QMessageBox::Ok, QMessageBox::NoButton);
  return false;
}

void installMenuBar(TavenorWizard *wizard) {
  if (!wizard || !wizard->showQuitMenu) return;
  auto *quit = new QAction(
      QCoreApplication::translate("MAC_APPLICATION_MENU", "Quit %1").arg(QCoreApplication::applicationName()), wizard);
  quit->setShortcut(QKeySequence::Quit);
  quit->setMenuRole(QAction::QuitRole);
  QObject::connect(quit, &QAction::triggered, wizard, &TavenorWizard::quitRequest);
  wizard->addAction(quit);
}

int installerVersion() { return WizardSettings::installerVersion; }

void installLanguage(QTranslator *translator) {
  // Every text is set before any window exists.
  applyLanguage(uiLanguageForLocale(QLocale().name()));

  // 8-bit strings are UTF-8 in Qt 6 already: no codec to install.
  QCoreApplication::setApplicationName(QString::fromUtf8(UiText::wizardTitle));
  QCoreApplication::setOrganizationName(QStringLiteral("Tavenor"));

  // Qt's own catalogue for the standard buttons and the "QWizard" texts; a
  // missing one leaves them English.
  (void)installQtTranslation(*translator, QLocale());
}

void keepLargeBlocksReturnable() {
#ifdef __GLIBC__
  // The C library would raise its threshold for such pages to the size of each
  // block it frees: once the first page's picture went, the next pictures and
  // the dialog's window buffer would land in the heap, where a freed block
  // keeps its memory. A threshold set by hand stays where it starts.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

int runWizard(QApplication &app, const std::function<void(InstallerWizard *)> &prepare) {
  // Before the window exists, since the display may go while it is first shown.
  // The platform plugin came with the application object: its exit hooks are
  // older, so this one runs before them.
  endEveryExitAtOnce();
  keepLargeBlocksReturnable();
  QTranslator translator;
  installLanguage(&translator);

  const RunMode mode = detectRunMode();
  if (!acquireInstanceLock()) return 0;
  // The manufacturing station connects every product of the default table.
  if (mode != ManufacturingMode) netcom_usb_select_installer_ids();

  // Lives until the process ends.
  auto *wizard = new InstallerWizard(mode, nullptr);
  if (prepare) prepare(wizard);
  installMenuBar(wizard);
  new CloseOnSignals(wizard);
  wizard->show();
  connectQuitApp(wizard, &app);
  return app.exec();
}

void exitAtOnce(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

void endEveryExitAtOnce() {
  // A made-up id: no look-up is aborted, but the manager exists from here on.
  QHostInfo::abortHostLookup(-1);
#ifdef __GLIBC__
  ::on_exit([](int code, void *) { exitAtOnce(code); }, nullptr);
#else
  std::atexit([] { exitAtOnce(1); });
#endif
}

void connectQuitApp(TavenorWizard *wizard, QApplication *app) {
  QObject::connect(wizard, &TavenorWizard::quitApp, app, &QApplication::quit);
}
