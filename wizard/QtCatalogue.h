#pragma once

class QLocale;
class QTranslator;

// Qt's own catalogues (standard buttons and dialogs, the wizard's Back, Next,
// Finish and Cancel) are compiled into the program as
// ":/translations/qt_<language>.qm".

// Loads the catalogue for `locale` into `translator` and installs it on the
// application. The look-up goes from the full locale name to the language
// alone, so fr_FR finds qt_fr.qm. The translator is installed even when no
// catalogue matched (Qt then stays in English). Returns whether one loaded.
bool installQtTranslation(QTranslator &translator, const QLocale &locale);
