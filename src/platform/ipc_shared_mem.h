#pragma once
// Read-only access to the named shared-memory segments that other services
// announce. A segment "Name" is the POSIX shared-memory object "/Name"; its
// size is the object's size. This side never creates, resizes or removes one.
//
// Every handle that OpenIpcSharedMem returns is released with
// CloseIpcSharedMem, which also unmaps the segment.

#include <cstddef>
#include <cstdint>

struct IpcSharedMem;
using IpcSharedMemHandle = IpcSharedMem*;

// Size of the segment in bytes; 0 when it does not exist or cannot be read.
int64_t GetSharedMemAllocSize(const char* name);
// Maps the existing segment for reading. `size` is the size the caller
// expects; the whole object is mapped. Returns 0 (null) on failure.
IpcSharedMemHandle OpenIpcSharedMem(const char* name, size_t size);
// Nonzero on success: *address receives the mapped bytes and *size (in: the
// size the caller knows) the number of bytes mapped.
int RetreiveIpcSharedMemAddress(IpcSharedMemHandle handle, const void** address, int64_t* size);
// Unmaps and releases the handle and resets it to 0. A null handle is ignored.
void CloseIpcSharedMem(IpcSharedMemHandle* handle);
