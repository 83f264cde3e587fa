#pragma once
#include <chrono>

// The process-wide stop request: raised by the stop-signal handler and never
// withdrawn. The readiness waits and the main loop test it, so a stop signal
// that arrives at any moment of start-up, even before a wait has begun, is
// seen by every wait that is running or is still to come.

// Async-signal-safe (a lock-free atomic store). Called by the stop-signal
// handler only.
void RequestStop();
// True once a stop was requested. Lock-free; any thread, any time, also
// during static initialisation.
bool StopRequested();

// How often a wait that a stop must end looks at the request: a signal
// handler cannot notify a condition variable.
inline constexpr std::chrono::milliseconds kStopPollInterval{50};
