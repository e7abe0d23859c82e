// Runs the simulated Rozir on stdin (bytes from the host) and stdout (bytes to the
// host) until the host hangs up, so another process can drive it through pipes.
// With --device it is the whole device (items, firmware, Wi-Fi, radio tests); a
// reboot request then ends the program, which the host sees as the device going away.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim_device.h"
#include "sim_rozir.h"

// Copies bytes both ways between the host's pipes and the device's socket until
// either side ends.
static void relay(int deviceFd) {
  // Entry k of fds pairs with out[k]: bytes read from stdin go to the device socket, and bytes
  // read from the device go to stdout.
  struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {deviceFd, POLLIN, 0}};
  const int out[2] = {deviceFd, STDOUT_FILENO};
  char buf[4096];
  for (;;) {
    // A failed poll, such as one interrupted by a signal, is retried; the -1 timeout blocks until
    // either side has data or hangs up.
    if (poll(fds, 2, -1) < 0) continue;
    for (int k = 0; k < 2; k++) {
      if (!fds[k].revents) continue;
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      // A read of 0 is end of file on either side (the host closed stdin, or the device closed its
      // end) and ends the relay; a read error ends it too.
      if (n <= 0) return;
      // Loops over short writes until all n bytes are out; a write that fails or writes nothing
      // means the receiving side is gone.
      for (ssize_t off = 0; off < n;) {
        ssize_t w = write(out[k], buf + off, (size_t)(n - off));
        if (w <= 0) return;
        off += w;
      }
    }
  }
}

static void usage(FILE *out) {
  fprintf(out,
          "usage: rozir-sim [--mac TEXT] [--fw N] [--product N] [--hello-length 23|25|26]\n"
          "                 [--drop P] [--corrupt P] [--duplicate P] [--delay MS] [--seed N]\n"
          "                 [--device [--fw-refuse-start] [--fw-refuse-chunk N] [--fw-stall-chunk N]]\n"
          "Speaks the device side of the link on stdin/stdout until the host hangs up.\n"
          "  --mac TEXT          MAC address it identifies with (17 characters, aa:bb:...)\n"
          "  --fw N              firmware version byte it reports\n"
          "  --product N         product id byte it reports\n"
          "  --hello-length L    payload length of its identity reply (23, 25 or 26)\n"
          "  --drop P            probability (0..1) of dropping each frame, both ways\n"
          "  --corrupt P         probability of corrupting each frame, both ways\n"
          "  --duplicate P       probability of sending each frame twice, both ways\n"
          "  --delay MS          delay before each frame to the host\n"
          "  --seed N            seed of the fault draws, for repeatable runs\n"
          "  --device            the whole device (items, firmware, Wi-Fi, radio tests),\n"
          "                      not only the link; a reboot request ends the program\n"
          "Firmware faults of the whole device (with --device):\n"
          "  --fw-refuse-start   answers the firmware start with status 1 (refused)\n"
          "  --fw-refuse-chunk N answers chunk N (0-based) with status 1 (refused)\n"
          "  --fw-stall-chunk N  acknowledges chunk N on the link but never answers it\n");
}

int main(int argc, char **argv) {
  rozir_sim::Identity id;
  rozir_sim::Faults faults;
  bool wholeDevice = false;
  rozir_sim::Script fwFaults;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
    // need() returns the next argument and advances i past it, so the loop does not read it as a
    // flag; a flag given without its value prints usage and exits with status 2.
    auto need = [&]() {
      if (!v) {
        usage(stderr);
        exit(2);
      }
      i++;
      return v;
    };
    if (a == "--mac") {
      id.mac = need();
      // Only the length is checked: "70:ee:50:00:00:01" has 17 characters.
      if (id.mac.size() != 17) {
        fprintf(stderr, "rozir-sim: --mac needs 17 characters, like 70:ee:50:00:00:01\n");
        return 2;
      }
    } else if (a == "--fw") {
      // Base 0 takes decimal, 0x hex or leading-0 octal; the cast keeps the low byte, so 300
      // becomes 44.
      id.fwVersion = (uint8_t)strtoul(need(), nullptr, 0);
    } else if (a == "--product") {
      id.productId = (uint8_t)strtoul(need(), nullptr, 0);
    } else if (a == "--hello-length") {
      id.helloLength = atoi(need());
    } else if (a == "--drop") {
      // One value sets the probability for both directions.
      faults.dropToHost = faults.dropFromHost = atof(need());
    } else if (a == "--corrupt") {
      faults.corruptToHost = faults.corruptFromHost = atof(need());
    } else if (a == "--duplicate") {
      faults.duplicateToHost = faults.duplicateFromHost = atof(need());
    } else if (a == "--delay") {
      faults.delayToHostMs = atoi(need());
    } else if (a == "--device") {
      wholeDevice = true;
    } else if (a == "--fw-refuse-start") {
      // These firmware faults are collected in a local Script and copied into the device only when
      // --device is given; without it they have no effect.
      fwFaults.fwStartStatus = 1;
    } else if (a == "--fw-refuse-chunk") {
      fwFaults.fwRefuseChunk = atoi(need());
    } else if (a == "--fw-stall-chunk") {
      fwFaults.fwStallAtChunk = atoi(need());
    } else if (a == "--seed") {
      faults.seed = (uint32_t)strtoul(need(), nullptr, 0);
    } else {
      // An unknown argument ends the run: --help or -h prints usage to stdout with status 0, and
      // anything else prints it to stderr with status 2.
      const bool asked = a == "--help" || a == "-h";
      usage(asked ? stdout : stderr);
      return asked ? 0 : 2;
    }
  }
  // With SIGPIPE ignored, a write to a host that hung up fails instead of killing the process, so
  // relay's write check sees it and returns.
  signal(SIGPIPE, SIG_IGN);
  if (wholeDevice) {
    rozir_sim::RozirDevice device;
    device.setIdentity(id);
    // edit runs the change under the device's lock; only the three firmware fault fields are
    // copied, and the rest of the script keeps its defaults.
    device.edit([&fwFaults](rozir_sim::Script &s) {
      s.fwStartStatus = fwFaults.fwStartStatus;
      s.fwRefuseChunk = fwFaults.fwRefuseChunk;
      s.fwStallAtChunk = fwFaults.fwStallAtChunk;
    });
    int fd = device.start();
    // Faults go to the incarnation that start just booted.
    device.sim().setFaults(faults);
    // A reboot hangs up this link, so relay reads end of file and the program ends.
    relay(fd);
    close(fd);
    return 0;
  }
  rozir_sim::SimRozir sim;
  sim.setIdentity(id);
  sim.setFaults(faults);
  // Without --device the bare simulator speaks directly on stdin and stdout, with no relay.
  sim.runForeground(STDIN_FILENO, STDOUT_FILENO);
  return 0;
}
