// Draws the wizard's images into a folder: rozir-make-images <output folder>.
// The results are committed under resources/; run this after changing a drawing
// and commit what it writes. The same Qt gives the same bytes on every run.
#include "Art.h"
#include "GifWriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

bool writeFile(const QString &path, const QByteArray &data) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QByteArray pngBytes(const QImage &image) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  writer.setQuality(0);  // strongest compression
  writer.write(image.convertToFormat(QImage::Format_ARGB32));
  return data;
}

// Every drawn colour of the busy indicator is the accent at some opacity, so a
// ramp from the window colour to the accent holds the whole animation.
constexpr int kRampSteps = 63;

QVector<QRgb> loaderPalette() {
  QVector<QRgb> palette;
  palette.append(art::kWindow.rgb());  // 0: transparent
  for (int i = 0; i < kRampSteps; ++i) {
    const double t = static_cast<double>(i + 1) / kRampSteps;
    const auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    palette.append(qRgb(mix(art::kWindow.red(), art::kOrange.red()), mix(art::kWindow.green(), art::kOrange.green()),
                        mix(art::kWindow.blue(), art::kOrange.blue())));
  }
  return palette;
}

GifFrame quantise(const QImage &frame, int delayCs) {
  const QImage img = frame.convertToFormat(QImage::Format_ARGB32);
  GifFrame out;
  out.delayCs = delayCs;
  for (int y = 0; y < img.height(); ++y) {
    const QRgb *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const int alpha = qAlpha(line[x]);
      // Faint edge pixels are left out rather than drawn as a grey fringe.
      out.indices.append(alpha < 16 ? 0 : static_cast<uint8_t>(qMax(1L, std::lround(alpha * kRampSteps / 255.0))));
    }
  }
  return out;
}

QByteArray loaderGif() {
  constexpr int frames = 16;
  QVector<GifFrame> gifFrames;
  for (const QImage &f : loaderFrames(frames)) gifFrames.append(quantise(f, 6));
  return encodeAnimatedGif(20, 20, loaderPalette(), 0, gifFrames);
}

struct Output {
  QString name;
  std::function<QByteArray()> make;
};

QVector<Output> outputs() {
  QVector<Output> list;
  const char *suffixes[3] = {"", "S", "SU"};
  for (int kind = 0; kind < 3; ++kind) {
    for (int level = 0; level <= 3; ++level) {
      list.append({QStringLiteral("WifiRSSI%1%2.png").arg(level).arg(QLatin1String(suffixes[kind])),
                   [kind, level] { return pngBytes(wifiIcon(level, kind > 0, kind == 2)); }});
    }
  }
  list.append({"USBCable.png", [] { return pngBytes(usbCablePicture()); }});
  list.append({"Loader.gif", loaderGif});
  list.append({"Valid.png", [] { return pngBytes(validityMark(true)); }});
  list.append({"Invalid.png", [] { return pngBytes(validityMark(false)); }});
  for (int step = 1; step <= 3; ++step) {
    list.append({QStringLiteral("Step%1_Orange.png").arg(step), [step] { return pngBytes(stepIcon(step, true)); }});
    list.append(
        {QStringLiteral("Step%1_Orange_Empty.png").arg(step), [step] { return pngBytes(stepIcon(step, false)); }});
  }
  list.append({"KDRAppIcon.png", [] { return pngBytes(appIcon()); }});
  list.append({"KDRPlugIn.png", [] { return pngBytes(plugInPicture()); }});
  list.append({"KDRPlugOut.png", [] { return pngBytes(plugOutPicture()); }});
  return list;
}

int generate(const QString &dir) {
  if (!QDir().mkpath(dir)) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(dir));
    return 1;
  }
  for (const Output &o : outputs()) {
    const QByteArray data = o.make();
    if (data.isEmpty() || !writeFile(QDir(dir).filePath(o.name), data)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(o.name));
      return 1;
    }
    std::printf("%s\n", qPrintable(o.name));
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const char *usage =
      "usage: %s [--] <output folder>\n"
      "Draws the wizard's images into the folder (made if missing).\n";
  // Anything that starts with '-' is an option, never a folder, unless it follows "--".
  const char *folder = nullptr;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (options && std::strcmp(arg, "--") == 0) {
      options = false;
    } else if (options && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
      std::printf(usage, argv[0]);
      return 0;
    } else if (options && arg[0] == '-') {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], arg);
      std::fprintf(stderr, usage, argv[0]);
      return 2;
    } else if (folder) {
      std::fprintf(stderr, usage, argv[0]);
      return 2;
    } else {
      folder = arg;
    }
  }
  if (!folder) {
    std::fprintf(stderr, usage, argv[0]);
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(folder);
  // Qt's raster engine spreads large fills over the global thread pool unless
  // it already runs in one of its threads. Drawing from inside the pool keeps
  // the whole generator on one thread, whatever the machine's core count.
  // waitForDone() orders the task's result before the return, but under a
  // lock inside Qt; the atomic says so where the thread sanitizer sees it too.
  std::atomic<int> result{1};
  QThreadPool::globalInstance()->start([&result, &dir] { result.store(generate(dir), std::memory_order_release); });
  QThreadPool::globalInstance()->waitForDone();
  return result.load(std::memory_order_acquire);
}
