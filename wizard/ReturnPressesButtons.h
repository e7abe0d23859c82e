#pragma once

#include <QObject>

#include <functional>

class QPushButton;
class QWidget;

// Return, or Enter on the keypad, in `window` works as in any desktop wizard:
// on a focused push button it presses that button (Qt does so only for the
// buttons of a dialog; in a plain window a button takes Space alone), and
// where no control takes the key (a check box, a label, the page itself) it
// presses the shown page's forward button, `forward()`, when that is enabled.
// A line edit (its returnPressed), a list (its activation) and a focused link
// keep the key for themselves. A dialog or a message box is a window of its
// own and keeps Qt's handling, and a disabled button (every page's, once the
// program is closing) takes no key. Lives as a child of the window.
class ReturnPressesButtons : public QObject {
 public:
  ReturnPressesButtons(QWidget *window, std::function<QPushButton *()> forward);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QWidget *window;
  std::function<QPushButton *()> forward;
};
