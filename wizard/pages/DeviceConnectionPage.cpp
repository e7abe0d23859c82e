#include "DeviceConnectionPage.h"

#include <QBoxLayout>

DeviceConnectionPage::DeviceConnectionPage(DeviceManager *device, ApiManager *api, LogManager *log, QWidget *parent)
    : InstallerPage(parent), deviceManager(device), apiManager(api), logManager(log) {
  setObjectName(QStringLiteral("deviceConnectionPage"));
  buildLayout(false, false);
}

QLayout *DeviceConnectionPage::createContent() { return new QVBoxLayout; }
