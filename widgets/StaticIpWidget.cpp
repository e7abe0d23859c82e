/*
 * Builds the static IP panel and judges its settings beyond what each field accepts on its own.
 * Five IPFields feed one MyValidator, whose verdict reaches emitFieldChanged and goes out as
 * fieldChanged. While a refusal is shown, emitFieldChanged first drops it and runs
 * refuseUnusableSettings again. refuseField and dropRefusal set and clear refusalShown and
 * refusedField, and firstToFill reads the same record to choose where typing resumes. Addresses
 * are compared as 32-bit numbers in host order.
 */
#include "StaticIpWidget.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <utility>

#include "IPField.h"
#include "MyLoader.h"
#include "MyValidator.h"
#include "UiTexts.h"

namespace {

// The four bytes of an address, first octet first, as a number in host order.
quint32 hostOrder(const QByteArray &a) {
  quint32 v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | quint8(a.at(i));
  return v;
}

// An address that a host of the subnet may have: not the subnet's own or its
// broadcast address, and not in the "this network", loopback, multicast or
// reserved ranges.
bool isHostAddress(quint32 address, quint32 netmask) {
  const quint32 first = address >> 24;
  if (first == 0 || first == 127 || first >= 224) return false;
  const quint32 host = address & ~netmask;
  return host != 0 && host != ~netmask;
}

// Contiguous and leaving room for at least two hosts: the address and its gateway.
bool isUsableNetmask(quint32 netmask) {
  const quint32 hostBits = ~netmask;
  return netmask != 0 && (hostBits & (hostBits + 1)) == 0 && hostBits >= 3;
}

}  // namespace

StaticIpWidget::StaticIpWidget(bool withStatusRow, bool withConnectButton, QWidget *parent)
    : QGroupBox(QString::fromUtf8(UiText::staticIpSettingsTitle), parent) {
  setObjectName(QStringLiteral("staticIpWidget"));

  QHBoxLayout *statusRow = nullptr;
  if (withStatusRow) {
    statusLabel = new QLabel;
    statusLabel->setObjectName(QStringLiteral("staticStatusLabel"));
    statusLabel->setWordWrap(true);
    // Two lines: a reason with the field's name wraps in most languages.
    statusLabel->setFixedHeight(std::max(24, 2 * statusLabel->fontMetrics().lineSpacing() + 2));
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
  // Pointers to the member pointers, so the loop creates each field straight into its member.
  IPField **fields[] = {&ipField, &netmaskField, &gatewayField, &dns1Field, &dns2Field};
  for (int r = 0; r < 5; ++r) {
    *fields[r] = new IPField;
    (*fields[r])->nameWidgets(QLatin1String(names[r]));
    connect(*fields[r], &IPField::returnPressed, this, &StaticIpWidget::emitReturnPressed);
  }
  dns2Field->setMandatory(false);

  validator = new MyValidator(this);
  for (int r = 0; r < 5; ++r)
    validator->add(*fields[r], SIGNAL(IPChanged(bool)), MyValidator::BoolSignal, *fields[r] == dns2Field);
  connect(validator, &MyValidator::changed, this, &StaticIpWidget::emitFieldChanged);
  if (connectButton) {
    // Through the panel's own verdict, which keeps a refusal until it is mended.
    connect(this, &StaticIpWidget::fieldChanged, connectButton, &QWidget::setEnabled);
    connect(connectButton, &QPushButton::clicked, this, &StaticIpWidget::emitReturnPressed);
  }

  auto *grid = new QGridLayout;
  for (int r = 0; r < 5; ++r) {
    grid->addWidget(new QLabel(QString::fromUtf8(labels[r])), r, 1);
    grid->addLayout(*fields[r], r, 2);
  }
  // Labels sit in column 1 and fields in column 2, centred by the stretching columns 0 and 3,
  // while row 5 takes spare height. Connect goes in column 4, below the status row or on row 6
  // without one.
  grid->setRowStretch(5, 1);
  if (statusRow) grid->addLayout(statusRow, 6, 0, 1, 4);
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

bool StaticIpWidget::refuseUnusableSettings() {
  QByteArray ip, netmask, gateway, dns1, dns2;
  values(&ip, &netmask, &gateway, &dns1, &dns2);
  const quint32 a = hostOrder(ip);
  const quint32 m = hostOrder(netmask);
  const quint32 g = hostOrder(gateway);

  IPField *fault = nullptr;
  const char *reason = nullptr;
  // The netmask is judged first because the address and gateway checks rest on it. Only the first
  // failing field is refused, and the DNS fields are not judged here.
  if (!isUsableNetmask(m)) {
    fault = netmaskField;
    reason = UiText::invalidNetmask;
  } else if (!isHostAddress(a, m)) {
    fault = ipField;
    reason = UiText::addressNotUsable;
  } else if (g == a || (g & m) != (a & m) || !isHostAddress(g, m)) {
    fault = gatewayField;
    reason = UiText::gatewayOutsideSubnet;
  }
  if (!fault) return false;
  refuseField(fault, QString::fromUtf8(reason));
  return true;
}

void StaticIpWidget::refuseField(IPField *field, const QString &reason) {
  const IPField *fields[] = {ipField, netmaskField, gatewayField, dns1Field, dns2Field};
  const char *labels[] = {UiText::ipAddressLabel, UiText::netmaskLabel, UiText::defaultGatewayLabel,
                          UiText::primaryDnsLabel, UiText::secondaryDnsLabel};
  const char *label = nullptr;
  for (int r = 0; r < 5; ++r)
    if (fields[r] == field) label = labels[r];
  // A field that is none of the five leaves everything as it was; a null field goes on with the
  // reason alone.
  if (field && !label) return;
  // Clearing first restores the previously refused field before another is marked.
  dropRefusal();
  refusalShown = true;
  refusedField = field;
  if (field) {
    field->catchIPChanged(false);
    // The mark beside the field says why, as the status row does.
    field->mark()->setToolTip(reason);
  }
  if (statusLabel) statusLabel->setText(label ? QString::fromUtf8(label) + QLatin1Char(' ') + reason : reason);
}

QLineEdit *StaticIpWidget::firstToFill() const {
  IPField *field = refusedField;
  // A refused field wins over one that is merely invalid; otherwise the first invalid field in
  // display order is taken.
  for (IPField *f : {ipField, netmaskField, gatewayField, dns1Field, dns2Field})
    if (!field && !f->isValid()) field = f;
  if (!field) field = ipField;
  for (int i = 0; i < 4; ++i)
    if (field->octet(i)->text().isEmpty()) return field->octet(i);
  return field->octet(0);
}

void StaticIpWidget::emitReturnPressed() { emit returnPressed(); }

void StaticIpWidget::dropRefusal() {
  // std::exchange clears the flag and returns its old value, so a call with nothing shown returns
  // at once.
  if (!std::exchange(refusalShown, false)) return;
  if (IPField *refused = std::exchange(refusedField, nullptr)) refused->catchIPChanged(refused->isValid());
  if (statusLabel) statusLabel->clear();
}

void StaticIpWidget::emitFieldChanged(bool valid) {
  // Without a shown refusal the validator's verdict passes unchanged. refuseField sets
  // refusalShown again, so settings that are still refused are judged anew on every edit.
  if (refusalShown) {
    // An edit after a refusal: the old verdict goes; settings that are complete
    // are judged again, and Connect stays off while they are still refused.
    dropRefusal();
    if (valid && refuseUnusableSettings()) valid = false;
  }
  emit fieldChanged(valid);
}
