// The transaction steps that every device command shares. Private to the command
// files.
#pragma once

#include <cstdint>

#include "netcom_records.h"
#include "netcom_session.h"

// Writes the request that a builder left in the record buffer; `built` is the
// builder's result (-1 when it failed). 0, or -1.
int netcom_cmd_send(netcom_session_t *session, int built);
// Reads one whole reply record into the record buffer. 0, or -1 when the read fails,
// the pump has ended, or the record is shorter than its header says.
int netcom_cmd_receive(netcom_session_t *session);
// Send, then receive.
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
