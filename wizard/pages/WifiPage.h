#pragma once

#include "InstallerPage.h"

class DeviceManager;
class LogManager;

// Chooses the Wi-Fi network, joins it, diagnoses a failed join and saves the
// configuration into the Rozir.
class WifiPage : public InstallerPage {
  Q_OBJECT

 public:
  WifiPage(DeviceManager *device, LogManager *log, QWidget *parent = nullptr);

 protected:
  QLayout *createContent() override;

  DeviceManager *deviceManager;
  LogManager *logManager;
};
