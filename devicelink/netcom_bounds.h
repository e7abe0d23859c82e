// How long the host waits for the device, every wait in one place, each with where
// its figure comes from. A bound is a claim about the real device: it is taken from
// what the device must do before it answers (read its memory, write or erase its
// flash, start a radio, scan the air, hold a lease), never from how fast a simulator
// answers, and an honest device that answers just inside it must still be served.
// Past a bound, the command fails as it would on a lost link.
//
// Layers above the link take their waits from here too (the device control, the
// firmware page, the manufacturing dialog), so that a wait of theirs that covers a
// command is derived from the command's own bound and never ends first.
#pragma once

// ---- Replies to one request (the command layer's table of requests) ----

// Answered from the device's memory: a ping, an item read, the IP settings.
constexpr int NETCOM_WAIT_LOOKUP_MS = 5000;
// A flash write, a radio-module operation, a radio test step.
constexpr int NETCOM_WAIT_STORE_MS = 10000;
// A radio chip started, stopped or reconfigured.
constexpr int NETCOM_WAIT_RADIO_MS = 15000;
// A flash area erased: the factory reset, a firmware chunk or address.
constexpr int NETCOM_WAIT_ERASE_MS = 30000;
// Between two records of a scan's stream.
constexpr int NETCOM_WAIT_SCAN_MS = 20000;
// The join (association and the key exchange, with the device's own retries) and
// the network check (name lookup and connections to the Internet and the server,
// each with the device's own time-outs).
constexpr int NETCOM_WAIT_NETWORK_MS = 60000;
// A request the layer does not know.
constexpr int NETCOM_WAIT_OTHER_MS = 10000;

// ---- DHCP ----

// The lease time the device control asks the device to get an address within.
constexpr int NETCOM_DHCP_LEASE_MS = 30000;
// The reply to the DHCP request: the lease the device was asked for, and its own margin.
constexpr int NETCOM_WAIT_DHCP_MS = 45000;

// ---- Waits of the device control ----

// The keep-alive period while a device is connected.
constexpr int NETCOM_PING_INTERVAL_MS = 3000;
// The longest a scan's stream of access points may last as a whole.
constexpr int NETCOM_SCAN_BUDGET_MS = 20000;

// ---- Firmware ----

// The largest image the Rozir takes: its image area of 1 MiB in the serial flash
// beside the running image. The start announces the size; a larger image has no
// room in the device.
constexpr int NETCOM_FW_IMAGE_MAX_BYTES = 1 << 20;
// The device erases that area when the start announces an image, before it
// answers. Serial NOR flash erases in 64 KiB blocks, each within 2 s at the
// datasheets' worst (150 to 500 ms is usual).
constexpr int NETCOM_FLASH_BLOCK_BYTES = 64 * 1024;
constexpr int NETCOM_FLASH_BLOCK_ERASE_MS = 2000;
// The reply to the start: the whole image area erased at the worst rate (16 blocks,
// 32 s), and 8 s for what the device does around it (checking the erased area, its
// own bookkeeping) and for the reply's way over the link with a few resends.
constexpr int NETCOM_WAIT_FW_START_MS =
    NETCOM_FW_IMAGE_MAX_BYTES / NETCOM_FLASH_BLOCK_BYTES * NETCOM_FLASH_BLOCK_ERASE_MS + 8000;
// A chunk carries one record's largest payload. On a full-speed bus it takes about
// 35 ms (the chunk in 64-byte reports, one a millisecond; four 256-byte flash pages
// of at most 3 ms each; the acknowledgements and the status); a slow but honest
// device takes seven times that.
constexpr int NETCOM_FW_CHUNK_BYTES = 1008;
constexpr int NETCOM_FW_SLOW_CHUNK_MS = 250;
// The whole transfer of the largest image: the start's reply, then every chunk at
// the slow rate, half as much again for a device that erases block by block as the
// chunks reach it (16 blocks at 2 s) and for resends on a busy bus. About 7 minutes.
constexpr int NETCOM_FW_TRANSFER_BUDGET_MS =
    NETCOM_WAIT_FW_START_MS +
    (NETCOM_FW_IMAGE_MAX_BYTES + NETCOM_FW_CHUNK_BYTES - 1) / NETCOM_FW_CHUNK_BYTES * NETCOM_FW_SLOW_CHUNK_MS * 3 / 2;

// ---- Waits of the pages and dialogs on a device command ----

// Before the device control runs a page's command, the command slot waits for the
// manager's lock and for a command still running, each this long; behind a
// keep-alive ping the command waits for the ping's end, within the ping's bound.
constexpr int NETCOM_QUEUE_LOCK_MS = 500;
constexpr int NETCOM_QUEUE_WAIT_MS = 500;
// From the command's end to the page: its signal through the GUI thread's queue.
constexpr int NETCOM_ANSWER_DELIVERY_MS = 1000;

// The firmware page: the longest a transfer may go without progress once the
// device has taken the start (each chunk is a flash write of a few milliseconds);
// it cuts a device that stops answering long before the chunk's own bound or the
// transfer's budget. Before that answer, the page waits as long as the command
// may for the start (DeviceManager::answerWaitMs).
constexpr int NETCOM_FW_STALL_MS = 15000;
// The manufacturing dialog waits for a test start or stop longer than the device
// control may take for it: the reply bounds of the records the command sends,
// summed, with the queueing and the delivery above (DeviceManager::answerWaitMs).
// The manufacturing dialog: a band change (band write, reboot with the manager's own
// pause and its reconnection budget, identity read and Wi-Fi initialisation).
constexpr int NETCOM_MFG_BAND_CHANGE_MS = 120000;
