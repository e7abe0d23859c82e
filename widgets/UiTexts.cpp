#include "UiTexts.h"

#include <cstring>
#include <set>
#include <string>

#include <QString>

#include "UiTextTable.h"
#include "WizardSettings.h"

const char *const uiLanguageNames[UiLanguageCount] = {
    "de_DE", "en_US", "es_ES", "fr_FR", "hr_HR", "it_IT", "nl_NL", "ru_RU", "sk_SK", "tr_TR",
};

namespace {

// Locale names are ASCII; folding by hand keeps the comparison independent of
// the C library's locale (a Turkish LC_CTYPE folds 'I' to a dotless i).
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The first two characters of both names agree without regard to case; a name
// shorter than two characters agrees with none.
bool sameLanguage(const char *a, const char *b) {
  return a[0] && a[1] && asciiLower(a[0]) == asciiLower(b[0]) && asciiLower(a[1]) == asciiLower(b[1]);
}

}  // namespace

UiLanguage languageIndex(const char *localeName) {
  if (!localeName) return UiLanguageEnglish;
  for (UiLanguage i = 0; i < UiLanguageCount; ++i) {
    if (std::strcmp(localeName, uiLanguageNames[i]) == 0) return i;
  }
  for (UiLanguage i = 0; i < UiLanguageCount; ++i) {
    if (sameLanguage(localeName, uiLanguageNames[i])) return i;
  }
  return UiLanguageEnglish;
}

namespace {

// Expanded texts live here for the rest of the process: readers keep the raw
// pointers, and a set's elements never move. Applying a language again (tests
// do) adds at most the texts whose links changed.
const char *keep(std::string text) {
  static std::set<std::string> kept;
  return kept.insert(std::move(text)).first->c_str();
}

QString anchor(const QString &url, const QString &label) {
  return QStringLiteral("<a href=\"") + url.toHtmlEscaped() + QStringLiteral("\">") + label.toHtmlEscaped() +
         QStringLiteral("</a>");
}

// One link marker's anchor: "support", "webapp" or "signup", with the label
// the text gives or else the link's own. An unknown kind stays as written, so
// a slip in the table shows instead of vanishing.
QString linkFor(const QString &kind, const QString &givenLabel, const QString &marker) {
  if (kind == QLatin1String("support"))
    return anchor(WizardSettings::supportUrl(), givenLabel.isEmpty() ? QStringLiteral("Tavenor Support") : givenLabel);
  if (kind == QLatin1String("webapp"))
    return anchor(WizardSettings::webAppUrl(), givenLabel.isEmpty() ? WizardSettings::webAppHost() : givenLabel);
  if (kind == QLatin1String("signup"))
    return anchor(WizardSettings::signUpUrl(), givenLabel.isEmpty() ? QStringLiteral("create one") : givenLabel);
  return marker;
}

// Replaces every [[kind]] and [[kind|label]] of `text` with its anchor.
const char *withLinks(const char *text) {
  if (!std::strstr(text, "[[")) return text;
  const QString in = QString::fromUtf8(text);
  QString out;
  qsizetype from = 0;
  for (;;) {
    const qsizetype open = in.indexOf(QLatin1String("[["), from);
    const qsizetype close = open < 0 ? -1 : in.indexOf(QLatin1String("]]"), open + 2);
    if (close < 0) {
      out += in.mid(from);
      break;
    }
    out += in.mid(from, open - from);
    const QString inner = in.mid(open + 2, close - open - 2);
    const qsizetype bar = inner.indexOf(QLatin1Char('|'));
    out += linkFor(bar < 0 ? inner : inner.left(bar), bar < 0 ? QString() : inner.mid(bar + 1),
                   in.mid(open, close + 2 - open));
    from = close + 2;
  }
  return keep(out.toStdString());
}

}  // namespace

void applyLanguageTable(const UiTextRow *rows, std::size_t count, int language) {
  if (language < 0 || language >= UiLanguageCount) language = UiLanguageEnglish;
  for (std::size_t i = 0; i < count; ++i) {
    const char *text = rows[i].text[language];
    if (!text || !*text) text = rows[i].text[UiLanguageEnglish];
    *rows[i].id = withLinks(text ? text : "");
  }
}

void applyLanguage(int language) { applyLanguageTable(uiTextTable, uiTextTableSize, language); }
