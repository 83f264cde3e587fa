#pragma once
// The local system log and its copy on standard error, for every layer.
//
// Once OpenLocalLogCopy has named the ident, every line written here goes
// to the local system log and, as "<ident>: <line>\n", to standard error
// (no second line feed when the line ends with one): what LOG_PERROR
// wrote, in one write(2). The layers below the program's log call
// (platform, the C entry boundary) write their lines with LocalLog, so that
// a console without a syslog daemon shows them as the journal does.
// Nothing here allocates or throws; the caller's errno survives.

#include <cstddef>

// Opens the local system log under ident (kept, not copied, as openlog keeps
// it) with LOG_USER, and starts the copy on standard error.
void OpenLocalLogCopy(const char* ident);
// Closes the local system log; as after closelog with LOG_PERROR, the copy
// goes on under the program's name.
void CloseLocalLogCopy();
// The ident of the copy; null while nothing is copied.
const char* LocalLogCopyIdent();

// Writes line[0, length) and a line feed (unless it ends with one) to
// standard error. line must have room for one byte past length; it is left
// as it was.
void CopyLineToStderr(char* line, size_t length);

// Formats one line (cut at 1023 bytes) and writes it to the local log at
// severity and to the copy on standard error. The text carries its own tag.
void LocalLog(int severity, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
