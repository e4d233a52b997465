// What the allocator keeps of freed memory, on POSIX systems: glibc keeps freed memory per thread,
// so a batch hands it back itself.
#include <cstdlib>  // defines __GLIBC__ where the C library is glibc
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>

#include "core/platform.h"

namespace kvn::platform {

void ReturnFreedMemory() {
#ifdef __GLIBC__
  // Every arena, and the free pages inside them, not only the top of the main one.
  ::malloc_trim(0);
#endif
}

void ReturnLargeBlocksWhenFreed() {
#ifdef __GLIBC__
  // A fixed threshold also keeps the trim threshold of each arena at its small default.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

size_t ThreadsWithinAddressSpace() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  // The stack a new thread gets, with its guard page.
  size_t stack = 8u << 20;
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) == 0) {
    size_t size = 0;
    if (::pthread_attr_getstacksize(&attributes, &size) == 0 && size != 0) stack = size;
    ::pthread_attr_destroy(&attributes);
  }
  stack += static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return static_cast<size_t>(limit.rlim_cur / 4 / stack);
}

}  // namespace kvn::platform
