#include "SafeMessageBox.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "DeviceManager.h"
#include "LinkText.h"

namespace {

SafeMessageBox::Answerer &answerer() {
  static SafeMessageBox::Answerer a;
  return a;
}

}  // namespace

SafeMessageBox::SafeMessageBox(Icon icon, const QString &title, const QString &text, DeviceManager *dm_,
                               StandardButtons buttons, QWidget *parent, Qt::WindowFlags flags)
    : QMessageBox(icon, title, text, buttons, parent, flags), dm(dm_) {}

void SafeMessageBox::setAnswererForTesting(Answerer a) { answerer() = std::move(a); }

int SafeMessageBox::execBase() { return QMessageBox::exec(); }

void SafeMessageBox::reachLinksAfterButtons(QMessageBox &box) {
  auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
  if (!label) return;
  reachLinksByKeyboard(label);
  // The text now takes the focus, and comes first on the Tab chain: the box
  // still opens on its default button (else its first one), as without links.
  QAbstractButton *first = box.defaultButton();
  for (QWidget *w = box.nextInFocusChain(); !first && w && w != &box; w = w->nextInFocusChain())
    if (box.isAncestorOf(w)) first = qobject_cast<QAbstractButton *>(w);
  if (first) first->setFocus(Qt::OtherFocusReason);
}

int SafeMessageBox::runHeld(QMessageBox &box, DeviceManager *dm, bool *held) {
  // Each box holds on opening and releases on closing; the manager counts the
  // open boxes, delivers what it held once the last one closes, and tells every
  // box that closes while something is held, so none of their answers stands.
  if (dm) dm->suspendErrorSignals(true);
  // The box's links (the support site in the advice) are followed by keyboard
  // as well; a text without one keeps the style's default.
  if (holdsLink(box.text())) reachLinksAfterButtons(box);

  if (answerer()) {
    // Posted now, run by the box's own modal loop.
    QPointer<QMessageBox> guard(&box);
    QTimer::singleShot(0, &box, [guard] {
      if (guard && answerer()) answerer()(guard.data());
    });
  }
  auto *safe = dynamic_cast<SafeMessageBox *>(&box);
  const int result = safe ? safe->execBase() : box.exec();

  // The held-back signals are delivered inside this call.
  *held = dm && dm->suspendErrorSignals(false);
  return result;
}

int SafeMessageBox::exec() {
  bool held = false;
  const int result = runHeld(*this, dm, &held);
  return held ? -1 : result;
}

QMessageBox::StandardButton SafeMessageBox::showStatic(Icon icon, QWidget *parent, const QString &title,
                                                       const QString &text, DeviceManager *dm, StandardButtons buttons,
                                                       StandardButton defaultButton) {
  QMessageBox box(icon, title, text, buttons, parent);
  if (defaultButton != NoButton) box.setDefaultButton(defaultButton);
  box.setObjectName(QStringLiteral("safeMessageBox"));
  bool held = false;
  const int result = runHeld(box, dm, &held);
  if (held) return NoButton;
  if (result == -1) return Cancel;
  return box.standardButton(box.clickedButton());
}

QMessageBox::StandardButton SafeMessageBox::critical(QWidget *parent, const QString &title, const QString &text,
                                                     DeviceManager *dm, StandardButtons buttons,
                                                     StandardButton defaultButton) {
  return showStatic(Critical, parent, title, text, dm, buttons, defaultButton);
}

QMessageBox::StandardButton SafeMessageBox::information(QWidget *parent, const QString &title, const QString &text,
                                                        DeviceManager *dm, StandardButtons buttons,
                                                        StandardButton defaultButton) {
  return showStatic(Information, parent, title, text, dm, buttons, defaultButton);
}

QMessageBox::StandardButton SafeMessageBox::question(QWidget *parent, const QString &title, const QString &text,
                                                     DeviceManager *dm, StandardButtons buttons,
                                                     StandardButton defaultButton) {
  return showStatic(Question, parent, title, text, dm, buttons, defaultButton);
}

QMessageBox::StandardButton SafeMessageBox::warning(QWidget *parent, const QString &title, const QString &text,
                                                    DeviceManager *dm, StandardButtons buttons,
                                                    StandardButton defaultButton) {
  return showStatic(Warning, parent, title, text, dm, buttons, defaultButton);
}
