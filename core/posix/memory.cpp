// What the allocator keeps of freed memory, on POSIX systems: glibc keeps freed memory per thread,
// so a batch hands it back itself.
#include <cstdlib>  // defines __GLIBC__ where the C library is glibc
#ifdef __GLIBC__
#include <malloc.h>
#endif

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

}  // namespace kvn::platform
