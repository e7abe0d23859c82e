#include "ReturnPressesButtons.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

namespace {

bool pressable(const QPushButton *button) { return button && button->isEnabled() && button->isVisible(); }

// Controls that act on Return themselves even though they let the key go on
// to their parents, as Qt's line edits and item views do for a dialog.
bool takesReturn(const QWidget *focus) {
  return qobject_cast<const QLineEdit *>(focus) || qobject_cast<const QAbstractItemView *>(focus) ||
         qobject_cast<const QComboBox *>(focus) || qobject_cast<const QAbstractSpinBox *>(focus);
}

}  // namespace

ReturnPressesButtons::ReturnPressesButtons(QWidget *w, std::function<QPushButton *()> f)
    : QObject(w), window(w), forward(std::move(f)) {
  // On the application: a key reaches the button before the button ignores it,
  // and buttons that a page makes later are covered as well.
  if (QCoreApplication *app = QCoreApplication::instance()) app->installEventFilter(this);
}

bool ReturnPressesButtons::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() != QEvent::KeyPress) return false;
  const auto *key = static_cast<QKeyEvent *>(event);
  if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
  if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
  QPushButton *button = qobject_cast<QPushButton *>(watched);
  if (button) {
    if (button->window() != window) return false;
    // A button that takes Return itself: a default one, or one inside a dialog.
    if (button->autoDefault() || button->isDefault()) return false;
  } else if (watched == window) {
    // The key came up to the window: nothing on its way accepted it.
    if (takesReturn(QApplication::focusWidget())) return false;
    button = forward ? forward() : nullptr;
    // Nothing to press: the key ends here, as it did before.
    if (!pressable(button)) return false;
  } else {
    return false;
  }
  // Left to Qt, which drops input to a disabled or hidden widget.
  if (!pressable(button)) return false;
  // A held key presses once, as a held Space does: repeated presses would run
  // through the pages behind a Next.
  if (!key->isAutoRepeat()) button->click();
  return true;
}
