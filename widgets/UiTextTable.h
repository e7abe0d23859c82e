#pragma once

#include <cstddef>

#include "UiTexts.h"

// The text table behind UiTexts.h: where each id's pointer lives and its text
// in every language column (UiLanguage order).
struct UiTextRow {
  const char **id;
  const char *text[UiLanguageCount];
};

extern const UiTextRow uiTextTable[];
extern const std::size_t uiTextTableSize;

// applyLanguage() over any table, so that a test can hand in rows of its own.
// A language outside the columns is taken as English.
void applyLanguageTable(const UiTextRow *rows, std::size_t count, int language);
