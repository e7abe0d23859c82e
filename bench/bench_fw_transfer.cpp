// Firmware transfer benchmark: a 1 MiB image sent with the firmware commands (start,
// 1008-byte chunks each answered, closing empty chunk) to the simulated Rozir over a
// socket pair, unpaced.
//   fw_transfer_kib_s  image bytes per second, in KiB/s, from the start request to
//                      the device's acknowledgement of the image
//   fw_transfer_efficiency  that rate over the bare socket pair's rate for the same
//                      exchanges (1008 bytes down, a short answer back), measured in
//                      this run
//   fw_socketpair_bulk_kib_s  that bare rate, measured in this run (bench_link
//                      measures its own as socketpair_bulk_kib_s)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_util.h"
#include "netcom_cmd.h"
#include "sim_device.h"

int main() {
  rozir_sim::RozirDevice dev;
  const int fd = dev.start();
  netcom_session_t *s = netcom_session_create();
  if (fd < 0 || !connectSession(s, fd, fd)) {
    std::fprintf(stderr, "bench_fw_transfer: could not connect to the simulated device\n");
    return 1;
  }

  std::vector<uint8_t> image(1u << 20);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 131u + (i >> 9));

  const auto t0 = Clock::now();
  bool ok = netcom_cmd_fw_update_start(s, static_cast<uint32_t>(image.size())) == NETCOM_OK;
  for (size_t sent = 0; ok && sent < image.size(); sent += netcom_rec_max_payload) {
    const size_t n = std::min<size_t>(netcom_rec_max_payload, image.size() - sent);
    ok = netcom_cmd_fw_send_chunk(s, image.data() + sent, static_cast<uint16_t>(n)) == NETCOM_OK;
  }
  // The closing chunk has no answer; the ping's answer says the device has taken it.
  ok = ok && netcom_cmd_fw_send_chunk(s, image.data(), 0) == NETCOM_OK && netcom_cmd_ping(s) == NETCOM_OK;
  const double secs = seconds(t0, Clock::now());

  const rozir_sim::Observed o = dev.observed();
  if (!ok || !o.fwComplete || o.fwImage != image) {
    std::fprintf(stderr, "bench_fw_transfer: the device did not receive the image intact\n");
    return 1;
  }
  const double rate = static_cast<double>(image.size()) / 1024.0 / secs;
  std::printf("BENCH fw_transfer_kib_s %.0f KiB/s\n", rate);
  netcom_session_destroy(s);
  close(fd);
  const SocketPairBaseline bare = measureSocketPairBaseline();
  if (bare.bulkKibS <= 0) {
    std::fprintf(stderr, "bench_fw_transfer: the socket-pair baseline failed\n");
    return 1;
  }
  std::printf("BENCH fw_socketpair_bulk_kib_s %.0f KiB/s\n", bare.bulkKibS);
  std::printf("BENCH fw_transfer_efficiency %.3f ratio\n", rate / bare.bulkKibS);
  return 0;
}
