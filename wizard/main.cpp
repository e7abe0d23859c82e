#include <QApplication>
#include <QLocale>
#include <QTranslator>

#include "InstallerWizard.h"
#include "QtCatalogue.h"
#include "StartUp.h"
#include "UiTexts.h"
#include "netcom_usb_ids.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QTranslator translator;

  // Every text is set before any window exists.
  applyLanguage(uiLanguageForLocale(QLocale().name()));

  // 8-bit strings are UTF-8 in Qt 6 already: no codec to install.
  QCoreApplication::setApplicationName(QString::fromUtf8(UiText::wizardTitle));
  QCoreApplication::setOrganizationName(QStringLiteral("Tavenor"));

  // Qt's own catalogue for the standard buttons and the "QWizard" texts; a
  // missing one leaves them English.
  (void)installQtTranslation(translator, QLocale());

  int mode = 0;
  detectRunMode(&mode);
  if (!acquireInstanceLock(mode == 1, nullptr)) return 0;
  // The manufacturing station connects every product of the default table.
  if (mode != 1) netcom_usb_select_installer_ids();

  // Lives until the process ends.
  auto *wizard = new InstallerWizard(mode, nullptr);
  installMenuBar(wizard);
  wizard->show();
  QObject::connect(wizard, &TavenorWizard::quitApp, &app, &QApplication::quit);
  return app.exec();
}
