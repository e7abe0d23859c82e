// The JSON text of the statistics log and the module list.
#include <QtTest>

#include <cmath>
#include <limits>

#include "JsonSerializer.h"

class JsonSerializerTest : public QObject {
  Q_OBJECT

 private slots:
  void layout_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("json");

    // An empty container still gets the space after its opening bracket and the space before its
    // closing one, which gives two spaces between them.
    QTest::newRow("empty list") << QVariant(QVariantList()) << QByteArray("[  ]");
    QTest::newRow("empty map") << QVariant(QVariantMap()) << QByteArray("{  }");
    QTest::newRow("list") << QVariant(QVariantList{1, "a", true}) << QByteArray("[ 1, \"a\", true ]");
    // QVariantMap compares keys by UTF-16 code unit, so "B" (0x42) sorts before "_" (0x5F), and
    // both sort before the lower-case keys; "a" sorts before "ab", which sorts before "b".
    QTest::newRow("map in key code order") << QVariant(QVariantMap{{"b", 1}, {"B", 2}, {"_", 3}, {"a", 4}, {"ab", 5}})
                                           << QByteArray("{ \"B\" : 2, \"_\" : 3, \"a\" : 4, \"ab\" : 5, \"b\" : 1 }");
    QTest::newRow("nested") << QVariant(QVariantList{QVariantMap{{"k", QVariantList{}}}})
                            << QByteArray("[ { \"k\" : [  ] } ]");
    QTest::newRow("string list") << QVariant(QStringList{"x", "y"}) << QByteArray("[ \"x\", \"y\" ]");
    QTest::newRow("escapes") << QVariant(QString("q\" b\\ n\n t\t r\r \x01"))
                             << QByteArray("\"q\\\" b\\\\ n\\n t\\t r\\r \\u0001\"");
    QTest::newRow("UTF-8 kept") << QVariant(QStringLiteral("Z\u00fcrich \u20ac"))
                                << QByteArray("\"Z\xc3\xbcrich \xe2\x82\xac\"");
    // A QByteArray is written as a JSON string of its bytes, not as a list of numbers.
    QTest::newRow("byte array as text") << QVariant(QByteArray("aa:bb")) << QByteArray("\"aa:bb\"");
    QTest::newRow("uint max") << QVariant(4294967295u) << QByteArray("4294967295");
    QTest::newRow("negative") << QVariant(-42) << QByteArray("-42");
    // The magnitude 2^53 + 1 has no exact double, so this row only passes if 64-bit integers are
    // written without passing through a double.
    QTest::newRow("64-bit") << QVariant(qlonglong(-9007199254740993LL)) << QByteArray("-9007199254740993");
    QTest::newRow("fraction") << QVariant(1.5) << QByteArray("1.5");
    QTest::newRow("false") << QVariant(false) << QByteArray("false");
    // An invalid QVariant is written as the literal null, which is distinct from the refused case,
    // where serialize() returns a null QByteArray.
    QTest::newRow("null") << QVariant() << QByteArray("null");
    QTest::newRow("empty text") << QVariant(QString("")) << QByteArray("\"\"");
  }

  // Every row of layout_data() is serialised by a fresh JsonSerializer and must match its expected
  // bytes exactly, spaces included.
  void layout() {
    QFETCH(QVariant, value);
    QFETCH(QByteArray, json);
    QCOMPARE(JsonSerializer().serialize(value), json);
  }

  // A hash has no order of its own: it is written like the map with the same
  // content, hashes nested in it included.
  void hashAsMap_data() {
    QTest::addColumn<QVariant>("hash");
    QTest::addColumn<QVariant>("map");

    QTest::newRow("empty") << QVariant(QVariantHash()) << QVariant(QVariantMap());
    QTest::newRow("keys in code order") << QVariant(QVariantHash{{"b", 1}, {"B", 2}, {"_", 3}, {"a", 4}, {"ab", 5}})
                                        << QVariant(QVariantMap{{"b", 1}, {"B", 2}, {"_", 3}, {"a", 4}, {"ab", 5}});
    QTest::newRow("nested hashes") << QVariant(QVariantHash{{"z", QVariantHash{{"y", 1}, {"x", "t"}}},
                                                            {"a", QVariantList{QVariantHash{{"k", 2}, {"j", 3}}}}})
                                   << QVariant(QVariantMap{{"z", QVariantMap{{"y", 1}, {"x", "t"}}},
                                                           {"a", QVariantList{QVariantMap{{"k", 2}, {"j", 3}}}}});
  }

  void hashAsMap() {
    QFETCH(QVariant, hash);
    QFETCH(QVariant, map);
    // Without this check, a hash and a map that were both refused would compare equal as two null
    // arrays, and the row would pass on nothing.
    const QByteArray expected = JsonSerializer().serialize(map);
    QVERIFY(!expected.isNull());
    QCOMPARE(JsonSerializer().serialize(hash), expected);
  }

  // A refused value makes the whole result null, even when the bad value sits deep inside
  // containers: no partial text is produced.
  void refused_data() {
    QTest::addColumn<QVariant>("value");
    QTest::newRow("date") << QVariant(QDateTime::currentDateTime());
    QTest::newRow("infinity inside a map") << QVariant(QVariantMap{{"a", std::numeric_limits<double>::infinity()}});
    QTest::newRow("NaN deep in a list") << QVariant(QVariantList{QVariantList{1, std::nan("")}});
    QTest::newRow("infinity inside a hash")
        << QVariant(QVariantHash{{"a", 1}, {"b", std::numeric_limits<double>::infinity()}});
  }

  void refused() {
    QFETCH(QVariant, value);
    // Refusal is signalled by a null array. isNull() is used because a written value is never
    // empty, since even "" serialises to two quote characters.
    QVERIFY(JsonSerializer().serialize(value).isNull());
  }
};

QTEST_GUILESS_MAIN(JsonSerializerTest)
#include "json_serializer_test.moc"
