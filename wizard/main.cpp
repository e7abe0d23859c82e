#include <QApplication>

#include "StartUp.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  // Nothing that follows the event loop may wait: see exitAtOnce().
  exitAtOnce(runWizard(app));
}
