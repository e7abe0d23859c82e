/*
 * Converts between byte addresses and their texts. bytesToText is the common formatter behind MAC
 * colon texts, dotted IPv4 texts, hex identifiers and module labels, and macTextToBytes parses
 * colon texts back into bytes. systemCountryCode reads the locale from the environment and keeps
 * only a checked region code.
 */
#include "AddressUtils.h"

#include <QList>

#include <cstdlib>
#include <cstring>

QByteArray bytesToText(const uint8_t *data, int len, char separator, bool hex) {
  QByteArray text("");
  for (int i = 0; i < len; ++i) {
    if (i > 0) text += separator;
    if (hex) {
      // QByteArray::number writes no leading zero, so a byte below 0x10 is padded by hand: 0x0a
      // becomes 0a, not a.
      if (data[i] < 0x10) text += '0';
      text += QByteArray::number(data[i], 16);
    } else {
      text += QByteArray::number(data[i]);
    }
  }
  return text;
}

QByteArray macBytesToText(const QByteArray &mac) {
  return bytesToText(reinterpret_cast<const uint8_t *>(mac.constData()), static_cast<int>(mac.size()), ':', true);
}

QString ipv4ToText(const uint8_t (&octets)[4]) { return QString::fromLatin1(bytesToText(octets, 4, '.', false)); }

QByteArray macTextToBytes(const QByteArray &text) {
  QList<QByteArray> parts = text.split(':');
  // Only one trailing empty part is dropped. An empty part elsewhere, as in aa::bb, fails toInt
  // and gives a 0 byte.
  if (!parts.isEmpty() && parts.last().isEmpty()) parts.removeLast();
  QByteArray bytes("");
  for (const QByteArray &part : parts) {
    bool ok = false;
    const int value = part.toInt(&ok, 16);
    bytes += static_cast<char>(ok ? (value & 0xff) : 0);
  }
  return bytes;
}

void macTextToArray(const QByteArray &text, uint8_t out[6]) {
  const QByteArray bytes = macTextToBytes(text);
  // Shorter input copies fewer bytes: a four-part text fills out[0] to out[3] and leaves out[4]
  // and out[5] as they were.
  const qsizetype n = bytes.size() < 6 ? bytes.size() : 6;
  std::memcpy(out, bytes.constData(), static_cast<size_t>(n));
}

QByteArray macToHex(const uint8_t mac[6]) { return bytesToText(mac, 6, ':', true).replace(':', "").toUpper(); }

QByteArray macToModuleLabel(const uint8_t mac[6]) {
  static const uint8_t makerPrefix[3] = {0x7a, 0x3c, 0x91};
  char letter = 0;
  // Addresses of the form NN:00:00 with NN from 2 to 7 get the letters h to m, so 04 gives j, and
  // addresses starting with makerPrefix get g. The label is that letter followed by the last three
  // bytes in hex with no separators, so bytes 0a 0b ff give j0a0bff.
  if (mac[1] == 0 && mac[2] == 0 && mac[0] >= 2 && mac[0] <= 7)
    letter = static_cast<char>('h' + (mac[0] - 2));
  else if (std::memcmp(mac, makerPrefix, 3) == 0)
    letter = 'g';
  if (letter == 0) return bytesToText(mac, 6, ':', true);
  QByteArray label(1, letter);
  for (int i = 3; i < 6; ++i) label += bytesToText(mac + i, 1, ':', true);
  return label;
}

QString systemCountryCode() {
  // POSIX precedence: LC_ALL overrides the category, LANG is the fallback.
  QByteArray locale;
  for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char *value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  // language[_territory][.codeset][@modifier]
  const qsizetype underscore = locale.indexOf('_');
  // A locale with no underscore, such as C or an unset environment, names no region.
  if (underscore < 0) return QString("");
  QByteArray region = locale.mid(underscore + 1);
  for (char stop : {'.', '@'}) {
    const qsizetype at = region.indexOf(stop);
    if (at >= 0) region.truncate(at);
  }
  // A region is two letters or three digits; anything else in the
  // environment is not one and must not reach the device as a country.
  auto all = [&region](bool (*accept)(char)) {
    for (char c : region)
      if (!accept(c)) return false;
    return true;
  };
  const bool letters =
      region.size() == 2 && all([](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
  const bool digits = region.size() == 3 && all([](char c) { return c >= '0' && c <= '9'; });
  // de_at.UTF-8 gives AT and es_419 gives 419, while en_USA gives an empty text.
  if (!letters && !digits) return QString("");
  return QString::fromLatin1(region.toUpper());
}
