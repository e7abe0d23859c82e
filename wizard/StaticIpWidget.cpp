/*
 * Builds a group box that asks for static IP settings in five fields (address, netmask, gateway,
 * two DNS servers), with an optional status row of a label and a loader, and an optional connect
 * button. A validator watches every field's IPChanged(bool). Its verdict goes out as fieldChanged
 * and, when the button exists, turns the button on or off. Return in any field and a click on the
 * button both come out as the one returnPressed signal. values() reads the five fields into the
 * caller's byte arrays.
 */
#include "StaticIpWidget.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "IPField.h"
#include "MyLoader.h"
#include "MyValidator.h"
#include "UiTexts.h"

StaticIpWidget::StaticIpWidget(bool withStatusRow, bool withConnectButton, QWidget *parent)
    : QGroupBox(QString::fromUtf8(UiText::staticIpSettingsTitle), parent) {
  setObjectName(QStringLiteral("staticIpWidget"));

  QHBoxLayout *statusRow = nullptr;
  if (withStatusRow) {
    statusLabel = new QLabel;
    statusLabel->setObjectName(QStringLiteral("staticStatusLabel"));
    statusLabel->setWordWrap(true);
    statusLabel->setFixedHeight(24);
    loader = new MyLoader;
    loader->setObjectName(QStringLiteral("staticLoader"));
    statusRow = new QHBoxLayout;
    statusRow->addWidget(statusLabel, 1, Qt::AlignVCenter);
    statusRow->addWidget(loader, 0, Qt::AlignVCenter);
  }
  if (withConnectButton) {
    connectButton = new QPushButton(QString::fromUtf8(UiText::connectButton));
    connectButton->setObjectName(QStringLiteral("staticConnectButton"));
  }

  const char *labels[] = {UiText::ipAddressLabel, UiText::netmaskLabel, UiText::defaultGatewayLabel,
                          UiText::primaryDnsLabel, UiText::secondaryDnsLabel};
  const char *names[] = {"ipField", "netmaskField", "gatewayField", "dns1Field", "dns2Field"};
  // These are addresses of the members, so the loops below can create and reach the fields by row.
  // The three arrays run in the same order, so row r of each belongs together.
  IPField **fields[] = {&ipField, &netmaskField, &gatewayField, &dns1Field, &dns2Field};
  for (int r = 0; r < 5; ++r) {
    *fields[r] = new IPField;
    (*fields[r])->nameWidgets(QLatin1String(names[r]));
    connect(*fields[r], &IPField::returnPressed, this, &StaticIpWidget::emitReturnPressed);
  }
  // Only the second DNS server may stay empty. It is also the only field the validator receives
  // with true as its last argument below.
  dns2Field->setMandatory(false);

  validator = new MyValidator(this);
  for (int r = 0; r < 5; ++r)
    validator->add(*fields[r], SIGNAL(IPChanged(bool)), MyValidator::BoolSignal, *fields[r] == dns2Field);
  connect(validator, &MyValidator::changed, this, &StaticIpWidget::emitFieldChanged);
  if (connectButton) {
    // The button follows each verdict of the validator: it turns on as the fields become valid and
    // off as they become invalid.
    connect(validator, &MyValidator::changed, connectButton, &QWidget::setEnabled);
    connect(connectButton, &QPushButton::clicked, this, &StaticIpWidget::emitReturnPressed);
  }

  auto *grid = new QGridLayout;
  // Labels go in column 1 and fields in column 2. Stretching columns 0 and 3 keeps the form
  // centred, and row 5's stretch pushes the status row and the button to the bottom.
  for (int r = 0; r < 5; ++r) {
    grid->addWidget(new QLabel(QString::fromUtf8(labels[r])), r, 1);
    grid->addLayout(*fields[r], r, 2);
  }
  grid->setRowStretch(5, 1);
  if (statusRow) grid->addLayout(statusRow, 6, 0, 1, 4);
  // The button sits in column 4, in row 7 below the status row, or in row 6 when there is no
  // status row.
  if (connectButton) grid->addWidget(connectButton, statusRow ? 7 : 6, 4);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(3, 1);
  setLayout(grid);
  setFixedHeight(230);
}

void StaticIpWidget::values(QByteArray *ip, QByteArray *netmask, QByteArray *gateway, QByteArray *dns1,
                            QByteArray *dns2) const {
  ipField->value(ip);
  netmaskField->value(netmask);
  gatewayField->value(gateway);
  dns1Field->value(dns1);
  dns2Field->value(dns2);
}

void StaticIpWidget::setFieldsEnabled(bool enabled) {
  for (IPField *f : {ipField, netmaskField, gatewayField, dns1Field, dns2Field}) f->setEnabled(enabled);
  if (connectButton) connectButton->setEnabled(enabled);
}

void StaticIpWidget::setFieldsDisabled(bool disabled) {
  for (IPField *f : {ipField, netmaskField, gatewayField, dns1Field, dns2Field}) f->setDisabled(disabled);
  if (connectButton) connectButton->setDisabled(disabled);
}

void StaticIpWidget::emitReturnPressed() { emit returnPressed(); }

void StaticIpWidget::emitFieldChanged(bool valid) { emit fieldChanged(valid); }
