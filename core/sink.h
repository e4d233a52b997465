// Where a document is written: a buffer that is flushed to a file or kept in memory. Like a file
// in text mode, every LF byte reaches the destination as CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/platform.h"

namespace kvn {

struct PartLinks;

class Sink {
 public:
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  virtual ~Sink() { ReturnBuffer(std::move(storage_)); }

  // Text that may hold LF bytes (template text); each LF is written as CR LF.
  void Write(std::string_view text);

  // Room for `size` bytes (at most kCapacity) written straight into the buffer; the caller fills
  // some of it and hands the count to Commit. Bytes written this way must hold no LF: page text
  // never does, since its line ends become "<br>".
  char* Reserve(size_t size) {
    if (kCapacity - used_ < size) Flush();
    return buffer_ + used_;
  }
  void Commit(size_t size) { used_ += size; }

  void Put(char byte) {
    if (used_ == kCapacity) Flush();
    buffer_[used_++] = byte;
  }
  // Raw bytes that hold no LF.
  void PutRaw(std::string_view bytes) {
    if (bytes.size() > kCapacity - used_) {
      Flush();
      if (bytes.size() > kCapacity) {
        Deliver(bytes.data(), bytes.size());
        return;
      }
    }
    std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  // The same for a block rendered elsewhere: a large one goes to the destination as it stands,
  // one write and no copy into the buffer first.
  void PutBlock(std::string_view bytes) {
    if (bytes.size() < kCapacity / 4) {
      PutRaw(bytes);
      return;
    }
    Flush();
    Deliver(bytes.data(), bytes.size());
  }

  // Hands the buffer to the destination; true while every delivery so far succeeded.
  bool Flush();
  bool ok() const { return ok_; }

  // A document written as parts: which one this sink writes, from 0, which its links and
  // navigation lead from. Null links for a document of one page.
  void SetPart(const PartLinks* links, uint64_t part) {
    links_ = links;
    part_ = part;
  }
  const PartLinks* partLinks() const { return links_; }
  uint64_t part() const { return part_; }

  // Large enough that the system sees few, large writes.
  static constexpr size_t kCapacity = 1024 * 1024;

 protected:
  Sink() = default;
  // Writes bytes to the destination; false on failure.
  virtual bool Accept(const char* data, size_t size) = 0;

 private:
  void Deliver(const char* data, size_t size) {
    if (ok_ && !Accept(data, size)) ok_ = false;
  }

  // Buffers are kept for the next sink: a fresh megabyte per conversion would cost its page
  // faults again on every file of a batch.
  static std::unique_ptr<char[]> TakeBuffer();
  static void ReturnBuffer(std::unique_ptr<char[]> buffer);

  std::unique_ptr<char[]> storage_ = TakeBuffer();  // off the stack: hosts' threads vary
  char* buffer_ = storage_.get();
  size_t used_ = 0;
  bool ok_ = true;
  const PartLinks* links_ = nullptr;
  uint64_t part_ = 0;
};

// Keeps everything written: for tests, for callers that want the document in memory, and for the
// workers that render pages apart.
class MemorySink final : public Sink {
 public:
  MemorySink() = default;
  // Writes into `storage`, emptied first: its capacity is kept, so a buffer can be reused.
  explicit MemorySink(std::string storage) : bytes_(std::move(storage)) { bytes_.clear(); }

  // The bytes written so far.
  const std::string& str() {
    Flush();
    return bytes_;
  }
  // The same handed over, leaving the sink empty.
  std::string Take() {
    Flush();
    std::string bytes = std::move(bytes_);
    bytes_.clear();
    return bytes;
  }

 private:
  bool Accept(const char* data, size_t size) override {
    bytes_.append(data, size);
    return true;
  }
  std::string bytes_;
};

// Writes into an output file; the owner commits the file after the last Flush.
class FileSink final : public Sink {
 public:
  explicit FileSink(platform::OutputFile& file) : file_(file) {}

 private:
  bool Accept(const char* data, size_t size) override { return file_.Write(data, size); }
  platform::OutputFile& file_;
};

// Writes to the program's standard output.
class StandardOutputSink final : public Sink {
 private:
  bool Accept(const char* data, size_t size) override {
    return platform::WriteStandardOutput(data, size);
  }
};

}  // namespace kvn
