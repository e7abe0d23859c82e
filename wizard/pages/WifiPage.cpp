#include "WifiPage.h"

#include <QBoxLayout>

WifiPage::WifiPage(DeviceManager *device, LogManager *log, QWidget *parent)
    : InstallerPage(parent), deviceManager(device), logManager(log) {
  setObjectName(QStringLiteral("wifiPage"));
  buildLayout(false, false);
}

QLayout *WifiPage::createContent() { return new QVBoxLayout; }
