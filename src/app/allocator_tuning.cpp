/*
 * Sets two limits of glibc's malloc through mallopt, each on its own.
 */
#include "app/allocator_tuning.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sarvik {

void limit_allocator_retention() {
#if defined(__GLIBC__)
  constexpr int MAX_POOLS = 2;
  constexpr int GIVEN_BACK_FROM_BYTES = 1 << 20;
  // Only presence counts: a variable set to an empty string also prevents the call.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, MAX_POOLS);
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) mallopt(M_MMAP_THRESHOLD, GIVEN_BACK_FROM_BYTES);
#endif
}

}  // namespace sarvik
