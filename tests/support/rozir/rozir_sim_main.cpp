// Runs the simulated Rozir on stdin (bytes from the host) and stdout (bytes to the
// host) until the host hangs up, so another process can drive it through pipes.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim_rozir.h"

static void usage() {
  fprintf(stderr,
          "usage: rozir-sim [--mac TEXT] [--fw N] [--product N] [--hello-length 23|25|26]\n"
          "                 [--drop P] [--corrupt P] [--duplicate P] [--delay MS] [--seed N]\n"
          "Speaks the device side of the link on stdin/stdout until the host hangs up.\n");
}

int main(int argc, char **argv) {
  rozir_sim::Identity id;
  rozir_sim::Faults faults;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
    auto need = [&]() {
      if (!v) {
        usage();
        exit(2);
      }
      i++;
      return v;
    };
    if (a == "--mac") {
      id.mac = need();
      if (id.mac.size() != 17) {
        fprintf(stderr, "rozir-sim: --mac needs 17 characters, like 70:ee:50:00:00:01\n");
        return 2;
      }
    } else if (a == "--fw") {
      id.fwVersion = (uint8_t)strtoul(need(), nullptr, 0);
    } else if (a == "--product") {
      id.productId = (uint8_t)strtoul(need(), nullptr, 0);
    } else if (a == "--hello-length") {
      id.helloLength = atoi(need());
    } else if (a == "--drop") {
      faults.dropToHost = faults.dropFromHost = atof(need());
    } else if (a == "--corrupt") {
      faults.corruptToHost = faults.corruptFromHost = atof(need());
    } else if (a == "--duplicate") {
      faults.duplicateToHost = faults.duplicateFromHost = atof(need());
    } else if (a == "--delay") {
      faults.delayToHostMs = atoi(need());
    } else if (a == "--seed") {
      faults.seed = (uint32_t)strtoul(need(), nullptr, 0);
    } else {
      usage();
      return a == "--help" ? 0 : 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  rozir_sim::SimRozir sim;
  sim.setIdentity(id);
  sim.setFaults(faults);
  sim.runForeground(STDIN_FILENO, STDOUT_FILENO);
  return 0;
}
