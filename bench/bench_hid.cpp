// HID transport benchmarks against the simulated Rozir behind the report format,
// on a bus paced like a full-speed interrupt endpoint (one report per ms each way):
//   fw_paced_kib_s       a 1 MiB image sent with the firmware commands through
//                        session, pump, link, report cutting and reassembly
//   fw_paced_efficiency  that rate over the best the paced bus permits for the
//                        protocol: every chunk waits for its acknowledgement and
//                        its reply, and the host acknowledges the reply; at most
//                        1, whatever the machine
//   hid_idle_cpu_pct     CPU of this process while a connected session sits idle
//                        for 10 s over the HID stack (the device runs in a child
//                        process), in % of one core
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_util.h"
#include "netcom_cmd.h"
#include "netcom_hid.h"
#include "sim_hid.h"

namespace {

constexpr size_t kImage = 1 << 20;
constexpr uint16_t kChunk = 1008;
constexpr size_t kReportPayload = 63;  // 64-byte reports less the flags byte
constexpr size_t kDataHeader = 6;      // link command, transfer id and session before the record
constexpr size_t kAckPayload = 6;
constexpr size_t kStatusRecord = 5;

size_t frameBytes(size_t linkPayload) { return 1 + (linkPayload < 256 ? 1 : 3) + linkPayload + 1; }
size_t reports(size_t bytes) { return std::max<size_t>(1, (bytes + kReportPayload - 1) / kReportPayload); }

// Reports each way of one chunk's exchange, at the fewest: down go the chunk and
// the host's acknowledgement of the previous reply (none before the first
// chunk: that one may have left before the clock started), up go the device's
// acknowledgement and its reply. Frames that leave together may share reports,
// so each direction is counted in whole reports of its frames together.
struct Exchange {
  size_t down, up;
};
Exchange chunkReports(size_t chunk, bool first) {
  size_t down = frameBytes(kDataHeader + 4 + chunk) + (first ? 0 : frameBytes(kAckPayload));
  size_t up = frameBytes(kAckPayload) + frameBytes(kDataHeader + kStatusRecord);
  return {reports(down), reports(up)};
}

// What the bus permits: in each direction one report per millisecond at most,
// and a report that finds the bus idle goes at once; the two directions are
// independent. So a chunk's d reports down span d - 1 ms, the device answers
// once the last has arrived, its u reports span u - 1 ms, and the next chunk's
// first report leaves after the last of them and at least 1 ms after this
// chunk's last report down. From one chunk's first report to the next one's is
// then max(d, d + u - 2) ms; the last chunk ends with its last report up.
double boundMs(const std::vector<Exchange> &exchanges) {
  double ms = 0;
  for (size_t i = 0; i < exchanges.size(); ++i) {
    const Exchange &e = exchanges[i];
    double span = double(e.down + e.up) - 2;
    ms += i + 1 < exchanges.size() ? std::max(double(e.down), span) : span;
  }
  return ms;
}

void fwStatusOk(rozir_sim::SimRozir &d, const rozir_sim::Record &) {
  uint8_t rec[8];
  d.sendRecord(rec, netcom_rec_build_fw_status(rec, sizeof rec, 0));
}

struct Stack {
  netcom_hid_t hid{};
  netcom_session_t *session = nullptr;

  bool connect(int node) {
    const rozir_sim::Bytes &desc = rozir_sim::SimHidBus::reportDescriptor();
    if (netcom_hid_open_node(&hid, node, desc.data(), desc.size()) != 0) return false;
    session = netcom_session_create();
    return session && netcom_session_attach_hid(session, &hid) == 0 && netcom_session_identify(session, 2000) == 0 &&
           netcom_session_open_data(session, 5000) == 0;
  }
  ~Stack() {
    if (session) netcom_session_destroy(session);
    netcom_hid_close(&hid);
  }
};

void idleCpu() {
  int sv[2], done[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0 || pipe(done) != 0) exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    close(sv[1]);
    close(done[1]);
    {
      rozir_sim::SimRozir sim;
      rozir_sim::SimHidBus bus;
      bus.start(sim, sv[0], true);
      char c;
      (void)!read(done[0], &c, 1);
    }
    _exit(0);
  }
  close(sv[0]);
  close(done[0]);
  {
    Stack stack;
    if (!stack.connect(sv[1]) || netcom_cmd_ping(stack.session) != NETCOM_OK) {
      fprintf(stderr, "bench_hid: could not connect to the simulated device\n");
      exit(1);
    }
    double c0 = cpuSeconds();
    auto t0 = Clock::now();
    sleep(10);
    double pct = (cpuSeconds() - c0) / seconds(t0, Clock::now()) * 100;
    printf("BENCH hid_idle_cpu_pct %.3f %%\n", pct);
  }
  close(done[1]);
  waitpid(pid, nullptr, 0);
}

void pacedFirmware() {
  rozir_sim::SimRozir sim;
  sim.on(NETCOM_REC_FW_UPDATE_START, fwStatusOk);
  sim.on(NETCOM_REC_FW_CHUNK, fwStatusOk);
  rozir_sim::SimHidBus bus;
  int node = bus.startOnSocketPair(sim, true);
  Stack stack;
  if (node < 0 || !stack.connect(node) || netcom_cmd_fw_update_start(stack.session, kImage) != NETCOM_OK) {
    fprintf(stderr, "bench_hid: could not start the firmware update\n");
    exit(1);
  }
  std::vector<uint8_t> image(kImage);
  for (size_t i = 0; i < image.size(); ++i) image[i] = (uint8_t)(i * 31 + 7);
  std::vector<Exchange> exchanges;
  auto t0 = Clock::now();
  for (size_t sent = 0; sent < kImage; sent += kChunk) {
    uint16_t n = (uint16_t)std::min<size_t>(kChunk, kImage - sent);
    if (netcom_cmd_fw_send_chunk(stack.session, image.data() + sent, n) != NETCOM_OK) {
      fprintf(stderr, "bench_hid: chunk at %zu refused\n", sent);
      exit(1);
    }
    exchanges.push_back(chunkReports(n, sent == 0));
  }
  double elapsed = seconds(t0, Clock::now());
  printf("BENCH fw_paced_kib_s %.1f KiB/s\n", (double)kImage / 1024 / elapsed);
  printf("BENCH fw_paced_efficiency %.3f ratio\n", (boundMs(exchanges) / 1000) / elapsed);
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  netcom_hid_timing.settle_ms = 0;
  idleCpu();  // forks first, while this process has no threads
  pacedFirmware();
  return 0;
}
