#pragma once
// The remote syslog configuration and its two pure rules: how a server text
// "host:port" is split, and which messages the configuration lets through.

#include <cstdint>
#include <string>

struct SyslogConfig {
  std::string server;    // host name or dotted IPv4 address, without the port
  std::string protocol;  // "udp" or "tcp"; anything else switches forwarding off
  int32_t port = -1;     // -1: no port, forwarding off
  std::string identity;  // empty until set; empty switches forwarding off
  uint8_t level = 0;     // highest severity forwarded; above 7 switches forwarding off
};

// Sets server, protocol, port and level from the settings texts; the identity
// stays. The port is the decimal number after the first ':' (leading white
// space and a sign accepted, digits up to the first non-digit); when there is
// no ':' or no number in 32-bit range, the port is -1 and the server keeps the
// whole text.
void FillSyslogConfig(SyslogConfig* config, const char* server, const char* protocol, uint8_t level);

// True when a message of this severity is forwarded.
bool SyslogConfigAccepts(const SyslogConfig& config, int severity);
