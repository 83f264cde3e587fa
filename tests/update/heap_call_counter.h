#pragma once
// Counts the calls into the allocator (malloc, calloc, realloc, free of
// non-null, the aligned ones; operator new and delete come through them)
// of every thread of the test process while counting is on. The sanitizers
// bring an allocator of their own: there nothing is counted, and
// HeapCallsCountable() is false.

bool HeapCallsCountable();
// On starts from zero.
void CountHeapCalls(bool on);
unsigned long HeapCallsCounted();
