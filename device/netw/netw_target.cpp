#include "netw_target.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

bool isDottedQuad(const QString &text) {
  static const QRegularExpression quad(QRegularExpression::anchoredPattern(QStringLiteral(
      R"((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])(\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3})")));
  return quad.match(text).hasMatch();
}

bool isHostName(const QString &text) {
  static const QRegularExpression label(
      QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?")));
  // A last label that the resolver's numeric parser reads as a number turns the
  // whole text into an IPv4 shorthand (1.0x1 is 1.0.0.1): "0x" alone counts too.
  static const QRegularExpression number(
      QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+|0[xX][0-9A-Fa-f]*")));
  if (text.isEmpty() || text.size() > 253) return false;
  const QStringList labels = text.split(QLatin1Char('.'));
  for (const QString &l : labels)
    if (!label.match(l).hasMatch()) return false;
  return !number.match(labels.last()).hasMatch();
}

}  // namespace

bool netw_target_is_host(const QString &target) { return isDottedQuad(target) || isHostName(target); }
