#pragma once
// Why the local account gets no connection, told to the local log (and its
// copy on standard error) once per change of reason: the owner's reconnect
// cycle retries every 500 ms or 4 s and would repeat the same line each
// time. A connection the broker accepts forgets the reason, so the next
// failure is told again. One slot for the process: it holds one connection
// to the local broker. Internal to the client calls.

void TellMqttFailureReason(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
void ForgetMqttFailureReason() noexcept;
