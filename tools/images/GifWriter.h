// A minimal animated GIF89a encoder: one global palette, full-size frames,
// LZW-compressed, looping forever. Qt reads GIF but cannot write it.
#pragma once

#include <QByteArray>
#include <QRgb>
#include <QVector>

#include <cstdint>

struct GifFrame {
  QVector<uint8_t> indices;  // width * height palette indices, row by row
  int delayCs = 10;          // display time in hundredths of a second
};

// palette: at most 256 colours; transparentIndex < 0 when no colour is transparent.
// Each frame replaces the previous one completely (disposal "restore to background").
QByteArray encodeAnimatedGif(int width, int height, const QVector<QRgb> &palette, int transparentIndex,
                             const QVector<GifFrame> &frames);

// The LZW code stream of one image, before it is cut into sub-blocks.
QByteArray gifLzwCompress(const QVector<uint8_t> &indices, int minCodeSize);
