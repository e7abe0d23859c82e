#include "MyEndPage.h"

#include <QBoxLayout>
#include <QCheckBox>

#include "MyValidator.h"
#include "UiTexts.h"

MyEndPage::MyEndPage(DeviceManager *device, ApiManager *api, LogManager *log, QWidget *parent)
    : InstallerPage(parent), deviceManager(device), apiManager(api), logManager(log) {
  setObjectName(QStringLiteral("endPage"));
  buildLayout(true, false);
  auto *gate = new MyValidator(this);
  gate->add(this, SIGNAL(enableNextBtn(bool)), MyValidator::BoolSignal, false);
  setNextValidator(gate);
}

QLayout *MyEndPage::createContent() {
  shortcutCheckBox = new QCheckBox(QString::fromUtf8(UiText::createDesktopShortcut));
  shortcutCheckBox->setObjectName(QStringLiteral("shortcutCheckBox"));
  auto *box = new QVBoxLayout;
  box->addWidget(shortcutCheckBox);
  return box;
}

bool MyEndPage::shortcutRequested() const { return shortcutCheckBox && shortcutCheckBox->checkState() == Qt::Checked; }
