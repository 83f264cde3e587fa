#pragma once
// Remote syslog client: forwards log lines to the server named by the
// settings record's syslog block, over UDP or TCP. Best effort: a line that
// cannot be sent is dropped.
//
// One sender thread, started with the configuration and joined when it is
// closed, sends the accepted lines in order from a bounded queue (see
// syslog_sender.h); a log call only queues its line. One process-wide lock
// guards the configuration; it is never held across network operations, and
// a queued line carries its own copy of the values.

#include <cstdint>

// Creates the configuration and starts the sender unless a configuration
// exists (the first call wins).
void RemoteSyslogInit(const char* server, const char* protocol, uint8_t level);
// Replaces server, protocol, port and level of an existing configuration.
// Lines still queued go to the new server, or are dropped and counted when
// it would not take them.
void RemoteSyslogUpdate(const char* server, const char* protocol, uint8_t level);
// Sets the device identity from the serial text and the six MAC bytes; does
// nothing while no configuration exists.
void RemoteSyslogSetIdentity(const char* serial, const uint8_t* mac);
// Destroys the configuration; forwarding ends. The sender gets a short while
// for what is queued, then is joined.
void RemoteSyslogClose();

// The remote half of LogMessage: untagged text, cut to 511 bytes.
void RemoteSyslogForward(int severity, const char* text);

// Lines queued or being sent (for tests and orderly exits).
int RemoteSyslogSendersInFlight();
