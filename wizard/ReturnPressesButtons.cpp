#include "ReturnPressesButtons.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>

ReturnPressesButtons::ReturnPressesButtons(QWidget *w) : QObject(w), window(w) {
  // On the application: a key reaches the button before the button ignores it,
  // and buttons that a page makes later are covered as well.
  if (QCoreApplication *app = QCoreApplication::instance()) app->installEventFilter(this);
}

bool ReturnPressesButtons::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() != QEvent::KeyPress) return false;
  const auto *key = static_cast<QKeyEvent *>(event);
  if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
  if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
  auto *button = qobject_cast<QPushButton *>(watched);
  if (!button || button->window() != window) return false;
  // A button that takes Return itself: a default one, or one inside a dialog.
  if (button->autoDefault() || button->isDefault()) return false;
  // Left to Qt, which drops input to a disabled or hidden widget.
  if (!button->isEnabled() || !button->isVisible()) return false;
  // A held key presses once, as a held Space does: repeated presses would run
  // through the pages behind a Next.
  if (!key->isAutoRepeat()) button->click();
  return true;
}
