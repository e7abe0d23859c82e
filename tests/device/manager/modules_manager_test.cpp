// The module list: refills from the device's entries, the staged copy that
// keeps names across refills, the cursor, the kinds and the log entries.
#include <QtTest>

#include "ManagerRig.h"

namespace {

// Builds one 10-byte device entry: the 6-byte MAC decoded from 12 hex digits, then the type byte
// at offset 6, so setModules can be handed a count of entries rather than a byte length.
QByteArray entry(const QByteArray &macHex, uint8_t type) {
  QByteArray e = QByteArray::fromHex(macHex);
  e.append(char(type));
  e.append(3, '\x55');  // bytes 7..9 are not looked at
  return e;
}

// Concatenates entries in list order, giving the flat buffer whose start pointer and entry count
// setModules reads.
QByteArray entries(const QList<QByteArray> &list) {
  QByteArray out;
  for (const QByteArray &e : list) out += e;
  return out;
}

// Lowercase hex of each record's MAC, so lists compare against literals like "0000000000a1" in the
// same order as the records.
QList<QByteArray> macs(const QList<ModuleRecord *> &list) {
  QList<QByteArray> out;
  for (const ModuleRecord *r : list) out << r->mac.toHex();
  return out;
}

}  // namespace

class ModulesManagerTest : public QObject {
  Q_OBJECT

 private slots:
  void refillKeepsDeviceOrderAndFoldsTwins() {
    ModulesManager m;
    const QByteArray data = entries({entry("0000000000a1", 4), entry("0000000000a2", 7), entry("0000000000a1", 4)});
    m.setModules(data.constData(), 3);
    QCOMPARE(macs(m.committedModules()), (QList<QByteArray>{"0000000000a1", "0000000000a2", "0000000000a1"}));
    // The second a1 takes over the first one's staged twin and goes to the end.
    QCOMPARE(macs(m.stagedModules()), (QList<QByteArray>{"0000000000a2", "0000000000a1"}));
    // The type byte at offset 6 of each entry is kept as the record's type; the second entry
    // carries 7.
    QCOMPARE(m.committedModules()[1]->type, uint8_t(7));
    // A null buffer with a count of zero empties both lists.
    m.setModules(nullptr, 0);
    QCOMPARE(m.committedModules().size(), 0);
    QCOMPARE(m.stagedModules().size(), 0);
  }

  void namesSurviveARefillThatKeepsTheModule() {
    ModulesManager m;
    QByteArray data = entries({entry("0000000000a1", 4), entry("0000000000a2", 4)});
    m.setModules(data.constData(), 2);
    m.setModuleName(QByteArray::fromHex("0000000000a1"), "Living room");
    m.setModuleName(QByteArray::fromHex("0000000000a2"), "Hall");
    // The second refill drops a2, brings in a3 and keeps a1, so only a1's name has a record to
    // stay on.
    data = entries({entry("0000000000a3", 4), entry("0000000000a1", 4)});
    m.setModules(data.constData(), 2);
    QCOMPARE(macs(m.stagedModules()), (QList<QByteArray>{"0000000000a3", "0000000000a1"}));
    QCOMPARE(m.stagedModules()[1]->name, QStringLiteral("Living room"));
    QVERIFY(m.stagedModules()[1]->nameChanged);
    QVERIFY(m.stagedModules()[0]->name.isEmpty());
    QVERIFY(!m.stagedModules()[0]->nameChanged);
  }

  // nextModuleMac(false) peeks and nextModuleMac(true) advances; currentModuleKind follows the
  // module at the cursor: a1 (byte 4) gives 9, a2 (byte 7) gives 8, and past the end gives 9.
  void cursorWalksTheCommittedList() {
    ModulesManager m;
    const QByteArray data = entries({entry("0000000000a1", 4), entry("0000000000a2", 7)});
    m.setModules(data.constData(), 2);
    QCOMPARE(m.nextModuleMac(false), QByteArray::fromHex("0000000000a1"));
    QCOMPARE(m.currentModuleKind(), 9);
    QCOMPARE(m.nextModuleMac(true), QByteArray::fromHex("0000000000a1"));
    QCOMPARE(m.currentModuleKind(), 8);
    QCOMPARE(m.nextModuleMac(true), QByteArray::fromHex("0000000000a2"));
    // Asking past the end returns an empty MAC and leaves the cursor at the list size, 2.
    QVERIFY(m.nextModuleMac(true).isEmpty());
    QCOMPARE(m.cursorPosition(), 2);
    QCOMPARE(m.currentModuleKind(), 9);
    m.rewind();
    QCOMPARE(m.nextModuleMac(false), QByteArray::fromHex("0000000000a1"));
    m.nextModuleMac(true);
    m.setModules(data.constData(), 2);  // a refill starts over
    QCOMPARE(m.cursorPosition(), 0);
    QList<ModuleInfo> out;
    // getModules returns the number of modules it fills in; entry 1 is a2, whose byte 7 gives kind
    // 8.
    QCOMPARE(m.getModules(out), 2);
    QCOMPARE(out[1].kind, 8);
  }

  void kinds_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("kind");
    // With an empty type string the byte alone decides: 7 gives 8 and 4 gives 9; for TATherm1 the
    // byte still matters (4 gives 6, 5 gives 9), but for TAModule1 it does not (1 and 11 both give
    // 1).
    QTest::newRow("empty, 7") << "" << 7 << 8;
    QTest::newRow("empty, 4") << "" << 4 << 9;
    QTest::newRow("TATherm1, 4") << "TATherm1" << 4 << 6;
    QTest::newRow("TATherm1, 5") << "TATherm1" << 5 << 9;
    QTest::newRow("TAModule4, 1") << "TAModule4" << 1 << 2;
    QTest::newRow("TAModule1, 1") << "TAModule1" << 1 << 1;
    QTest::newRow("TAModule1, 11") << "TAModule1" << 11 << 1;
    QTest::newRow("TAMain, 0xFB") << "TAMain" << 0xFB << 0;
    QTest::newRow("TAPlug, 0xF8") << "TAPlug" << 0xF8 << 5;
    QTest::newRow("GUX, 9") << "GUX" << 9 << 7;
    // The type match is case-sensitive: lowercase falls through to 9.
    QTest::newRow("case matters") << "tatherm1" << 4 << 9;
  }

  void kinds() {
    QFETCH(QString, type);
    QFETCH(int, byte);
    QFETCH(int, kind);
    QCOMPARE(ModulesManager::moduleKind(type, uint8_t(byte)), kind);
  }

  // Without a byte, TATherm1 maps to 6, matching its byte-4 row above, and any unknown or empty
  // type gives 9.
  void kindFromTypeAlone_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("kind");
    QTest::newRow("TATherm1") << "TATherm1" << 6;
    QTest::newRow("TAModule2") << "TAModule2" << 4;
    QTest::newRow("GUX") << "GUX" << 7;
    QTest::newRow("unknown") << "Other" << 9;
    QTest::newRow("empty") << "" << 9;
  }

  void kindFromTypeAlone() {
    QFETCH(QString, type);
    QFETCH(int, kind);
    QCOMPARE(ModulesManager::moduleKindFromType(type), kind);
  }

  // Every refill writes the two lists as MAC texts, "Commited" with one t.
  void refillIsLogged() {
    rig::Rig r;  // its ModulesManager logged its empty lists at construction
    const QByteArray data = entries({entry("70ee50aabbcc", 4)});
    r.modules.setModules(data.constData(), 1);
    const QList<QVariant> logged = rig::Rig::valuesOf(r.logEntries(), LogKey::ExistingModule);
    // Two entries come from the rig's construction and two from this refill.
    QCOMPARE(logged.size(), 4);
    QCOMPARE(logged[0].toStringList(), QStringList{"Commited"});
    QCOMPARE(logged[1].toStringList(), QStringList{"Staged"});
    // The MAC is written as lowercase hex pairs joined by colons.
    QCOMPARE(logged[2].toStringList(), (QStringList{"Commited", "70:ee:50:aa:bb:cc"}));
    QCOMPARE(logged[3].toStringList(), (QStringList{"Staged", "70:ee:50:aa:bb:cc"}));
  }
};

QTEST_MAIN(ModulesManagerTest)
#include "modules_manager_test.moc"
