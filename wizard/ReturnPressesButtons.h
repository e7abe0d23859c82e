#pragma once

#include <QObject>

class QWidget;

// Return, or Enter on the keypad, on a focused push button of `window` presses
// it, as on the rest of the desktop. Qt does so only for the buttons of a
// dialog (its auto-default buttons); in a plain window a button takes Space
// alone. Nothing else changes: a key in a line edit or a list goes where it
// went, a dialog or a message box is a window of its own and keeps Qt's
// handling, and a disabled button (every page's, once the program is closing)
// takes no key. Lives as a child of the window.
class ReturnPressesButtons : public QObject {
 public:
  explicit ReturnPressesButtons(QWidget *window);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QWidget *window;
};
