// The device's server target arrives as text from the device; it is put into a
// connection or a URL only when it is plainly a host name or an IPv4 address.
#pragma once

#include <QString>

// True for a dotted-quad IPv4 address (four decimal octets, 0..255) or a host name:
// dot-separated labels of 1..63 letters, digits and inner hyphens, at most 253
// characters, whose last label is not a number in any base the system's address
// parser reads (decimal, octal with a leading 0, hexadecimal with 0x), so that no
// numeric shorthand such as 10.1, 0x7f000001 or 0x7f.0x0.0x0.0x1 passes as a name.
bool netw_target_is_host(const QString &target);
