// Arbitrary MAC texts back to bytes, and arbitrary bytes to MAC texts and back.
#include <QByteArray>
#include <QList>

#include <cstring>

#include "AddressUtils.h"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

  // One byte per colon-separated part, a trailing ':' (or an empty text) adding none.
  qsizetype parts = text.count(':') + 1;
  if (text.isEmpty() || text.endsWith(':')) --parts;
  const QByteArray bytes = macTextToBytes(text);
  require(bytes.size() == parts);

  uint8_t mac[6] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
  macTextToArray(text, mac);
  require(memcmp(mac, bytes.constData(), bytes.size() < 6 ? bytes.size() : 6) == 0);

  // Raw bytes: their colon text reads back as the same bytes.
  const QByteArray raw = text.left(16);
  const QByteArray colons = macBytesToText(raw);
  require(colons.size() == (raw.isEmpty() ? 0 : raw.size() * 3 - 1));
  require(macTextToBytes(colons) == raw);

  if (size >= 6) {
    const QByteArray hex = macToHex(data);
    require(hex.size() == 12 && hex == hex.toUpper());
    require(QByteArray::fromHex(hex) == QByteArray(reinterpret_cast<const char *>(data), 6));
    const QByteArray label = macToModuleLabel(data);
    require(!label.isEmpty());
  }
  return 0;
}
