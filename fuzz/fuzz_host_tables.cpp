// Arbitrary text as the kernel's routing table and as the resolver configuration,
// through the host-network readers. The text is handed over as a file (an
// anonymous memory file), the way the readers get it from the system.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "netw_host.h"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int fd = memfd_create("host-table", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  require(fd >= 0);
  require(ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == (ssize_t)size);

  uint32_t gateway = 0x5A5A5A5A;
  const int found = netw_read_default_gateway(path, &gateway);
  require(found == 0 || (found == -1 && gateway == 0x5A5A5A5A));

  uint32_t dns1 = 1, dns2 = 1;
  require(netw_read_name_servers(path, &dns1, &dns2) == 0);
  return 0;
}
