#pragma once
// The time stamp of a remote syslog line.

#include <ctime>
#include <string>

// Local time as "%Y-%m-%dT%H:%M:%S%z" with ':' in the zone offset (+03:00).
// The zone is looked up afresh for every stamp, so a change of the device's
// time zone while the service runs shows in the next line.
std::string SyslogTimestamp(time_t when);
