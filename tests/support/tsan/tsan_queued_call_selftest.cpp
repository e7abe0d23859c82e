// Checks postQueuedCall() in the TSan build: what a thread hands over in the
// posted functor reads without a report on the receiving thread, while a write
// the posting thread makes after posting is still reported when the call reads it.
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
  if (!race && std::strcmp(mode, "posted")) {
    std::fprintf(stderr, "usage: %s posted|race\n", argv[0]);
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
