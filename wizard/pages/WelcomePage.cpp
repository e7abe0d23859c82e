#include "WelcomePage.h"

#include <QBoxLayout>

WelcomePage::WelcomePage(ApiManager *api, LogManager *log, QWidget *parent)
    : InstallerPage(parent), apiManager(api), logManager(log) {
  setObjectName(QStringLiteral("welcomePage"));
  buildLayout(true, false);
}

QLayout *WelcomePage::createContent() { return new QVBoxLayout; }
