#pragma once
// Read-only access to the named shared-memory segments that other services
// announce. A segment "Name" is the POSIX shared-memory object "/Name"; its
// size is the object's size. This side never creates, resizes or removes one.
//
// The bytes are copied, never mapped: the announcing service may truncate and
// refill its object at any moment, and a mapping would fault on the bytes it
// cut. Only regular objects are read; anything else under a segment's name
// (a FIFO, a directory) counts as missing and is never waited on.
//
// Every handle that OpenIpcSharedMem returns is released with
// CloseIpcSharedMem.

#include <cstddef>
#include <cstdint>

struct IpcSharedMem;
using IpcSharedMemHandle = IpcSharedMem*;

// Size of the segment in bytes; 0 when it does not exist, is not a regular
// object or cannot be read.
int64_t GetSharedMemAllocSize(const char* name);
// Opens the existing, non-empty segment for reading `size` bytes from its
// start (the bytes the caller needs, not the whole object). Returns 0 (null)
// on failure.
IpcSharedMemHandle OpenIpcSharedMem(const char* name, size_t size);
// Copies the segment's first bytes, at most the size it was opened for, into
// a buffer that the handle owns. Nonzero on success: *address receives the
// buffer, valid until the next call or the close, and *size (in: the size the
// caller knows) the number of bytes copied, fewer when the object has shrunk
// meanwhile. 0 when the read fails.
int RetreiveIpcSharedMemAddress(IpcSharedMemHandle handle, const void** address, int64_t* size);
// Releases the handle and resets it to 0. A null handle is ignored.
void CloseIpcSharedMem(IpcSharedMemHandle* handle);
