#pragma once
// The device identity that names the sender in every remote syslog line:
// model, serial text and MAC address, e.g. "OX-2050_A17_0A1B2C3D4E5F".

#include <cstdint>
#include <string>

// The model name of this device, also sent in the discovery reply.
inline constexpr const char* kModelName = "OX-2050";

// Formats the identity into a 256-byte buffer; false (and *identity left as
// it was) when the text would not fit, i.e. 256 bytes or more. Each byte of
// the serial that is not printable ASCII or is a space becomes a '-', so the
// identity is one field of one syslog line; a well-formed serial is kept.
bool FormatDeviceIdentity(const char* serial, const uint8_t* mac, std::string* identity);
