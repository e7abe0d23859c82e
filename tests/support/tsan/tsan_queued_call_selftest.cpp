// Checks postQueuedCall() in the TSan build: what a thread hands over in the
// posted functor reads without a report on the receiving thread, while a write
// the posting thread makes after posting is still reported when the call reads it.
// `many` posts call after call while the receiving thread runs them, so that
// the posting thread is at times the one that frees a call already run: no report.
#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "QueuedCall.h"

namespace {

int late = 0;

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const char *mode = argc > 1 ? argv[1] : "";
  const bool race = !std::strcmp(mode, "race");
  if (!std::strcmp(mode, "many")) {
    int sum = 0;
    std::thread poster([&app, &sum] {
      for (int i = 0; i < 5000; ++i) postQueuedCall(&app, [&sum, values = std::vector<int>{1}] { sum += values[0]; });
      postQueuedCall(&app, [&app] { app.quit(); });
    });
    app.exec();
    poster.join();
    std::printf("result %d\n", sum);
    return sum == 5000 ? 0 : 1;
  }
  if (!race && std::strcmp(mode, "posted")) {
    std::fprintf(stderr, "usage: %s posted|many|race\n", argv[0]);
    return 2;
  }
  int seen = -1;
  std::thread poster([&app, &seen, race] {
    std::vector<int> values{40, 2};
    postQueuedCall(&app, [&app, &seen, race, values = std::move(values)] {
      seen = values[0] + values[1] + (race ? late : 0);
      app.quit();
    });
    if (race) late = 0;
  });
  app.exec();
  poster.join();
  std::printf("result %d\n", seen);
  return seen == 42 ? 0 : 1;
}
