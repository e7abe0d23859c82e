#include "LinkText.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QString>

namespace {

// A label marks a link only on a Tab pressed while it already has the focus:
// entered by Tab it would first hold the focus unmarked, and Return would
// follow nothing. Entering it marks its first link (its last one from
// Shift+Tab) at once.
class LinkFocus : public QObject {
 public:
  explicit LinkFocus(QLabel *label) : QObject(label) { label->installEventFilter(this); }

  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() != QEvent::FocusIn) return false;
    auto *label = static_cast<QLabel *>(watched);
    const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
    if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason) return false;
    if (!holdsLink(label->text()) || !(label->textInteractionFlags() & Qt::LinksAccessibleByKeyboard)) return false;
    // The label's own step to its next or previous link, after its focus-in.
    label->removeEventFilter(this);
    QCoreApplication::sendEvent(label, event);
    const bool back = reason == Qt::BacktabFocusReason;
    QKeyEvent step(QEvent::KeyPress, back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
    QCoreApplication::sendEvent(label, &step);
    label->installEventFilter(this);
    return true;
  }
};

}  // namespace

bool holdsLink(const QString &text) { return text.contains(QLatin1String("<a "), Qt::CaseInsensitive); }

void reachLinksByKeyboard(QLabel *label) {
  if (!label) return;
  label->setTextInteractionFlags(label->textInteractionFlags() | Qt::LinksAccessibleByMouse |
                                 Qt::LinksAccessibleByKeyboard);
  for (QObject *c : label->children())
    if (dynamic_cast<LinkFocus *>(c)) return;
  new LinkFocus(label);
}

void updateLinkAccess(QLabel *label) {
  if (!label) return;
  if (holdsLink(label->text()))
    reachLinksByKeyboard(label);
  else
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
}

void setLinkText(QLabel *label, const QString &text) {
  if (!label) return;
  label->setText(text);
  updateLinkAccess(label);
}
