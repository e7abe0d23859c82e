#include "AssociationDialog.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include "ApiManager.h"
#include "CloudWait.h"
#include "DeviceManager.h"
#include "LinkText.h"
#include "UiTexts.h"

namespace {

QString ui(const char *text) { return QString::fromUtf8(text); }

// The cloud's refusal: the user may not manage this product.
const int kNotOwnerCode = 13;

}  // namespace

AssociationDialog::AssociationDialog(DeviceManager *device, ApiManager *api, QWidget *parent)
    : QDialog(parent), deviceManager(device), apiManager(api) {
  setObjectName(QStringLiteral("associationDialog"));
  setWindowTitle(ui(UiText::wizardTitle));

  auto *title = new QLabel(QStringLiteral("<h2>") + ui(UiText::linkProductTitle) + QStringLiteral("</h2>"));
  title->setObjectName(QStringLiteral("dialogTitle"));
  auto *intro = new QLabel(ui(UiText::enterAccountCredentials));
  intro->setObjectName(QStringLiteral("introLabel"));
  intro->setWordWrap(true);
  intro->setOpenExternalLinks(true);
  updateLinkAccess(intro);

  statusLabel = new QLabel;
  statusLabel->setObjectName(QStringLiteral("statusLabel"));
  statusLabel->setWordWrap(true);
  statusLabel->setOpenExternalLinks(true);
  statusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Set apart from the introduction above it, which reads much the same.
  statusLabel->setContentsMargins(0, 6, 0, 0);
  // Room for the longest of the texts without the dialog growing under the user.
  statusLabel->setMinimumHeight(3 * statusLabel->minimumSizeHint().height());

  emailEdit = new QLineEdit;
  emailEdit->setObjectName(QStringLiteral("emailEdit"));
  passwordEdit = new QLineEdit;
  passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
  passwordEdit->setEchoMode(QLineEdit::Password);

  associateButton = new QPushButton(ui(UiText::associateButton));
  associateButton->setObjectName(QStringLiteral("associateButton"));
  associateButton->setDefault(true);
  cancelButton = new QPushButton(ui(UiText::dialogCancelButton));
  cancelButton->setObjectName(QStringLiteral("cancelButton"));
  cancelButton->setAutoDefault(false);

  auto *emailLabel = new QLabel(ui(UiText::emailLabel));
  emailLabel->setObjectName(QStringLiteral("emailLabel"));
  emailLabel->setBuddy(emailEdit);
  auto *passwordLabel = new QLabel(ui(UiText::passwordLabel));
  passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
  passwordLabel->setBuddy(passwordEdit);

  auto *buttons = new QHBoxLayout;
  buttons->addWidget(associateButton, 0, Qt::AlignRight);
  buttons->addWidget(cancelButton, 0, Qt::AlignLeft);

  auto *grid = new QGridLayout;
  grid->addWidget(title, 0, 0, 1, 2, Qt::AlignHCenter);
  grid->addWidget(intro, 1, 0, 1, 2);
  grid->addWidget(statusLabel, 2, 0, 1, 2);
  grid->addWidget(emailLabel, 3, 0, Qt::AlignRight);
  grid->addWidget(emailEdit, 3, 1);
  grid->addWidget(passwordLabel, 4, 0, Qt::AlignRight);
  grid->addWidget(passwordEdit, 4, 1);
  grid->addLayout(buttons, 5, 0, 1, 2, Qt::AlignHCenter);
  grid->setRowStretch(1, 1);
  setLayout(grid);

  // A login that the cloud never answers ends as a failed one: the user may
  // try again or cancel.
  cloudWait = new CloudWait(api, this);

  connect(emailEdit, &QLineEdit::textEdited, this, &AssociationDialog::loginValidator);
  connect(passwordEdit, &QLineEdit::textEdited, this, &AssociationDialog::loginValidator);
  connect(associateButton, &QPushButton::clicked, this, &AssociationDialog::associate);
  connect(cancelButton, &QPushButton::clicked, this, &AssociationDialog::reject);
}

QString AssociationDialog::email() const { return emailEdit->text(); }

void AssociationDialog::loginValidator() {
  // Blanks count wherever they stand, Unicode ones included.
  static const QRegularExpression mail(QStringLiteral("^\\S+@\\S+\\.\\S+$"),
                                       QRegularExpression::UseUnicodePropertiesOption);
  associateButton->setEnabled(!waiting && mail.match(emailEdit->text()).hasMatch() && !passwordEdit->text().isEmpty());
}

void AssociationDialog::open() {
  loginValidator();
  // The text's sign-up link comes first on the Tab chain; the user starts with
  // the address.
  emailEdit->setFocus(Qt::OtherFocusReason);
  QDialog::open();
}

void AssociationDialog::setFieldsEnabled(bool enabled) {
  emailEdit->setEnabled(enabled);
  passwordEdit->setEnabled(enabled);
}

void AssociationDialog::associate() {
  if (waiting) return;
  setLinkText(statusLabel, ui(UiText::pleaseWait));
  waiting = true;
  associateButton->setEnabled(false);
  setFieldsEnabled(false);
  pendingReply = connect(apiManager, &ApiManager::completed, this, &AssociationDialog::associateComplete);
  apiManager->associateDevice(emailEdit->text(), passwordEdit->text(), deviceManager->deviceMac(false),
                              deviceManager->deviceSecret(false));
  if (waiting) cloudWait->watchCall(apiManager->lastCall());
}

void AssociationDialog::setTimingsForTesting(const WizardTimings &timings) { cloudWait->setTimingsForTesting(timings); }

void AssociationDialog::associateComplete(bool success, QVariantMap body, QVariantMap error) {
  // Only the answer to this dialog's own request counts.
  if (!waiting) return;
  disconnect(pendingReply);
  waiting = false;
  cloudWait->stop();
  if (success) {
    setLinkText(statusLabel, QString());
    accept();
    return;
  }
  bool hasCode = false;
  const int code = error.value(QStringLiteral("code")).toInt(&hasCode);
  if (body.contains(QStringLiteral("idFail")) && body.value(QStringLiteral("idFail")).toBool())
    setLinkText(statusLabel, ui(UiText::wrongLoginOrPassword));
  else if (error.contains(QStringLiteral("code")) && hasCode && code == kNotOwnerCode)
    setLinkText(statusLabel, ui(UiText::requestAccessFromOwner));
  else
    setLinkText(statusLabel, ui(UiText::networkErrorOccurred));
  setFieldsEnabled(true);
  loginValidator();
}

void AssociationDialog::done(int r) {
  // A request still under way is stopped where it stands: its next step is
  // not sent, so closing never associates behind the user's back.
  if (waiting) {
    waiting = false;
    apiManager->abandonAssociateDevice();
  }
  cloudWait->stop();
  disconnect(pendingReply);
  disconnect(apiManager, nullptr, this, nullptr);
  passwordEdit->clear();
  setLinkText(statusLabel, QString());
  setFieldsEnabled(true);
  loginValidator();
  // Closed, the dialog gives up its window and the window-sized buffer it was
  // painted into, before the page goes on to its final screen; opening it
  // again makes new ones.
  hide();
  destroy();
  QDialog::done(r);
}
