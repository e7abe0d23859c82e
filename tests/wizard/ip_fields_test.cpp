// The IPv4 fields: typing, refusing, focus moves, validity, values, and the
// static IP panel that combines five of them.
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <vector>

#include "IPField.h"
#include "MyValidator.h"
#include "StaticIpWidget.h"
#include "UiTexts.h"

namespace {

QString ui(const char *text) { return QString::fromUtf8(text); }

// A shown, active window holding one field.
struct FieldWindow {
  // The window is declared before the field, so it is built first. The field is added below as a
  // layout, so the window's layout tree becomes its parent and the window deletes it.
  QWidget window;
  IPField *field = new IPField;
  FieldWindow() {
    auto *box = new QVBoxLayout(&window);
    box->addLayout(field);
    // The window is shown and made active so that focus moves can be observed. Each test still
    // waits with qWaitForWindowActive, because activation can arrive later.
    window.show();
    QApplication::setActiveWindow(&window);
  }
  // The index runs from 0 to 3, left to right, as the dotted results in the tests show.
  QLineEdit *octet(int i) { return field->octet(i); }
  QStringList texts() {
    QStringList out;
    for (int i = 0; i < 4; ++i) out << octet(i)->text();
    return out;
  }
  // Each key goes where the focus is at that moment, as with a keyboard.
  void type(const QString &keys) {
    // Each key goes to QApplication::focusWidget() at that moment, so the field's own focus moves
    // after three digits, a dot or a space take effect between keys. Every string typed here is
    // ASCII, so narrowing each character to char keeps it.
    for (const QChar c : keys) QTest::keyClick(QApplication::focusWidget(), char(c.unicode()));
  }
};

// Writes a dotted address into the field's octets as a paste would.
void put(IPField *f, const QString &dotted) {
  // Precondition: dotted needs at least four dot-separated parts, or parts[i] goes out of range.
  // setText bypasses typing, so focus moves play no part and the window need not be shown.
  const QStringList parts = dotted.split(QLatin1Char('.'));
  // setText still passes through the octet's filtering and change handling, as the "7z" case
  // shows, so the panel re-judges its settings after each call.
  for (int i = 0; i < 4; ++i) f->octet(i)->setText(parts[i]);
}

// The panel's fields that a refusal can name, with their label and reason.
struct RefusableField {
  // Each field is found by comparing its object name with a test row's "fault" column.
  IPField *field;
  const char *label;
  // Shown as the mark's tooltip and appended, after a space, to the label in the status row.
  const char *reason;
};

// The order here does not decide the result, because only the field whose object name equals the
// expected fault contributes a status text.
std::vector<RefusableField> refusableFields(const StaticIpWidget &panel) {
  return {{panel.ipField, UiText::ipAddressLabel, UiText::addressNotUsable},
          {panel.netmaskField, UiText::netmaskLabel, UiText::invalidNetmask},
          {panel.gatewayField, UiText::defaultGatewayLabel, UiText::gatewayOutsideSubnet}};
}

}  // namespace

// Each private slot runs as one test; a slot ending in _data supplies the rows for the slot of the
// same name.
class IpFieldsTest : public QObject {
  Q_OBJECT

 private slots:
  void typingFillsOctetsAndMovesOn() {
    FieldWindow f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    f.octet(0)->setFocus();
    // Two digits leave the octet open, since it may still take a third.
    QTest::keyClicks(f.octet(0), "19");
    QVERIFY(f.octet(0)->hasFocus());
    // The third digit fills the octet, so focus passes to the next one.
    QTest::keyClicks(f.octet(0), "2");
    QVERIFY(f.octet(1)->hasFocus());
    QTest::keyClicks(f.octet(0), "3");  // a fourth digit: refused by the length
    QCOMPARE(f.octet(0)->text(), QStringLiteral("192"));

    // A letter goes at once, wherever the cursor is.
    QTest::keyClicks(f.octet(1), "1a");
    // The 'a' is dropped after the accepted '1'.
    QCOMPARE(f.octet(1)->text(), QStringLiteral("1"));
    f.octet(1)->setText(QStringLiteral("12"));
    // With the cursor between the two digits, the 'x' is refused there too and "12" stays whole.
    f.octet(1)->setCursorPosition(1);
    QTest::keyClicks(f.octet(1), "x");
    QCOMPARE(f.octet(1)->text(), QStringLiteral("12"));
    // Text set by the program with a non-digit loses it as well.
    f.octet(2)->setText(QStringLiteral("7z"));
    QCOMPARE(f.octet(2)->text(), QStringLiteral("7"));
  }

  void addressesTypedAndPasted_data() {
    QTest::addColumn<int>("start");  // the octet that has the focus
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("pasted");  // pasted after the typing
    QTest::addColumn<QStringList>("octets");
    QTest::newRow("dotted, three digits first") << 0 << "192.168.0.1"
                                                << "" << QStringList{"192", "168", "0", "1"};
    QTest::newRow("dotted, single digits") << 0 << "8.8.4.4"
                                           << "" << QStringList{"8", "8", "4", "4"};
    QTest::newRow("spaces") << 0 << "10 0 0 138"
                            << "" << QStringList{"10", "0", "0", "138"};
    // A dot in an empty octet does not advance, so the following 5 lands in octet 0.
    QTest::newRow("dot in an empty octet") << 0 << ".5"
                                           << "" << QStringList{"5", "", "", ""};
    // The last octet has nowhere to move, so the dot is dropped and both digits join as "45".
    QTest::newRow("dot in the last octet") << 3 << "4.5"
                                           << "" << QStringList{"", "", "", "45"};
    QTest::newRow("pasted address") << 0 << ""
                                    << "192.168.0.1" << QStringList{"192", "168", "0", "1"};
    // A whole address pasted into octet 2 is trimmed and spread over all four octets, starting
    // from the first.
    QTest::newRow("pasted into another octet") << 2 << ""
                                               << " 10.0.0.138 " << QStringList{"10", "0", "0", "138"};
    // Digits alone stay in the octet under focus.
    QTest::newRow("pasted digits") << 1 << ""
                                   << "12" << QStringList{"", "12", "", ""};
    // A pasted non-digit leaves every octet empty.
    QTest::newRow("pasted text") << 1 << ""
                                 << "x" << QStringList{"", "", "", ""};
  }
  void addressesTypedAndPasted() {
    QFETCH(int, start);
    QFETCH(QString, typed);
    QFETCH(QString, pasted);
    FieldWindow f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    f.octet(start)->setFocus();
    // Focus is checked first, because type() and the paste both send keys to whatever widget holds
    // focus.
    QVERIFY(f.octet(start)->hasFocus());
    f.type(typed);
    if (!pasted.isEmpty()) {
      QGuiApplication::clipboard()->setText(pasted);
      // The Paste key sequence runs the octet's own paste handling with the clipboard text set
      // just above.
      QTest::keySequence(QApplication::focusWidget(), QKeySequence::Paste);
    }
    QTEST(f.texts(), "octets");
  }

  // The field shows an address (a proposal or the last entry) and its first
  // octet is selected, as a click and a drag or Tab leave it; what the user then
  // types is the address, with dots, spaces or none.
  void addressTypedOverTheShownOne_data() {
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("result");
    // Leading zeros are kept exactly as typed; nothing normalises "010" to "10".
    QTest::newRow("leading zeros") << "192.168.77.24"
                                   << "010.001.001.001"
                                   << "010.001.001.001";
    // After "200" fills octet 1, focus has already moved to octet 2, so the dot that follows must
    // not move again. If it did, "100" would land in octet 3. The old "0" in each octet reached by
    // a focus move is replaced.
    QTest::newRow("three digits, then shorter") << "10.0.0.61"
                                                << "10.200.100.50"
                                                << "10.200.100.50";
    QTest::newRow("three digits each") << "10.0.0.61"
                                       << "192.168.100.200"
                                       << "192.168.100.200";
    // With no separators, each run of three digits fills an octet and moves on: 010 | 001 | 001 |
    // 001.
    QTest::newRow("no dots") << "192.168.77.24"
                             << "010001001001"
                             << "010.001.001.001";
    // Spaces advance exactly as dots do.
    QTest::newRow("spaces") << "192.168.77.24"
                            << "172 16 254 3"
                            << "172.16.254.3";
    QTest::newRow("single digits") << "192.168.77.24"
                                   << "1.2.3.4"
                                   << "1.2.3.4";
    QTest::newRow("netmask") << "255.255.0.0"
                             << "255.255.255.0"
                             << "255.255.255.0";
  }
  void addressTypedOverTheShownOne() {
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    FieldWindow f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    const QStringList parts = shown.split(QLatin1Char('.'));
    for (int i = 0; i < 4; ++i) f.octet(i)->setText(parts[i]);
    // TabFocusReason plus selectAll reproduce the state Tab leaves, so the first typed digit
    // replaces "192" or "10" instead of being refused by the length limit.
    f.octet(0)->setFocus(Qt::TabFocusReason);
    f.octet(0)->selectAll();
    QVERIFY(f.octet(0)->hasFocus());
    f.type(typed);
    QTEST(f.texts().join(QLatin1Char('.')), "result");
    // Once the fourth octet is complete, the mark reports a valid address.
    QCOMPARE(f.field->mark()->toolTip(), ui(UiText::validIpAddress));
  }

  void keysMoveBetweenOctets() {
    FieldWindow f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    f.field->setValue(0x0100A8C0);

    // Backspace at the start of an empty third octet: back to the second, nothing deleted.
    f.octet(2)->clear();
    f.octet(2)->setFocus();
    // The third octet is empty, so Backspace moves to the second octet and "168" is not touched.
    QTest::keyClick(f.octet(2), Qt::Key_Backspace);
    QVERIFY(f.octet(1)->hasFocus());
    QCOMPARE(f.texts(), (QStringList{"192", "168", "", "1"}));

    // Left at the start moves back; Right at the end moves on.
    f.octet(1)->setCursorPosition(0);
    QTest::keyClick(f.octet(1), Qt::Key_Left);
    QVERIFY(f.octet(0)->hasFocus());
    // Position 3 is the end of "192", so Right moves on.
    f.octet(0)->setCursorPosition(3);
    QTest::keyClick(f.octet(0), Qt::Key_Right);
    QVERIFY(f.octet(1)->hasFocus());

    // Right at the end of the fourth and Left at the start of the first stay put.
    f.octet(3)->setFocus();
    // Octet 3 holds "1", so position 1 is its end.
    f.octet(3)->setCursorPosition(1);
    QTest::keyClick(f.octet(3), Qt::Key_Right);
    QVERIFY(f.octet(3)->hasFocus());
    f.octet(0)->setFocus();
    f.octet(0)->setCursorPosition(0);
    QTest::keyClick(f.octet(0), Qt::Key_Left);
    QVERIFY(f.octet(0)->hasFocus());

    // With text selected, Backspace edits as usual.
    f.octet(3)->setFocus();
    f.octet(3)->selectAll();
    // With a selection, Backspace deletes the selection and focus stays in place.
    QTest::keyClick(f.octet(3), Qt::Key_Backspace);
    QVERIFY(f.octet(3)->hasFocus());
    QCOMPARE(f.octet(3)->text(), QString());
  }

  void validity_data() {
    QTest::addColumn<QStringList>("octets");
    QTest::addColumn<bool>("mandatory");
    QTest::addColumn<bool>("valid");
    QTest::newRow("address") << QStringList{"192", "168", "0", "1"} << true << true;
    // "00" counts as a valid octet, like 0.
    QTest::newRow("0, 00, 255") << QStringList{"0", "00", "255", "1"} << true << true;
    QTest::newRow("256") << QStringList{"192", "256", "0", "1"} << true << false;
    QTest::newRow("-1") << QStringList{"192", "168", "-1", "1"} << true << false;
    QTest::newRow("one empty") << QStringList{"192", "168", "", "1"} << true << false;
    QTest::newRow("all empty") << QStringList{"", "", "", ""} << true << false;
    QTest::newRow("optional, all empty") << QStringList{"", "", "", ""} << false << true;
    // Even an optional field is invalid when only some of its octets are filled.
    QTest::newRow("optional, one filled") << QStringList{"8", "", "", ""} << false << false;
    QTest::newRow("optional, address") << QStringList{"8", "8", "4", "4"} << false << true;
  }
  void validity() {
    QFETCH(QStringList, octets);
    QFETCH(bool, mandatory);
    QFETCH(bool, valid);
    IPField field;
    field.setMandatory(mandatory);
    field.setValue(0x01010101);
    QSignalSpy changed(&field, &IPField::IPChanged);
    for (int i = 0; i < 4; ++i) field.octet(i)->setText(octets[i]);
    QVERIFY(!changed.isEmpty());
    // The signal's first argument carries the validity after the last edit.
    QCOMPARE(changed.last().at(0).toBool(), valid);
    QCOMPARE(field.mark()->toolTip(), ui(valid ? UiText::validIpAddress : UiText::invalidIpAddress));
  }

  void valuesInAndOut() {
    IPField field;
    field.setValue(0x0100A8C0);  // bytes C0 A8 00 01, lowest first
    QStringList shown;
    for (int i = 0; i < 4; ++i) shown << field.octet(i)->text();
    QCOMPARE(shown, (QStringList{"192", "168", "0", "1"}));
    // value() appends the four bytes after the existing 'x' (0x78), first octet first: 78 c0 a8 00
    // 01.
    QByteArray out("x");
    field.value(&out);
    QCOMPARE(out, QByteArray::fromHex("78c0a80001"));  // appended

    // Zero clears all four octets, and the empty field is then marked invalid.
    field.setValue(0);
    for (int i = 0; i < 4; ++i) QVERIFY(field.octet(i)->text().isEmpty());
    QCOMPARE(field.mark()->toolTip(), ui(UiText::invalidIpAddress));
    out.clear();
    field.value(&out);
    // Empty octets read back as four zero bytes.
    QCOMPARE(out, QByteArray(4, '\0'));
  }

  void panelCombinesItsFields() {
    // With both flags set, the panel has a status label, a loader and a Connect button.
    // panelWithoutOptionalParts shows that the second flag governs the button and the first
    // governs the label and loader.
    StaticIpWidget panel(true, true);
    QVERIFY(panel.statusLabel && panel.loader && panel.connectButton);
    for (IPField *f : {panel.ipField, panel.netmaskField, panel.gatewayField, panel.dns1Field})
      QCOMPARE(f->mark()->toolTip(), ui(UiText::invalidIpAddress));
    // The secondary DNS field carries no mark at first, unlike the four fields above, which start
    // invalid.
    QCOMPARE(panel.dns2Field->mark()->toolTip(), QString());  // no mark until its first edit

    QSignalSpy changed(&panel, &StaticIpWidget::fieldChanged);
    // evaluate() emits fieldChanged with the combined validity, false while the fields are empty,
    // and Connect follows it.
    panel.validator->evaluate();
    QCOMPARE(changed.last().at(0).toBool(), false);
    QVERIFY(!panel.connectButton->isEnabled());

    panel.ipField->setValue(0x0A01A8C0);
    panel.netmaskField->setValue(0x00FFFFFF);
    panel.gatewayField->setValue(0x0101A8C0);
    // Still false, because the primary DNS is empty.
    QCOMPARE(changed.last().at(0).toBool(), false);
    panel.dns1Field->setValue(0x08080808);
    QCOMPARE(changed.last().at(0).toBool(), true);  // the secondary DNS may stay empty
    QVERIFY(panel.connectButton->isEnabled());
    // One filled octet makes the secondary DNS partial, so the whole panel becomes invalid.
    panel.dns2Field->octet(0)->setText(QStringLiteral("8"));
    QCOMPARE(changed.last().at(0).toBool(), false);
    // Clearing the field entirely makes the panel valid again.
    panel.dns2Field->setValue(0);
    QCOMPARE(changed.last().at(0).toBool(), true);

    QByteArray ip, mask, gw, d1, d2;
    panel.values(&ip, &mask, &gw, &d1, &d2);
    QCOMPARE(ip, QByteArray::fromHex("c0a8010a"));
    QCOMPARE(mask, QByteArray::fromHex("ffffff00"));
    QCOMPARE(d2, QByteArray(4, '\0'));

    QSignalSpy ret(&panel, &StaticIpWidget::returnPressed);
    // Return in any octet and a click on Connect each emit returnPressed once, giving two.
    QTest::keyClick(panel.gatewayField->octet(2), Qt::Key_Return);
    panel.connectButton->click();
    QCOMPARE(ret.count(), 2);

    // Disabling the fields also disables Connect.
    panel.setFieldsDisabled(true);
    QVERIFY(!panel.ipField->octet(0)->isEnabled());
    QVERIFY(!panel.connectButton->isEnabled());
    panel.setFieldsEnabled(true);
    // Re-enabling reaches every octet, down to the last octet of the secondary DNS.
    QVERIFY(panel.dns2Field->octet(3)->isEnabled());
  }

  // Settings each field accepts but no network can use: the panel names the
  // first field at fault (netmask, then address, then gateway) and marks it.
  void panelRefusesUnusableSettings_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("netmask");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("fault");  // the field's object name; empty: accepted
    QTest::newRow("usable /24") << "192.168.1.20"
                                << "255.255.255.0"
                                << "192.168.1.1"
                                << "";
    // A /30 block runs from .0 to .3; .0 and .3 are reserved, so .1 and .2 are the two usable
    // hosts.
    QTest::newRow("usable /30") << "192.168.1.1"
                                << "255.255.255.252"
                                << "192.168.1.2"
                                << "";
    QTest::newRow("usable /8, gateway far") << "10.1.2.3"
                                            << "255.0.0.0"
                                            << "10.200.0.1"
                                            << "";
    QTest::newRow("address 0.0.0.0") << "0.0.0.0"
                                     << "255.255.255.0"
                                     << "192.168.1.1"
                                     << "ipField";
    QTest::newRow("network address") << "192.168.1.0"
                                     << "255.255.255.0"
                                     << "192.168.1.1"
                                     << "ipField";
    QTest::newRow("broadcast address") << "192.168.1.255"
                                       << "255.255.255.0"
                                       << "192.168.1.1"
                                       << "ipField";
    QTest::newRow("broadcast of a /29") << "192.168.1.7"
                                        << "255.255.255.248"
                                        << "192.168.1.1"
                                        << "ipField";
    QTest::newRow("255.255.255.255") << "255.255.255.255"
                                     << "255.255.255.0"
                                     << "192.168.1.1"
                                     << "ipField";
    QTest::newRow("loopback") << "127.0.0.2"
                              << "255.0.0.0"
                              << "127.0.0.1"
                              << "ipField";
    QTest::newRow("multicast") << "224.0.0.9"
                               << "255.255.255.0"
                               << "224.0.0.1"
                               << "ipField";
    QTest::newRow("gateway is the address") << "192.168.1.20"
                                            << "255.255.255.0"
                                            << "192.168.1.20"
                                            << "gatewayField";
    QTest::newRow("gateway outside") << "192.168.1.20"
                                     << "255.255.255.0"
                                     << "10.0.0.5"
                                     << "gatewayField";
    QTest::newRow("gateway is the broadcast") << "192.168.1.20"
                                              << "255.255.255.0"
                                              << "192.168.1.255"
                                              << "gatewayField";
    QTest::newRow("netmask 0.0.0.0") << "192.168.1.20"
                                     << "0.0.0.0"
                                     << "192.168.1.1"
                                     << "netmaskField";
    QTest::newRow("netmask with a hole") << "192.168.1.20"
                                         << "255.0.255.0"
                                         << "192.168.1.1"
                                         << "netmaskField";
    QTest::newRow("netmask /32") << "192.168.1.20"
                                 << "255.255.255.255"
                                 << "192.168.1.1"
                                 << "netmaskField";
    // /31 is expected to be refused even with a gateway inside it.
    QTest::newRow("netmask /31") << "192.168.1.20"
                                 << "255.255.255.254"
                                 << "192.168.1.21"
                                 << "netmaskField";
  }
  void panelRefusesUnusableSettings() {
    QFETCH(QString, address);
    QFETCH(QString, netmask);
    QFETCH(QString, gateway);
    QFETCH(QString, fault);
    // English is applied before the panel is built, so its texts come from the same language as
    // the UiText constants compared below.
    applyLanguage(UiLanguageEnglish);
    StaticIpWidget panel(true, false);
    put(panel.ipField, address);
    put(panel.netmaskField, netmask);
    put(panel.gatewayField, gateway);
    // A valid primary DNS means only the address, netmask or gateway can be at fault.
    put(panel.dns1Field, QStringLiteral("192.168.1.1"));
    // refuseUnusableSettings returns true exactly when it refused.
    QCOMPARE(panel.refuseUnusableSettings(), !fault.isEmpty());
    const std::vector<RefusableField> fields = refusableFields(panel);
    QString status;
    for (const auto &f : fields) {
      const bool atFault = f.field->objectName() == fault;
      // The mark beside the field at fault says why.
      QCOMPARE(f.field->mark()->toolTip(), ui(atFault ? f.reason : UiText::validIpAddress));
      // The status row is the label, a space, and the reason.
      if (atFault) status = ui(f.label) + QLatin1Char(' ') + ui(f.reason);
    }
    // An accepted row leaves the status row empty.
    QCOMPARE(panel.statusLabel->text(), status);
  }

  // After a refusal each edit judges the settings again: the marks, the status
  // row and Connect follow what the fields hold, not the refused values.
  void panelFollowsEditsAfterARefusal_data() {
    QTest::addColumn<QStringList>("refused");  // address, netmask, gateway
    QTest::addColumn<QString>("edited");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("fault");        // named in the status row; empty: none
    QTest::addColumn<QStringList>("invalid");  // the fields marked Invalid
    QTest::addColumn<bool>("connect");
    const QStringList outside{"10.0.1.5", "255.255.255.0", "10.0.0.1"};
    QTest::newRow("netmask mends the gateway") << outside << "netmaskField"
                                               << "255.255.0.0"
                                               << "" << QStringList{} << true;
    QTest::newRow("netmask leaves the gateway outside") << outside << "netmaskField"
                                                        << "255.255.255.128"
                                                        << "gatewayField" << QStringList{"gatewayField"} << false;
    QTest::newRow("gateway mended") << outside << "gatewayField"
                                    << "10.0.1.1"
                                    << "" << QStringList{} << true;
    QTest::newRow("netmask mended, gateway now at fault")
        << QStringList{"192.168.1.20", "255.0.255.0", "10.0.0.5"} << "netmaskField"
        << "255.255.255.0"
        << "gatewayField" << QStringList{"gatewayField"} << false;
    // "255.255..0" fills the octets 255, 255, (empty), 0. The netmask is then incomplete: it is
    // marked invalid, but no refusal reason and no status text appear.
    QTest::newRow("netmask half typed") << outside << "netmaskField"
                                        << "255.255..0"
                                        << "" << QStringList{"netmaskField"} << false;
  }
  void panelFollowsEditsAfterARefusal() {
    QFETCH(QStringList, refused);
    QFETCH(QString, edited);
    QFETCH(QString, value);
    QFETCH(QString, fault);
    QFETCH(QStringList, invalid);
    applyLanguage(UiLanguageEnglish);
    StaticIpWidget panel(true, true);
    put(panel.ipField, refused[0]);
    put(panel.netmaskField, refused[1]);
    put(panel.gatewayField, refused[2]);
    put(panel.dns1Field, QStringLiteral("10.0.0.1"));
    // The refusal must already show a status text, so the checks below show the edit changing it.
    QVERIFY(panel.refuseUnusableSettings());
    QVERIFY(!panel.statusLabel->text().isEmpty());

    // findChild locates the edited field by its object name, the same names used in the "fault"
    // and "invalid" columns.
    put(panel.findChild<IPField *>(edited), value);
    const std::vector<RefusableField> fields = refusableFields(panel);
    QString status;
    for (const auto &f : fields) {
      const bool atFault = f.field->objectName() == fault;
      const bool marked = invalid.contains(f.field->objectName());
      // A field at fault shows its reason; a field that is only incomplete shows the plain invalid
      // text; any other field shows valid.
      QCOMPARE(f.field->mark()->toolTip(), ui(atFault  ? f.reason
                                              : marked ? UiText::invalidIpAddress
                                                       : UiText::validIpAddress));
      if (atFault) status = ui(f.label) + QLatin1Char(' ') + ui(f.reason);
    }
    QCOMPARE(panel.statusLabel->text(), status);
    // Connect is enabled only when nothing is at fault or incomplete.
    QTEST(panel.connectButton->isEnabled(), "connect");
  }

  void panelWithoutOptionalParts() {
    StaticIpWidget panel(true, false);
    QVERIFY(!panel.connectButton);
    // No push button of any kind is created as a child without the second flag.
    QVERIFY(panel.findChild<QPushButton *>() == nullptr);
    StaticIpWidget bare(false, false);
    QVERIFY(!bare.statusLabel && !bare.loader);
    QCOMPARE(bare.height(), 230);
  }
};

// QTEST_MAIN creates the application object and runs each private slot. The .moc include is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(IpFieldsTest)
#include "ip_fields_test.moc"
