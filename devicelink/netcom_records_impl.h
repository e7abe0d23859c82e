// Header helpers shared by the record codec's own sources; not for other users.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netcom_records.h"

// Checks room and range before anything is written, then writes the header.
// Returns the payload start, or nullptr when the record cannot be built.
inline uint8_t *rec_begin(uint8_t *buffer, size_t capacity, uint16_t type, size_t payloadLen) {
  if (!buffer || payloadLen > netcom_rec_max_payload || capacity < NETCOM_REC_HEADER_SIZE + payloadLen) return nullptr;
  netcom_rec_put_header(buffer, type, static_cast<uint16_t>(payloadLen));
  return buffer + NETCOM_REC_HEADER_SIZE;
}

inline int rec_size(size_t payloadLen) { return static_cast<int>(NETCOM_REC_HEADER_SIZE + payloadLen); }

// Copies the header, then checks type and that the length field stays within one
// record buffer. Every parser starts here.
inline bool rec_open(netcom_rec_header_t *h, const uint8_t *record, uint16_t type) {
  if (!h || !record) return false;
  netcom_rec_get_header(h, record);
  return h->type == type && h->length <= netcom_rec_max_payload;
}

inline const uint8_t *payload_of(const uint8_t *record) { return record + NETCOM_REC_HEADER_SIZE; }
