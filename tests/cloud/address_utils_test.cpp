// Address texts and the locale country, as tables.
#include <QtTest>

#include "AddressUtils.h"

// Table-driven tests of the free functions from AddressUtils: each `_data` slot fills a table of
// rows, and the slot of the same name without `_data` fetches one row at a time and compares the
// function's result with the row's expected value.
class AddressUtilsTest : public QObject {
  Q_OBJECT

 private slots:
  // The rows pin down the formatting rules: hex output pads each byte to two lower-case digits and
  // decimal output has no padding. One byte gives no separator, and an empty array gives empty
  // text.
  void bytesToText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<char>("separator");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("MAC") << QByteArray("\x7a\x3c\x91\x0a\x0b\xff", 6) << ':' << true << QByteArray("7a:3c:91:0a:0b:ff");
    QTest::newRow("hex pads below 0x10") << QByteArray("\x00\x0f\x10", 3) << ':' << true << QByteArray("00:0f:10");
    // The same three bytes as the row above, printed in decimal: 0x00, 0x0f and 0x10 become
    // "0.15.16", with no leading zeros.
    QTest::newRow("decimal, no padding") << QByteArray("\x00\x0f\x10", 3) << '.' << false << QByteArray("0.15.16");
    QTest::newRow("IPv4") << QByteArray("\xc0\xa8\x00\x01", 4) << '.' << false << QByteArray("192.168.0.1");
    QTest::newRow("one byte") << QByteArray("\xff", 1) << ':' << false << QByteArray("255");
    QTest::newRow("nothing") << QByteArray() << ':' << true << QByteArray("");
  }

  // The cast hands the function the raw byte values, so 0xff arrives as 255 rather than a negative
  // char. The `::` is needed because an unqualified name inside this member would find the slot
  // `bytesToText` itself, not the free function.
  void bytesToText() {
    QFETCH(QByteArray, bytes);
    QFETCH(char, separator);
    QFETCH(bool, hex);
    QFETCH(QByteArray, text);
    QCOMPARE(::bytesToText(reinterpret_cast<const uint8_t *>(bytes.constData()), int(bytes.size()), separator, hex),
             text);
  }

  // Octets are printed in array order, so the first byte becomes the leftmost number.
  void ipv4ToText_data() {
    QTest::addColumn<QByteArray>("octets");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("zero") << QByteArray(4, '\0') << QByteArray("0.0.0.0");
    QTest::newRow("first octet first") << QByteArray("\x0a\x01\x02\xfe", 4) << QByteArray("10.1.2.254");
    QTest::newRow("broadcast") << QByteArray(4, '\xff') << QByteArray("255.255.255.255");
  }

  // Exactly four bytes are copied into a fixed array, and every row supplies four.
  void ipv4ToText() {
    QFETCH(QByteArray, octets);
    QFETCH(QByteArray, text);
    uint8_t ip[4];
    std::memcpy(ip, octets.constData(), 4);
    QCOMPARE(::ipv4ToText(ip), QString::fromLatin1(text));
  }

  // The rows give the parsing rules. Hex digits match in either case. An empty part yields 0x00,
  // and a trailing colon adds no byte. Only the low byte of a part is kept, a part that is not hex
  // yields 0x00, and there is no six-part limit.
  void macTextToBytes_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("MAC") << QByteArray("7a:3c:91:0a:0b:ff") << QByteArray("\x7a\x3c\x91\x0a\x0b\xff", 6);
    QTest::newRow("upper case") << QByteArray("7A:3C:91:0A:0B:FF") << QByteArray("\x7a\x3c\x91\x0a\x0b\xff", 6);
    QTest::newRow("empty part") << QByteArray("aa::bb") << QByteArray("\xaa\x00\xbb", 3);
    QTest::newRow("trailing colon") << QByteArray("aa:bb:") << QByteArray("\xaa\xbb", 2);
    // "1ff" parses as 0x1ff and keeps its low byte 0xff. "zz" is not hex and becomes 0x00.
    QTest::newRow("low byte, not hex") << QByteArray("1ff:zz") << QByteArray("\xff\x00", 2);
    QTest::newRow("seven parts") << QByteArray("1:2:3:4:5:6:7") << QByteArray("\x01\x02\x03\x04\x05\x06\x07", 7);
    QTest::newRow("single digit") << QByteArray("f") << QByteArray("\x0f", 1);
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
  }

  void macTextToBytes() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(::macTextToBytes(text), bytes);
  }

  // The buffer is filled with 0xee so that untouched bytes stay visible. Seven parts write only
  // the first six bytes, and two parts write two bytes and leave the rest as they were rather than
  // zeroing them.
  void macTextToArrayWritesAtMostSix() {
    uint8_t out[8];
    std::memset(out, 0xee, sizeof out);
    macTextToArray("1:2:3:4:5:6:7", out);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 8), QByteArray("\x01\x02\x03\x04\x05\x06\xee\xee", 8));

    std::memset(out, 0xee, sizeof out);
    macTextToArray("aa:bb", out);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 8), QByteArray("\xaa\xbb\xee\xee\xee\xee\xee\xee", 8));
  }

  // Each row fixes both outputs. macToHex gives upper-case digits with no separators. The label
  // rows show a leading letter plus the last three bytes in lower-case hex for the 7a:3c:91 prefix
  // and, when bytes 1 and 2 are zero, for first bytes 2 and 7. The other rows fall back to
  // lower-case colon-separated text.
  void macToHexAndLabel_data() {
    QTest::addColumn<QByteArray>("mac");
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QByteArray>("label");
    QTest::newRow("maker prefix") << QByteArray("\x7a\x3c\x91\x0a\x0b\xff", 6) << QByteArray("7A3C910A0BFF")
                                  << QByteArray("g0a0bff");
    QTest::newRow("kind 2") << QByteArray("\x02\x00\x00\x01\x02\x03", 6) << QByteArray("020000010203")
                            << QByteArray("h010203");
    QTest::newRow("kind 7") << QByteArray("\x07\x00\x00\xab\xcd\xef", 6) << QByteArray("070000ABCDEF")
                            << QByteArray("mabcdef");
    QTest::newRow("kind 8: plain text") << QByteArray("\x08\x00\x00\x01\x02\x03", 6) << QByteArray("080000010203")
                                        << QByteArray("08:00:00:01:02:03");
    QTest::newRow("kind 1: plain text") << QByteArray("\x01\x00\x00\x01\x02\x03", 6) << QByteArray("010000010203")
                                        << QByteArray("01:00:00:01:02:03");
    QTest::newRow("byte 1 not zero") << QByteArray("\x02\x01\x00\x0a\x0b\x0c", 6) << QByteArray("0201000A0B0C")
                                     << QByteArray("02:01:00:0a:0b:0c");
    QTest::newRow("byte 2 not zero") << QByteArray("\x02\x00\x01\x0a\x0b\x0c", 6) << QByteArray("0200010A0B0C")
                                     << QByteArray("02:00:01:0a:0b:0c");
    // Six zero bytes have first byte 0, which is not one of the label cases, so the label is the
    // plain colon-separated text.
    QTest::newRow("zeros") << QByteArray(6, '\0') << QByteArray("000000000000") << QByteArray("00:00:00:00:00:00");
  }

  void macToHexAndLabel() {
    QFETCH(QByteArray, mac);
    QFETCH(QByteArray, hex);
    QFETCH(QByteArray, label);
    const auto *bytes = reinterpret_cast<const uint8_t *>(mac.constData());
    QCOMPARE(macToHex(bytes), hex);
    QCOMPARE(macToModuleLabel(bytes), label);
  }

  // A null QByteArray means the variable is unset, while "" means it is set but empty. LC_ALL
  // beats LC_MESSAGES, which beats LANG. The region is the part after '_' and before '.' or '@',
  // upper-cased and kept even when numeric. C, POSIX, no region or bad characters give "".
  void systemCountryCode_data() {
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lcMessages");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("country");
    QTest::newRow("LANG") << QByteArray() << QByteArray() << QByteArray("fr_FR.UTF-8") << "FR";
    QTest::newRow("LC_MESSAGES over LANG")
        << QByteArray() << QByteArray("de_CH.UTF-8") << QByteArray("fr_FR.UTF-8") << "CH";
    QTest::newRow("LC_ALL over all") << QByteArray("en_GB") << QByteArray("de_CH") << QByteArray("fr_FR") << "GB";
    // An empty LC_ALL does not count as set, so lookup falls through to LANG, and "it_IT" gives
    // "IT".
    QTest::newRow("empty LC_ALL ignored") << QByteArray("") << QByteArray() << QByteArray("it_IT") << "IT";
    QTest::newRow("modifier") << QByteArray() << QByteArray() << QByteArray("sr_RS@latin") << "RS";
    QTest::newRow("codeset and modifier") << QByteArray() << QByteArray() << QByteArray("ca_ES.UTF-8@valencia") << "ES";
    QTest::newRow("lower-case region") << QByteArray() << QByteArray() << QByteArray("en_us.utf8") << "US";
    QTest::newRow("numeric region") << QByteArray() << QByteArray() << QByteArray("es_419.UTF-8") << "419";
    QTest::newRow("no region") << QByteArray() << QByteArray() << QByteArray("fr") << "";
    // "C" in LC_ALL wins even though LANG holds a region, and the result is "".
    QTest::newRow("C locale wins") << QByteArray("C") << QByteArray() << QByteArray("fr_FR") << "";
    QTest::newRow("POSIX") << QByteArray() << QByteArray() << QByteArray("POSIX") << "";
    QTest::newRow("nothing set") << QByteArray() << QByteArray() << QByteArray() << "";
    QTest::newRow("not a region") << QByteArray() << QByteArray() << QByteArray("en_U$;x") << "";
  }

  // The environment is restored before QCOMPARE, because a failing QCOMPARE returns from the slot
  // at once and would otherwise leave the row's values in place for every later row and test.
  void systemCountryCode() {
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lcMessages);
    QFETCH(QByteArray, lang);
    QFETCH(QString, country);
    const QByteArray saved[3] = {qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"), qgetenv("LANG")};
    const char *names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    const QByteArray values[3] = {lcAll, lcMessages, lang};
    for (int i = 0; i < 3; ++i) {
      // isNull separates the two cases: a null value removes the variable, and an empty one sets
      // it to "".
      if (values[i].isNull())
        qunsetenv(names[i]);
      else
        qputenv(names[i], values[i]);
    }
    // Qualified for the same reason as in bytesToText: the slot shares the function's name.
    const QString result = ::systemCountryCode();
    for (int i = 0; i < 3; ++i) {
      // A null saved value is restored by unsetting the variable.
      if (saved[i].isNull())
        qunsetenv(names[i]);
      else
        qputenv(names[i], saved[i]);
    }
    QCOMPARE(result, country);
  }
};

QTEST_GUILESS_MAIN(AddressUtilsTest)
#include "address_utils_test.moc"
