// What a simulated Rozir saw, by record type.
#pragma once

#include <cstdint>
#include <vector>

#include "sim_rozir.h"

// The requests of one record type the device saw, in order.
inline std::vector<rozir_sim::Record> requestsOf(const rozir_sim::SimRozir &sim, uint16_t type) {
  std::vector<rozir_sim::Record> out;
  for (const rozir_sim::Record &r : sim.requests())
    if (r.type == type) out.push_back(r);
  return out;
}

// How many requests of one record type the device saw.
inline int requestCount(const rozir_sim::SimRozir &sim, uint16_t type) { return int(requestsOf(sim, type).size()); }
