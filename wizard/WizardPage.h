#pragma once

#include <QString>
#include <QWidget>

class MyValidator;
class QLabel;
class QLayout;
class QPushButton;
class TavenorWizard;

// Base of every page of the wizard window: a title, the page body and a button
// row (Cancel left, Next right) whose texts follow the style's wizard look and
// Qt's own "QWizard" translations.
//
// A page asks the window for a switch through its three signals, which the window
// connects only while the page is current. The window calls enterPage() each time
// the page becomes current, before the stack shows it.
class WizardPage : public QWidget {
  Q_OBJECT

 public:
  explicit WizardPage(QWidget *parent = nullptr);

  // Called on every entry; re-evaluates the Next gate, then the Cancel gate.
  // Overrides call this one.
  virtual void enterPage();
  // Called instead of enterPage() when the window restarts here after a change of
  // the device's network interface.
  virtual void handleNetwInterfaceChange();
  // The window has dropped every connection from the device manager and the
  // cloud to the pages (a device error, a network change, the quit): a reply
  // already on its way to the page is stale. Called on every page, shown or not.
  virtual void linksCut() {}

  void setNextText();
  void setFinishText();
  // The Next button's text without '&' and '>', trimmed; "" without the button.
  QString nextButtonText() const;

  void setTitle(const QString &text);
  void setNextValidator(MyValidator *v);
  void setCancelValidator(MyValidator *v);
  void setValidator(MyValidator *v);

  void hideNextButton();
  void showNextButton();
  void hideCancelButton();
  void showCancelButton();
  void hideWidget(QWidget *w);
  void showWidget(QWidget *w);
  void focusNextButton();

  // The button that takes the user on from this page: Next by default. Return
  // where no control takes it presses it when it is enabled.
  virtual QPushButton *forwardButton() const { return next; }
  // Called by the window once the page shows, and by the page itself whenever
  // what its user does next becomes possible: the focus goes there, visibly.
  // By default the forward button, when it can be pressed.
  virtual void placeFirstFocus();

  // The owning window (the parent of the stack that holds the page), or null.
  TavenorWizard *wizard() const;
  // The window is quitting: the page starts nothing new, no command, no call
  // and no box.
  bool quitting() const;

  // For tests and the window: the buttons, null once buildLayout() dropped them.
  QPushButton *nextButton() const { return next; }
  QPushButton *cancelButton() const { return cancel; }
  MyValidator *nextValidator() const { return nextGate; }

 signals:
  void goToNextPage();
  void goToPage(WizardPage *page);
  void requestQuit();

 public slots:
  virtual void nextClicked();
  virtual void exitClicked();

 protected:
  // The page body; called once from buildLayout().
  virtual QLayout *createContent() = 0;
  // Called once by every page constructor after its members exist.
  void buildLayout(bool withNext, bool withCancel);
  static void connectValidator(MyValidator *v, QWidget *button);
  // Gives `w` the focus with a visible mark, as a Tab would, while the page shows.
  void giveFirstFocus(QWidget *w);

  int wizardStyle;
  MyValidator *nextGate = nullptr;
  MyValidator *cancelGate = nullptr;
  QPushButton *next = nullptr;
  QPushButton *cancel = nullptr;
  QLabel *title = nullptr;
};
