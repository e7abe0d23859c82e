#include "IPField.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

#include "Pictures.h"
#include "UiTexts.h"

IPField::IPLineEdit::IPLineEdit(IPField *field_) : field(field_) {}

void IPField::IPLineEdit::keyPressEvent(QKeyEvent *event) {
  // A dot or a space ends the octet, as when a whole address is typed in one go.
  // Right after three digits moved the focus here it is their separator, not a
  // wish to skip this octet too; in an empty octet or the last one there is
  // nothing to end. In those cases it is dropped.
  const bool justAdvancedInto = std::exchange(advancedInto, false);
  const QString typed = event->text();
  if (typed == QLatin1String(".") || typed == QLatin1String(" ")) {
    if (justAdvancedInto) return;
    const int i = field->octetIndex(this);
    if (!text().isEmpty() && i >= 0 && i < 3) {
      field->octets[i + 1]->setFocus(Qt::OtherFocusReason);
      field->octets[i + 1]->selectAll();
    }
    return;
  }
  if (event->matches(QKeySequence::Paste) && field->pasteAddress(this, QGuiApplication::clipboard()->text())) return;
  if (hasSelectedText()) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  const int key = event->key();
  if ((key == Qt::Key_Left || key == Qt::Key_Backspace) && cursorPosition() == 0 && this != field->octets[0]) {
    // Consumed even when no later octet has the focus: nothing to delete here.
    const int focused = field->focusedOctet(1, 3);
    if (focused >= 0) field->octets[focused - 1]->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (key == Qt::Key_Right && cursorPosition() == text().size() && this != field->octets[3]) {
    const int focused = field->focusedOctet(0, 2);
    if (focused >= 0) field->octets[focused + 1]->setFocus(Qt::OtherFocusReason);
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void IPField::IPLineEdit::focusOutEvent(QFocusEvent *event) {
  // Also while the window goes: the field (a layout) may be gone before its edits.
  advancedInto = false;
  QLineEdit::focusOutEvent(event);
}

void IPField::IPLineEdit::contextMenuEvent(QContextMenuEvent *event) {
  QMenu *menu = createStandardContextMenu();
  // The menu's Paste takes a dotted address as Ctrl+V does.
  if (QAction *pasteAction = menu->findChild<QAction *>(QStringLiteral("edit-paste"))) {
    disconnect(pasteAction, &QAction::triggered, nullptr, nullptr);
    connect(pasteAction, &QAction::triggered, this, [this] {
      if (!field->pasteAddress(this, QGuiApplication::clipboard()->text())) paste();
    });
  }
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

IPField::IPField() {
  for (auto &o : octets) {
    o = new IPLineEdit(this);
    o->setMaxLength(3);
    o->setFixedWidth(40);
    connect(o, &QLineEdit::returnPressed, this, &IPField::emitReturnPressed);
  }
  icon = new QLabel;
  icon->setFixedSize(24, 24);

  for (int i = 0; i < 4; ++i) {
    if (i > 0) addWidget(new QLabel(QStringLiteral(".")), 2, Qt::AlignVCenter);
    addWidget(octets[i], 0, Qt::AlignVCenter);
  }
  addWidget(icon, 1, Qt::AlignVCenter);
  setSpacing(2);

  connect(this, &IPField::IPChanged, this, &IPField::catchIPChanged);
  for (auto *o : octets) connect(o, &QLineEdit::textChanged, this, &IPField::textChanged);
  catchIPChanged(false);
}

void IPField::nameWidgets(const QString &prefix) {
  setObjectName(prefix);
  for (int i = 0; i < 4; ++i) octets[i]->setObjectName(prefix + QStringLiteral("Octet") + QString::number(i));
  icon->setObjectName(prefix + QStringLiteral("Mark"));
}

int IPField::focusedOctet(int from, int to) const {
  for (int i = from; i <= to; ++i)
    if (octets[i]->hasFocus()) return i;
  return -1;
}

int IPField::octetIndex(const IPLineEdit *o) const {
  for (int i = 0; i < 4; ++i)
    if (octets[i] == o) return i;
  return -1;
}

bool IPField::pasteAddress(IPLineEdit *into, const QString &text) {
  static const QRegularExpression dotted(
      QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,3}(\\.[0-9]{1,3}){1,3}")));
  const QString address = text.trimmed();
  if (!dotted.match(address).hasMatch()) return false;
  const QStringList parts = address.split(QLatin1Char('.'));
  const int first = parts.size() == 4 ? 0 : std::max(0, octetIndex(into));
  int last = first;
  for (int i = 0; i < parts.size() && first + i < 4; ++i) {
    last = first + i;
    octets[last]->setText(parts[i]);
  }
  octets[last]->setFocus(Qt::OtherFocusReason);
  octets[last]->end(false);
  return true;
}

void IPField::value(QByteArray *out) const {
  for (const auto *o : octets) out->append(char(quint8(o->text().toInt(nullptr, 10))));
}

void IPField::setValue(quint32 address) {
  for (int i = 0; i < 4; ++i)
    octets[i]->setText(address == 0 ? QString() : QString::number((address >> (8 * i)) & 0xFF));
}

bool IPField::isValid() const {
  bool valid = true;
  bool allEmpty = true;
  for (const auto *o : octets) {
    bool parsed = false;
    const int v = o->text().toInt(&parsed, 10);
    valid = valid && parsed && uint(v) < 256;
    allEmpty = allEmpty && o->text().isEmpty();
  }
  return valid || (!mandatory && allEmpty);
}

void IPField::setMandatory(bool m) {
  mandatory = m;
  icon->clear();
  icon->setToolTip(QString());
}

void IPField::focusNextOctet() {
  const int focused = focusedOctet(0, 2);
  if (focused >= 0) octets[focused + 1]->setFocus(Qt::OtherFocusReason);
}

void IPField::focusPreviousOctet() {
  const int focused = focusedOctet(1, 3);
  if (focused >= 0) octets[focused - 1]->setFocus(Qt::OtherFocusReason);
}

void IPField::setEnabled(bool enabled) {
  for (auto *o : octets) o->setEnabled(enabled);
}

void IPField::setDisabled(bool disabled) {
  for (auto *o : octets) o->setDisabled(disabled);
}

void IPField::textChanged() {
  bool valid = true;
  bool allEmpty = true;
  int index = -1;
  for (int i = 0; i < 4; ++i) {
    IPLineEdit *o = octets[i];
    if (sender() == o) index = i;
    bool parsed = false;
    const int v = o->text().toInt(&parsed, 10);
    if (parsed) {
      // Taken unsigned, so a negative number is out of range too.
      valid = valid && uint(v) < 256;
    } else {
      // Drop the character just typed (before the cursor; the last one when the
      // cursor is at 0). Setting the text runs this slot once more, nested.
      QString t = o->text();
      t.remove(o->cursorPosition() - 1, 1);
      if (t != o->text()) o->setText(t);
      valid = valid && !o->text().isEmpty();
    }
    if (allEmpty) allEmpty = o->text().isEmpty();
  }
  const bool result = valid || (!mandatory && allEmpty);

  if (index >= 0 && octets[index]->text().size() == 3) {
    const int focused = focusedOctet(0, 2);
    if (focused >= 0) {
      // What the next octet shows is selected, so that the digits typed next
      // replace it: an address typed over the shown one reads as typed.
      IPLineEdit *next = octets[focused + 1];
      next->setFocus(Qt::OtherFocusReason);
      next->selectAll();
      next->advancedInto = true;
    }
  }
  emit IPChanged(result);
}

void IPField::catchIPChanged(bool val) {
  if (val) {
    icon->setPixmap(Pictures::get(QStringLiteral(":/resources/Valid.png")));
    icon->setToolTip(QString::fromUtf8(UiText::validIpAddress));
    emit IPValid();
  } else {
    icon->setPixmap(Pictures::get(QStringLiteral(":/resources/Invalid.png")));
    icon->setToolTip(QString::fromUtf8(UiText::invalidIpAddress));
    emit IPInvalid();
  }
}

void IPField::emitReturnPressed() { emit returnPressed(); }
