// The text-mode rule of the sink: LF becomes CR LF, scanned run by run.
#include "core/sink.h"

#include <mutex>
#include <vector>

namespace kvn {
namespace {

// Enough for one sink per thread of any pool; a buffer beyond it is simply freed.
constexpr size_t kKeptBuffers = 64;

struct BufferPool {
  std::mutex lock;
  std::vector<std::unique_ptr<char[]>> buffers;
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
    if (!pool.buffers.empty()) {
      std::unique_ptr<char[]> buffer = std::move(pool.buffers.back());
      pool.buffers.pop_back();
      return buffer;
    }
  }
  return std::unique_ptr<char[]>(new char[kCapacity]);
}

void Sink::ReturnBuffer(std::unique_ptr<char[]> buffer) {
  if (!buffer) return;
  BufferPool& pool = Pool();
  const std::lock_guard<std::mutex> guard(pool.lock);
  if (pool.buffers.size() < kKeptBuffers) pool.buffers.push_back(std::move(buffer));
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
