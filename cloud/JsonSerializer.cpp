/*
 * Serializes a QVariant into JSON text recursively. serialize starts a buffer, and write appends
 * each value according to its meta type, descending into lists and maps. Text goes through
 * textBytes, which makes byte arrays valid UTF-8, and then through writeString, which escapes it.
 * Once any write returns false, the whole text is abandoned and serialize returns a null array
 * instead of partial output.
 */
#include "JsonSerializer.h"

#include <QLocale>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>

namespace {

void writeString(const QByteArray &utf8, QByteArray &out) {
  static const char hexDigits[] = "0123456789abcdef";
  out += '"';
  for (char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += hexDigits[u >> 4];
          out += hexDigits[u & 0x0f];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Byte arrays in the log hold texts (MAC addresses, versions); invalid UTF-8
// is replaced rather than copied, so the result is always valid JSON.
QByteArray textBytes(const QVariant &value) {
  if (value.metaType().id() == QMetaType::QByteArray) return QString::fromUtf8(value.toByteArray()).toUtf8();
  return value.toString().toUtf8();
}

}  // namespace

QByteArray JsonSerializer::serialize(const QVariant &value) const {
  QByteArray out("");
  if (!write(value, out)) return QByteArray();
  return out;
}

bool JsonSerializer::write(const QVariant &value, QByteArray &out) const {
  switch (value.metaType().id()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
      out += "null";
      return true;
    case QMetaType::Bool:
      out += value.toBool() ? "true" : "false";
      return true;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
      // Signed kinds widen to long long and unsigned kinds to unsigned long long, so no value
      // changes sign. A ULongLong of 2^64-1 prints as 18446744073709551615.
      out += QByteArray::number(value.toLongLong());
      return true;
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
      out += QByteArray::number(value.toULongLong());
      return true;
    case QMetaType::Float:
    case QMetaType::Double: {
      const double d = value.toDouble();
      // NaN and the infinities have no JSON form, so they fail the whole text.
      // FloatingPointShortest prints the fewest digits that read back as the same double, so 0.1
      // stays 0.1.
      if (!std::isfinite(d)) return false;
      out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
      return true;
    }
    case QMetaType::QString:
    case QMetaType::QByteArray:
      writeString(textBytes(value), out);
      return true;
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
      const QVariantList list = value.toList();
      out += "[ ";
      // Elements are separated by a comma and a space inside the spaced brackets, so an empty list
      // comes out as "[  ]" with two spaces.
      for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        if (!write(list.at(i), out)) return false;
      }
      out += " ]";
      return true;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
      // A hash converts to a map, which is in key order.
      const QVariantMap map = value.toMap();
      out += "{ ";
      bool first = true;
      for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!first) out += ", ";
        first = false;
        writeString(it.key().toUtf8(), out);
        out += " : ";
        if (!write(it.value(), out)) return false;
      }
      out += " }";
      return true;
    }
    // Any other type, custom types included, fails the whole text.
    default:
      return false;
  }
}
