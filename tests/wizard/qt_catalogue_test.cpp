// Qt's own catalogues: compiled in, found from a full locale name, and turning
// the wizard's Next and Cancel buttons into the UI language.
#include <QtTest>

#include <QDir>
#include <QTranslator>

#include "QtCatalogue.h"

// Each test reads its texts through QCoreApplication::translate in the QWizard context and removes
// the translator before asserting, so a failed check never leaves a catalogue installed for the
// next test.
class QtCatalogueTest : public QObject {
  Q_OBJECT

 private slots:
  void germanTranslatesTheWizardButtons() {
    QTranslator translator;
    QVERIFY(installQtTranslation(translator, QLocale(QStringLiteral("de_DE"))));
    // Both texts are read while the translator is installed; the checks below run on these saved
    // strings.
    const QString next = QCoreApplication::translate("QWizard", "&Next >");
    const QString cancel = QCoreApplication::translate("QWizard", "Cancel");
    QCoreApplication::removeTranslator(&translator);
    // Only "contains" is checked, because the translated Next text may keep a mnemonic or an arrow
    // around the word.
    QVERIFY2(next.contains(QLatin1String("Weiter")), qPrintable(next));
    QCOMPARE(cancel, QStringLiteral("Abbrechen"));
  }

  // The full locale name is tried first, then the language alone: de_AT finds qt_de.qm, while
  // zh_TW finds its own country file. pt_BR and C find nothing and leave the file path empty.
  void lookupFallsBackToTheLanguage_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("file");
    QTest::newRow("fr_FR") << QStringLiteral("fr_FR") << QStringLiteral(":/translations/qt_fr.qm");
    QTest::newRow("de_AT") << QStringLiteral("de_AT") << QStringLiteral(":/translations/qt_de.qm");
    QTest::newRow("zh_TW keeps its country") << QStringLiteral("zh_TW") << QStringLiteral(":/translations/qt_zh_TW.qm");
    QTest::newRow("pt_BR: none embedded") << QStringLiteral("pt_BR") << QString();
    QTest::newRow("C") << QStringLiteral("C") << QString();
  }

  void lookupFallsBackToTheLanguage() {
    QFETCH(QString, locale);
    QFETCH(QString, file);
    QTranslator translator;
    // The return value is true exactly when a catalogue was found, and filePath() names that
    // catalogue or is empty.
    QCOMPARE(installQtTranslation(translator, QLocale(locale)), !file.isEmpty());
    QCOMPARE(translator.filePath(), file);
    // Installed in every case; without a catalogue Qt stays English.
    const QString cancel = QCoreApplication::translate("QWizard", "Cancel");
    QCoreApplication::removeTranslator(&translator);
    // Cancel changes only when a catalogue was loaded.
    QCOMPARE(cancel != QLatin1String("Cancel"), !file.isEmpty());
  }

  // The catalogues Qt ships for the wizard's languages and the older list;
  // Qt has none for Norwegian.
  void everyCatalogueIsEmbeddedAndLoads() {
    // Compared as a whole list, so a missing catalogue or an extra one fails the test.
    const QStringList expected = {
        "qt_de.qm", "qt_en.qm", "qt_es.qm", "qt_fr.qm", "qt_hr.qm", "qt_it.qm",    "qt_ja.qm",
        "qt_nl.qm", "qt_ru.qm", "qt_sk.qm", "qt_sv.qm", "qt_tr.qm", "qt_zh_CN.qm", "qt_zh_TW.qm",
    };
    QStringList embedded = QDir(QStringLiteral(":/translations")).entryList(QDir::Files);
    // Sorted so the order matches the expected list.
    embedded.sort();
    QCOMPARE(embedded, expected);
    for (const QString &file : expected) {
      QTranslator translator;
      QVERIFY2(translator.load(QStringLiteral(":/translations/") + file), qPrintable(file));
      // The English catalogue may be empty because English needs no translations; every other
      // catalogue must contain entries.
      if (file != QLatin1String("qt_en.qm")) QVERIFY2(!translator.isEmpty(), qPrintable(file));
    }
  }

  // Each UI language listed here must change all three wizard button texts.
  void uiLanguagesTranslateTheWizardButtons_data() {
    QTest::addColumn<QString>("locale");
    for (const char *name : {"de_DE", "es_ES", "fr_FR", "hr_HR", "it_IT", "nl_NL", "ru_RU", "sk_SK", "tr_TR"})
      QTest::newRow(name) << QString::fromLatin1(name);
  }

  void uiLanguagesTranslateTheWizardButtons() {
    QFETCH(QString, locale);
    QTranslator translator;
    QVERIFY(installQtTranslation(translator, QLocale(locale)));
    const QString next = QCoreApplication::translate("QWizard", "&Next >");
    const QString finish = QCoreApplication::translate("QWizard", "&Finish");
    const QString cancel = QCoreApplication::translate("QWizard", "Cancel");
    QCoreApplication::removeTranslator(&translator);
    QVERIFY2(next != QLatin1String("&Next >"), qPrintable(next));
    QVERIFY2(finish != QLatin1String("&Finish"), qPrintable(finish));
    QVERIFY2(cancel != QLatin1String("Cancel"), qPrintable(cancel));
  }
};

QTEST_GUILESS_MAIN(QtCatalogueTest)
#include "qt_catalogue_test.moc"
