#include "platform/memory.hpp"

#include <malloc.h>

namespace brindlecrest::platform {

// glibc's own starting threshold, fixed: setting it turns the raising off.
void keep_large_allocations_mapped() { (void)::mallopt(M_MMAP_THRESHOLD, 128 * 1024); }

// glibc gives back only the top of each arena on its own; the trim also returns the free pages
// inside every arena.
void release_free_memory() { (void)::malloc_trim(0); }

}  // namespace brindlecrest::platform
