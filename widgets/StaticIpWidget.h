#pragma once

#include <QByteArray>
#include <QGroupBox>

class IPField;
class MyLoader;
class MyValidator;
class QLabel;
class QLineEdit;
class QPushButton;

// The "Static IP settings" panel: address, netmask, gateway and two DNS servers,
// one combined validity signal, an optional status row and an optional Connect
// button. The owning page fills and reads the fields directly.
class StaticIpWidget : public QGroupBox {
  Q_OBJECT

 public:
  StaticIpWidget(bool withStatusRow, bool withConnectButton, QWidget *parent = nullptr);

  void values(QByteArray *ip, QByteArray *netmask, QByteArray *gateway, QByteArray *dns1, QByteArray *dns2) const;
  void setFieldsEnabled(bool enabled);
  void setFieldsDisabled(bool disabled);

  // Settings that each field accepts may still fit no network: an address that is
  // its subnet's own or broadcast address (0.0.0.0 would even ask the device for
  // DHCP), a netmask with holes, a gateway outside the subnet. Marks the first
  // field at fault Invalid and names it in the status row; true when refused.
  bool refuseUnusableSettings();
  // Refuses what `field` holds: its mark turns Invalid with `reason` as its
  // tooltip, and the status row names the field with the reason. Without a
  // field the reason is about the settings as a whole. The next edit takes the
  // mark and the text back.
  void refuseField(IPField *field, const QString &reason);
  // Takes back a refusal's mark and text, as when the panel opens anew.
  void dropRefusal();
  // Where the user types next: in the refused field, else in the first field
  // that is not yet a valid address, else in the address; its first empty
  // octet, or its first one.
  QLineEdit *firstToFill() const;

  IPField *ipField;
  IPField *netmaskField;
  IPField *gatewayField;
  IPField *dns1Field;
  IPField *dns2Field;
  QLabel *statusLabel = nullptr;
  MyLoader *loader = nullptr;
  MyValidator *validator;
  QPushButton *connectButton = nullptr;

 signals:
  void returnPressed();
  void fieldChanged(bool valid);

 public slots:
  void emitReturnPressed();
  void emitFieldChanged(bool valid);

 private:
  // A refusal's text (and the field it marked, if any) is shown; every edit
  // judges the settings again, so that they follow what the fields hold.
  bool refusalShown = false;
  IPField *refusedField = nullptr;
};
