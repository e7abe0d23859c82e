/*
 * Builds the common frame of a wizard page. The constructor makes the title label and the Next and
 * Cancel buttons. buildLayout() then drops the buttons a page does not want and stacks the title,
 * the page's own content and the button row. Button clicks become the goToNextPage and requestQuit
 * signals. Validators drive a button's enabled state through their changed signal, and enterPage()
 * evaluates them again on each entry. The focus helpers act only while the page is visible and its
 * window is not quitting.
 */
#include "WizardPage.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QWizard>

#include "MyValidator.h"
#include "TavenorWizard.h"

WizardPage::WizardPage(QWidget *parent)
    : QWidget(parent), wizardStyle(style()->styleHint(QStyle::SH_WizardStyle, nullptr, nullptr, nullptr)) {
  title = new QLabel;
  title->setObjectName(QStringLiteral("pageTitle"));
  title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  title->setWordWrap(true);

  next = new QPushButton;
  next->setObjectName(QStringLiteral("nextButton"));
  // Runs before buildLayout(), so the button already has its style-dependent text when a subclass
  // sets validators or hides it.
  setNextText();
  connect(next, &QPushButton::clicked, this, &WizardPage::nextClicked);

  // The "QWizard" context lets Qt's own translations of QWizard's buttons serve this page's
  // buttons.
  cancel = new QPushButton(QCoreApplication::translate("QWizard", "Cancel"));
  cancel->setObjectName(QStringLiteral("cancelButton"));
  connect(cancel, &QPushButton::clicked, this, &WizardPage::exitClicked);
}

void WizardPage::enterPage() {
  if (nextGate) nextGate->evaluate();
  if (cancelGate) cancelGate->evaluate();
}

void WizardPage::handleNetwInterfaceChange() { enterPage(); }

void WizardPage::nextClicked() { emit goToNextPage(); }

void WizardPage::exitClicked() { emit requestQuit(); }

// Mac style gives "Continue", Aero gives "&Next", and any other style gives "&Next >"; each is
// looked up in the same translation context.
void WizardPage::setNextText() {
  if (!next) return;
  const char *t = "&Next >";
  if (wizardStyle == QWizard::MacStyle)
    t = "Continue";
  else if (wizardStyle == QWizard::AeroStyle)
    t = "&Next";
  next->setText(QCoreApplication::translate("QWizard", t));
}

void WizardPage::setFinishText() {
  // Once buildLayout() has dropped the Next button, every helper that touches `next` returns here
  // without effect.
  if (!next) return;
  next->setText(wizardStyle == QWizard::MacStyle ? QCoreApplication::translate("QWizard", "Done")
                                                 : QCoreApplication::translate("QWizard", "&Finish"));
}

// For example, "&Next >" loses '&' and '>' to become "Next " and is trimmed to "Next"; "Continue"
// comes back unchanged.
QString WizardPage::nextButtonText() const {
  if (!next) return QString();
  QString t = next->text();
  t.remove(QLatin1Char('&'));
  t.remove(QLatin1Char('>'));
  return t.trimmed();
}

void WizardPage::buildLayout(bool withNext, bool withCancel) {
  auto *vbox = new QVBoxLayout;
  auto *row = new QHBoxLayout;

  // With `next` set to null after deletion, the accessors return null and the show, hide and focus
  // helpers do nothing.
  if (!withNext) {
    disconnect(next, nullptr, this, nullptr);
    delete next;
    next = nullptr;
  }
  // The null checks on `cancel` let a second call pass safely; `next` is deleted without that
  // guard.
  if (withCancel && cancel) {
    row->addWidget(cancel, 0, Qt::AlignLeft | Qt::AlignBottom);
  } else if (!withCancel && cancel) {
    disconnect(cancel, nullptr, this, nullptr);
    delete cancel;
    cancel = nullptr;
  }
  row->addStretch(1);
  if (next) row->addWidget(next, 0, Qt::AlignRight | Qt::AlignBottom);

  vbox->addWidget(title, 0, Qt::AlignTop);
  // A page whose createContent() returns null gets only its title and the button row; otherwise
  // the body takes the stretch.
  if (QLayout *content = createContent()) vbox->addLayout(content, 1);
  vbox->addLayout(row, 0);
  setLayout(vbox);
}

void WizardPage::setTitle(const QString &text) {
  title->setText(QStringLiteral("<h2>") + text + QStringLiteral("</h2>"));
}

void WizardPage::setNextValidator(MyValidator *v) {
  // The gate is kept even without a button, so that enterPage() still evaluates it.
  connectValidator(v, next);
  nextGate = v;
}

void WizardPage::setCancelValidator(MyValidator *v) {
  connectValidator(v, cancel);
  cancelGate = v;
}

void WizardPage::setValidator(MyValidator *v) { setNextValidator(v); }

void WizardPage::connectValidator(MyValidator *v, QWidget *button) {
  // The validator's changed value is passed straight to setEnabled; without a button or a
  // validator nothing is connected.
  if (button && v) connect(v, &MyValidator::changed, button, &QWidget::setEnabled);
}

void WizardPage::hideNextButton() {
  if (next) next->hide();
}

void WizardPage::showNextButton() {
  if (next) next->show();
}

void WizardPage::hideCancelButton() {
  if (cancel) cancel->hide();
}

void WizardPage::showCancelButton() {
  if (cancel) cancel->show();
}

void WizardPage::hideWidget(QWidget *w) {
  if (w) w->hide();
}

void WizardPage::showWidget(QWidget *w) {
  if (w) w->show();
}

void WizardPage::focusNextButton() {
  if (next) next->setFocus(Qt::OtherFocusReason);
}

void WizardPage::placeFirstFocus() {
  QPushButton *button = forwardButton();
  // The focus moves only when the button can actually be pressed, meaning it is enabled and would
  // show along with the page.
  if (button && button->isEnabled() && button->isVisibleTo(this)) giveFirstFocus(button);
}

void WizardPage::giveFirstFocus(QWidget *w) {
  // A page out of sight keeps its focus for later: the window places it on entry.
  if (!w || !isVisible() || quitting()) return;
  // The styles draw the focus frame only after a focus change by keyboard; the
  // page's first focus is one the user must see.
  window()->setAttribute(Qt::WA_KeyboardFocusChange);
  // As a Tab gives it: a label marks its first link, a line edit selects its text.
  w->setFocus(Qt::TabFocusReason);
}

bool WizardPage::quitting() const {
  const TavenorWizard *w = wizard();
  return w && w->isQuitting();
}

// The window is two levels up: the page's parent is the stack, and the stack's parent is the
// window. When the grandparent is not a TavenorWizard, or the page has no parent yet, the result
// is null.
TavenorWizard *WizardPage::wizard() const {
  QWidget *stack = parentWidget();
  return stack ? dynamic_cast<TavenorWizard *>(stack->parentWidget()) : nullptr;
}
