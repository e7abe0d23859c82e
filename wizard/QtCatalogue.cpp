#include "QtCatalogue.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

bool installQtTranslation(QTranslator &translator, const QLocale &locale) {
  // QTranslator::load strips "_<part>" from the end until a file exists.
  const bool loaded = translator.load(QStringLiteral(":/translations/qt_") + locale.name());
  QCoreApplication::installTranslator(&translator);
  return loaded;
}
