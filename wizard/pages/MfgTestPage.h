#pragma once

#include <QPointer>

#include "InstallerPage.h"
#include "MfgTestDialog.h"

class DeviceManager;

// Manufacturing mode: in place of the Wi-Fi page. The page has no content of its
// own; each entry opens the test dialog, and the dialog's normal end moves the
// wizard to the end page.
class MfgTestPage : public InstallerPage {
  Q_OBJECT

 public:
  explicit MfgTestPage(DeviceManager *device, QWidget *parent = nullptr);

  void enterPage() override;
  void linksCut() override;
  // The dialog of the last entry, while it is open.
  MfgTestDialog *dialog() const { return testDialog.data(); }
  // Test seam: the waits of the dialogs that the next entries open.
  void setDialogTimingsForTesting(const MfgTestTimings &timings) { dialogTimes = timings; }

 public slots:
  void dialogClosed(int result);

 protected:
  QLayout *createContent() override;

  DeviceManager *deviceManager;

 private:
  QPointer<MfgTestDialog> testDialog;
  MfgTestTimings dialogTimes;
};
