// Placeholder until the remote syslog client lands: forwards nothing.
#include "diagnostics/remote_syslog.h"

void RemoteSyslogInit(const char*, const char*, uint8_t) {}
void RemoteSyslogUpdate(const char*, const char*, uint8_t) {}
void RemoteSyslogSetIdentity(const char*, const uint8_t*) {}
void RemoteSyslogClose() {}
void RemoteSyslogForward(int, const char*) {}
