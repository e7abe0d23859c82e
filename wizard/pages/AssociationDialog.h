#pragma once

#include <QDialog>
#include <QMetaObject>
#include <QString>
#include <QVariantMap>

#include "WizardTimings.h"

class ApiManager;
class CloudWait;
class DeviceManager;
class QLabel;
class QLineEdit;
class QPushButton;

// Asks for the e-mail address and password of the user's cloud account and
// associates the Rozir with it. Finishes with Accepted once the cloud has
// associated the Rozir; Cancel or the close button give Rejected. The dialog
// lives as long as its page and is opened again and again: each closing keeps
// the e-mail address and forgets the password.
class AssociationDialog : public QDialog {
  Q_OBJECT

 public:
  AssociationDialog(DeviceManager *device, ApiManager *api, QWidget *parent = nullptr);

  // What the e-mail field holds; read by the page once the dialog was accepted.
  QString email() const;

  // Whether an association request is under way.
  bool isWaiting() const { return waiting; }

  // Test seam: how long the login may go unanswered before it counts as failed.
  void setTimingsForTesting(const WizardTimings &timings);

 public slots:
  void open() override;
  void done(int r) override;
  void loginValidator();
  void associate();
  void associateComplete(bool success, QVariantMap body = QVariantMap(), QVariantMap error = QVariantMap());

 private:
  void setFieldsEnabled(bool enabled);

  DeviceManager *deviceManager;
  ApiManager *apiManager;
  QLabel *statusLabel;
  QLineEdit *emailEdit;
  QLineEdit *passwordEdit;
  QPushButton *associateButton;
  QPushButton *cancelButton;
  QMetaObject::Connection pendingReply;
  CloudWait *cloudWait;
  bool waiting = false;
};
