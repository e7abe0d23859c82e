// The walk over candidate addresses for a free address next to the computer's own.
#pragma once

#include <cstdint>
#include <functional>

// 10/8, 172.16/12 and 192.168/16; ip in network byte order.
bool netw_is_private(uint32_t ip);

// Where the walk stands: the last candidate in host byte order and the octet that
// grows (0 = the last octet).
struct netw_candidate_walk_t {
  uint32_t current;
  int octet;
};

netw_candidate_walk_t netw_candidate_walk_start(uint32_t own);

// Moves to the next candidate: the growing octet goes up by one; when it would reach
// 255 it becomes 0 and the next higher octet grows from then on. Returns 0, or -1
// when the carry runs past the first octet.
int netw_next_candidate(netw_candidate_walk_t *walk);

// What an in-use probe tells about one candidate.
enum netw_in_use_result_t {
  NETW_IN_USE = 0,
  NETW_NOT_IN_USE = -1,     // also every failure that concerns this candidate only
  NETW_PROBE_REFUSED = -2,  // the system will not let this process probe at all
};

// Returns the first candidate inside own's subnet for which in_use reports neither
// NETW_IN_USE nor NETW_PROBE_REFUSED, or 0 when the walk leaves the subnet first or
// the probe is refused: without a probe nothing is known about any candidate, so
// proposing one would be a guess. own, netmask and the candidates handed to in_use
// are in network byte order.
using netw_in_use_probe_t = std::function<int(const uint32_t *own, const uint32_t *candidate)>;
uint32_t netw_find_free_address(uint32_t own, uint32_t netmask, const netw_in_use_probe_t &in_use);
