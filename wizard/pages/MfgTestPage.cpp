#include "MfgTestPage.h"

#include <QBoxLayout>

MfgTestPage::MfgTestPage(DeviceManager *device, QWidget *parent) : InstallerPage(parent), deviceManager(device) {
  setObjectName(QStringLiteral("mfgTestPage"));
  buildLayout(false, false);
}

QLayout *MfgTestPage::createContent() { return new QVBoxLayout; }
