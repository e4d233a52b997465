// What the allocator keeps of freed memory, on Windows: nothing to do.
#include <cstdint>

#include "core/platform.h"

namespace kvn::platform {

// The process heap is shared by the threads and frees large blocks to the system at once.
void ReturnFreedMemory() {}
void ReturnLargeBlocksWhenFreed() {}

// Windows sets a process no limit on the address space it reserves.
size_t ThreadsWithinAddressSpace() {
  return SIZE_MAX;
}

}  // namespace kvn::platform
