// The mnemonics of a window's controls: the letter after '&' in a button's
// text, or in a label's that passes the focus to its buddy.
#pragma once

#include <QAbstractButton>
#include <QKeySequence>
#include <QLabel>
#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

// The control's mnemonic, or an empty sequence.
inline QKeySequence mnemonicOf(const QWidget *w) {
  if (auto *button = qobject_cast<const QAbstractButton *>(w)) return QKeySequence::mnemonic(button->text());
  if (auto *label = qobject_cast<const QLabel *>(w); label && label->buddy())
    return QKeySequence::mnemonic(label->text());
  return QKeySequence();
}

// The first two of `controls` that share a mnemonic, said in a sentence; empty
// when no two do.
inline QString sharedMnemonic(const QList<QWidget *> &controls) {
  QMap<QKeySequence, const QWidget *> taken;
  auto name = [](const QWidget *w) {
    if (!w->objectName().isEmpty()) return w->objectName();
    if (auto *button = qobject_cast<const QAbstractButton *>(w)) return button->text();
    return qobject_cast<const QLabel *>(w) ? qobject_cast<const QLabel *>(w)->text() : QString();
  };
  for (const QWidget *control : controls) {
    const QKeySequence key = mnemonicOf(control);
    if (key.isEmpty()) continue;
    if (const QWidget *other = taken.value(key))
      return QStringLiteral("%1 and %2 share %3").arg(name(other), name(control), key.toString());
    taken.insert(key, control);
  }
  return QString();
}
