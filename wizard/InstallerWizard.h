#pragma once

#include "DeviceConnectionPage.h"
#include "MyEndPage.h"
#include "TavenorWizard.h"
#include "WelcomePage.h"
#include "WifiPage.h"

class MfgTestPage;

// The installer's window: its pages, the run mode, the error boxes, the desktop
// shortcut at Finish and the connection page as the place to start again.
class InstallerWizard : public TavenorWizard {
  Q_OBJECT

 public:
  // mode 1 runs the manufacturing tests after the connection, 0 the installer.
  explicit InstallerWizard(int mode, QWidget *parent = nullptr);
  ~InstallerWizard() override;

  bool isMfgMode() const { return mode == 1; }

  WelcomePage *welcome() { return &welcomePage; }
  DeviceConnectionPage *connection() { return &connectionPage; }
  WifiPage *wifi() { return &wifiPage; }
  MyEndPage *end() { return &endPage; }
  MfgTestPage *mfgTest() { return mfgTestPage; }

 public slots:
  void deviceGrantError();

 protected:
  void showError(bool fatal, int code) override;
  void finish(WizardPage *lastPage) override;
  WizardPage *restartPage() override;

 private:
  int mode;
  WelcomePage welcomePage;
  DeviceConnectionPage connectionPage;
  WifiPage wifiPage;
  MyEndPage endPage;
  MfgTestPage *mfgTestPage = nullptr;
};
