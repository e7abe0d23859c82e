// Runs the local test cloud on its own, for manual runs of the wizard.
#include "TestCloud.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace {

// Written only by the signal handler and read by the wait loop. Being volatile and of type
// sig_atomic_t makes the handler's write well defined and visible to the loop.
volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

// Prints the usage to `out`; asked for, it is the answer (exit 0), otherwise it
// follows a mistake on the command line (exit 2).
int usage(const char *self, std::FILE *out = stderr) {
  std::fprintf(out,
               "usage: %s [--port N] [--cert-dir DIR] [--firmware IMAGE]\n"
               "  Serves the cloud API on https://127.0.0.1:N until interrupted.\n"
               "  --port N         TCP port on 127.0.0.1 (default 8443)\n"
               "  --cert-dir DIR   where the test CA and server certificate are made\n"
               "                   (default ./testcloud-certs); clients must trust DIR's CA\n"
               "  --firmware IMAGE offers IMAGE (with its .md5 side file) as newer firmware\n"
               "  --help           this text\n",
               self);
  // The stream picks the exit code. Only the --help path passes stdout and gets 0, so every
  // command-line mistake ends with 2.
  return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv) {
  testcloud::TestCloud::Options options;
  options.port = 8443;
  options.certDir = "testcloud-certs";
  options.verbose = true;
  std::string firmware;

  for (int i = 1; i < argc; ++i) {
    // An option that needs a value but comes last fails its branch and falls to the final else, so
    // a lone "--port" gets the usage and exit 2.
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      return usage(argv[0], stdout);
    } else if (std::strcmp(argv[i], "--port") == 0 && hasValue) {
      // atoi gives 0 for text that is no number, so "--port abc" is caught by the range check
      // below, as are 0 and 70000.
      options.port = std::atoi(argv[++i]);
      if (options.port <= 0 || options.port > 65535) return usage(argv[0]);
    } else if (std::strcmp(argv[i], "--cert-dir") == 0 && hasValue) {
      options.certDir = argv[++i];
    } else if (std::strcmp(argv[i], "--firmware") == 0 && hasValue) {
      firmware = argv[++i];
    } else {
      return usage(argv[0]);
    }
  }

  testcloud::TestCloud cloud(options);
  if (!cloud.start()) {
    std::fprintf(stderr, "could not start the test cloud on 127.0.0.1:%d\n", options.port);
    return 1;
  }
  if (!firmware.empty()) {
    std::ifstream in(firmware, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", firmware.c_str());
      return 1;
    }
    // The whole file is read as binary into one string and offered at a fixed path, whatever the
    // file is called.
    cloud.offerFirmware("/firmware/image.bin", std::string(std::istreambuf_iterator<char>(in), {}));
  }

  std::printf("test cloud on %s\nCA certificate: %s\n", cloud.baseUrl().c_str(), cloud.certificates().caCert.c_str());
  std::fflush(stdout);

  // The handlers are set only after the address is printed. pause() returns after any caught
  // signal, and the loop waits again unless the flag was set, so only SIGINT or SIGTERM stop the
  // cloud.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  while (!stopRequested) pause();
  cloud.stop();
  return 0;
}
