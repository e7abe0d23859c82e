#pragma once

#include "InstallerPage.h"

class DeviceManager;

// Manufacturing mode: the radio tests of the connected Rozir.
class MfgTestPage : public InstallerPage {
  Q_OBJECT

 public:
  explicit MfgTestPage(DeviceManager *device, QWidget *parent = nullptr);

 protected:
  QLayout *createContent() override;

  DeviceManager *deviceManager;
};
