// The transaction steps that every device command shares. Private to the command
// files.
#pragma once

#include <cstdint>

#include "netcom_records.h"
#include "netcom_session.h"

// Writes the request that a builder left in the record buffer; `built` is the
// builder's result (-1 when it failed). Records still waiting in the response
// channel are dropped first: they cannot answer a request not yet sent. 0, or -1.
int netcom_cmd_send(netcom_session_t *session, int built);
// The request sent last has had all the reply it asks for (for a request read
// without netcom_cmd_transact: the end of a scan's stream, or none at all).
void netcom_cmd_reply_read(netcom_session_t *session);
// Reads one whole record into the record buffer, whatever its type (a held one
// first), waiting at most waitMs for it (0 = no limit). 0, or -1 when the read
// fails, the pump has ended, the record is shorter than its header says, or the
// wait ran out (the session's reply_timed_out set).
int netcom_cmd_receive(netcom_session_t *session, int waitMs);
// Reads until a record of type `type` or `alt` arrives; others cannot answer and are
// dropped (coupling events held instead when `holdEvents`). The whole wait lasts at
// most waitMs (0 = no limit), however many other records come meanwhile. 0, or -1
// as the receive (end of the pump, a failed read, a short record of the awaited
// type, the wait run out), also when the device refused the request.
int netcom_cmd_receive_of(netcom_session_t *session, uint16_t type, uint16_t alt, bool holdEvents, int waitMs);
// Send, then receive the reply: a record of the type that answers this request
// (any record for a request the layer does not know), within the request's bound.
int netcom_cmd_transact(netcom_session_t *session, int built);
// Send, receive, and check only the reply's type.
int netcom_cmd_transact_type(netcom_session_t *session, int built, uint16_t replyType);
// Type and length of the record in the buffer.
netcom_rec_header_t netcom_cmd_reply_header(const netcom_session_t *session);

// The result of a Wi-Fi status: 0, -3 for -8, -2 for any other status.
int netcom_cmd_wifi_result(int32_t status);
// Send, receive a 4-byte Wi-Fi status; *status (may be absent) receives it.
// 0, or -1 without a valid reply.
int netcom_cmd_transact_wifi_status(netcom_session_t *session, int built, int32_t *status);
// Send, receive a Wi-Fi status and give its result; *status (may be absent) receives
// the status itself. -1 without a valid reply.
int netcom_cmd_wifi_command(netcom_session_t *session, int built, int32_t *status);
