#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <QVariantMap>

#include <memory>

#include "InstallerPage.h"
#include "WizardTimings.h"

class ApiManager;
class AssociationDialog;
class DeviceManager;
class LogManager;
class MyLoader;
class MyValidator;
class QCheckBox;
class QHideEvent;
class QLabel;
class QTimer;

// Last page: associates the Rozir's radio modules and the Rozir itself with the
// user's cloud account, has the cloud place the Rozir, then shows the final
// screen with the desktop-shortcut choice. Its Finish ends the wizard.
//
// Each entry runs one pass: the modules, the association by Internet address,
// the place, then (when the cloud refused the address match) the association
// dialog, and the final screen. Every result slot checks that the pass waits
// for it: a reply that comes late, after the page was left or after a device
// error restarted the wizard, changes nothing.
class MyEndPage : public InstallerPage {
  Q_OBJECT

 public:
  MyEndPage(DeviceManager *device, ApiManager *api, LogManager *log, QWidget *parent = nullptr);
  ~MyEndPage() override;

  void enterPage() override;

  // Whether Finish writes the desktop shortcut.
  bool shortcutRequested() const;

  // Where the pass stands.
  enum Step {
    Idle,
    AssociatingModule,
    DeletingModule,
    AskingModuleType,
    MatchingIp,
    UpdatingPlace,
    InDialog,
    RegistrationFailed,
    Final,
  };
  Step step() const { return current; }
  // Whether the final screen reports that the cloud failed to associate the
  // Rozir (not a refusal, and not made good through the dialog).
  bool showsFailure() const;
  AssociationDialog *dialog() const { return associationDialog; }

  // How long one module delete may take before it is sent again (three tries in
  // all, then the pass goes on): as long as the device control may take for it.
  int deleteWaitMs() const;
  // How long one cloud call of the pass may take before it counts as failed.
  static constexpr int cloudWaitMs = CloudWait::boundMs;
  // Test seam: that wait (moduleDeleteMs), the cloud waits of the pass and of the
  // association dialog's login.
  void setTimingsForTesting(const WizardTimings &timings);

 signals:
  // The Finish gate.
  void enableNextBtn(bool enabled);

 public slots:
  void openAssociationDlg();
  void startAssociationProcess();
  void associationProcessCompleted();
  void updatePlace();
  void associateModules();
  void checkModuleAssociation(bool success, QVariantMap body, QVariantMap error);
  void checkDissociatedModuleType();
  void checkDissociatedModuleForError(bool success, QVariantMap body);
  void associateIfIpMatchDone(bool success, QVariantMap body, QVariantMap error);
  void associateDone(int result);
  void displayFinalScreenAfterTimer();

 protected:
  QLayout *createContent() override;
  void hideEvent(QHideEvent *event) override;

  // Advances past the current module and goes on with the pass.
  void skipModule();

  DeviceManager *deviceManager;
  ApiManager *apiManager;
  LogManager *logManager;
  QLabel *statusLabel = nullptr;
  MyLoader *loader = nullptr;
  QLabel *imageLabel = nullptr;
  QCheckBox *shortcutCheckBox = nullptr;
  QLabel *accessLinkLabel = nullptr;
  AssociationDialog *associationDialog = nullptr;
  bool ipMatchDenied = false;
  bool associatedByIp = false;
  std::unique_ptr<QString> accountMail;
  bool thermostatLost = false;
  // The access link opened the dialog: its end leaves the focus on the link.
  bool reopenedByLink = false;

 private:
  void associateNextModule();
  void endOfModules();
  void associateByIp();
  void placeUpdated(bool success);
  void openDialog();
  void sendModuleDelete();
  void moduleDeleteTimedOut();
  // Ends whatever the pass waits for: the page's own connections go, the
  // guard stops, and the dialog closes without reporting to the page.
  void abandonPass();
  void expect(Step step, QMetaObject::Connection c);
  // Bounds the cloud call just started; when it ends without an answer, the
  // step takes the path of a failed call.
  void guardCloudCall();
  void dropConnections();
  void setAccountMail(const QString &mail);

  MyValidator *gate = nullptr;
  Step current = Idle;
  QList<QMetaObject::Connection> own;
  QMetaObject::Connection deleteAnswer;
  QTimer *deleteGuard = nullptr;
  int deleteTimeoutMs = -1;  // negative: deleteWaitMs, asked at each try
  int deleteTries = 0;
  CloudWait *cloudGuard = nullptr;
  quint64 pendingCall = 0;
  QByteArray moduleMacText;
  QByteArray moduleMacBytes;
  // The address match failed (not refused), which a later association
  // through the dialog makes good. The module and place calls' failures are
  // the cloud's business and change nothing here.
  bool associationFailed = false;
};
