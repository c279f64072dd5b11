#pragma once

namespace brindlecrest::platform {

// Keeps every allocation of 128 KB or more in a mapping of its own, given back to the system
// when it is freed. glibc otherwise raises that threshold after each such free (up to 32 MB), so
// that a burst of large buffers (a flood of replies) is carved from its arenas and stays resident
// after it is freed. Once at start, before other threads run.
void keep_large_allocations_mapped();

// Hands the memory the allocator holds free back to the system. After a large burst is freed the
// allocator otherwise keeps much of it resident. Takes a moment on a large heap: for a blocking
// pool, from any thread.
void release_free_memory();

}  // namespace brindlecrest::platform
