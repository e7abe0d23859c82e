// Link benchmarks against the simulated Rozir:
//   link_roundtrip_us  median ping round trip through session, pump and link
//   link_bulk_kib_s    1 MiB sent as 1008-byte records, each answered, unpaced
//   socketpair_roundtrip_us, socketpair_bulk_kib_s
//                      baseline: the same exchanges on a bare socket pair with an
//                      echo thread, measured in this run
//   link_roundtrip_ratio  link round trip over the bare one
//   link_bulk_efficiency  link bulk rate over the bare one
//   pump_idle_cpu_pct  CPU of this process while a connected session sits idle
//                      for 10 s (the device runs in a process of its own)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BuildPath.h"
#include "bench_util.h"
#include "sim_rozir.h"

namespace {

long transact(netcom_session_t *s, uint16_t type, uint16_t length) {
  netcom_rec_put_header(s->rec, type, length);
  if (netcom_session_write(s, 4u + length) != 4 + length) return -1;
  return netcom_session_read(s, NETCOM_REC_BUFFER_SIZE);
}

void roundTripAndBulk() {
  rozir_sim::SimRozir sim;
  sim.on(0x0200, [](rozir_sim::SimRozir &d, const rozir_sim::Record &) { d.send(0x0201); });
  int fd = sim.startOnSocketPair();
  netcom_session_t *s = netcom_session_create();
  if (!connectSession(s, fd, fd)) {
    fprintf(stderr, "bench_link: could not connect to the simulated device\n");
    exit(1);
  }
  for (int i = 0; i < 200; i++) transact(s, 0x0000, 0);  // warm-up
  std::vector<double> us;
  for (int i = 0; i < 5000; i++) {
    auto t0 = Clock::now();
    if (transact(s, 0x0000, 0) != 4) exit(1);
    us.push_back(seconds(t0, Clock::now()) * 1e6);
  }
  const double roundTrip = median(us);
  printf("BENCH link_roundtrip_us %.1f us\n", roundTrip);

  const size_t total = 1 << 20;
  memset(s->rec + 4, 0xA5, 1008);
  auto t0 = Clock::now();
  for (size_t sent = 0; sent < total; sent += 1008) {
    uint16_t n = (uint16_t)std::min<size_t>(1008, total - sent);
    if (transact(s, 0x0200, n) != 4) exit(1);
  }
  const double bulk = (double)total / 1024 / seconds(t0, Clock::now());
  printf("BENCH link_bulk_kib_s %.0f KiB/s\n", bulk);
  netcom_session_destroy(s);
  sim.stop();
  close(fd);

  const SocketPairBaseline bare = measureSocketPairBaseline();
  if (bare.roundTripUs <= 0 || bare.bulkKibS <= 0) {
    fprintf(stderr, "bench_link: the socket-pair baseline failed\n");
    exit(1);
  }
  printf("BENCH socketpair_roundtrip_us %.1f us\n", bare.roundTripUs);
  printf("BENCH socketpair_bulk_kib_s %.0f KiB/s\n", bare.bulkKibS);
  printf("BENCH link_roundtrip_ratio %.2f x\n", roundTrip / bare.roundTripUs);
  printf("BENCH link_bulk_efficiency %.3f ratio\n", bulk / bare.bulkKibS);
}

void idleCpu() {
  const std::string program = besideProgram(ROZIR_SIM_PROGRAM);
  int toDevice[2], fromDevice[2];
  if (pipe(toDevice) != 0 || pipe(fromDevice) != 0) exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(toDevice[0], STDIN_FILENO);
    dup2(fromDevice[1], STDOUT_FILENO);
    for (int fd : {toDevice[0], toDevice[1], fromDevice[0], fromDevice[1]}) close(fd);
    execl(program.c_str(), program.c_str(), (char *)nullptr);
    _exit(127);
  }
  close(toDevice[0]);
  close(fromDevice[1]);
  netcom_session_t *s = netcom_session_create();
  if (!connectSession(s, fromDevice[0], toDevice[1]) || transact(s, 0x0000, 0) != 4) {
    fprintf(stderr, "bench_link: could not connect to %s\n", program.c_str());
    exit(1);
  }
  double c0 = cpuSeconds();
  auto t0 = Clock::now();
  sleep(10);
  double pct = (cpuSeconds() - c0) / seconds(t0, Clock::now()) * 100;
  printf("BENCH pump_idle_cpu_pct %.3f %%\n", pct);
  netcom_session_destroy(s);
  close(toDevice[1]);
  close(fromDevice[0]);
  waitpid(pid, nullptr, 0);
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  roundTripAndBulk();
  idleCpu();
  return 0;
}
