// Whether an IPv4 address is taken: it answers an ICMP echo and the computer's
// ARP table then holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "netw_candidates.h"

// Outcomes of one echo.
enum netw_echo_result_t {
  NETW_ECHO_ANSWERED = 0,
  NETW_ECHO_SILENT = -1,   // no matching reply in time, or the send failed
  NETW_ECHO_REFUSED = -2,  // the system does not let this process open ICMP sockets
};

enum { NETW_ECHO_SIZE = 64, NETW_ECHO_WAIT_MS = 1000 };

// Internet checksum (RFC 1071) over len bytes.
uint16_t netw_icmp_checksum(const uint8_t *data, size_t len);

// Writes the 64-byte echo request (type 8, code 0, identifier, sequence 1, 56 zero
// data bytes, checksum); identifier in network byte order.
void netw_build_echo_request(uint8_t (&message)[NETW_ECHO_SIZE], uint16_t identifier);

// A datagram of a Linux ping socket starts with the ICMP header (no IP header); the
// kernel puts the socket's own port in the identifier. True for an echo reply to
// identifier (network byte order).
bool netw_is_echo_reply(const uint8_t *datagram, size_t len, uint16_t identifier);

// Sends one echo request to address (network byte order) and waits up to wait_ms
// for its reply.
netw_echo_result_t netw_icmp_echo(uint32_t address, int wait_ms);

// 0 when the ARP table in the kernel's text form holds address, -1 otherwise or
// when the table cannot be read.
int netw_arp_holds(const std::string &arp_path, uint32_t address);

// NETW_IN_USE (0) when *candidate (network byte order) answers an echo and the ARP
// table holds it; NETW_PROBE_REFUSED when the system refuses ICMP sockets to this
// process; NETW_NOT_IN_USE (-1) otherwise and on every other failure. own is not
// used.
int netw_address_in_use(const uint32_t *own, const uint32_t *candidate);
