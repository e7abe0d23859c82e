#pragma once

#include "InstallerPage.h"

class ApiManager;
class DeviceManager;
class LogManager;

// Waits for the Rozir, identifies it, checks it with the cloud, updates its
// firmware and routes to the Wi-Fi page (or the test page).
class DeviceConnectionPage : public InstallerPage {
  Q_OBJECT

 public:
  DeviceConnectionPage(DeviceManager *device, ApiManager *api, LogManager *log, QWidget *parent = nullptr);

 signals:
  // The cloud refused the device's credentials.
  void deviceGrantError();

 protected:
  QLayout *createContent() override;

  DeviceManager *deviceManager;
  ApiManager *apiManager;
  LogManager *logManager;
};
