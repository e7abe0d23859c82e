/*
 * Installs itself as the SafeMessageBox answerer for its lifetime. Each box it receives is
 * recorded, then answered by the oldest queued action. A pushed button is queued as an action that
 * returns it, and an empty queue gives NoButton.
 */
#include "BoxAnswerer.h"

#include <QAbstractButton>
#include <QPushButton>

#include "SafeMessageBox.h"

void pressButton(QMessageBox *box, QMessageBox::StandardButton button) {
  // A button the box lacks comes back null and falls through to the default button, then the
  // first; done(0) closes a box with no buttons.
  QAbstractButton *target = button != QMessageBox::NoButton ? box->button(button) : nullptr;
  if (!target) target = box->defaultButton();
  if (!target && !box->buttons().isEmpty()) target = box->buttons().first();
  if (target)
    target->click();
  else
    box->done(0);
}

BoxAnswerer::BoxAnswerer() {
  SafeMessageBox::setAnswererForTesting([this](QMessageBox *box) { answer(box); });
}

BoxAnswerer::~BoxAnswerer() { SafeMessageBox::setAnswererForTesting(nullptr); }

void BoxAnswerer::push(QMessageBox::StandardButton button) {
  queue.append([button](QMessageBox *) { return button; });
}

void BoxAnswerer::push(Action action) { queue.append(std::move(action)); }

void BoxAnswerer::answer(QMessageBox *box) {
  seen.append({box->icon(), box->windowTitle(), box->text()});
  QMessageBox::StandardButton button = QMessageBox::NoButton;
  if (!queue.isEmpty()) button = queue.takeFirst()(box);
  pressButton(box, button);
}
