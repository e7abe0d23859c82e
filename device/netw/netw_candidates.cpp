#include "netw_candidates.h"

#include <arpa/inet.h>

bool netw_is_private(uint32_t ip) {
  const uint32_t host = ntohl(ip);
  const uint32_t first = host >> 24;
  const uint32_t second = (host >> 16) & 0xff;
  return first == 10 || (first == 192 && second == 168) || (first == 172 && second >= 16 && second <= 31);
}

netw_candidate_walk_t netw_candidate_walk_start(uint32_t own) { return netw_candidate_walk_t{ntohl(own), 0}; }

int netw_next_candidate(netw_candidate_walk_t *walk) {
  for (;;) {
    const int shift = 8 * walk->octet;
    const uint32_t value = (walk->current >> shift) & 0xff;
    walk->current &= ~(0xffu << shift);
    // An own octet of 255 carries as well: wrapping it to 0 would walk back below
    // the computer's own address.
    if (value + 1 < 255) {
      walk->current |= (value + 1) << shift;
      return 0;
    }
    if (++walk->octet > 3) return -1;
  }
}

uint32_t netw_find_free_address(uint32_t own, uint32_t netmask, const netw_in_use_probe_t &in_use) {
  netw_candidate_walk_t walk = netw_candidate_walk_start(own);
  while (netw_next_candidate(&walk) == 0) {
    const uint32_t candidate = htonl(walk.current);
    if (((candidate ^ own) & netmask) != 0) return 0;
    // The subnet's own address and its broadcast address are never a host's, and a
    // ping to the broadcast address fails, which would count as free.
    const uint32_t host = walk.current & ~ntohl(netmask);
    if (host == 0 || host == ~ntohl(netmask)) continue;
    const int probed = in_use(&own, &candidate);
    if (probed == NETW_PROBE_REFUSED) return 0;
    if (probed != NETW_IN_USE) return candidate;
  }
  return 0;
}
