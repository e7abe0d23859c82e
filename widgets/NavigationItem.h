#pragma once

#include <QFont>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;

// One step indicator of the window's navigation bar: an icon and the step name,
// in one of three looks (todo, current, done).
class NavigationItem : public QWidget {
 public:
  NavigationItem(const QString &label, const QString &todoIcon, const QString &doneIcon, QWidget *parent = nullptr);

  void setTodo();
  void setCurrent();
  void setDone();
  bool hasLabel(const QString &text) const;

  // For tests: the parts that make up the look.
  const QLabel *textLabel() const { return text; }
  const QLabel *iconLabel() const { return icon; }
  bool showsDoneIcon() const;

 private:
  void setLook(bool enabled, QFont::Weight weight, const QPixmap &pixmap);

  QLabel *text;
  QLabel *icon;
  QPixmap todo;
  QPixmap done;
  bool doneIconShown = false;
};
