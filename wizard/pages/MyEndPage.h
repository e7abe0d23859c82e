#pragma once

#include "InstallerPage.h"

class ApiManager;
class DeviceManager;
class LogManager;
class QCheckBox;

// Last page: associates the Rozir and its modules with the account and offers
// the desktop shortcut; its Finish ends the wizard.
class MyEndPage : public InstallerPage {
  Q_OBJECT

 public:
  MyEndPage(DeviceManager *device, ApiManager *api, LogManager *log, QWidget *parent = nullptr);

  // Whether Finish writes the desktop shortcut.
  bool shortcutRequested() const;

 signals:
  // The Finish gate.
  void enableNextBtn(bool enabled);

 protected:
  QLayout *createContent() override;

  DeviceManager *deviceManager;
  ApiManager *apiManager;
  LogManager *logManager;
  QCheckBox *shortcutCheckBox = nullptr;
};
