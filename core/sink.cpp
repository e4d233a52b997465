// The text-mode rule of the sink: LF becomes CR LF, scanned run by run.
#include "core/sink.h"

#include <array>
#include <mutex>

namespace kvn {
namespace {

// Enough for one sink per thread of any pool; a buffer beyond it is simply freed.
constexpr size_t kKeptBuffers = 64;

// Fixed room, so that a sink's destructor never allocates.
struct BufferPool {
  std::mutex lock;
  std::array<std::unique_ptr<char[]>, kKeptBuffers> buffers;
  size_t count = 0;
};

// Destroyed with the program or the unloaded library; sinks live only within conversions, so none
// outlives it.
BufferPool& Pool() {
  static BufferPool pool;
  return pool;
}

}  // namespace

std::unique_ptr<char[]> Sink::TakeBuffer() {
  BufferPool& pool = Pool();
  {
    const std::lock_guard<std::mutex> guard(pool.lock);
    if (pool.count > 0) return std::move(pool.buffers[--pool.count]);
  }
  return std::unique_ptr<char[]>(new char[kCapacity]);
}

void Sink::ReturnBuffer(std::unique_ptr<char[]> buffer) {
  if (!buffer) return;
  BufferPool& pool = Pool();
  const std::lock_guard<std::mutex> guard(pool.lock);
  if (pool.count < kKeptBuffers) pool.buffers[pool.count++] = std::move(buffer);
}

void Sink::Write(std::string_view text) {
  while (!text.empty()) {
    const size_t lineFeed = text.find('\n');
    if (lineFeed == std::string_view::npos) {
      PutRaw(text);
      return;
    }
    PutRaw(text.substr(0, lineFeed));
    PutRaw("\r\n");
    text.remove_prefix(lineFeed + 1);
  }
}

bool Sink::Flush() {
  if (used_ > 0) {
    Deliver(buffer_, used_);
    used_ = 0;
  }
  return ok_;
}

}  // namespace kvn
