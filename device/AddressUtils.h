#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Texts of device and network addresses, and the user's locale country.
// Stateless and reentrant: the device command thread uses them too.

// Bytes joined by `separator`; with `hex` each byte is two lower-case hex
// digits (MAC texts such as 7a:3c:91:0a:0b:ff), otherwise plain decimal
// (dotted IPv4 texts).
QByteArray bytesToText(const uint8_t *data, int len, char separator, bool hex);

// Colon text of raw MAC bytes, bytesToText with ':' and hex.
QByteArray macBytesToText(const QByteArray &mac);

// Dotted text of an IPv4 address, its octets as they lie on the wire.
QString ipv4ToText(const uint8_t (&octets)[4]);

// One byte per colon-separated part, read as hexadecimal; a part that is not
// a number gives 0 and only the low 8 bits of a larger value are kept. A
// trailing ':' adds nothing.
QByteArray macTextToBytes(const QByteArray &text);

// The first six bytes of macTextToBytes(text); the rest of `out` is untouched.
void macTextToArray(const QByteArray &text, uint8_t out[6]);

// Twelve upper-case hex digits, no separators.
QByteArray macToHex(const uint8_t mac[6]);

// Short label of a radio module's address, or its colon text.
QByteArray macToModuleLabel(const uint8_t mac[6]);

// Region part of the user's locale (LC_ALL, then LC_MESSAGES, then LANG),
// upper-case; empty when the locale names no region.
QString systemCountryCode();
