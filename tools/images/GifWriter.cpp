#include "GifWriter.h"

#include <vector>

namespace {

// Codes are packed least significant bit first, as GIF wants.
class BitPacker {
 public:
  void put(unsigned code, int width) {
    acc_ |= static_cast<uint32_t>(code) << bits_;
    bits_ += width;
    while (bits_ >= 8) {
      out_.append(static_cast<char>(acc_ & 0xFF));
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  QByteArray finish() {
    if (bits_ > 0) out_.append(static_cast<char>(acc_ & 0xFF));
    acc_ = 0;
    bits_ = 0;
    return out_;
  }

 private:
  QByteArray out_;
  uint32_t acc_ = 0;
  int bits_ = 0;
};

void putU16(QByteArray &out, int v) {
  out.append(static_cast<char>(v & 0xFF));
  out.append(static_cast<char>((v >> 8) & 0xFF));
}

// Smallest n >= 1 with 2^n >= count.
int bitsFor(int count) {
  int n = 1;
  while ((1 << n) < count) ++n;
  return n;
}

}  // namespace

QByteArray gifLzwCompress(const QVector<uint8_t> &indices, int minCodeSize) {
  const int clearCode = 1 << minCodeSize;
  const int endCode = clearCode + 1;
  const int alphabet = 1 << minCodeSize;
  constexpr int maxCodes = 4096;

  // next[code * alphabet + symbol]: the code for <code's string> + symbol, or 0.
  std::vector<uint16_t> next(static_cast<size_t>(maxCodes) * alphabet, 0);
  int codeSize = minCodeSize + 1;
  int lastCode = endCode;  // the highest code in use
  BitPacker bits;
  bits.put(clearCode, codeSize);
  if (indices.isEmpty()) {
    bits.put(endCode, codeSize);
    return bits.finish();
  }

  int current = indices[0];
  for (int i = 1; i < indices.size(); ++i) {
    const int symbol = indices[i];
    const size_t slot = static_cast<size_t>(current) * alphabet + symbol;
    if (next[slot] != 0) {
      current = next[slot];
      continue;
    }
    bits.put(current, codeSize);
    next[slot] = static_cast<uint16_t>(++lastCode);
    // The decoder adds its entry one code later, so it widens at the same point.
    if (lastCode >= (1 << codeSize) && codeSize < 12) ++codeSize;
    if (lastCode == maxCodes - 1) {
      bits.put(clearCode, codeSize);
      std::fill(next.begin(), next.end(), 0);
      codeSize = minCodeSize + 1;
      lastCode = endCode;
    }
    current = symbol;
  }
  bits.put(current, codeSize);
  bits.put(endCode, codeSize);
  return bits.finish();
}

QByteArray encodeAnimatedGif(int width, int height, const QVector<QRgb> &palette, int transparentIndex,
                             const QVector<GifFrame> &frames) {
  const int tableBits = bitsFor(palette.size());  // 2^tableBits entries are written
  const int minCodeSize = tableBits < 2 ? 2 : tableBits;

  QByteArray out("GIF89a");
  putU16(out, width);
  putU16(out, height);
  // Global colour table present, 8 bits per primary, table size field.
  out.append(static_cast<char>(0x80 | (7 << 4) | (tableBits - 1)));
  out.append(static_cast<char>(transparentIndex < 0 ? 0 : transparentIndex));  // background
  out.append('\0');                                                            // square pixels
  for (int i = 0; i < (1 << tableBits); ++i) {
    const QRgb c = i < palette.size() ? palette[i] : qRgb(0, 0, 0);
    out.append(static_cast<char>(qRed(c)));
    out.append(static_cast<char>(qGreen(c)));
    out.append(static_cast<char>(qBlue(c)));
  }

  // Application extension: loop forever.
  out.append("\x21\xFF\x0B", 3);
  out.append("NETSCAPE2.0");
  out.append("\x03\x01\x00\x00\x00", 5);

  for (const GifFrame &frame : frames) {
    // Graphic control extension: disposal 2, optional transparency, delay.
    out.append("\x21\xF9\x04", 3);
    out.append(static_cast<char>((2 << 2) | (transparentIndex >= 0 ? 1 : 0)));
    putU16(out, frame.delayCs);
    out.append(static_cast<char>(transparentIndex < 0 ? 0 : transparentIndex));
    out.append('\0');

    // Image descriptor: the whole canvas, no local table, not interlaced.
    out.append('\x2C');
    putU16(out, 0);
    putU16(out, 0);
    putU16(out, width);
    putU16(out, height);
    out.append('\0');

    out.append(static_cast<char>(minCodeSize));
    const QByteArray data = gifLzwCompress(frame.indices, minCodeSize);
    for (int pos = 0; pos < data.size(); pos += 255) {
      const int n = qMin(255, static_cast<int>(data.size()) - pos);
      out.append(static_cast<char>(n));
      out.append(data.constData() + pos, n);
    }
    out.append('\0');
  }
  out.append('\x3B');
  return out;
}
