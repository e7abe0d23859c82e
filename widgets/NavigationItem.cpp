/*
 * Builds a fixed 200x40 row of a scaled 24x24 icon and the step name, and switches between the
 * three looks by setting the name's enabled state and weight and the icon's pixmap, all through
 * setLook.
 */
#include "NavigationItem.h"

#include <QBoxLayout>
#include <QLabel>

#include "Pictures.h"

NavigationItem::NavigationItem(const QString &label, const QString &todoIcon, const QString &doneIcon, QWidget *parent)
    : QWidget(parent),
      text(new QLabel(label)),
      icon(new QLabel),
      todo(Pictures::get(todoIcon)),
      done(Pictures::get(doneIcon)) {
  icon->setFixedSize(24, 24);
  icon->setScaledContents(true);
  auto *row = new QHBoxLayout;
  row->setContentsMargins(20, 7, 20, 10);
  row->addWidget(icon, 0, Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(text, 1, Qt::AlignLeft | Qt::AlignVCenter);
  setLayout(row);
  setFixedSize(200, 40);
  setTodo();
}

void NavigationItem::setLook(bool enabled, QFont::Weight weight, const QPixmap &pixmap) {
  text->setEnabled(enabled);
  QFont f = text->font();
  f.setWeight(weight);
  text->setFont(f);
  icon->setPixmap(pixmap);
  // Tells the looks apart by which member was passed, not by pixel content, so it holds even when
  // both pictures are equal or null.
  doneIconShown = &pixmap == &done;
}

void NavigationItem::setTodo() { setLook(false, QFont::Normal, todo); }

void NavigationItem::setCurrent() { setLook(true, QFont::Bold, done); }

void NavigationItem::setDone() { setLook(true, QFont::Normal, done); }

// Exact, case-sensitive match on the text the label shows now.
bool NavigationItem::hasLabel(const QString &label) const { return text->text().compare(label) == 0; }

bool NavigationItem::showsDoneIcon() const { return doneIconShown; }
