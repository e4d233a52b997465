// What the allocator keeps of freed memory, on Windows: nothing to do.
#include "core/platform.h"

namespace kvn::platform {

// The process heap is shared by the threads and frees large blocks to the system at once.
void ReturnFreedMemory() {}
void ReturnLargeBlocksWhenFreed() {}

}  // namespace kvn::platform
