// How the C library's allocator treats freed memory in a long-running bot process.
#pragma once

namespace sarvik {

// Bots free large image buffers (screenshots, their transforms) on their own threads; glibc's
// allocator would keep a pool per thread, each at its own peak, and reuse freed large blocks from
// those pools instead of giving them back. This caps the pools at two and hands blocks of a
// megabyte or more back to the system when freed. A variable the user set (MALLOC_ARENA_MAX,
// MALLOC_MMAP_THRESHOLD_) is kept; nothing is done outside glibc. Call before threads start.
void limit_allocator_retention();

}  // namespace sarvik
