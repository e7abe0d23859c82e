#pragma once

#include <QLabel>

// The animated busy indicator; it runs from construction on, and its owner shows
// or hides it.
class MyLoader : public QLabel {
  Q_OBJECT

 public:
  MyLoader();
};
