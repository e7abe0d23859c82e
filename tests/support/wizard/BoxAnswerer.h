#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

#include <functional>

// Presses `button` on `box`, else its default button, else its first; closes a
// box without buttons.
void pressButton(QMessageBox *box, QMessageBox::StandardButton button);

// Answers every message box the wizard opens while it lives, and records what
// each box said. By default a box is answered with its default button (else its
// first button); push() queues other answers, or actions to run while the box is
// open (for example an error arriving from the device) before it is answered.
class BoxAnswerer {
 public:
  struct Box {
    QMessageBox::Icon icon;
    QString title;
    QString text;
  };
  // Runs while the box is open; returns the button to press (NoButton: the
  // default one).
  using Action = std::function<QMessageBox::StandardButton(QMessageBox *box)>;

  BoxAnswerer();
  ~BoxAnswerer();
  BoxAnswerer(const BoxAnswerer &) = delete;
  BoxAnswerer &operator=(const BoxAnswerer &) = delete;

  void push(QMessageBox::StandardButton answer);
  void push(Action action);

  const QList<Box> &boxes() const { return seen; }
  int count() const { return int(seen.size()); }

 private:
  void answer(QMessageBox *box);

  QList<Box> seen;
  QList<Action> queue;
};
